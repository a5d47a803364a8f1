#include "update/version/pe_version.h"

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;

// Offsets are 64-bit before anything is added to them, so no sum of 32-bit fields from the file can wrap.
std::optional<std::uint16_t> ReadU16(Bytes bytes, std::uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::optional<std::uint32_t> ReadU32(Bytes bytes, std::uint64_t at) {
    const auto low = ReadU16(bytes, at);
    const auto high = ReadU16(bytes, at + 2);
    if (!low || !high)
        return std::nullopt;
    return *low | std::uint32_t{*high} << 16;
}

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

struct PeFile {
    Bytes bytes;
    std::vector<Section> sections;
    std::uint32_t resourceTable; // address of the resource tree's root once loaded
};

std::optional<PeFile> ReadHeaders(Bytes file) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const std::uint64_t pe = *ReadU32(file, 0x3C);
    if (ReadU32(file, pe) != 0x00004550) // "PE\0\0"
        return std::nullopt;
    const std::uint64_t fileHeader = pe + 4;
    const std::uint64_t optional = fileHeader + 20;
    const auto sectionCount = ReadU16(file, fileHeader + 2);
    const auto optionalSize = ReadU16(file, fileHeader + 16);
    const auto magic = ReadU16(file, optional);
    if (!sectionCount || !optionalSize || !magic)
        return std::nullopt;

    std::uint64_t directoryCount; // the data directories follow their count
    if (*magic == 0x10B)
        directoryCount = 92; // PE32
    else if (*magic == 0x20B)
        directoryCount = 108; // PE32+
    else
        return std::nullopt;
    // The resource table is the third data directory, and it counts only inside the optional header's stated size.
    const std::uint64_t resourceEntry = directoryCount + 4 + 2 * 8;
    const auto count = ReadU32(file, optional + directoryCount);
    const auto resourceTable = ReadU32(file, optional + resourceEntry);
    const auto resourceSize = ReadU32(file, optional + resourceEntry + 4);
    if (!count || *count < 3 || resourceEntry + 8 > *optionalSize || !resourceTable || !resourceSize ||
        *resourceSize == 0)
        return std::nullopt;

    PeFile headers{file, {}, *resourceTable};
    const std::uint64_t sectionTable = optional + *optionalSize;
    for (std::uint64_t i = 0; i < *sectionCount; ++i) {
        const std::uint64_t header = sectionTable + i * 40;
        const auto virtualAddress = ReadU32(file, header + 12);
        const auto rawSize = ReadU32(file, header + 16);
        const auto rawOffset = ReadU32(file, header + 20);
        if (!virtualAddress || !rawSize || !rawOffset)
            return std::nullopt;
        headers.sections.push_back({*virtualAddress, *rawSize, *rawOffset});
    }
    return headers;
}

// The file bytes from address `rva` (once loaded) to the end of the raw data of the section holding it, or of the
// file when that comes first.
std::optional<Bytes> BytesFrom(const PeFile& pe, std::uint32_t rva) {
    for (const Section& s : pe.sections) {
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize)
            continue;
        const std::uint64_t start = std::uint64_t{s.rawOffset} + (rva - s.virtualAddress);
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.rawOffset} + s.rawSize, pe.bytes.size());
        if (start >= end)
            return std::nullopt;
        return pe.bytes.subspan(start, end - start);
    }
    return std::nullopt;
}

constexpr std::uint32_t kSubdirectory = 0x80000000;

struct DirectoryEntries {
    std::uint64_t first; // offset of the first entry in the tree
    std::uint32_t named; // named entries come first, then those with an ID
    std::uint32_t total;
};

std::optional<DirectoryEntries> EntriesOf(Bytes tree, std::uint64_t directory) {
    const auto named = ReadU16(tree, directory + 12);
    const auto ids = ReadU16(tree, directory + 14);
    if (!named || !ids)
        return std::nullopt;
    const DirectoryEntries entries{directory + 16, *named, std::uint32_t{*named} + *ids};
    if (entries.first + std::uint64_t{entries.total} * 8 > tree.size())
        return std::nullopt;
    return entries;
}

// Offset in the tree of the subdirectory that the entry with ID `id` of `directory` leads to.
std::optional<std::uint64_t> SubdirectoryById(Bytes tree, std::uint64_t directory, std::uint32_t id) {
    const auto entries = EntriesOf(tree, directory);
    if (!entries)
        return std::nullopt;
    for (std::uint32_t i = entries->named; i < entries->total; ++i) {
        const std::uint64_t entry = entries->first + std::uint64_t{i} * 8;
        if (*ReadU32(tree, entry) != id)
            continue;
        const std::uint32_t target = *ReadU32(tree, entry + 4);
        if (!(target & kSubdirectory))
            return std::nullopt;
        return target & ~kSubdirectory;
    }
    return std::nullopt;
}

// The resource tree goes type, ID, language; the version resource is type 16, ID 1. Of its languages the first
// (lowest) one is read: Windows would prefer the user's language, which a portable reader does not have.
std::optional<Bytes> VersionResource(const PeFile& pe) {
    const auto tree = BytesFrom(pe, pe.resourceTable);
    if (!tree)
        return std::nullopt;
    const auto ids = SubdirectoryById(*tree, 0, 16);
    const auto languages = ids ? SubdirectoryById(*tree, *ids, 1) : std::nullopt;
    const auto entries = languages ? EntriesOf(*tree, *languages) : std::nullopt;
    if (!entries || entries->total == 0)
        return std::nullopt;
    const std::uint32_t dataEntry = *ReadU32(*tree, entries->first + 4);
    if (dataEntry & kSubdirectory)
        return std::nullopt;
    const auto dataAddress = ReadU32(*tree, dataEntry);
    const auto dataSize = ReadU32(*tree, std::uint64_t{dataEntry} + 4);
    const auto data = dataAddress ? BytesFrom(pe, *dataAddress) : std::nullopt;
    if (!dataSize || !data || data->size() < *dataSize)
        return std::nullopt;
    return data->first(*dataSize);
}

// The root block "VS_VERSION_INFO": lengths and type, a UTF-16 key, then on a 4-byte boundary its value, the
// fixed file information, which must lie whole inside the resource.
std::optional<FixedFileVersion> FixedVersionOf(Bytes block) {
    constexpr std::uint64_t kKeyStart = 6;
    constexpr std::uint64_t kFixedInfoSize = 52;
    const auto valueLength = ReadU16(block, 2);
    if (!valueLength || *valueLength < kFixedInfoSize)
        return std::nullopt;
    std::uint64_t at = kKeyStart;
    for (;;) {
        const auto unit = ReadU16(block, at);
        if (!unit)
            return std::nullopt;
        at += 2;
        if (*unit == 0)
            break;
    }
    const std::uint64_t value = (at + 3) & ~std::uint64_t{3};
    if (value > block.size() || block.size() - value < *valueLength)
        return std::nullopt;
    return FixedFileVersion{*ReadU32(block, value + 8), *ReadU32(block, value + 12)};
}

} // namespace

std::optional<FixedFileVersion> ReadPeFileVersion(std::span<const std::uint8_t> file) {
    const auto pe = ReadHeaders(file);
    const auto resource = pe ? VersionResource(*pe) : std::nullopt;
    return resource ? FixedVersionOf(*resource) : std::nullopt;
}
