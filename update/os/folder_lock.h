#pragma once
#include <chrono>
#include <memory>
#include <string>

// An exclusive lock that every process of this machine taking one for the same folder (ANSI path) shares: held
// from construction to destruction, and let go by the system when the process dies.
class FolderLock {
public:
    // How long construction waits for a lock another holds, on every system. The lock guards a few small reads
    // and writes; one held longer belongs to a process that is stuck, and waiting on would stall this one with it.
    static constexpr std::chrono::milliseconds kLongestWait{10000};

    // Waits for the lock at most `longestWait`. Throws std::system_error when it cannot be had in that time (the
    // system's time-out code) or the folder cannot be opened.
    explicit FolderLock(const std::string& folder, std::chrono::milliseconds longestWait = kLongestWait);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};
