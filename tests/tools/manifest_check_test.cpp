/*
 * Tests CheckManifest, which goes over an installed folder the way the updater decides each
 * manifest entry, and the tool's --check command built on it. Before each test, the
 * InstalledFolder fixture fills a temporary folder with version fixtures under chosen names. Each
 * test then checks the verdicts with their reasons and problems, where reading stops, and the
 * report's totals. Expected texts are matched as parts of the messages, so the wording around them
 * may change.
 */
#include "tools/manifest_tool/manifest_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Passed as the code page CheckManifest converts names to, so expected file names come back as
// code page 936 bytes.
constexpr unsigned kGbk = 936;

// Builds the path from the UTF-8 bytes as char8_t, so non-ASCII names are not read in the
// platform's narrow encoding.
fs::path U8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Fixture(const std::string& name) {
    const auto bytes = ReadFileBytes(std::string(PE_FIXTURE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// Maps an outcome to the word the expected tables use; "?" comes back only for a value outside the
// three cases shown.
const char* OutcomeName(EntryOutcome outcome) {
    switch (outcome) {
    case EntryOutcome::Queued:
        return "queued";
    case EntryOutcome::NotQueued:
        return "unchanged";
    case EntryOutcome::Skipped:
        return "skipped";
    }
    return "?";
}

// An installed folder at the versions the fixtures hold.
class InstalledFolder : public ::testing::Test {
protected:
    void SetUp() override {
        Put(folder / "core.dll", Fixture("version_1_0_2_15.dll"));
        Put(folder / "client.dll", Fixture("version_0_0_0_0.dll"));
        Put(folder / "lower.dll", Fixture("version_1_0_2_15.dll"));
        Put(folder / "nover.dll", Fixture("no_version_resource.dll"));
        Put(folder / "ones.dll", Fixture("version_all_ones.dll"));
        Put(folder / "same.dll", Fixture("version_1_0_2_15.dll"));
        Put(folder / "case.dll", Fixture("version_0_0_0_0.dll"));
        Put(folder / "padded.dll", Fixture("version_1_0_2_15.dll"));
        Put(folder / "skins" / "x.dll", Fixture("version_0_0_0_0.dll"));
        Put(folder / U8("皮肤") / U8("蓝色.dll"), Fixture("version_1_0_2_15.dll"));
        // A folder where the manifest names a file, for the entry whose placeholder cannot be
        // made.
        fs::create_directories(folder / "data.d");
    }

    TempDir temp;
    const fs::path folder = fs::path(temp.File("installed"));
};

} // namespace

TEST_F(InstalledFolder, EachEntryIsDecidedAsTheUpdaterDecidesIt) {
    const std::vector<ManifestEntry> manifest = {
        {"core.dll", "1.0.2.15", "http://h/core.dll"},
        {"core.dll. .", "1.0.2.15", "http://h/core.dll"}, // Windows drops the dots and blanks at the end
        {"client.dll", "1.0.2.15", "http://h/client.dll"},
        {"lower.dll", "1.0.2.9", "http://h/lower.dll"}, // texts differ: an offered "downgrade" is queued too
        {"nover.dll", "1.0.2.15", "http://h/nover.dll"},
        {"ones.dll", "65535.65535.65535.65535", "http://h/ones.dll"},
        {"same.dll", "", "http://h/same.dll"},
        {"CASE.DLL", "1.0.2.15", "http://h/case.dll"}, // Windows finds case.dll under this name
        {"new.dll", "", "http://h/new.dll"},
        {"..\\evil.dll", "9.9.9.9", "http://h/evil.dll"},
        {"sub\\nul.txt", "1.0", "http://h/nul.txt"},
        {"updater.serial", "", "http://h/s"},   // the updater's serial floor: it skips such an entry
        {"Updater.Serial. ", "", "http://h/s"}, // under any of the names Windows resolves to it
        {" padded.dll\t", " 1.0.2.15 ", " http://h/padded.dll "},
        {"skins\\x.dll", "1.0.2.15", "http://h/skins/x.dll"},
        {"皮肤\\蓝色.dll", "1.0.2.15", "http://h/b.dll"},
        {"docs\\readme", "1.0", "http://h/readme"}, // no dot: a row without a placeholder file
        {"nourl.dll", "1.0", ""},
        {"data.d", "1.0", "http://h/data.d"}, // a folder at its path: the placeholder cannot be made
        {"after.dll", "1.0", "http://h/after.dll"},
    };
    // One row per verdict in manifest order. There are 19 rows for 20 entries because reading
    // stops at data.d, so after.dll gets no verdict.
    struct {
        const char* outcome;
        const char* reason;
        const char* problem;
        bool stops;
    } expected[] = {
        {"unchanged", "installed 1.0.2.15 is the version offered", "", false},
        {"unchanged", "installed 1.0.2.15 is the version offered", "", false},
        {"queued", "installed 0.0.0.0, offered 1.0.2.15", "", false},
        {"queued", "installed 1.0.2.15, offered 1.0.2.9", "", false},
        {"unchanged", "no version the updater can read", "", false},
        {"unchanged", "no version the updater can read", "", false},
        {"unchanged", "no version offered", "", false},
        {"queued", "installed 0.0.0.0, offered 1.0.2.15", "", false},
        {"queued", "not installed", "", false},
        {"skipped", "\"..\"", "", false},
        {"skipped", "\"nul.txt\" names a device", "", false},
        {"skipped", "the updater's own updater.serial", "", false},
        {"skipped", "the updater's own updater.serial", "", false},
        {"unchanged", "installed 1.0.2.15 is the version offered", "", false},
        {"queued", "installed 0.0.0.0, offered 1.0.2.15", "", false},
        {"unchanged", "installed 1.0.2.15 is the version offered", "", false},
        {"queued", "not installed", "folder does not exist", false},
        {"queued", "not installed", "no url", false},
        {"queued", "a folder stands at its path", "reads no further entry", true},
    };
    const CheckReport report = CheckManifest(ManifestText(manifest), folder, kGbk);
    // ASSERT, not EXPECT, because the loop below indexes both arrays by the same position.
    ASSERT_EQ(report.verdicts.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const EntryVerdict& verdict = report.verdicts[i];
        const auto& want = expected[i];
        EXPECT_STREQ(OutcomeName(verdict.outcome), want.outcome) << "entry " << i << " " << verdict.entry.file;
        EXPECT_NE(verdict.reason.find(want.reason), std::string::npos) << "entry " << i << ": " << verdict.reason;
        // An empty expected problem demands no problem at all, not merely any text.
        if (*want.problem == '\0')
            EXPECT_EQ(verdict.problem, "") << "entry " << i;
        else
            EXPECT_NE(verdict.problem.find(want.problem), std::string::npos)
                << "entry " << i << ": " << verdict.problem;
        EXPECT_EQ(verdict.stopsHere, want.stops) << "entry " << i;
    }
    // The leading blank and the trailing tab are trimmed from the name, as the updater trims it.
    EXPECT_EQ(report.verdicts[13].entry.file, "padded.dll");
    // The UTF-8 name from the manifest comes back as the code page 936 bytes the updater works
    // with.
    EXPECT_EQ(report.verdicts[15].entry.file, "\xC6\xA4\xB7\xF4\\\xC0\xB6\xC9\xAB.dll");
    // This is after.dll, the one entry past the stop.
    EXPECT_EQ(report.unread, 1u);
    // Eight verdicts are queued; the expected 7 matches them less the one at data.d, where reading
    // stops.
    EXPECT_EQ(report.rows, 7u);
    // With entries queued and a stop reached, the report is neither up to date nor Clean().
    EXPECT_FALSE(report.upToDate);
    EXPECT_FALSE(report.Clean());
}

// Without a declaration the root is child 0, so the document has no child 1 and nothing is read. A
// comment inside the list is taken as entry 1 and stops reading because it lacks a file attribute.
TEST_F(InstalledFolder, WhereTheUpdaterStopsAndWhatItThenShows) {
    const std::string declaration = "<?xml version=\"1.0\"?>";
    struct {
        const char* name;
        std::string manifest;
        std::size_t verdicts, rows;
        bool upToDate;
        const char* stop;
    } cases[] = {
        {"all current", ManifestText({{"core.dll", "1.0.2.15", "u"}, {"nover.dll", "2.0", "u"}}), 2, 0, true, ""},
        {"third entry without url",
         declaration + "<u><r/><l><f file='new.dll' version='' url='u'/><f file='core.dll' version='1.0.2.15' "
                       "url='u'/><f file='x.dll' version='1'/><f file='y.dll' version='1' url='u'/></l></u>",
         2, 1, false, "entry 2 has no attribute \"url\""},
        {"comment counts as an entry",
         declaration + "<u><r/><l><f file='a.dll' version='1' url='u'/><!-- c --></l></u>", 1, 1, false,
         "entry 1 has no attribute \"file\""},
        {"no declaration: the root is child 0", "<u><r/><l><f file='a.dll' version='1' url='u'/></l></u>", 0, 0, true,
         "document has no child 1"},
        {"cut off", declaration + "<u><r/><l><f file='a.dll' version='1' url='u'/>", 0, 0, true, "manifest:"},
        {"GBK, not UTF-8", declaration + "<u><r/><l><f file='\xBC\xB4\xCA\xB1.dll' version='1' url='u'/></l></u>", 0, 0,
         true, "not UTF-8"},
        {"stop before any row", ManifestText({{"core.dll", "1.0.2.15", "u"}, {"nosuch\\a.dll", "1", "u"}}), 2, 0, false,
         ""},
        {"a name Windows cannot create", ManifestText({{"a?.dll", "1", "u"}, {"b.dll", "1", "u"}}), 1, 0, false, ""},
    };
    for (const auto& c : cases) {
        const CheckReport report = CheckManifest(c.manifest, folder, kGbk);
        EXPECT_EQ(report.verdicts.size(), c.verdicts) << c.name;
        EXPECT_EQ(report.rows, c.rows) << c.name;
        EXPECT_EQ(report.upToDate, c.upToDate) << c.name;
        // An empty expected stop demands no stop text at all. "stop before any row" and "a name
        // Windows cannot create" end on an entry's verdict, yet report no stop text and still are
        // not up to date.
        if (*c.stop == '\0')
            EXPECT_EQ(report.stop, "") << c.name;
        else
            EXPECT_NE(report.stop.find(c.stop), std::string::npos) << c.name << ": " << report.stop;
    }
}

TEST_F(InstalledFolder, CheckCommandReportsEachEntryAndFailsOnProblems) {
    const fs::path manifest = temp.File("manifest.xml");
    // Rewrites manifest.xml, runs the tool on it, returns the exit code and hands back standard
    // output.
    auto check = [&](const std::vector<ManifestEntry>& entries, std::string& out) {
        Put(manifest, ManifestText(entries));
        const ToolRun run = Tool({"--check", temp.File("manifest.xml"), "--installed", temp.File("installed")});
        out = run.out;
        return run.code;
    };
    std::string out;
    // One queued entry and no problem, so the exit code is 0.
    EXPECT_EQ(check({{"core.dll", "1.0.2.15", "u"}, {"皮肤\\蓝色.dll", "1.0.2.16", "u"}}, out), 0);
    EXPECT_NE(out.find("entry 0: unchanged core.dll: installed 1.0.2.15 is the version offered\n"), std::string::npos)
        << out;
    // The outcome word is padded to the width of "unchanged" so the file names line up.
    EXPECT_NE(out.find("entry 1: queued    皮肤\\蓝色.dll: installed 1.0.2.15, offered 1.0.2.16\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("result: the updater downloads 1 file\n"), std::string::npos) << out;

    // themes does not exist under the installed folder, so the first entry has a problem, the
    // second is not read, and the exit code is 1.
    EXPECT_EQ(check({{"themes\\a.dll", "1", "u"}, {"core.dll", "2", "u"}}, out), 1);
    EXPECT_NE(out.find("    problem: its folder does not exist"), std::string::npos) << out;
    EXPECT_NE(out.find("not read: 1 later entry\n"), std::string::npos) << out;
    // Nothing is queued, yet the stop keeps the updater from reporting up to date.
    EXPECT_NE(out.find("result: the updater queues nothing, yet does not report up to date"), std::string::npos) << out;
}
