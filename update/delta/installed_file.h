#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "update/delta/patch_applier.h"

// An installed file mapped read-only (ANSI path), for choosing a patch by its hash and then reading it by offset
// while the patch is applied. Mapped rather than read through a stream: a patch reads the old file in many short
// runs all over it, and each seek and read would be a system call (under Wine a round trip to its server), while
// the mapping's pages are the system's file cache, dropped and read again as it needs, never memory of our own.
// Shared with readers and writers, so that a running program's file can be read too; Windows refuses to cut short a
// file that is mapped, so the bytes stay there while the object lives.
class InstalledFile : public OldFileReader {
public:
    // Throws std::system_error when the file cannot be opened or mapped.
    explicit InstalledFile(const std::string& path);
    ~InstalledFile() override;
    InstalledFile(const InstalledFile&) = delete;
    InstalledFile& operator=(const InstalledFile&) = delete;

    // The file's size and SHA-256. Throws std::runtime_error once `stop`, when given, is set.
    FileIdentity Identity(const std::atomic<bool>* stop = nullptr) const;
    std::string_view BytesAt(std::uint64_t offset, std::size_t size) override;

private:
    struct Mapping; // per system
    std::unique_ptr<Mapping> mapping_;
    std::string_view bytes_;
};
