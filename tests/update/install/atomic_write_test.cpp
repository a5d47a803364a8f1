/*
 * Tests that WriteFileAtomically replaces a file with the concatenation of the given pieces. No
 * temporary file may remain after success or failure, and the old contents must stay when the
 * target cannot be replaced. The tests also check that manifest names filtered by
 * IsInstallableFileName and ResolvesInsideFolder cannot put a file outside the updater folder.
 * ScratchFolder adds a recursive listing to the shared scratch fixture, and both groups of tests
 * use it.
 */
#include "tests/support/scratch_folder.h"
#include "update/install/atomic_write.h"
#include "update/install/install_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

class ScratchFolder : public ScratchFolderTest {
protected:
    // Lists every file and folder under the given folder, at any depth, as paths relative to root_
    // with forward slashes. A stray temporary name anywhere therefore shows up in the comparisons.
    std::vector<std::string> Entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(e.path(), root_).generic_string());
        return names;
    }
};

using AtomicWrite = ScratchFolder;

TEST_F(AtomicWrite, CreatesAndReplacesWithExactlyThePieces) {
    std::string target = PathOf("client.dll");
    std::string_view first[] = {"old"};
    WriteFileAtomically(target, first);
    EXPECT_EQ(Read(target), "old");

    // 3 << 20 is 3,145,728 bytes. The last piece is given an explicit length of 5 so that its
    // leading NUL is written instead of ending the piece.
    std::string big(3 << 20, 'x');
    std::string_view second[] = {"MZ", big, std::string_view("\0tail", 5)};
    WriteFileAtomically(target, second);
    EXPECT_EQ(Read(target), "MZ" + big + std::string("\0tail", 5));
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"client.dll"}) << "no temporary file may stay";
}

TEST_F(AtomicWrite, MissingFolderFailsWithoutLeavingAnything) {
    std::string_view data[] = {"new"};
    // The missing folder is not created. The failure arrives as std::system_error, and the scratch
    // root stays empty.
    EXPECT_THROW(WriteFileAtomically(PathOf("skins/x.dll"), data), std::system_error);
    EXPECT_TRUE(Entries(root_).empty());
}

#ifdef _WIN32
TEST_F(AtomicWrite, TargetThatCannotBeReplacedStaysWhole) {
    std::string target = PathOf("client.exe");
    std::string_view data[] = {"new"};

    Write(target, "old");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_THROW(WriteFileAtomically(target, data), std::system_error);
    EXPECT_EQ(Read(target), "old");
    // The read-only flag is cleared before the second attempt, so that attempt fails because of
    // the unshared handle alone.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Held open without sharing, as a running program's own files may be.
    HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // With share mode 0, no other open of the file succeeds until CloseHandle, so the write must
    // fail and the old bytes must stay.
    EXPECT_THROW(WriteFileAtomically(target, data), std::system_error);
    CloseHandle(held);
    EXPECT_EQ(Read(target), "old");
    // Only the target remains, which shows that the failed attempts removed their temporary files.
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"client.exe"});
}
#endif

using ManifestNames = ScratchFolder;

// Every name a hostile manifest could carry is either refused or written below the updater folder; nothing
// appears beside it.
TEST_F(ManifestNames, NoNameWritesOutsideTheUpdaterFolder) {
    fs::create_directories(root_ / "updater" / "skins");
    // The folder text ends with the platform separator, because each path below is built from it
    // by plain concatenation.
    std::string folder = (root_ / "updater").string() + (fs::path::preferred_separator == '\\' ? "\\" : "/");
    const char* names[] = {
        "..\\escaped.dll",
        "../escaped.dll",
        "skins\\..\\..\\escaped.dll",
        "... \\escaped.dll",
        ".. \\escaped.dll",
        "skins/. ./x.dll",
        "C:\\escaped.dll",
        "C:escaped.dll",
        "\\escaped.dll",
        "/escaped.dll",
        "\\\\server\\share\\x.dll",
        "\\\\?\\C:\\escaped.dll",
        "\\\\.\\C:\\x.dll",
        "CON",
        "NUL.dll",
        "com1.txt",
        "x.dll:stream",
        "x.dll::$DATA",
        "skins/ok.dll",
    };
    std::string_view data[] = {"payload"};
    for (const char* name : names) {
        std::string path = folder + name;
        // Only names that pass both checks are written. Every other name counts as refused and is
        // skipped.
        if (!IsInstallableFileName(name) || !ResolvesInsideFolder(folder, path))
            continue;
        try {
            WriteFileAtomically(path, data);
        } catch (const std::system_error&) {
            // Refused by the file system: also fine, as long as nothing lands outside.
        }
    }
    // Only the top level is listed: Wine keeps names like "x.dll:stream" as plain files inside the folder, and
    // those are of no concern here.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(root_))
        top.push_back(e.path().filename().string());
    // A name that escaped to the scratch root would appear beside "updater". Escapes that go
    // further up are checked at the parent folder and at the filesystem root.
    EXPECT_EQ(top, std::vector<std::string>{"updater"});
    for (const fs::path& outside : {root_.parent_path() / "escaped.dll", root_.root_path() / "escaped.dll"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    // ok.dll must arrive, which shows the filters do not simply refuse every name.
    EXPECT_TRUE(fs::exists(root_ / "updater" / "skins" / "ok.dll"));
}

} // namespace
