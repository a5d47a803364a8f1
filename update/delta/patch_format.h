#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/crypto/sha256.h"

// The patch file that turns one old file into one new file (docs/delta-updates.md has the whole layout). All
// integers are little-endian.
//
//   head    magic "VKPATCH" 0x1A, format version (4 bytes), old size (8), old SHA-256 (32), new size (8), new
//           SHA-256 (32)
//   blocks  until the new size is reached, each: its output length (4 bytes, 1 to kPatchBlockBytes), then the
//           coded lengths of its three zlib streams (4 bytes each), then the streams: the steps, the differences,
//           the extra bytes
//
// A step is three LEB128 numbers: a count of bytes made by adding the next differences to the old file's bytes
// at the old position (modulo 256), a count of bytes copied from the extra bytes, and a zigzag-coded signed move
// of the old position. Blocks keep what a reader must hold small whatever the file's size.
inline constexpr std::string_view kPatchMagic{"VKPATCH\x1a", 8};
inline constexpr std::uint32_t kPatchFormatVersion = 1;
inline constexpr std::size_t kPatchHeadBytes = 8 + 4 + 8 + 32 + 8 + 32;
inline constexpr std::size_t kPatchBlockHeadBytes = 4 * 4;
inline constexpr std::uint32_t kPatchBlockBytes = 1 << 20;
// The most a block's three coded streams may hold together: more would mean a patch no smaller than the file.
inline constexpr std::uint32_t kPatchMaxCodedBlockBytes = 4 << 20;

struct PatchHead {
    std::uint64_t oldSize = 0;
    Sha256Digest oldSha256{};
    std::uint64_t newSize = 0;
    Sha256Digest newSha256{};
};

struct PatchBlockHead {
    std::uint32_t outputBytes = 0;
    std::uint32_t stepsBytes = 0;
    std::uint32_t diffBytes = 0;
    std::uint32_t extraBytes = 0;

    std::uint64_t CodedBytes() const { return std::uint64_t{stepsBytes} + diffBytes + extraBytes; }
};

std::string EncodePatchHead(const PatchHead& head);
// Nothing for bytes that are not a head of this format and version (exactly kPatchHeadBytes of them).
std::optional<PatchHead> DecodePatchHead(std::string_view bytes);

std::string EncodePatchBlockHead(const PatchBlockHead& head);
// Nothing for an output length outside 1..kPatchBlockBytes or coded streams above kPatchMaxCodedBlockBytes.
std::optional<PatchBlockHead> DecodePatchBlockHead(std::string_view bytes);
