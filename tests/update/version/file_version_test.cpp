/*
 * Tests the Windows-style file-version readers against fixture PE files, damaged copies of one
 * fixture and a path with non-ASCII bytes. Each reader result is also compared with the portable
 * ReadPeFileVersion, so both builds must agree on every file. FileVersionText is checked on its
 * own, including version words where only one read succeeded. Damage is aimed using byte landmarks
 * found in the fixture, not by parsing it.
 */
#include "update/version/file_version.h"
#include "update/version/pe_version.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace {

std::string FixturePath(const std::string& name) {
    return PE_FIXTURE_DIR "/" + name;
}

// What the portable reader makes of the same file, as the two words the file-version readers return.
std::pair<std::uint32_t, std::uint32_t> PortableWords(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::runtime_error&) {
        return {kNoVersionWord, kNoVersionWord};
    }
    const auto version = ReadPeFileVersion(bytes);
    return version ? std::pair{version->ms, version->ls} : std::pair{kNoVersionWord, kNoVersionWord};
}

// Returns the first match; a fixture without the pattern throws and fails the test rather than
// damaging the wrong byte.
std::size_t Find(const std::vector<std::uint8_t>& file, std::initializer_list<std::uint8_t> pattern) {
    const auto at = std::search(file.begin(), file.end(), pattern.begin(), pattern.end());
    if (at == file.end())
        throw std::runtime_error("fixture lacks the pattern");
    return static_cast<std::size_t>(at - file.begin());
}

// Writes little-endian, low byte first; at() throws rather than write past the end.
void PutU16(std::vector<std::uint8_t>& file, std::size_t at, std::uint16_t value) {
    file.at(at) = static_cast<std::uint8_t>(value);
    file.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Landmarks of a fixture, found by their bytes rather than by parsing the file.
struct Landmarks {
    std::size_t peHeader;     // "PE\0\0"
    std::size_t rsrcHeader;   // the section header named ".rsrc"
    std::size_t rsrcData;     // where that section's bytes start in the file
    std::size_t versionBlock; // the "VS_VERSION_INFO" block, 40 bytes before the fixed information's signature
};

Landmarks Find(const std::vector<std::uint8_t>& file) {
    Landmarks l{};
    // 0x3C is the DOS header field giving the PE header's offset, taken from its low two bytes.
    l.peHeader = file.at(0x3C) | file.at(0x3D) << 8;
    l.rsrcHeader = Find(file, {'.', 'r', 's', 'r', 'c', 0, 0, 0});
    // Byte 20 of a section header starts its file offset of raw data, taken from its low two
    // bytes.
    l.rsrcData = file.at(l.rsrcHeader + 20) | file.at(l.rsrcHeader + 21) << 8;
    // Before the signature lie three 16-bit fields (6 bytes), the key "VS_VERSION_INFO" with its
    // terminator in UTF-16 (32 bytes), and 2 padding bytes: 40 in all.
    l.versionBlock = Find(file, {0xBD, 0x04, 0xEF, 0xFE}) - 40;
    return l;
}

} // namespace

