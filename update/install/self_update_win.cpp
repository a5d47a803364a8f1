#include "update/install/self_update_win.h"

#include "update/install/file_replacement.h"
#include "update/install/leftover_name.h"
#include "update/os/file_rename_win.h"

#include <windows.h>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, DWORD code) {
    throw FileWriteError(static_cast<int>(code), std::system_category(), what);
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Renames the open running file to a new leftover name of the moved-aside kind; returns that name, or nothing
// with the error for GetLastError.
std::wstring MoveAside(UniqueKernelHandle& running, const std::wstring& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = NewLeftoverName(LeftoverKind::movedAside);
        const std::wstring aside = FolderOf(target) + std::wstring(name.begin(), name.end());
        if (RenameOpenFile(running, target, aside, false))
            return aside;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return {};
    }
    return {};
}

// The name the file at `path` has in its folder, when `path` names it by its short (8.3) alias; `path` itself
// when the system cannot tell.
std::wstring LongNameOf(const std::wstring& path) {
    std::wstring longPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
        if (length == 0)
            return path;
        if (length < longPath.size()) {
            longPath.resize(length);
            return longPath;
        }
        longPath.resize(length);
    }
}

} // namespace

void ReplaceRunningExecutable(UniqueKernelHandle& replacement, const std::wstring& replacementPath,
                              const std::wstring& target) {
    // A manifest may name the updater by its short alias. Once the running file is renamed aside the alias names
    // nothing, and the new file would take it as a name of its own, where the program looks for the long one.
    const std::wstring name = LongNameOf(target);
    // Windows 10 1607 and later replace a name with handles open on it; a file mapped as an image is still
    // documented to refuse its removal, so this is expected to fail for a running updater, but where it passes
    // there is no moment without the name at all.
    if (ReplaceWithPosixSemantics(replacement.get(), name))
        return;

    // Opened before anything moves, so that the two renames follow each other with nothing between them.
    UniqueKernelHandle running(CreateFileW(name.c_str(), DELETE | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!running)
        ThrowWriteError("open running file", GetLastError());
    const std::wstring aside = MoveAside(running, name);
    if (aside.empty())
        ThrowWriteError("move running file aside", GetLastError());
    if (RenameOpenFile(replacement, replacementPath, name, false)) {
        // Gone at once where the system allows it; else at the next start, when nothing runs from it.
        DeleteFileW(aside.c_str());
        return;
    }
    const DWORD error = GetLastError();
    // The name must not stay empty: the old file goes back, and if even that is refused, a copy of it does.
    if (!RenameOpenFile(running, aside, name, false))
        CopyFileW(aside.c_str(), name.c_str(), TRUE);
    ThrowWriteError("replace running file", error);
}
