#pragma once
#include <cstdint>
#include <optional>
#include <span>

// The two file-version words of the fixed file information in a version resource.
struct FixedFileVersion {
    std::uint32_t ms = 0; // major << 16 | minor
    std::uint32_t ls = 0; // release << 16 | build
    bool operator==(const FixedFileVersion&) const = default;
};

// Reads the fixed file version from the version resource (type 16, ID 1, its first language) of a PE32 or PE32+
// file held in memory. Returns nothing when the bytes are not such a file, the resource is missing or cut short,
// or its root block holds no complete fixed file information. Never reads outside `file`; never throws.
std::optional<FixedFileVersion> ReadPeFileVersion(std::span<const std::uint8_t> file);
