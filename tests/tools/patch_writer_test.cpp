// Patches made by the publisher's writer and applied by the updater's applier: every pair must come back byte
// for byte, and what only moved must cost little.
#include "tools/manifest_tool/patch_writer.h"
#include "update/delta/patch_applier.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"
#include "update/delta/patch_offer.h"
#include "update/manifest/manifest.h"

namespace {

class MemoryOldFile : public OldFileReader {
public:
    explicit MemoryOldFile(std::string_view bytes) : bytes_(bytes) {}
    std::string_view BytesAt(std::uint64_t offset, std::size_t size) override {
        EXPECT_LE(offset + size, bytes_.size());
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw PatchError("past the end");
        return bytes_.substr(offset, size);
    }
    std::string_view bytes_;
};

struct StringSink : DownloadSink {
    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override { made.append(bytes); }
    std::string made;
};

std::string Applied(std::string_view old, const std::string& patch, std::string_view made) {
    MemoryOldFile file(old);
    StringSink sink;
    PatchApplier applier(file, {old.size(), Sha256::Of(old)}, {made.size(), Sha256::Of(made)}, sink);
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
        EXPECT_EQ(Applied(c.old, MakePatch(c.old, c.made), c.made), c.made) << c.what;
}

TEST(PatchWriter, WhatOnlyMovedOrChangedAFewBytesCostsLittle) {
    const std::string old = RandomBytes(2 << 20, 5);
    std::string made = old.substr(1 << 20) + old.substr(0, 1 << 20);
    for (std::size_t at = 0; at < made.size(); at += 1000)
        made[at] = static_cast<char>(made[at] ^ 1);
    EXPECT_LT(MakePatch(old, made).size(), made.size() / 50);
}

// A release made from an earlier one: patches where they pay, written where the manifest says, offered for the
// installed copy they are made from, and what --check then says of an installation of the earlier release.
TEST(PatchWriter, TheToolOffersPatchesThatPayAndCheckSaysWhichFilesTheyServe) {
    TempDir temp;
    const std::filesystem::path earlier = temp.File("1.0"), release = temp.File("2.0"), out = temp.File("patches");
    // Real version resources, and behind them the bulk of a program (bytes after a PE image leave its resources
    // readable), changed here and there by the release.
    const std::string bulk = RandomBytes(300000, 7);
    std::string bulkNext = bulk;
    for (std::size_t at = 500; at < bulkNext.size(); at += 9000)
        bulkNext[at] = static_cast<char>(bulkNext[at] + 1);
    const std::string program = PeFixture("version_1_0_2_15.dll") + bulk;
    const std::string programNext = PeFixture("version_65535_65535_3_4.dll") + bulkNext;
    Put(earlier / "client.exe", program);
    Put(release / "client.exe", programNext);
    Put(earlier / "skins" / "blue.dll", RandomBytes(20000, 8)); // replaced by unrelated bytes: a patch cannot pay
    Put(release / "skins" / "blue.dll", RandomBytes(20000, 9));
    Put(release / "readme.txt", "new in 2.0");
    Put(earlier / "same.dat", "unchanged");
    Put(release / "same.dat", "unchanged");
    Put(earlier / "emptied.dat", "was not empty"); // an empty file is sent whole
    Put(release / "emptied.dat", "");
    Put(earlier / "filled.dat", "");
    Put(release / "filled.dat", RandomBytes(1000, 10));

    const std::string manifest = temp.File("manifest.xml");
    const ToolRun run =
        Tool({release.string(), "http://h/r/2.0/files/", "-o", manifest, "--patch-from", earlier.string(),
              "--patches-out", out.string(), "--patches-url", "http://h/r/2.0/patches/"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto document = ParseManifest(Slurp(manifest));
    std::map<std::string, std::vector<PatchOffer>> offers;
    for (std::int32_t i = 0; i < GetEntryCount(document); ++i)
        offers[GetEntryAttr(document, i, "file")] = ReadPatchOffers(document, i);
    EXPECT_TRUE(offers["skins\\blue.dll"].empty()) << run.err;
    EXPECT_TRUE(offers["readme.txt"].empty());
    EXPECT_TRUE(offers["same.dat"].empty());
    EXPECT_TRUE(offers["emptied.dat"].empty());
    EXPECT_TRUE(offers["filled.dat"].empty());
    ASSERT_EQ(offers["client.exe"].size(), 1u) << run.err;
    const PatchOffer& offer = offers["client.exe"][0];
    EXPECT_EQ(offer.from, Sha256::Of(program));
    const std::string suffix = ".from-" + ToHex(Sha256::Of(program)).substr(0, 16) + ".patch";
    EXPECT_EQ(offer.url, "http://h/r/2.0/patches/client.exe" + suffix);
    const std::string patch = Slurp(out / ("client.exe" + suffix));
    EXPECT_EQ(offer.patch.size, static_cast<std::int64_t>(patch.size()));
    EXPECT_EQ(offer.patch.sha256, Sha256::Of(patch));
    EXPECT_EQ(Applied(program, patch, programNext), programNext);
    EXPECT_NE(run.err.find("skins\\blue.dll: no patch from"), std::string::npos) << run.err;

    const ToolRun check = Tool({"--check", manifest, "--installed", earlier.string()});
    EXPECT_NE(check.out.find("client.exe: installed 1.0.2.15, offered 65535.65535.3.4, by a patch of " +
                             std::to_string(patch.size()) + " bytes instead of " + std::to_string(programNext.size())),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("fetch: " + std::to_string(patch.size() + 10) +
                             " bytes before content coding, 1 of the files by a patch"),
              std::string::npos)
        << check.out;
}

TEST(PatchWriter, TheToolTakesPatchOptionsOnlyTogether) {
    TempDir temp;
    Put(temp.File("r") + "/a.txt", "a");
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--patch-from", temp.File("old")},
             {"--patches-out", temp.File("p"), "--patches-url", "http://h/p/"},
             {"--patch-from", temp.File("old"), "--patches-out", temp.File("p")},
         }) {
        std::vector<std::string> args{temp.File("r"), "http://h/r/"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(Tool(args).code, 2) << extra[0];
    }
}

} // namespace
