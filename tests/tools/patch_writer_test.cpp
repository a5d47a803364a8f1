// Patches made by the publisher's writer and applied by the updater's applier: every pair must come back byte
// for byte, and what only moved must cost little.
#include "tools/manifest_tool/patch_writer.h"
#include "update/delta/patch_applier.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <ctime>
#include <functional>
#include <map>
#include <random>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"
#include "tools/manifest_tool/binary_diff.h"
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

std::map<std::string, std::vector<PatchOffer>> OffersByFile(const std::filesystem::path& manifest) {
    const auto document = ParseManifest(Slurp(manifest));
    std::map<std::string, std::vector<PatchOffer>> offers;
    for (std::int32_t i = 0; i < GetEntryCount(document); ++i)
        offers[GetEntryAttr(document, i, "file")] = ReadPatchOffers(document, i);
    return offers;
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
    auto offers = OffersByFile(manifest);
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

// Runs of one byte, where every position finds a match as long as the rest of the run: the diff's work must stay
// near its linear course. Before it was bounded, the first of these took minutes; the bound here leaves room for
// the sanitizers and a busy machine.
TEST(PatchWriter, LongRunsAreDiffedInBoundedTime) {
    const auto mostlyZeros = [](unsigned seed) {
        std::mt19937 generator(seed);
        std::string bytes(4 << 20, '\0');
        for (int i = 0; i < 64; ++i)
            bytes[generator() % bytes.size()] = static_cast<char>(1 + generator() % 255);
        return bytes;
    };
    std::string period;
    for (std::size_t i = 0; i < (4u << 20); ++i)
        period.push_back(static_cast<char>(i % 3));
    std::string periodBroken = period.substr(1);
    for (std::size_t at = 12345; at < periodBroken.size(); at += 65537)
        periodBroken[at] = 'x';
    const struct {
        const char* what;
        std::string old, made;
    } cases[] = {
        {"zeros with a few bytes set, other ones in each", mostlyZeros(1), mostlyZeros(2)},
        {"zeros against a longer run of zeros", std::string(4 << 20, '\0'), std::string((4 << 20) + 4096, '\0')},
        {"a period of three, shifted and broken", period, periodBroken},
    };
    for (const auto& c : cases) {
        const std::clock_t start = std::clock();
        const std::string patch = MakePatch(c.old, c.made);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, 60.0) << c.what;
        EXPECT_LT(patch.size(), 64u << 10) << c.what;
        EXPECT_EQ(Applied(c.old, patch, c.made), c.made) << c.what;
    }
}

