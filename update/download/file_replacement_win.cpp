#include "update/download/file_replacement.h"

#include "update/download/leftover_name.h"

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

std::wstring ToWide(const std::string& ansi) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

std::wstring FolderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L".\\" : path.substr(0, slash + 1);
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Each folder is cleared once per process, before this process has scratch files of its own there.
void RemoveLeftoversOnce(const std::wstring& folder) {
    static std::mutex mutex;
    static std::set<std::wstring> cleared;
    std::lock_guard lock(mutex);
    if (cleared.insert(FullPath(folder)).second) {
        int n = WideCharToMultiByte(CP_ACP, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0, nullptr,
                                    nullptr);
        std::string ansi(n, '\0');
        WideCharToMultiByte(CP_ACP, 0, folder.data(), static_cast<int>(folder.size()), ansi.data(), n, nullptr,
                            nullptr);
        RemoveLeftoverFiles(ansi);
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

void FileReplacement::Open() {
    if (temporary_)
        return;
    if (beforeCreate_)
        beforeCreate_();
    const std::wstring folder = FolderOf(ToWide(target_));
    RemoveLeftoversOnce(folder);
    auto temporary = std::make_unique<Temporary>();
    temporary->path = CreateScratchFile(folder, LeftoverKind::temporary, &temporary->file);
    temporary_ = std::move(temporary);
}

void FileReplacement::Append(std::string_view bytes) {
    if (bytes.empty())
        return;
    Open();
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(temporary_->file, bytes.data(), chunk, &written, nullptr))
            ThrowWriteError("write temporary file");
        bytes.remove_prefix(written);
        unflushed_ += written;
    }
    if (unflushed_ >= kFlushSliceBytes) {
        if (!FlushFileBuffers(temporary_->file))
            ThrowWriteError("flush temporary file");
        unflushed_ = 0;
    }
}

void FileReplacement::Commit() {
    if (!temporary_)
        return;
    if (!FlushFileBuffers(temporary_->file))
        ThrowWriteError("flush temporary file");

    const std::wstring target = ToWide(target_);
    // Windows refuses to replace a read-only file; Wine's MoveFileEx does not, so ask first.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowWriteError("replace read-only file", ERROR_ACCESS_DENIED);

    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const bool moveAside = attributes != INVALID_FILE_ATTRIBUTES && (moveAside_ || NamesRunningExecutable(target_));
    if (!moveAside) {
        // Windows before 8 takes only an NT path in a rename by handle: there, and wherever else it is refused,
        // the rename goes by path.
        if (!ReplaceByHandle(temporary_->file, FullPath(target))) {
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
    const std::wstring wideFolder = ToWide(folder);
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
    const std::wstring self = ExecutablePath();
    if (self.empty())
        return false;
    const std::wstring full = FullPath(ToWide(path));
    return CompareStringOrdinal(full.c_str(), static_cast<int>(full.size()), self.c_str(),
                                static_cast<int>(self.size()), TRUE) == CSTR_EQUAL;
}
