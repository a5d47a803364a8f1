// The installed files' hashes made apart: each must be its own file's, asked for or not, and a file that cannot be
// read must come back as nothing rather than as someone else's hash.
#include "update/delta/installed_hashes.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"
#include "update/crypto/sha256.h"

namespace {

class InstalledHashesTest : public ScratchFolderTest {};

TEST_F(InstalledHashesTest, EachFileGetsItsOwnHashAskedForOrNot) {
    const std::string big(3 << 20, 'b');
    Write(PathOf("a.dll"), "first");
    Write(PathOf("big.dll"), big);
    Write(PathOf("c.dll"), "");
    Write(PathOf("unasked.dll"), "hashed in place");
    InstalledHashes hashes;
    for (const char* name : {"big.dll", "a.dll", "c.dll", "missing.dll"})
        hashes.Ask(PathOf(name), 100);
    hashes.Ask(PathOf("a.dll"), 1); // asked twice, hashed once

    const struct {
        const char* name;
        std::optional<std::string> bytes; // nothing: cannot be read
    } cases[] = {
        {"a.dll", "first"},
        {"c.dll", ""},
        {"big.dll", big},
        {"missing.dll", {}},
        {"unasked.dll", "hashed in place"},
        {"unasked-missing.dll", {}},
    };
    for (const auto& c : cases) {
        const auto identity = hashes.Get(PathOf(c.name), nullptr);
        ASSERT_EQ(identity.has_value(), c.bytes.has_value()) << c.name;
        if (identity) {
            EXPECT_EQ(identity->size, c.bytes->size()) << c.name;
            EXPECT_EQ(identity->sha256, Sha256::Of(*c.bytes)) << c.name;
        }
    }
}

TEST_F(InstalledHashesTest, DestroyedWhileFilesAreQueuedEndsWithoutThem) {
    InstalledHashes hashes;
    for (const char* name : {"1.dll", "2.dll", "3.dll", "4.dll"}) {
        Write(PathOf(name), std::string(4 << 20, 'b'));
        hashes.Ask(PathOf(name), 4 << 20);
    }
}

} // namespace
