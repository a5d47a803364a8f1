/*
 * Implements the commit file operations with POSIX calls on the paths as given. Steps that must
 * succeed throw FileWriteError with errno in the generic category, while lookups that may miss
 * return nothing or false. Renames refuse to replace, copies refuse an existing target, and writes
 * and copies are fsynced before returning. Record names are matched by Windows case and
 * trailing-character rules. Long names are the names themselves, and installed states never report
 * read-only.
 */
#include "update/commit/commit_files.h"

#include "update/install/file_replacement.h"
#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The default argument reads errno at the call, right after the failing system call and before
// anything else can change it.
[[noreturn]] void ThrowWriteError(const char* what, int code = errno) {
    throw FileWriteError(code, std::generic_category(), what);
}

} // namespace

std::optional<std::int64_t> CommitFileSize(const std::string& path) {
    struct stat info;
    // A directory or any other non-regular file counts as absent here, as it does in
    // CommitFileExists.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

bool CommitFileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void RenameCommitFile(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing `to`, all in the one
    // call.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        ThrowWriteError("rename in release commit");
}

void CopyCommitFile(const std::string& from, const std::string& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source)
        ThrowWriteError("copy in release commit");
    // O_EXCL makes the copy fail when `to` already exists.
    const UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!target)
        ThrowWriteError("copy in release commit");
    char buffer[1 << 16];
    for (;;) {
        const ssize_t read = ::read(source.get(), buffer, sizeof buffer);
        if (read < 0)
            ThrowWriteError("copy in release commit");
        if (read == 0)
            break;
        // Any count other than the full block throws; the write is not retried.
        if (::write(target.get(), buffer, static_cast<std::size_t>(read)) != read)
            ThrowWriteError("copy in release commit");
    }
    // Flushed so the copied bytes are on the disk before the caller goes on.
    if (::fsync(target.get()) != 0)
        ThrowWriteError("copy in release commit");
}

bool RemoveCommitFile(const std::string& path) {
    // A file that is already gone counts as removed. errno is read only when unlink failed,
    // because || stops at success.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<Sha256Digest> HashOfCommitFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t read = ::read(file.get(), buffer.data(), buffer.size());
        // A read error yields no digest, and an empty optional compares unequal to any expected
        // digest.
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            return hash.Finish();
        hash.Update(std::string_view(buffer.data(), static_cast<std::size_t>(read)));
    }
}

std::optional<std::string> ReadCommitFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        // Only a missing file or folder reads as none. Any other open failure, EACCES for one,
        // throws.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        ThrowWriteError("read in release commit");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t read = ::read(file.get(), buffer, sizeof buffer);
        if (read < 0)
            ThrowWriteError("read in release commit");
        if (read == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(read));
    }
}

namespace {

void WriteFlushed(const std::string& path, int flags, std::string_view text) {
    // The 0644 mode applies only when O_CREAT makes the file. Appending passes no O_CREAT, so it
    // fails when the file is absent.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644));
    if (!file)
        ThrowWriteError("open journal");
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ThrowWriteError("append to journal");
    if (::fsync(file.get()) != 0)
        ThrowWriteError("flush journal");
}

} // namespace

void WriteCommitFile(const std::string& path, std::string_view text) {
    WriteFlushed(path, O_CREAT | O_TRUNC, text);
}

void AppendToCommitFile(const std::string& path, std::string_view text) {
    WriteFlushed(path, O_APPEND, text);
}

// The Windows rules, for a folder the publisher's tools look at: case does not count, trailing dots and blanks are
// dropped.
bool NamesCommitRecord(const std::string& folder, std::string_view record, const std::string& path) {
    // Example: folder "/u/" and path "/u/./Record.Txt. " become "Record.Txt", which matches
    // "record.txt". Slashes turn into backslashes so that a nested name compares the Windows way.
    if (!path.starts_with(folder))
        return false;
    std::string name = path.substr(folder.size());
    std::replace(name.begin(), name.end(), '/', '\\');
    while (name.starts_with(".\\"))
        name.erase(0, 2);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return std::equal(name.begin(), name.end(), record.begin(), record.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::vector<InstalledFile> StatesOfInstalledFiles(const std::vector<std::string>& paths) {
    std::vector<InstalledFile> states;
    // Any regular file counts as writable; permissions are not consulted.
    for (const std::string& path : paths)
        states.push_back(CommitFileExists(path) ? InstalledFile::writable : InstalledFile::missing);
    return states;
}

std::string CommitLongName(const std::string&, const std::string& name) {
    return name;
}
