/*
 * Tests FileReplacement, which streams a body into a temporary file beside the target and puts it
 * in place only on Commit. It also tests the leftover names that such temporary files carry, and
 * the scan that deletes files left behind by a killed run. Append creates the temporary file when
 * its first bytes arrive. Before that it runs the optional check, and, the first time a folder is
 * used, it removes leftovers there. Destroying the object without Commit removes the temporary
 * file and leaves the target as it was.
 */
#include "tests/support/scratch_folder.h"
#include "update/install/file_replacement.h"
#include "update/install/leftover_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FileReplacementTest : public ScratchFolderTest {
protected:
    // Ends with a separator, which is the form given to RemoveLeftoverFiles here.
    std::string Folder() const { return (root_ / "").string(); }
    // Lists only the top level of root_.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root_))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(FileReplacementTest, StreamedPiecesReplaceTheTargetOnlyOnCommit) {
    const std::string target = PathOf("client.dll");
    Write(target, "old");
    FileReplacement file(target);
    file.Begin(-1);
    std::string big(1 << 20, 'x');
    for (std::string_view piece : {std::string_view("MZ"), std::string_view(big), std::string_view("\0tail", 5)})
        file.Append(piece);
    EXPECT_EQ(Read(target), "old") << "the installed file is untouched until the transfer is complete";
    EXPECT_EQ(Names().size(), 2u) << "the body is in a temporary file beside it";
    file.Commit();
    EXPECT_EQ(Read(target), "MZ" + big + std::string("\0tail", 5));
    EXPECT_EQ(Names(), std::set<std::string>{"client.dll"});
}

// Begin is never called here, so Append alone starts the transfer. Leaving the scope without
// Commit throws it away.
TEST_F(FileReplacementTest, UncommittedTransferLeavesTheTargetAndNoTrace) {
    const std::string target = PathOf("client.dll");
    Write(target, "old");
    {
        FileReplacement file(target);
        file.Append("half of the n");
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"client.dll"});
}

// An empty body creates no file at all, not even an empty target, and the check never runs.
TEST_F(FileReplacementTest, EmptyBodyWritesNothingAndRunsNoCheck) {
    bool checked = false;
    FileReplacement file(PathOf("new.dll"), [&] { checked = true; });
    file.Begin(0);
    file.Append("");
    file.Commit();
    EXPECT_FALSE(checked);
    EXPECT_TRUE(Names().empty());
}

// The check runs before anything is created on disk. Its FileWriteError reaches the caller of
// Append unchanged.
TEST_F(FileReplacementTest, RefusedCheckCreatesNothing) {
    FileReplacement file(PathOf("client.dll"), [] {
        throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
    });
    EXPECT_THROW(file.Append("bytes"), FileWriteError);
    EXPECT_TRUE(Names().empty());
}

// The folder "skins" does not exist and is not created. The failure to make the temporary file is
// reported as FileWriteError.
TEST_F(FileReplacementTest, FailedCreationIsAWriteError) {
    FileReplacement file(PathOf("skins/x.dll"));
    EXPECT_THROW(file.Append("bytes"), FileWriteError);
    EXPECT_TRUE(Names().empty());
}

// Both temporary files sit in one folder and share the leftover name shape. The second commit must
// still succeed, so the first commit must not remove the second's live file.
TEST_F(FileReplacementTest, ReplacementsSideBySideInOneFolderKeepEachOthersFiles) {
    FileReplacement first(PathOf("a.dll"));
    FileReplacement second(PathOf("b.dll"));
    first.Append("a");
    second.Append("b");
    first.Commit();
    second.Commit();
    EXPECT_EQ(Read(PathOf("a.dll")), "a");
    EXPECT_EQ(Read(PathOf("b.dll")), "b");
    EXPECT_EQ(Names(), (std::set<std::string>{"a.dll", "b.dll"}));
}

// A leftover name is "~upd", then exactly 16 lower-case hex digits, then ".tmp" or ".old". A name
// with any other case, digit count, character, extension or suffix belongs to something else.
// NewLeftoverName makes names of that shape for both kinds, and two calls give different names.
TEST(LeftoverName, OnlyTheExactShapeIsOurs) {
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {"~upd0123456789abcdef.tmp", true},
        {"~upd0123456789abcdef.old", true},
        {"~upd0123456789ABCDEF.tmp", false},
        {"~upd0123456789abcde.tmp", false},
        {"~upd0123456789abcdef0.tmp", false},
        {"~upd0123456789abcdef.tmp.bak", false},
        {"~upd0123456789abcdeg.tmp", false},
        {"~upd0123456789abcdef.dll", false},
        {"upd1A2B.tmp", false},
        {"~UPD0123456789abcdef.tmp", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLeftoverName(c.name), c.ours) << c.name;
    for (LeftoverKind kind : {LeftoverKind::temporary, LeftoverKind::movedAside})
        EXPECT_TRUE(IsLeftoverName(NewLeftoverName(kind)));
    EXPECT_NE(NewLeftoverName(LeftoverKind::temporary), NewLeftoverName(LeftoverKind::temporary));
}

// Only files of the exact shape are removed. Names that are close but differ stay, and so does a
// directory with a leftover name.
TEST_F(FileReplacementTest, LeftoversGoAndNothingElse) {
    const std::set<std::string> kept = {"client.dll", "~upd0123456789ABCDEF.tmp", "~upd0123456789abcdef.tmp.bak",
                                        "upd1A2B.tmp", "~upd0123.tmp"};
    for (const std::string& name : kept)
        Write(PathOf(name), "keep");
    Write(PathOf("~upd0123456789abcdef.tmp"), "half a file");
    Write(PathOf("~upd00000000000000ff.old"), "old updater");
    fs::create_directories(root_ / "~upd1111111111111111.tmp");
    RemoveLeftoverFiles(Folder());
    std::set<std::string> expected = kept;
    expected.insert("~upd1111111111111111.tmp");
    EXPECT_EQ(Names(), expected);
}

// The leftover in skins is gone after the first Append into that folder, before Commit is called.
TEST_F(FileReplacementTest, FirstFileInAFolderClearsWhatAKilledRunLeft) {
    fs::create_directories(root_ / "skins");
    const std::string leftover = (root_ / "skins" / "~upd0123456789abcdef.tmp").string();
    Write(leftover, "half a file");
    FileReplacement file(PathOf("skins/x.dll"));
    file.Append("x");
    EXPECT_FALSE(fs::exists(leftover));
    file.Commit();
    EXPECT_EQ(Read(PathOf("skins/x.dll")), "x");
}

// The second call names the same folder through "/./" and still counts as already scanned, so the
// "." segment does not make it a new folder. The file written after the first scan survives both
// that call and the first FileReplacement in the folder.
TEST_F(FileReplacementTest, TheLeftoverScanRunsOncePerFolder) {
    Write(PathOf("~upd0123456789abcdef.tmp"), "left by a killed run");
    RemoveLeftoverFilesOnce(Folder());
    EXPECT_EQ(Names(), std::set<std::string>{});
    Write(PathOf("~upd0123456789abcdef.tmp"), "written after the scan");
    RemoveLeftoverFilesOnce((root_ / "." / "").string());
    FileReplacement file(PathOf("x.dll"));
    file.Append("x");
    file.Commit();
    EXPECT_EQ(Names(), (std::set<std::string>{"x.dll", "~upd0123456789abcdef.tmp"}))
        << "the first file made in the folder does not scan it again";
}

} // namespace
