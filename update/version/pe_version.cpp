#include "update/version/pe_version.h"

#include <algorithm>
#include <fstream>
#include <system_error>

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

struct PeLayout {
    std::vector<Section> sections;
    std::uint32_t resourceTable; // address of the resource tree's root once loaded
};

// Three reads: the DOS header, the PE signature with the file header, then the optional header and the section
// table that follows it.
std::optional<PeLayout> ReadHeaders(const PeBytes& file) {
    const auto dos = file.Read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
        return std::nullopt;
    const std::uint64_t pe = *ReadU32(*dos, 0x3C);
    const auto head = file.Read(pe, 24);
    if (!head || ReadU32(*head, 0) != 0x00004550) // "PE\0\0"
        return std::nullopt;
    const std::uint16_t sectionCount = *ReadU16(*head, 4 + 2);
    const std::uint16_t optionalSize = *ReadU16(*head, 4 + 16);
    const auto optional = file.Read(pe + 24, optionalSize + std::uint64_t{sectionCount} * 40);
    if (!optional)
        return std::nullopt;
    const auto magic = ReadU16(*optional, 0);
    if (!magic)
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
    const auto count = ReadU32(*optional, directoryCount);
    const auto resourceTable = ReadU32(*optional, resourceEntry);
    const auto resourceSize = ReadU32(*optional, resourceEntry + 4);
    if (!count || *count < 3 || resourceEntry + 8 > optionalSize || !resourceTable || !resourceSize ||
        *resourceSize == 0)
        return std::nullopt;

    PeLayout layout{{}, *resourceTable};
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t header = optionalSize + i * 40;
        layout.sections.push_back(
            {*ReadU32(*optional, header + 12), *ReadU32(*optional, header + 16), *ReadU32(*optional, header + 20)});
    }
    return layout;
}

// A stretch of the file, read only where it is looked at: offsets within it are checked against its size.
struct Stretch {
    const PeBytes& file;
    std::uint64_t start;
    std::uint64_t size;

    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t at, std::uint64_t length) const {
        if (at > size || size - at < length)
            return std::nullopt;
        return file.Read(start + at, length);
    }
};

// The file from address `rva` (once loaded) to the end of the raw data of the section holding it, or of the file
// when that comes first.
std::optional<Stretch> StretchFrom(const PeBytes& file, const PeLayout& pe, std::uint32_t rva) {
    for (const Section& s : pe.sections) {
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize)
            continue;
        const std::uint64_t start = std::uint64_t{s.rawOffset} + (rva - s.virtualAddress);
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.rawOffset} + s.rawSize, file.Size());
        if (start >= end)
            return std::nullopt;
        return Stretch{file, start, end - start};
    }
    return std::nullopt;
}

constexpr std::uint32_t kSubdirectory = 0x80000000;

struct DirectoryEntries {
    std::vector<std::uint8_t> entries; // 8 bytes each: named entries come first, then those with an ID
    std::uint32_t named;
    std::uint32_t total;
};

std::optional<DirectoryEntries> EntriesOf(const Stretch& tree, std::uint64_t directory) {
    const auto head = tree.Read(directory, 16);
    if (!head)
        return std::nullopt;
    const std::uint16_t named = *ReadU16(*head, 12);
    const std::uint32_t total = std::uint32_t{named} + *ReadU16(*head, 14);
    auto entries = tree.Read(directory + 16, std::uint64_t{total} * 8);
    if (!entries)
        return std::nullopt;
    return DirectoryEntries{std::move(*entries), named, total};
}

// Offset in the tree of the subdirectory that the entry with ID `id` of `directory` leads to.
std::optional<std::uint64_t> SubdirectoryById(const Stretch& tree, std::uint64_t directory, std::uint32_t id) {
    const auto entries = EntriesOf(tree, directory);
    if (!entries)
        return std::nullopt;
    for (std::uint32_t i = entries->named; i < entries->total; ++i) {
        const std::uint64_t entry = std::uint64_t{i} * 8;
        if (*ReadU32(entries->entries, entry) != id)
            continue;
        const std::uint32_t target = *ReadU32(entries->entries, entry + 4);
        if (!(target & kSubdirectory))
            return std::nullopt;
        return target & ~kSubdirectory;
    }
    return std::nullopt;
}

// The resource tree goes type, ID, language; the version resource is type 16, ID 1. Of its languages the first
// (lowest) one is read: Windows would prefer the user's language, which a portable reader does not have.
std::optional<std::vector<std::uint8_t>> VersionResource(const PeBytes& file, const PeLayout& pe) {
    const auto tree = StretchFrom(file, pe, pe.resourceTable);
    if (!tree)
        return std::nullopt;
    const auto ids = SubdirectoryById(*tree, 0, 16);
    const auto languages = ids ? SubdirectoryById(*tree, *ids, 1) : std::nullopt;
    const auto entries = languages ? EntriesOf(*tree, *languages) : std::nullopt;
    if (!entries || entries->total == 0)
        return std::nullopt;
    const std::uint32_t dataEntry = *ReadU32(entries->entries, 4);
    if (dataEntry & kSubdirectory)
        return std::nullopt;
    const auto dataFields = tree->Read(dataEntry, 8);
    if (!dataFields)
        return std::nullopt;
    const std::uint32_t dataAddress = *ReadU32(*dataFields, 0);
    const std::uint32_t dataSize = *ReadU32(*dataFields, 4);
    const auto data = StretchFrom(file, pe, dataAddress);
    return data ? data->Read(0, dataSize) : std::nullopt;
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

class BytesInMemory : public PeBytes {
public:
    explicit BytesInMemory(Bytes bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t length) const override {
        if (offset > bytes_.size() || bytes_.size() - offset < length)
            return std::nullopt;
        const Bytes piece = bytes_.subspan(offset, length);
        return std::vector<std::uint8_t>(piece.begin(), piece.end());
    }

private:
    Bytes bytes_;
};

class BytesOnDisk : public PeBytes {
public:
    BytesOnDisk(std::ifstream& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t length) const override {
        if (offset > size_ || size_ - offset < length)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(length);
        file_.clear();
        if (!file_.seekg(static_cast<std::streamoff>(offset)) ||
            !file_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length)))
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream& file_;
    std::uint64_t size_;
};

} // namespace

std::optional<FixedFileVersion> ReadPeFileVersion(const PeBytes& file) {
    const auto pe = ReadHeaders(file);
    const auto resource = pe ? VersionResource(file, *pe) : std::nullopt;
    return resource ? FixedVersionOf(*resource) : std::nullopt;
}

std::optional<FixedFileVersion> ReadPeFileVersion(std::span<const std::uint8_t> file) {
    return ReadPeFileVersion(BytesInMemory(file));
}

std::optional<FixedFileVersion> ReadPeFileVersion(const std::filesystem::path& path) {
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return ReadPeFileVersion(BytesOnDisk(file, size));
}
