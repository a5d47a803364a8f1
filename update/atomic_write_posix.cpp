/*
 * Replaces a file on POSIX systems by writing the pieces to a new file in the same folder and
 * renaming it over the target. Once created, Fd closes the descriptor and TemporaryFile unlinks
 * the name on any throw. Release marks that the rename has been done.
 */
#include "update/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno(const char* what, int code = errno) {
    throw std::system_error(code, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    int Close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    void Release() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

void WriteFileAtomically(const std::string& path, std::span<const std::string_view> pieces) {
    std::size_t slash = path.find_last_of('/');
    // The temporary file sits in the target's folder because rename replaces only within one file
    // system; with no slash, the current folder is used.
    std::string pattern = (slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1)) + "updXXXXXX";
    Fd file(::mkstemp(pattern.data()));
    if (file.Get() < 0)
        ThrowErrno("create temporary file");
    TemporaryFile temp(pattern);
    // mkstemp makes the file private; an installed file is readable like any other.
    if (::fchmod(file.Get(), 0644) != 0)
        ThrowErrno("set temporary file mode");
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            // write may store less than asked, so the loop writes the rest, and it retries after a
            // signal (EINTR).
            ssize_t written = ::write(file.Get(), piece.data(), piece.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                ThrowErrno("write temporary file");
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // The data reaches the disk before the rename makes it visible under the target's name.
    if (::fsync(file.Get()) != 0)
        ThrowErrno("flush temporary file");
    if (file.Close() != 0)
        ThrowErrno("close temporary file");
    if (::rename(temp.Path().c_str(), path.c_str()) != 0)
        ThrowErrno("replace file");
    // After the rename the name belongs to the target, so it must no longer be unlinked.
    temp.Release();
}
