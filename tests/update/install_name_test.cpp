/*
 * Tests ShouldQueueEntry against its decision table, and IsInstallableFileName against names that
 * could reach a parent folder, a drive or a stream, using the headers under update/.
 */
#include "update/entry_decision.h"
#include "update/install_name.h"

#include <gtest/gtest.h>

#include <string>

// An existing file with an empty current version is left alone even when a version is offered. A
// missing file is queued even when nothing is offered. Equality is judged on the texts.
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

// Refused are ".." components, ".." padded with dots and spaces, a lone space or ". ", drive
// prefixes and colons. A single "." component and dots inside a name are allowed.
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
