/*
 * Replaces a file on Windows by writing the pieces to a temporary file beside it and moving that
 * over the target in one step. The narrow path is read in the ANSI code page and widened. Once
 * made, FileHandle closes the handle and TemporaryFile deletes the file on any throw. temp is
 * declared before file, so on unwinding the handle is closed before the delete.
 */
#include "update/atomic_write.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

[[noreturn]] void ThrowLastError(const char* what, DWORD code = GetLastError()) {
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

std::wstring ToWide(const std::string& ansi) {
    // The first call gives the needed length; the second converts into a string of that size.
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }
    void Close() {
        if (Valid())
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// The temporary file beside the target: removed unless the move over the target has taken it.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }
    void Release() { path_.clear(); }

private:
    std::wstring path_;
};

std::wstring FolderOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    // The trailing separator is kept; with no separator, the current folder is used.
    return slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
}

} // namespace

void WriteFileAtomically(const std::string& path, std::span<const std::string_view> pieces) {
    std::wstring target = ToWide(path);
    // Windows refuses to replace a read-only file; Wine's MoveFileEx does not, so ask first.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowLastError("replace read-only file", ERROR_ACCESS_DENIED);
    wchar_t tempName[MAX_PATH];
    // Creates the unique file itself, so no other writer can race us to the name.
    if (GetTempFileNameW(FolderOf(target).c_str(), L"upd", 0, tempName) == 0)
        ThrowLastError("create temporary file");
    TemporaryFile temp(tempName);

    FileHandle file(
        CreateFileW(temp.Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        ThrowLastError("open temporary file");
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            // WriteFile takes a DWORD length, so each call writes at most 1 GiB; a 3 GiB piece
            // takes at least three calls.
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.Get(), piece.data(), chunk, &written, nullptr))
                ThrowLastError("write temporary file");
            piece.remove_prefix(written);
        }
    }
    if (!FlushFileBuffers(file.Get()))
        ThrowLastError("flush temporary file");
    file.Close();

    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (!MoveFileExW(temp.Path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowLastError("replace file");
    // The temporary name is now the target's, so it must not be deleted.
    temp.Release();
}
