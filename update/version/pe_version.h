#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// The two file-version words of the fixed file information in a version resource.
struct FixedFileVersion {
    std::uint32_t ms = 0; // major << 16 | minor
    std::uint32_t ls = 0; // release << 16 | build
    bool operator==(const FixedFileVersion&) const = default;
};

// A file's bytes by offset, so that the reader below holds only the pieces it looks at.
class PeBytes {
public:
    virtual ~PeBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // The `length` bytes at `offset`; nothing unless all of them lie inside the file and could be read.
    virtual std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t length) const = 0;
};

// Reads the fixed file version from the version resource (type 16, ID 1, its first language) of a PE32 or PE32+
// file. Returns nothing when the bytes are not such a file, the resource is missing or cut short, or its root
// block holds no complete fixed file information. Reads only the headers, the resource directories on the way and
// the version resource itself, so the cost does not grow with the file; never reads outside the file; never
// throws but std::bad_alloc.
std::optional<FixedFileVersion> ReadPeFileVersion(const PeBytes& file);
// The same, of a file held in memory.
std::optional<FixedFileVersion> ReadPeFileVersion(std::span<const std::uint8_t> file);
// The same, of the file at `path` (a link is followed); nothing when it cannot be read.
std::optional<FixedFileVersion> ReadPeFileVersion(const std::filesystem::path& path);