// Which earlier files a release file is patched from: each distinct file of its own name, once, also when the
// release holds the file as a link.
TEST(PatchWriter, TheToolOffersOnePatchPerDistinctEarlierFileOfItsName) {
    namespace fs = std::filesystem;
    const std::string base = RandomBytes(200000, 11);
    const auto version = [&](int k) {
        std::string bytes = base;
        for (std::size_t at = 100 * k; at < bytes.size(); at += 9000)
            bytes[at] = static_cast<char>(bytes[at] + k);
        return bytes;
    };
    const std::string v1 = version(1), v2 = version(2), made = version(3);
    // The release is r/2.0; the earlier ones r/1.1 and r/1.0, taken in that order.
    using Layout = std::function<void(const fs::path& r)>;
    const struct {
        const char* what;
        Layout lay;
        std::vector<std::string> from; // the earlier files offered for client.exe, in order
    } cases[] = {
        {"two earlier releases holding the same file",
         [&](const fs::path& r) {
             Put(r / "1.0" / "client.exe", v1);
             Put(r / "1.1" / "client.exe", v1);
             Put(r / "2.0" / "client.exe", made);
         },
         {v1}},
        {"two earlier releases holding other files",
         [&](const fs::path& r) {
             Put(r / "1.0" / "client.exe", v1);
             Put(r / "1.1" / "client.exe", v2);
             Put(r / "2.0" / "client.exe", made);
         },
         {v2, v1}},
        {"the file unchanged since the last release",
         [&](const fs::path& r) {
             Put(r / "1.0" / "client.exe", v1);
             Put(r / "1.1" / "client.exe", made);
             Put(r / "2.0" / "client.exe", made);
         },
         {v1}},
        {"a link to a file outside the release",
         [&](const fs::path& r) {
             Put(r / "1.0" / "client.exe", v1);
             Put(r / "build" / "client.exe", made);
             fs::create_directories(r / "2.0");
             fs::create_symlink(r / "build" / "client.exe", r / "2.0" / "client.exe");
         },
         {v1}},
        {"a link to another file of the release",
         [&](const fs::path& r) {
             Put(r / "1.0" / "client.exe", v1);
             Put(r / "1.0" / "other.exe", v2);
             Put(r / "2.0" / "other.exe", made);
             fs::create_symlink("other.exe", r / "2.0" / "client.exe");
         },
         {v1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path r = temp.File("r"), out = temp.File("patches"), manifest = temp.File("manifest.xml");
        c.lay(r);
        const ToolRun run = Tool({(r / "2.0").string(), "http://h/2.0/files/", "-o", manifest.string(), "--patch-from",
                                  (r / "1.1").string(), "--patch-from", (r / "1.0").string(), "--patches-out",
                                  out.string(), "--patches-url", "http://h/2.0/patches/"});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::vector<PatchOffer> offers = OffersByFile(manifest)["client.exe"];
        ASSERT_EQ(offers.size(), c.from.size()) << run.err;
        for (std::size_t i = 0; i < offers.size(); ++i) {
            EXPECT_EQ(offers[i].from, Sha256::Of(c.from[i])) << i;
            const std::string patch =
                Slurp(out / ("client.exe.from-" + ToHex(Sha256::Of(c.from[i])).substr(0, 16) + ".patch"));
            EXPECT_EQ(offers[i].patch.sha256, Sha256::Of(patch)) << i;
            EXPECT_EQ(Applied(c.from[i], patch, made), made) << i;
        }
    }
}

// A file the diff never takes costs the tool a read buffer, not its size: an unchanged one is found by its hash
// and one above the diff's limit is passed over before either is read whole, and the version of both is read from
// the headers. The files are sparse: their size costs no disk.
TEST(PatchWriter, FilesTheDiffDoesNotTakeAreNeverHeldWhole) {
    namespace fs = std::filesystem;
    const std::uint64_t size = kMaxDiffInput + 1;
    const struct {
        const char* what;
        bool changed;
    } cases[] = {{"unchanged", false}, {"changed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path earlier = temp.File("1.0"), release = temp.File("2.0"), manifest = temp.File("manifest.xml");
        for (const fs::path& folder : {earlier, release}) {
            Put(folder / "big.dll", PeFixture("version_1_0_2_15.dll"));
            fs::resize_file(folder / "big.dll", size);
        }
        if (c.changed) {
            std::fstream file(release / "big.dll", std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(size - 1));
            file.put('x');
        }
        const ToolRun run =
            Tool({release.string(), "http://h/2.0/files/", "-o", manifest.string(), "--patch-from", earlier.string(),
                  "--patches-out", temp.File("patches"), "--patches-url", "http://h/2.0/patches/"});
        ASSERT_EQ(run.code, 0) << run.err;
        const auto document = ParseManifest(Slurp(manifest));
        ASSERT_EQ(GetEntryCount(document), 1);
        EXPECT_EQ(GetEntryAttr(document, 0, "version"), "1.0.2.15");
        EXPECT_EQ(GetEntryAttr(document, 0, "size"), std::to_string(size));
        EXPECT_TRUE(ReadPatchOffers(document, 0).empty());
        EXPECT_EQ(run.err.find("files above 1 GiB are sent whole") != std::string::npos, c.changed) << run.err;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss, 512L << 10) << "KiB at the peak";
    }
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
