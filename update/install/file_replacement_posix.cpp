#include "update/install/file_replacement.h"

#include "update/install/leftover_name.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowWriteError(const char* what, int code = errno) {
    throw FileWriteError(code, std::generic_category(), what);
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Each folder is cleared once per process, before this process has scratch files of its own there.
void RemoveLeftoversOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    std::lock_guard lock(mutex);
    if (cleared.insert(RealPath(folder)).second)
        RemoveLeftoverFiles(folder);
}

// Creates a new file of our scratch-name shape in `folder`, never one that exists.
std::string CreateScratchFile(const std::string& folder, LeftoverKind kind, int* opened) {
    for (int attempt = 0;; ++attempt) {
        std::string path = folder + NewLeftoverName(kind);
        // An installed file is readable like any other.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *opened = fd;
            return path;
        }
        if (errno != EEXIST || attempt == 16)
            ThrowWriteError("create temporary file");
    }
}

} // namespace

struct FileReplacement::Temporary {
    std::string path;
    int fd = -1;
    bool placed = false;

    ~Temporary() {
        Close();
        if (!placed)
            ::unlink(path.c_str());
    }
    int Close() {
        int rc = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return rc;
    }
};

FileReplacement::FileReplacement(std::string target, std::function<void()> beforeCreate)
    : target_(std::move(target)), beforeCreate_(std::move(beforeCreate)) {}

FileReplacement::~FileReplacement() = default;

void FileReplacement::CreateTemporary() {
    const std::string folder = FolderOf(target_);
    RemoveLeftoversOnce(folder);
    auto temporary = std::make_unique<Temporary>();
    temporary->path = CreateScratchFile(folder, LeftoverKind::temporary, &temporary->fd);
    temporary_ = std::move(temporary);
}

void FileReplacement::WriteTemporary(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(temporary_->fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowWriteError("write temporary file");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void FileReplacement::FlushTemporary() {
    if (::fsync(temporary_->fd) != 0)
        ThrowWriteError("flush temporary file");
}

void FileReplacement::Commit() {
    if (!temporary_)
        return;
    FlushTemporary();
    if (temporary_->Close() != 0)
        ThrowWriteError("close temporary file");
    // A running program's file can be replaced here; the move aside is kept for the same steps as on Windows.
    if (moveAside_ || NamesRunningExecutable(target_)) {
        int reserved = -1;
        const std::string aside = CreateScratchFile(FolderOf(target_), LeftoverKind::movedAside, &reserved);
        ::close(reserved);
        if (::rename(target_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            int error = errno;
            ::unlink(aside.c_str());
            ThrowWriteError("move running file aside", error);
        }
        if (::rename(temporary_->path.c_str(), target_.c_str()) != 0) {
            int error = errno;
            ::rename(aside.c_str(), target_.c_str());
            ThrowWriteError("replace file", error);
        }
        temporary_->placed = true;
        ::unlink(aside.c_str());
        return;
    }
    if (::rename(temporary_->path.c_str(), target_.c_str()) != 0)
        ThrowWriteError("replace file");
    temporary_->placed = true;
}

void RemoveLeftoverFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsLeftoverName(entry->d_name))
            continue;
        struct stat info;
        std::string path = folder + entry->d_name;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

bool NamesRunningExecutable(const std::string& path) {
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return false;
    return RealPath(path) == std::string(self, static_cast<std::size_t>(length));
}
