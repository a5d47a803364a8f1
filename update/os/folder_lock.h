#pragma once
#include <chrono>
#include <memory>
#include <string>

// An exclusive lock that every process of this machine taking one for the same folder (ANSI path) shares: held
// from construction to destruction, and let go by the system when the process dies. Construction waits for it, at
// most `patience` on Windows (natively as long as the holder keeps it), and throws std::system_error when it cannot be
// had.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder, std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};
