#include "update/commit/commit_files.h"

#include "update/install/file_replacement.h"
#include "update/os/file_rename_win.h"
#include "update/os/full_path.h"
#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, DWORD code = GetLastError()) {
    throw FileWriteError(static_cast<int>(code), std::system_category(), what);
}

UniqueKernelHandle OpenForReading(const std::string& path) {
    // A run killed while it wrote a file gives up the folder lock as its thread dies, but its handles close a
    // moment later: the next run, which takes the lock at once, waits that moment out rather than reading nothing.
    const std::wstring name = AnsiToWide(path);
    for (int tries = 0;; ++tries) {
        UniqueKernelHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file || GetLastError() != ERROR_SHARING_VIOLATION || tries == 200)
            return file;
        Sleep(10);
    }
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
    // By a handle of our own rather than MoveFileEx, which first opens the new name to see that it is free: under
    // Wine every lookup of a name that is not there reads the whole folder, and the rename itself looks once more.
    // DELETE access with every sharing, as MoveFileEx asks, lets the running executable go aside too. No
    // write-through: the journal's next mark, flushed after the renames, is what the disk must not get before them,
    // and its flush commits the renames logged before it.
    const std::wstring source = AnsiToWide(from);
    UniqueKernelHandle file(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        ThrowWriteError("open for rename in release commit");
    if (!RenameOpenFile(file, source, AnsiToWide(to), false))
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
    if (!file) {
        if (IsMissing(GetLastError()))
            return std::nullopt;
        ThrowWriteError("read in release commit");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            ThrowWriteError("read in release commit");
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

namespace {

InstalledFile StateOf(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return InstalledFile::missing;
    return (attributes & FILE_ATTRIBUTE_READONLY) ? InstalledFile::readOnly : InstalledFile::writable;
}

std::wstring AsciiUpper(std::wstring name) {
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return name;
}

// A name the listing answers for as the system would: plain ASCII (the system's case folding beyond it is its own),
// no '~' (a short alias, which the basic listing does not show) and no trailing dot or blank (which the system
// drops).
bool ListingAnswersFor(std::wstring_view name) {
    return !name.empty() && name.back() != L'.' && name.back() != L' ' &&
           std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L' ' && c < 0x7F && c != L'~'; });
}

// Every entry of `folder` (ending in a separator) by its name in upper case, with its attributes.
std::map<std::wstring, DWORD> ListFolder(const std::wstring& folder) {
    std::map<std::wstring, DWORD> entries;
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(
        FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search)
        return entries;
    do
        entries.emplace(AsciiUpper(found.cFileName), found.dwFileAttributes);
    while (FindNextFileW(search.get(), &found));
    return entries;
}

} // namespace

std::vector<InstalledFile> StatesOfInstalledFiles(const std::vector<std::string>& paths) {
    std::map<std::wstring, std::map<std::wstring, DWORD>> listings;
    std::vector<InstalledFile> states;
    for (const std::string& path : paths) {
        const std::wstring wide = AnsiToWide(path);
        const std::size_t slash = wide.find_last_of(L"\\/");
        const std::wstring name = wide.substr(slash + 1);
        if (slash == std::wstring::npos || !ListingAnswersFor(name)) {
            states.push_back(StateOf(GetFileAttributesW(wide.c_str())));
            continue;
        }
        const std::wstring folder = wide.substr(0, slash + 1);
        auto listing = listings.find(folder);
        if (listing == listings.end())
            listing = listings.emplace(folder, ListFolder(folder)).first;
        const auto entry = listing->second.find(AsciiUpper(name));
        states.push_back(entry == listing->second.end() ? InstalledFile::missing : StateOf(entry->second));
    }
    return states;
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
