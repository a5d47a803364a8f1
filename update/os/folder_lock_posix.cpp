#include "update/os/folder_lock.h"

#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <thread>

namespace {

// flock has no time-out of its own, and only a signal ends a blocking one; a lock is held for a few small reads
// and writes, so asking again at this pace costs nothing and takes it soon after it is let go.
constexpr std::chrono::milliseconds kRetryPace{10};

} // namespace

// flock on the folder itself: each open of it is a lock of its own, threads of one process included.
struct FolderLock::Held {
    UniqueFd folder;
};

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds longestWait)
    : held_(std::make_unique<Held>()) {
    held_->folder.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held_->folder)
        throw std::system_error(errno, std::generic_category(), "folder lock");
    const auto deadline = std::chrono::steady_clock::now() + longestWait;
    while (::flock(held_->folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::system_error(ETIMEDOUT, std::generic_category(), "folder lock");
            std::this_thread::sleep_for(kRetryPace);
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "folder lock");
        }
    }
}

FolderLock::~FolderLock() = default;
