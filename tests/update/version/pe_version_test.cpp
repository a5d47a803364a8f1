#include "update/version/pe_version.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

std::vector<std::uint8_t> Fixture(const std::string& name) {
    return ReadFileBytes(PE_FIXTURE_DIR "/" + name);
}

// Where the fixed file information starts: its signature 0xFEEF04BD, stored little-endian.
std::size_t FixedInfoOffset(const std::vector<std::uint8_t>& file) {
    constexpr std::array<std::uint8_t, 4> signature{0xBD, 0x04, 0xEF, 0xFE};
    const auto at = std::search(file.begin(), file.end(), signature.begin(), signature.end());
    EXPECT_NE(at, file.end());
    return static_cast<std::size_t>(at - file.begin());
}

} // namespace

TEST(ReadPeFileVersion, ReadsTheFixedFileVersionWords) {
    struct {
        const char* file;
        std::optional<FixedFileVersion> version;
    } cases[] = {
        {"version_1_0_2_15.dll", FixedFileVersion{0x00010000, 0x0002000F}},
        {"version_1_0_2_15_pe32.dll", FixedFileVersion{0x00010000, 0x0002000F}},
        {"version_0_0_0_0.dll", FixedFileVersion{0, 0}},
        {"version_all_ones.dll", FixedFileVersion{0xFFFFFFFF, 0xFFFFFFFF}},
        {"version_65535_65535_3_4.dll", FixedFileVersion{0xFFFFFFFF, 0x00030004}},
        {"version_text_differs.dll", FixedFileVersion{0x0003000A, 0x000000C8}},
        {"no_version_resource.dll", std::nullopt},
        {"no_fixed_info.dll", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto version = ReadPeFileVersion(Fixture(c.file));
        EXPECT_EQ(version, c.version) << c.file;
    }
}

TEST(ReadPeFileVersion, RefusesBytesThatAreNoPeFile) {
    const std::vector<std::uint8_t> rc = ReadFileBytes(FIXTURE_DIR "/version/version_1_0_2_15.rc");
    std::vector<std::uint8_t> mzOnly(64, 0);
    mzOnly[0] = 'M';
    mzOnly[1] = 'Z';
    mzOnly[0x3C] = 0xF0; // the PE header would start beyond the end
    const std::vector<std::vector<std::uint8_t>> inputs{{}, {'M', 'Z'}, mzOnly, rc};
    for (const auto& input : inputs)
        EXPECT_EQ(ReadPeFileVersion(input), std::nullopt) << "size " << input.size();
}

// A file cut short yields its version only when the cut leaves the whole version resource; before the end of
// the two version words it can only fail. Under the sanitizers this also proves that no read leaves the bytes.
TEST(ReadPeFileVersion, EveryTruncationFailsOrReadsTheWholeVersion) {
    for (const char* name : {"version_1_0_2_15.dll", "version_1_0_2_15_pe32.dll", "version_text_differs.dll"}) {
        const auto file = Fixture(name);
        const auto whole = ReadPeFileVersion(file);
        ASSERT_TRUE(whole) << name;
        const std::size_t wordsEnd = FixedInfoOffset(file) + 16;
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            const auto version = ReadPeFileVersion(std::span(file).first(cut));
            if (cut < wordsEnd) {
                ASSERT_EQ(version, std::nullopt) << name << " cut at " << cut;
            } else if (version) {
                ASSERT_EQ(version, whole) << name << " cut at " << cut;
            }
        }
    }
}

// Every single byte set to 0x00 and to 0xFF in turn: offsets and counts become zero or huge everywhere. What such a
// file yields is anything (a shortened key moves the fixed information, as it would for Windows); what matters is
// that the reader stays inside the bytes, which the sanitizers of the native build check on every read.
TEST(ReadPeFileVersion, StaysInsideEveryDamagedFile) {
    for (const char* name : {"version_1_0_2_15.dll", "version_1_0_2_15_pe32.dll"}) {
        const auto file = Fixture(name);
        for (std::size_t at = 0; at < file.size(); ++at) {
            for (const std::uint8_t value : {0x00, 0xFF}) {
                auto damaged = file;
                damaged[at] = value;
                (void)ReadPeFileVersion(damaged);
            }
        }
    }
}

// A file that claims to be far larger than its headers and resources: the reader must take only what it looks at,
// so that finding a version costs the same in a 4 GiB file as in a small one.
class CountedBytes : public PeBytes {
public:
    CountedBytes(std::vector<std::uint8_t> start, std::uint64_t size) : start_(std::move(start)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t length) const override {
        if (offset > size_ || size_ - offset < length)
            return std::nullopt;
        read += length;
        std::vector<std::uint8_t> bytes(length);
        for (std::uint64_t i = 0; i < length && offset + i < start_.size(); ++i)
            bytes[i] = start_[offset + i];
        return bytes;
    }
    mutable std::uint64_t read = 0;

private:
    std::vector<std::uint8_t> start_;
    std::uint64_t size_;
};

TEST(ReadPeFileVersion, ReadsOnlyTheHeadersAndTheResourceOfALargeFile) {
    for (const char* name : {"version_1_0_2_15.dll", "version_1_0_2_15_pe32.dll"}) {
        const auto file = Fixture(name);
        const CountedBytes large(file, std::uint64_t{4} << 30);
        EXPECT_EQ(ReadPeFileVersion(large), ReadPeFileVersion(file)) << name;
        EXPECT_GT(large.read, 0u) << name;
        EXPECT_LT(large.read, file.size()) << name;
    }
}
