#include "update/os/folder_lock.h"

#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

// flock on the folder itself: each open of it is a lock of its own, threads of one process included.
struct FolderLock::Held {
    UniqueFd folder;
};

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds) : held_(std::make_unique<Held>()) {
    held_->folder.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held_->folder)
        throw std::system_error(errno, std::generic_category(), "folder lock");
    while (::flock(held_->folder.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "folder lock");
}

FolderLock::~FolderLock() = default;
