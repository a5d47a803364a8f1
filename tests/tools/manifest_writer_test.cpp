/*
 * Tests the listing side of the manifest tool: that written entries read back through the
 * updater's parse, which release names and base URLs are refused, and the listing command end to
 * end through Tool on temporary release folders. Output is checked by reading the written manifest
 * back with ReadManifest under code page 936, the same reading the updater does. Error texts are
 * matched as parts of standard error.
 */
#include "tools/manifest_tool/manifest_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/tools/tool_run.h"
#include "tools/manifest_tool/manifest_check.h"
#include "tools/manifest_tool/release_names.h"
#include "tools/manifest_tool/release_scan.h"

namespace fs = std::filesystem;

namespace {

// The code page used both for the name checks and for reading back, so non-ASCII names come back
// as its bytes.
constexpr unsigned kGbk = 936;

// Puts UTF-8 bytes into a path as char8_t, so the name does not depend on the platform's narrow
// encoding.
fs::path U8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Reads a version-resource fixture as a byte string for Put.
std::string Fixture(const std::string& name) {
    const auto bytes = ReadFileBytes(std::string(PE_FIXTURE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// The path as UTF-8 text, so a non-ASCII release path reaches the tool the same way on every
// platform.
std::string PathText(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace

TEST(ManifestText, EveryValueReadsBackUnchangedThroughTheUpdatersParse) {
    // UTF-8 in, ANSI of code page 936 out: what the updater's entry loop gets after conversion, parse and trim.
    struct {
        // Markup characters, entity-like texts and a CDATA end must come back as written, so
        // ManifestText escapes them rather than copying them; only non-ASCII names change, into
        // code page 936 bytes.
        ManifestEntry written, read;
    } cases[] = {
        {{"core.dll", "1.0.0.2", "http://h/r/core.dll"}, {"core.dll", "1.0.0.2", "http://h/r/core.dll"}},
        {{"a&b.dll", "1&2", "http://h/?a=1&b=2"}, {"a&b.dll", "1&2", "http://h/?a=1&b=2"}},
        {{"q\"uo'te", "<1>", "http://h/<x>\"'"}, {"q\"uo'te", "<1>", "http://h/<x>\"'"}},
        {{"&amp;&lt;", "&#65;", "]]>"}, {"&amp;&lt;", "&#65;", "]]>"}},
        {{"皮肤\\蓝色.dll", "", "http://h/%E7%9A%AE"},
         {"\xC6\xA4\xB7\xF4\\\xC0\xB6\xC9\xAB.dll", "", "http://h/%E7%9A%AE"}},
        {{"即时通.exe", "1.0.0.10", ""}, {"\xBC\xB4\xCA\xB1\xCD\xA8.exe", "1.0.0.10", ""}},
    };
    // All cases go into one manifest, so an escape that upsets the parse also shows in later
    // entries.
    std::vector<ManifestEntry> written, read;
    for (const auto& c : cases) {
        written.push_back(c.written);
        read.push_back(c.read);
    }
    const ManifestReading reading = ReadManifest(ManifestText(written), kGbk);
    EXPECT_EQ(reading.stop, "");
    ASSERT_EQ(reading.entries.size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(reading.entries[i], read[i]) << "entry " << i;
    }
    // An empty list still makes a manifest that the parse reads without a stop.
    EXPECT_EQ(ReadManifest(ManifestText({}), kGbk).entries.size(), 0u);
    EXPECT_EQ(ReadManifest(ManifestText({}), kGbk).stop, "");
}

TEST(ReleaseNameProblem, RefusesWhatTheUpdaterOrWindowsWouldMishandle) {
    // The same name can pass under one code page and fail under another: "À.dll" fails under 936
    // but passes under 1252.
    struct {
        const char* relative; // "/" separates components
        unsigned codePage;
        const char* problem; // a part of the message; "" for a name that is fine
    } cases[] = {
        {"core.dll", kGbk, ""},
        {"skins/皮肤/蓝色.dll", kGbk, ""},
        {"a&b 'q' (1).dll", kGbk, ""},
        {"résumé.dll", kGbk, ""},                     // in GBK
        {"À.dll", kGbk, "code page 936 cannot hold"}, // not in GBK; Windows would map it to "A"
        {"À.dll", 1252, ""},
        {"\xE0\xB8\x81.dll", kGbk, "code page 936 cannot hold"},
        {"sub/.. /x.dll", kGbk, "the updater refuses"},
        {"sub/.../x.dll", kGbk, "the updater refuses"},
        {" lead.dll", kGbk, "trims"},
        {"trail.dll ", kGbk, "trims"},
        {"dir./x.dll", kGbk, "ends in a dot or a space"},
        {"dir /x.dll", kGbk, "ends in a dot or a space"},
        {"a?.dll", kGbk, "the character ?"},
        {"a*.dll", kGbk, "the character *"},
        {"a|b.dll", kGbk, "the character |"},
        {"a\"b.dll", kGbk, "the character \""},
        {"a<b.dll", kGbk, "the character <"},
        {"a\tb.dll", kGbk, "a control character"},
        {"con.txt", kGbk, "names a device"},
        {"sub/LPT1.dll", kGbk, "names a device"},
        {"Nul", kGbk, "names a device"},
        {"aux .log", kGbk, "names a device"},
        {"console.dll", kGbk, ""},
        {"com0.dll", kGbk, ""},
    };
    for (const auto& c : cases) {
        fs::path relative;
        std::string_view rest = c.relative;
        // Splits on '/' and appends each component through U8; the last part, after the final
        // slash, is added after the loop.
        for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
            relative /= U8(rest.substr(0, slash));
        relative /= U8(rest);
        const ReleaseName name = MakeReleaseName(relative, c.codePage);
        // value_or("") turns "no problem" into the empty text the table uses for a fine name.
        const std::string problem = ReleaseNameProblem(name, c.codePage).value_or("");
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.relative;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.relative << ": " << problem;
    }
}

// The base is not percent-encoded for the caller: a space, a query, a fragment or raw non-ASCII
// bytes get it refused.
TEST(BaseUrl, MustBeAnAbsoluteHttpUrlThatAPathCanFollow) {
    struct {
        const char* base;
        bool accepted;
    } cases[] = {
        {"http://h/r/1/", true},  {"HTTPS://h:8443/r", true},
        {"http://h", true},       {"ftp://h/", false},
        {"h/r/", false},          {"http:///r/", false},
        {"http://h/a b/", false}, {"http://h/r?x=1", false},
        {"http://h/r#f", false},  {"http://h/\xE7\x9A\xAE/", false},
    };
    // BaseUrlProblem returns a problem only for a refused base, so its absence means accepted.
    for (const auto& c : cases)
        EXPECT_EQ(!BaseUrlProblem(c.base), c.accepted) << c.base;
    // A slash is added between base and path only when the base lacks one, and the path's escapes
    // are kept as given.
    EXPECT_EQ(JoinUrl("http://h", "a/b%20c.dll"), "http://h/a/b%20c.dll");
    EXPECT_EQ(JoinUrl("http://h/r/", "a.dll"), "http://h/r/a.dll");
}

TEST(ManifestTool, ListsEveryFileWithItsVersionAndUrlTopFolderFirst) {
    TempDir temp;
    const fs::path release = fs::path(temp.File("release"));
    Put(release / "core.dll", Fixture("version_1_0_2_15.dll"));
    Put(release / U8("a&b 'q' 100%.dll"), Fixture("version_0_0_0_0.dll"));
    Put(release / "Readme", "no version resource here");
    // The all-ones version fixture gets a warning and an empty version, like a file with no
    // resource at all.
    Put(release / "all_ones.dll", Fixture("version_all_ones.dll"));
    Put(release / "text_differs.dll", Fixture("version_text_differs.dll"));
    Put(release / "skins" / "x.dll", Fixture("version_65535_65535_3_4.dll"));
    Put(release / U8("皮肤") / U8("蓝 色.dll"), Fixture("version_1_0_2_15_pe32.dll"));
    const fs::path manifest = release / "manifest.xml"; // inside the folder: never listed itself

    // Runs twice: the second run finds the first run's manifest.xml in the folder and must neither
    // list it nor fail.
    for (int run = 0; run < 2; ++run) {
        const ToolRun result =
            Tool({PathText(release), "http://cdn.example/releases/7", "--output", PathText(manifest)});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_NE(result.err.find("warning: Readme: no version resource"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("warning: all_ones.dll: no version resource"), std::string::npos) << result.err;
        // Subfolders are named with a trailing backslash, as the entries write them.
        EXPECT_NE(result.err.find("files in subfolders (skins\\, 皮肤\\)"), std::string::npos) << result.err;
    }
    const std::string base = "http://cdn.example/releases/7/";
    // Top-folder files come first, sorted without regard to case ("Readme" after "core.dll"), then
    // subfolders. In a URL, a name's &, quote, space and % become %26, %27, %20 and %25,
    // backslashes become slashes, and non-ASCII UTF-8 bytes are percent-encoded.
    const std::vector<ManifestEntry> expected = {
        {"a&b 'q' 100%.dll", "0.0.0.0", base + "a%26b%20%27q%27%20100%25.dll"},
        {"all_ones.dll", "", base + "all_ones.dll"},
        {"core.dll", "1.0.2.15", base + "core.dll"},
        {"Readme", "", base + "Readme"},
        {"text_differs.dll", "3.10.0.200", base + "text_differs.dll"},
        {"skins\\x.dll", "65535.65535.3.4", base + "skins/x.dll"},
        {"\xC6\xA4\xB7\xF4\\\xC0\xB6 \xC9\xAB.dll", "1.0.2.15", base + "%E7%9A%AE%E8%82%A4/%E8%93%9D%20%E8%89%B2.dll"},
    };
    const ManifestReading reading = ReadManifest(Slurp(manifest), kGbk);
    EXPECT_EQ(reading.stop, "");
    ASSERT_EQ(reading.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ManifestEntry& entry = reading.entries[i];
        // Only file, version and url are compared here; size and sha256 differ per fixture and are
        // checked by form below.
        EXPECT_EQ((ManifestEntry{entry.file, entry.version, entry.url}), expected[i]) << "entry " << i;
        // Every file is pinned: its size in decimal and its SHA-256 in 64 hexadecimal digits.
        EXPECT_EQ(entry.size.find_first_not_of("0123456789"), std::string::npos) << "entry " << i;
        EXPECT_FALSE(entry.size.empty()) << "entry " << i;
        EXPECT_EQ(entry.sha256.size(), 64u) << "entry " << i;
    }
}

TEST(ManifestTool, RefusesNamesTheUpdaterWouldMishandleAndWritesNothing) {
    TempDir temp;
    const fs::path release = fs::path(temp.File("release"));
    Put(release / "core.dll", Fixture("version_1_0_2_15.dll"));
    Put(release / "sub" / U8("\xE0\xB8\x81.dll"), "Thai: not in code page 936");
#ifndef _WIN32
    // Names that only a POSIX file system holds.
    Put(release / "Core.dll", "differs from core.dll only in case");
    // Two full-width letters that Windows treats as the same name, a second case clash beside
    // core.dll and Core.dll.
    Put(release / U8("\xEF\xBD\x81.dll"), "fullwidth a");
    Put(release / U8("\xEF\xBC\xA1.dll"), "fullwidth A: the same name to Windows");
    Put(release / "a:b.dll", "a colon");
    Put(release / "back\\slash.dll", "a backslash inside a name");
#endif
    const fs::path manifest = temp.File("manifest.xml");
    const ToolRun result = Tool({PathText(release), "http://h/r/", "-o", PathText(manifest)});
    // One refused name is enough for exit 1 and no manifest file at all.
    EXPECT_EQ(result.code, 1);
    EXPECT_FALSE(fs::exists(manifest));
    std::vector<std::string> named = {"refused: sub\\\xE0\xB8\x81.dll: code page 936"};
#ifndef _WIN32
    named.insert(named.end(), {"refused: a:b.dll:", "refused: back\\slash.dll: Windows cannot hold"});
    // Which of two such names is refused depends on the order the folder lists them in.
    std::size_t caseClashes = 0;
    // Each of the two clashing pairs is reported once.
    for (std::size_t at = 0; (at = result.err.find("only in case", at)) != std::string::npos; ++at)
        ++caseClashes;
    EXPECT_EQ(caseClashes, 2u) << result.err;
#endif
    for (const std::string& text : named)
        EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    EXPECT_NE(result.err.find("no manifest written"), std::string::npos);
}

// The updater fails the query on an answer above its bound, as if the server were down: such a manifest is refused
// when it is written, not found out by every client.
TEST(ManifestTool, RefusesAManifestAboveTheUpdatersAnswerBound) {
    TempDir temp;
    // Empty files keep the release small, so only the URLs make the manifest large.
    for (int i = 0; i < 100; ++i)
        Put(temp.File("release") + "/f" + std::to_string(i) + ".dat", "");
    // 100 entries, each carrying a 700000-character base, make some 70000000 bytes, above the
    // 67108864 the updater reads.
    const std::string longBase = "http://h/" + std::string(700000, 'p') + "/";
    const ToolRun run = Tool({temp.File("release"), longBase, "-o", temp.File("manifest.xml")});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("the updater reads an answer of at most 67108864"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(temp.File("manifest.xml")));
}

TEST(ManifestTool, TellsWrongUseApart) {
    TempDir temp;
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "usage:"},
        {{temp.File("")}, "usage:"},
        {{temp.File(""), "http://h/", "--code-page"}, "needs a value"},
        {{temp.File(""), "http://h/", "--code-page", "x"}, "takes a code page number"},
        {{temp.File(""), "http://h/", "--code-page", "77777"}, "not known"},
        {{temp.File(""), "http://h/", "--frobnicate"}, "unknown option"},
        {{temp.File(""), "gopher://h/"}, "must begin with http"},
        {{temp.File("missing"), "http://h/"}, "not a folder"},
        {{"--check"}, "needs a value"},
        {{"--check", temp.File("manifest.xml")}, "cannot read"},
        {{temp.File(""), "http://h/", "--serial", "3"}, "usage:"}, // a serial belongs to a signed manifest
        {{temp.File(""), "http://h/", "--sign", "k", "--serial", "3", "--previous", "m"}, "usage:"},
        {{temp.File(""), "http://h/", "--sign", "k", "--serial", "0"}, "--serial takes"},
        {{"resign", temp.File("m.xml"), "--sign", "k", "--serial", "3"}, "usage:"}, // no -o
        {{"keygen"}, "usage:"},
        {{"--check", temp.File("manifest.xml"), "--installed", temp.File("")}, "cannot read"},
    };
    // All of these are wrong use, giving exit 2 with the expected text on standard error.
    for (const auto& c : cases) {
        const ToolRun result = Tool(c.args);
        EXPECT_EQ(result.code, 2) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.message << ": " << result.err;
    }
}
