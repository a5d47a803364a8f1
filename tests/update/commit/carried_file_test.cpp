/*
 * Checks how a verified staged file is carried from one run to the next. Carry stages core.dll's
 * bytes under a temporary leftover name and passes them to CarryVerifiedFile, which leaves two
 * entries in the folder. The next run calls RemoveUnclaimedCarriedFiles with the names of its
 * queued files and passes what remains to TakeCarriedFile. TakeCarriedFile returns a freshly
 * staged path only when the URL, the sha256 and the stored bytes all still match, and in every
 * case leaves no carried entry behind. CanCarry limits carrying to pinned files that sit directly
 * in the folder.
 */
#include "tests/support/scratch_folder.h"
#include "update/commit/carried_file.h"
#include "update/install/leftover_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

class CarriedFileTest : public ScratchFolderTest {
protected:
    // Appending an empty path adds a trailing separator to the folder name.
    std::string Folder() const { return (root_ / "").string(); }
    std::size_t Count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
    }
    // core.dll of a release, checked and carried for its entry, as a run that failed another row leaves it.
    void Carry() {
        const std::string staged = PathOf(NewLeftoverName(LeftoverKind::temporary));
        Write(staged, bytes);
        CarryVerifiedFile(Folder(), "core.dll", url, entry, staged);
    }

    const std::string bytes = "core B";
    const std::string url = "http://x/b/core.dll";
    // The size 6 and the sha256 both describe the "core B" bytes.
    const ExpectedFile entry{6, Sha256::Of("core B"), false};
};

TEST_F(CarriedFileTest, TheNextRunTakesItForTheSameEntryOnly) {
    // Overwrites every .ver entry with bytes of the same length but different content, so they no
    // longer match the entry's sha256.
    const auto damage = [this] {
        for (const auto& e : fs::directory_iterator(root_))
            if (e.path().extension() == ".ver")
                Write(e.path().string(), "core C");
    };
    const struct {
        const char* what;
        std::string url;
        ExpectedFile expected;
        std::function<void()> meanwhile;
        bool taken;
    } cases[] = {
        {"the same entry", url, entry, {}, true},
        {"another URL", "http://x/c/core.dll", entry, {}, false},
        {"another sha256", url, ExpectedFile{6, Sha256::Of("core C"), false}, {}, false},
        {"bytes damaged since", url, entry, damage, false},
    };
    // All rows share one folder. Each row must end with the folder empty, or the next row's count
    // of two would not hold.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Carry();
        if (row.meanwhile)
            row.meanwhile();
        CarriedFiles present = RemoveUnclaimedCarriedFiles(Folder(), {"core.dll"});
        // One carried file accounts for both of these entries.
        EXPECT_EQ(present.size(), 2u);
        const std::optional<std::string> taken = TakeCarriedFile(Folder(), "core.dll", row.url, row.expected, present);
        EXPECT_EQ(taken.has_value(), row.taken);
        if (taken) {
            EXPECT_EQ(Read(*taken), bytes);
            EXPECT_TRUE(IsLeftoverName(fs::path(*taken).filename().string())) << "staged like a fresh download";
            // The taken file is removed here so that the emptiness check only sees what the carry
            // mechanism left behind.
            fs::remove(*taken);
        }
        EXPECT_EQ(Count(), 0u) << "nothing carried is left, taken or not";
    }
}

TEST_F(CarriedFileTest, WhatNoQueuedFileClaimsIsRemoved) {
    Carry();
    // The only claimed name is other.dll, so core.dll's entries are unclaimed, nothing is
    // returned, and the folder is emptied.
    EXPECT_TRUE(RemoveUnclaimedCarriedFiles(Folder(), {"other.dll"}).empty());
    EXPECT_EQ(Count(), 0u);
}

TEST(CarriedFile, OnlyAPinnedFileOfTheFolderItselfIsCarried) {
    const ExpectedFile pinned{6, Sha256::Of("x"), false};
    EXPECT_TRUE(CanCarry("core.dll", pinned));
    EXPECT_FALSE(CanCarry("skins\\x.dll", pinned)) << "the run looks for carried files in its own folder only";
    // No sha256 is given, so nothing pins the bytes and the file is not carried.
    EXPECT_FALSE(CanCarry("core.dll", ExpectedFile{6, std::nullopt, false}));
    // Only the third field differs from the pinned entry, and that alone is enough to refuse
    // carrying.
    EXPECT_FALSE(CanCarry("core.dll", ExpectedFile{6, Sha256::Of("x"), true}));
}

} // namespace
