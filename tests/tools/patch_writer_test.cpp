// Patches made by the publisher's writer and applied by the updater's applier: every pair must come back byte
// for byte, and what only moved must cost little.
#include "tools/manifest_tool/patch_writer.h"
#include "update/delta/patch_applier.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/files.h"

namespace {

class MemoryOldFile : public OldFileReader {
public:
    explicit MemoryOldFile(std::string_view bytes) : bytes_(bytes) {}
    void ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        ASSERT_LE(offset + size, bytes_.size());
        bytes_.copy(buffer, size, offset);
    }
    std::string_view bytes_;
};

struct StringSink : DownloadSink {
    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override { made.append(bytes); }
    std::string made;
};

std::string Applied(std::string_view old, const std::string& patch) {
    MemoryOldFile file(old);
    StringSink sink;
    PatchApplier applier(file, {old.size(), Sha256::Of(old)}, sink);
    applier.Append(patch);
    applier.Finish();
    return sink.made;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string PeFixture(const std::string& name) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(std::string(PE_FIXTURE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PatchWriter, EveryPairComesBackByteForByte) {
    const std::string random = RandomBytes(3 << 20, 1);
    // Three blocks of the new file: a part moved across a block's end, a part changed by a few bytes, new bytes.
    std::string released = random.substr(2 << 20) + random.substr(0, 2 << 20) + RandomBytes(100000, 2);
    for (std::size_t at = 1000; at < released.size(); at += 4099)
        released[at] = static_cast<char>(released[at] + 3);
    const struct {
        const char* what;
        std::string old, made;
    } cases[] = {
        {"both empty", "", ""},
        {"from nothing", "", "new bytes"},
        {"to nothing", "old bytes", ""},
        {"the same", random.substr(0, 70000), random.substr(0, 70000)},
        {"unrelated", RandomBytes(5000, 3), RandomBytes(7000, 4)},
        {"moved, changed and grown over several blocks", random, released},
        {"two real version resources", PeFixture("version_1_0_2_15.dll"), PeFixture("version_65535_65535_3_4.dll")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Applied(c.old, MakePatch(c.old, c.made)), c.made) << c.what;
}

TEST(PatchWriter, WhatOnlyMovedOrChangedAFewBytesCostsLittle) {
    const std::string old = RandomBytes(2 << 20, 5);
    std::string made = old.substr(1 << 20) + old.substr(0, 1 << 20);
    for (std::size_t at = 0; at < made.size(); at += 1000)
        made[at] = static_cast<char>(made[at] ^ 1);
    EXPECT_LT(MakePatch(old, made).size(), made.size() / 50);
}

} // namespace
