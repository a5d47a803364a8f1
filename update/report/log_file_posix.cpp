/*
 * Implements the log's file operations with POSIX calls. A missing file gives nothing or empty
 * text; any other failure throws std::system_error carrying errno in the generic category.
 */
#include "update/report/log_file.h"

#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
    // Reads errno here, so each caller calls it directly after the failing call, before anything
    // else can overwrite errno.
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::optional<std::uint64_t> LogFileSize(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Only ENOENT counts as no file; EACCES, ENOTDIR and the like throw.
        if (errno == ENOENT)
            return std::nullopt;
        ThrowSystemError("stat");
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::string ReadLogFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT)
            return {};
        ThrowSystemError("open");
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(file.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            ThrowSystemError("read");
        if (read == 0)
            return text;
        // Reads in 64 KiB chunks from a stack buffer until read returns 0.
        text.append(buffer, static_cast<std::size_t>(read));
    }
}

void AppendToLogFile(const std::string& path, std::string_view bytes) {
    // O_APPEND places each write at the file's end as it happens; mode 0644 applies only when the
    // file is created here.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file)
        ThrowSystemError("open");
    ssize_t written;
    do
        written = ::write(file.get(), bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        ThrowSystemError("write");
    // A write that took only part of the bytes is reported as a full device.
    if (static_cast<std::size_t>(written) != bytes.size())
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
    // Errors reported at close are thrown as well.
    if (file.close() != 0)
        ThrowSystemError("close");
}
