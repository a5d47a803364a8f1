#pragma once
#include <fstream>
#include <string>

#include "update/delta/patch_applier.h"

// An installed file opened for reading (ANSI path), for choosing a patch by its hash and then reading it by offset
// while the patch is applied. Shared with other readers, so a running program's file can be read too.
class InstalledFile : public OldFileReader {
public:
    // Throws std::system_error when the file cannot be opened.
    explicit InstalledFile(const std::string& path);

    // Reads the whole file once, in pieces: its size and SHA-256. Throws std::system_error when a read fails.
    OldFileIdentity Identity();
    void ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override;

private:
    std::ifstream file_;
};

// Per system: the stream opened on the ANSI path, as the file system names it. Unopened when it cannot be.
std::ifstream OpenForReading(const std::string& path);
