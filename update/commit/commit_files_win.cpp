#include "update/commit/commit_files.h"

#include "update/install/file_replacement.h"
#include "update/os/full_path.h"
#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <vector>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, DWORD code = GetLastError()) {
    throw FileWriteError(static_cast<int>(code), std::system_category(), what);
}

UniqueKernelHandle OpenForReading(const std::string& path) {
    return UniqueKernelHandle(CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

} // namespace

std::optional<std::int64_t> CommitFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(AnsiToWide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool CommitFileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(AnsiToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RenameCommitFile(const std::string& from, const std::string& to) {
    // Write-through: the rename is on the disk before the next step of the journal counts on it.
    if (!MoveFileExW(AnsiToWide(from).c_str(), AnsiToWide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        ThrowWriteError("rename in release commit");
}

void CopyCommitFile(const std::string& from, const std::string& to) {
    if (!CopyFileW(AnsiToWide(from).c_str(), AnsiToWide(to).c_str(), TRUE))
        ThrowWriteError("copy in release commit");
}

bool RemoveCommitFile(const std::string& path) {
    return DeleteFileW(AnsiToWide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::optional<Sha256Digest> HashOfCommitFile(const std::string& path) {
    const UniqueKernelHandle file = OpenForReading(path);
    if (!file)
        return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return std::nullopt;
        if (read == 0)
            return hash.Finish();
        hash.Update(std::string_view(buffer.data(), read));
    }
}

std::optional<std::string> ReadCommitFile(const std::string& path) {
    const UniqueKernelHandle file = OpenForReading(path);
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            return std::nullopt;
        if (read == 0)
            return text;
        text.append(buffer, read);
    }
}

namespace {

void WriteFlushed(const std::string& path, DWORD access, DWORD disposition, std::string_view text) {
    const UniqueKernelHandle file(
        CreateFileW(AnsiToWide(path).c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        ThrowWriteError("open journal");
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        ThrowWriteError("append to journal");
    if (!FlushFileBuffers(file.get()))
        ThrowWriteError("flush journal");
}

} // namespace

void WriteCommitFile(const std::string& path, std::string_view text) {
    WriteFlushed(path, GENERIC_WRITE, CREATE_ALWAYS, text);
}

void AppendToCommitFile(const std::string& path, std::string_view text) {
    WriteFlushed(path, FILE_APPEND_DATA, OPEN_EXISTING, text);
}

bool NamesCommitRecord(const std::string& folder, std::string_view name, const std::string& path) {
    return NamesSameFile(AnsiToWide(folder) + AnsiToWide(std::string(name)), AnsiToWide(path));
}

bool CommitFileIsReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(AnsiToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::string CommitLongName(const std::string& folder, const std::string& name) {
    if (name.find('~') == std::string::npos)
        return name;
    const std::wstring wideFolder = AnsiToWide(folder);
    const std::wstring path = wideFolder + AnsiToWide(name);
    std::wstring longPath(32768, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    if (length == 0 || length >= longPath.size())
        return name;
    longPath.resize(length);
    if (longPath.size() <= wideFolder.size() || longPath.compare(0, wideFolder.size(), wideFolder) != 0)
        return name;
    return WideToAnsi(std::wstring_view(longPath).substr(wideFolder.size()));
}
