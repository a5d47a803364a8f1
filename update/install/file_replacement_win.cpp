#include "update/install/file_replacement.h"

#include "update/install/full_path.h"
#include "update/install/leftover_name.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, DWORD code = GetLastError()) {
    throw FileWriteError(static_cast<int>(code), std::system_category(), what);
}

std::wstring FolderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L".\\" : path.substr(0, slash + 1);
}

// Each folder is cleared once per process, before this process has scratch files of its own there.
void RemoveLeftoversOnce(const std::wstring& folder) {
    static std::mutex mutex;
    static std::set<std::wstring> cleared;
    std::lock_guard lock(mutex);
    if (cleared.insert(FullPathName(folder)).second) {
        RemoveLeftoverFiles(WideToAnsi(folder));
    }
}

// Creates a new file of our scratch-name shape in `folder`, never one that exists.
std::wstring CreateScratchFile(const std::wstring& folder, LeftoverKind kind, HANDLE* opened) {
    for (int attempt = 0;; ++attempt) {
        const std::string name = NewLeftoverName(kind);
        std::wstring path = folder + std::wstring(name.begin(), name.end());
        // No sharing: nothing else, the next run's clean-up included, can touch it while it is being written.
        // DELETE access lets the open file be put in place by its handle.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *opened = file;
            return path;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 16)
            ThrowWriteError("create temporary file", error);
    }
}

// Renames the open file over `target` (a full path) through its handle: a rename by path opens the file again,
// which under Wine costs as much as the rename itself, once per file of an update.
bool ReplaceByHandle(HANDLE file, const std::wstring& target) {
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    rename->FileName[target.size()] = L'\0';
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace

struct FileReplacement::Temporary {
    std::wstring path;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool placed = false;

    ~Temporary() {
        Close();
        if (!placed)
            DeleteFileW(path.c_str());
    }
    void Close() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

FileReplacement::FileReplacement(std::string target, std::function<void()> beforeCreate)
    : target_(std::move(target)), beforeCreate_(std::move(beforeCreate)) {}

FileReplacement::~FileReplacement() = default;

void FileReplacement::CreateTemporary() {
    const std::wstring folder = FolderOf(AnsiToWide(target_));
    RemoveLeftoversOnce(folder);
    auto temporary = std::make_unique<Temporary>();
    temporary->path = CreateScratchFile(folder, LeftoverKind::temporary, &temporary->file);
    temporary_ = std::move(temporary);
}

void FileReplacement::WriteTemporary(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(temporary_->file, bytes.data(), chunk, &written, nullptr))
            ThrowWriteError("write temporary file");
        bytes.remove_prefix(written);
    }
}

void FileReplacement::FlushTemporary() {
    if (!FlushFileBuffers(temporary_->file))
        ThrowWriteError("flush temporary file");
}

void FileReplacement::Commit() {
    if (!temporary_)
        return;
    FlushTemporary();

    const std::wstring target = AnsiToWide(target_);
    // Windows refuses to replace a read-only file; Wine's MoveFileEx does not, so ask first.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowWriteError("replace read-only file", ERROR_ACCESS_DENIED);

    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const bool moveAside = attributes != INVALID_FILE_ATTRIBUTES && (moveAside_ || NamesRunningExecutable(target_));
    if (!moveAside) {
        // Windows before 8 takes only an NT path in a rename by handle: there, and wherever else it is refused,
        // the rename goes by path.
        if (!ReplaceByHandle(temporary_->file, FullPathName(target))) {
            temporary_->Close();
            if (!MoveFileExW(temporary_->path.c_str(), target.c_str(), kReplace))
                ThrowWriteError("replace file");
        }
        temporary_->placed = true;
        temporary_->Close();
        return;
    }
    temporary_->Close();
    // A running executable cannot be written or deleted, but it can be renamed: the old file leaves the name
    // first, and comes back to it when the new one cannot take it.
    HANDLE reserved = INVALID_HANDLE_VALUE;
    const std::wstring aside = CreateScratchFile(FolderOf(target), LeftoverKind::movedAside, &reserved);
    CloseHandle(reserved);
    if (!MoveFileExW(target.c_str(), aside.c_str(), kReplace)) {
        const DWORD error = GetLastError();
        DeleteFileW(aside.c_str());
        ThrowWriteError("move running file aside", error);
    }
    if (!MoveFileExW(temporary_->path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        ThrowWriteError("replace file", error);
    }
    temporary_->placed = true;
    // Gone at once where the system allows it (nothing runs from it any more); else at the next run.
    DeleteFileW(aside.c_str());
}

void RemoveLeftoverFiles(const std::string& folder) {
    const std::wstring wideFolder = AnsiToWide(folder);
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW((wideFolder + L"~upd*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring name = found.cFileName;
        // The shape is pure ASCII: a name with anything else in it is not ours.
        if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c > 0x7F; }))
            continue;
        if (IsLeftoverName(std::string(name.begin(), name.end())))
            DeleteFileW((wideFolder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool NamesRunningExecutable(const std::string& path) {
    const std::wstring self = ExecutablePathName();
    if (self.empty())
        return false;
    const std::wstring full = FullPathName(AnsiToWide(path));
    return CompareStringOrdinal(full.c_str(), static_cast<int>(full.size()), self.c_str(),
                                static_cast<int>(self.size()), TRUE) == CSTR_EQUAL;
}
