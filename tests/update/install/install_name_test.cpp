/*
 * Tests the update decision for a single manifest entry and the file-name checks that keep
 * installed files inside the updater folder. ShouldQueueEntry compares version texts as strings.
 * IsInstallableFileName is checked on narrow names, on UTF-16 names and, on Windows, on
 * double-byte ANSI names. ResolvesInsideFolder checks a full path against a folder.
 */
#include "update/install/install_name.h"
#include "update/version/entry_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

TEST(ShouldQueueEntry, FollowsTheDecisionTable) {
    struct {
        bool exists;
        const char *cur, *offered;
        bool queued;
    } cases[] = {
        {false, "", "1.0.0.1", true},
        {false, "", "", true}, // a missing file comes whatever is offered
        {true, "1.0.0.1", "1.0.0.1", false},
        {true, "1.0.0.10", "1.0.0.9", true}, // texts, not numbers: a lower offer still replaces
        {true, "1.0.0.0", "1.0", true},
        {true, "1.0.0.1", "", false}, // nothing offered
        {true, "", "1.0.0.2", false}, // own version unreadable: left alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShouldQueueEntry(c.exists, c.cur, c.offered), c.queued)
            << c.exists << " '" << c.cur << "' '" << c.offered << "'";
}

// Both kinds of separator split components, and "." or dots inside a name are allowed. The table
// refuses plain ".." components and the padded forms "... " and ". .". It also refuses components
// of a lone space or ". ", drive prefixes with or without a backslash, and a colon naming a
// stream.
TEST(IsInstallableFileName, RefusesComponentsThatActAsParent) {
    struct {
        const char* name;
        bool installable;
    } cases[] = {
        {"client.exe", true},
        {"skins\\x.dll", true},
        {"skins/x.dll", true},
        {".\\x.dll", true},
        {"a..b.dll", true},
        {".hidden", true},
        {"..\\x.exe", false},
        {"sub/../../x.dll", false},
        {"..", false},
        {"skins\\..", false},
        {"... \\x.dll", false}, // Windows trims trailing dots and
                                // spaces: this is ".."
        {". .\\x.dll", false},
        {"x\\ \\y.dll", false},
        {"x\\. \\y.dll", false},
        {"C:\\Windows\\x.dll", false},
        {"C:x.dll", false},
        {"x.dll:stream", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInstallableFileName(c.name), c.installable) << c.name;
}

// UTF-16 names follow the same rules: a colon is refused anywhere, and ".." is refused only when
// it stands as a whole component.
TEST(IsInstallableFileName, ReadsDoubleByteNamesByCharacter) {
    struct {
        std::u16string_view name;
        bool installable;
    } cases[] = {
        {u"\u9326.dll", true},
        {u"skins\\\u9326\\x.dll", true},
        {u"\u9326..\\x.dll", true}, // Windows drops the dots: the folder is "\u9326", not a parent
        {u"\u9326\\..\\..\\x.dll", false},
        {u"\u9326:x.dll", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInstallableFileName(c.name), c.installable) << testing::PrintToString(std::u16string(c.name));
}

#ifdef _WIN32
// scripts/wine-run gives the tests code page 936, where U+9326 is E5 5C: its second byte is a backslash.
TEST(IsInstallableFileName, ReadsAnsiNamesByCharacterNotByte) {
    struct {
        const char* name;
        bool installable;
    } cases[] = {
        {"\xE5\x5C.dll", true},
        {"\xE5\x5C..\\x.dll", true},
        {"\xE5\x5C \\x.dll", true},
        {"\xE5\x5C\\..\\x.dll", false},
        {"skins\\\xE5\x5C\\..\\..\\x.dll", false},
    };
    // A trail byte of 0x5C must not split the name, so "\xE5\x5C.." and "\xE5\x5C " are each one
    // component. Only a real backslash followed by ".." is refused.
    for (const auto& c : cases)
        EXPECT_EQ(IsInstallableFileName(c.name), c.installable) << c.name;
}
#endif

// The folder matches with or without its trailing separator, but the path must go on past a
// separator. "apple" and "app.dll" share the prefix yet are outside, the folder itself does not
// count as inside, and a ".." step out is refused.
TEST(ResolvesInsideFolder, NeedsASeparatorAfterTheFolder) {
#ifdef _WIN32
    const std::string root = "C:\\work\\";
    const char sep = '\\';
#else
    const std::string root = "/work/";
    const char sep = '/';
#endif
    struct {
        std::string folder, path;
        bool inside;
    } cases[] = {
        {root + "app" + sep, root + "app" + sep + "x.dll", true},
        {root + "app", root + "app" + sep + "x.dll", true},
        {root + "app", root + "apple" + sep + "x.dll", false},
        {root + "app", root + "app.dll", false},
        {root + "app" + sep, root + "app" + sep, false},
        {root + "app" + sep, root + "app" + sep + ".." + sep + "x.dll", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvesInsideFolder(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}
