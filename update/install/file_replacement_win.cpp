/*
 * Writes a new version of a target file into a scratch file in the target's folder and then puts
 * it in place by renaming the still-open handle. CreateTemporary first clears leftover scratch
 * files from that folder, once per resolved folder in the process, and then creates the scratch
 * file exclusively. The write, flush and empty methods act on its handle. Commit renames it over
 * the target; Stage and StageForMove instead hand out its path, and MoveStaged later renames it.
 * The Temporary object owns the path and the handle, and it deletes the file when destroyed unless
 * the file was marked placed.
 */
#include "update/install/file_replacement.h"

#include "update/install/leftover_name.h"
#include "update/os/file_rename_win.h"
#include "update/os/full_path.h"
#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>

namespace {

// The default argument is evaluated at each call site, so callers must throw before any other call
// can change the last error.
[[noreturn]] void ThrowWriteError(const char* what, DWORD code = GetLastError()) {
    throw FileWriteError(static_cast<int>(code), std::system_category(), what);
}

std::wstring FolderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L".\\" : path.substr(0, slash + 1);
}

// Creates a new file of our scratch-name shape in `folder`, never one that exists.
std::wstring CreateScratchFile(const std::wstring& folder, UniqueKernelHandle* opened) {
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a name clash. Clashes are retried for attempts 0
    // to 16 (17 tries) before throwing, and any other error throws at once.
    for (int attempt = 0;; ++attempt) {
        const std::string name = NewLeftoverName(LeftoverKind::temporary);
        std::wstring path = folder + std::wstring(name.begin(), name.end());
        // No sharing: nothing else, the next run's clean-up included, can touch it while it is being written.
        // DELETE access lets the open file be put in place by its handle.
        opened->reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (*opened)
            return path;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 16)
            ThrowWriteError("create temporary file", error);
    }
}

} // namespace

// The destructor closes the handle before deleting, because the file was opened without delete
// sharing. If the handle were still open, DeleteFileW on it would fail.
struct FileReplacement::Temporary {
    std::wstring path;
    UniqueKernelHandle file;
    // Set once the file has been handed on, either renamed into place or staged, so that
    // destruction leaves it alone.
    bool placed = false;

    ~Temporary() {
        file.reset();
        if (!placed)
            DeleteFileW(path.c_str());
    }
};

FileReplacement::FileReplacement(std::string target, std::function<void()> beforeCreate)
    : target_(std::move(target)), beforeCreate_(std::move(beforeCreate)) {}

FileReplacement::~FileReplacement() = default;

void FileReplacement::CreateTemporary() {
    const std::wstring folder = FolderOf(AnsiToWide(target_));
    // The clean-up runs before the new scratch file exists, so it removes only files left by
    // earlier runs. temporary_ is set only after creation succeeds.
    RemoveLeftoverFilesOnce(WideToAnsi(folder));
    auto temporary = std::make_unique<Temporary>();
    temporary->path = CreateScratchFile(folder, &temporary->file);
    temporary_ = std::move(temporary);
}

// Precondition: CreateTemporary has run, because temporary_ is used unchecked here.
void FileReplacement::WriteTemporary(std::string_view bytes) {
    while (!bytes.empty()) {
        // Each write is capped at 1 GiB (1 << 30) so that the size fits a DWORD. A partial write
        // advances by only the bytes written; for example, 3 GiB takes at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(temporary_->file.get(), bytes.data(), chunk, &written, nullptr))
            ThrowWriteError("write temporary file");
        bytes.remove_prefix(written);
    }
}

void FileReplacement::FlushTemporary() {
    if (!FlushFileBuffers(temporary_->file.get()))
        ThrowWriteError("flush temporary file");
}

// Moves the position back to the start before truncating, so that later writes begin at offset 0
// rather than past the new end.
void FileReplacement::EmptyTemporary() {
    if (!SetFilePointerEx(temporary_->file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(temporary_->file.get()))
        ThrowWriteError("empty temporary file");
}

void FileReplacement::Commit() {
    if (!temporary_)
        return;
    // The flush comes before the rename, so the data is on disk before the target name points at
    // it.
    FlushTemporary();

    const std::wstring target = AnsiToWide(target_);
    // Windows refuses to replace a read-only file; Wine's MoveFileEx does not, so ask first.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowWriteError("replace read-only file", ERROR_ACCESS_DENIED);

    if (!RenameOpenFile(temporary_->file, temporary_->path, target, true))
        ThrowWriteError("replace file");
    // placed is set only after the rename succeeds. If the rename throws, the destructor still
    // deletes the scratch file.
    temporary_->placed = true;
    temporary_->file.reset();
}

// Returns "" when nothing was created. The file stays on disk under its scratch name, and the
// handle is closed.
std::string FileReplacement::Stage() {
    std::string path = StageForMove();
    CloseStaged();
    return path;
}

std::string FileReplacement::StageForMove() {
    if (!temporary_)
        return {};
    Flush();
    temporary_->placed = true;
    return WideToAnsi(temporary_->path);
}

// Needs the handle still open, so it must follow StageForMove, not Stage or CloseStaged.
void FileReplacement::MoveStaged(const std::string& to) {
    if (!RenameOpenFile(temporary_->file, temporary_->path, AnsiToWide(to), false))
        ThrowWriteError("rename in release commit");
    temporary_->file.reset();
}

void FileReplacement::CloseStaged() {
    if (temporary_)
        temporary_->file.reset();
}

void RemoveLeftoverFiles(const std::string& folder) {
    RemoveScratchFilesWhere(folder, IsLeftoverName);
}

// The search pattern narrows to "~upd" names, and `remove` decides among them. Names are copied to
// narrow characters one by one, which is exact only because non-ASCII names were skipped. Failed
// deletions are ignored.
void RemoveScratchFilesWhere(const std::string& folder, const std::function<bool(std::string_view name)>& remove) {
    const std::wstring wideFolder = AnsiToWide(folder);
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(
        FindFirstFileExW((wideFolder + L"~upd*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring name = found.cFileName;
        // The shape is pure ASCII: a name with anything else in it is not ours.
        if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c > 0x7F; }))
            continue;
        if (remove(std::string(name.begin(), name.end())))
            DeleteFileW((wideFolder + name).c_str());
    } while (FindNextFileW(search.get(), &found));
}

// The key is the full path, so "C:\a\" and "C:\a\.\" count as the same folder. The mutex guards
// both statics and keeps a concurrent caller for the same folder waiting until the clean-up ends.
void RemoveLeftoverFilesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::wstring> cleared;
    std::lock_guard lock(mutex);
    if (cleared.insert(FullPathName(AnsiToWide(folder))).second)
        RemoveLeftoverFiles(folder);
}