// Each word splits into two 16-bit numbers, high half first, so 0x0003000A gives "3.10". Only both
// words all-ones give "", while a single all-ones word prints as 65535.65535.
TEST(FileVersionText, WritesFourDecimalNumbersAndAllOnesAsNone) {
    struct {
        std::uint32_t ms, ls;
        const char* text;
    } cases[] = {
        {0x00010000, 0x0002000F, "1.0.2.15"},
        {0, 0, "0.0.0.0"},
        {0x0003000A, 0x000000C8, "3.10.0.200"},
        {0xFFFFFFFF, 0xFFFFFFFF, ""},
        // One of the two reads failed (the file changed between them): the real half stays.
        {0xFFFFFFFF, 0x0002000F, "65535.65535.2.15"},
        {0x00010000, 0xFFFFFFFF, "1.0.65535.65535"},
        {0xFFFF0000, 0x0000FFFF, "65535.0.0.65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileVersionText(c.ms, c.ls), c.text) << std::hex << c.ms << " " << c.ls;
}

// On Windows the readers go through the version API; the portable reader must see the same in every file.
TEST(GetFileVersion, ReadsTheFixedFileVersionOfRealFiles) {
    struct {
        std::string path;
        std::uint32_t ms, ls;
        const char* text;
    } cases[] = {
        {FixturePath("version_1_0_2_15.dll"), 0x00010000, 0x0002000F, "1.0.2.15"},
        {FixturePath("version_1_0_2_15_pe32.dll"), 0x00010000, 0x0002000F, "1.0.2.15"},
        {FixturePath("version_0_0_0_0.dll"), 0, 0, "0.0.0.0"},
        {FixturePath("version_all_ones.dll"), 0xFFFFFFFF, 0xFFFFFFFF, ""},
        {FixturePath("version_65535_65535_3_4.dll"), 0xFFFFFFFF, 0x00030004, "65535.65535.3.4"},
        {FixturePath("version_text_differs.dll"), 0x0003000A, 0x000000C8, "3.10.0.200"},
        {FixturePath("no_version_resource.dll"), kNoVersionWord, kNoVersionWord, ""},
        {FixturePath("no_fixed_info.dll"), kNoVersionWord, kNoVersionWord, ""},
        {FixturePath("missing.dll"), kNoVersionWord, kNoVersionWord, ""},
        {PE_FIXTURE_DIR, kNoVersionWord, kNoVersionWord, ""}, // a folder
        {FIXTURE_DIR "/version/version_1_0_2_15.rc", kNoVersionWord, kNoVersionWord, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileVersionMS(c.path), c.ms);
        EXPECT_EQ(GetFileVersionLS(c.path), c.ls);
        EXPECT_EQ(GetFileVersionString(c.path), c.text);
        // The portable reader must give the same two words as the readers, including for the
        // folder and the resource script.
        EXPECT_EQ(PortableWords(c.path), std::pair(c.ms, c.ls));
    }
}

TEST(GetFileVersion, TakesThePathInTheAnsiCodePage) {
    const TempDir dir;
    const std::string path = dir.File("\xC9\xFD\xBC\xB6.dll"); // "升级" in GB2312, the code page under test
    // Only the name differs from the first fixture case; the bytes are copied unchanged.
    WriteFileBytes(path, ReadFileBytes(FixturePath("version_1_0_2_15.dll")));
    EXPECT_EQ(GetFileVersionString(path), "1.0.2.15");
}

TEST(GetFileVersion, DamagedFilesHaveNoVersion) {
    using Damage = std::function<void(std::vector<std::uint8_t>&, const Landmarks&)>;
    struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"empty", [](auto& f, auto&) { f.clear(); }},
        {"cut inside the DOS header", [](auto& f, auto&) { f.resize(32); }},
        {"cut inside the PE headers", [](auto& f, auto& l) { f.resize(l.peHeader + 60); }},
        {"cut where the resource section starts", [](auto& f, auto& l) { f.resize(l.rsrcData); }},
        {"cut inside the resource directory", [](auto& f, auto& l) { f.resize(l.rsrcData + 20); }},
        {"no MZ signature", [](auto& f, auto&) { f[0] = 'X'; }},
        {"no PE signature", [](auto& f, auto& l) { f[l.peHeader] = 'X'; }},
        {"resource section moved away from the resource table", [](auto& f, auto& l) { f[l.rsrcHeader + 14] ^= 0x10; }},
        {"fixed information shorter than its structure", [](auto& f, auto& l) { PutU16(f, l.versionBlock + 2, 51); }},
        {"fixed information longer than the resource", [](auto& f, auto& l) { PutU16(f, l.versionBlock + 2, 0xFFFF); }},
    };
    const TempDir dir;
    const auto original = ReadFileBytes(FixturePath("version_1_0_2_15.dll"));
    const Landmarks landmarks = Find(original);
    // Each damaged copy gets its own file name, so no case reads another's file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage never piles up.
        auto bytes = original;
        c.damage(bytes, landmarks);
        const std::string path = dir.File("damaged" + std::to_string(++n) + ".dll");
        WriteFileBytes(path, bytes);
        EXPECT_EQ(GetFileVersionMS(path), kNoVersionWord);
        EXPECT_EQ(GetFileVersionLS(path), kNoVersionWord);
        EXPECT_EQ(GetFileVersionString(path), "");
        EXPECT_EQ(PortableWords(path), std::pair(kNoVersionWord, kNoVersionWord));
    }
}
