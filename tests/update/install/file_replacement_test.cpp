#include "tests/support/scratch_folder.h"
#include "update/install/file_replacement.h"
#include "update/install/leftover_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include "update/install/self_update_win.h"

#include <windows.h>

#include <cstdio>
#endif

namespace fs = std::filesystem;

namespace {

class FileReplacementTest : public ScratchFolderTest {
protected:
    std::string Folder() const { return (root_ / "").string(); }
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

TEST_F(FileReplacementTest, EmptyBodyWritesNothingAndRunsNoCheck) {
    bool checked = false;
    FileReplacement file(PathOf("new.dll"), [&] { checked = true; });
    file.Begin(0);
    file.Append("");
    file.Commit();
    EXPECT_FALSE(checked);
    EXPECT_TRUE(Names().empty());
}

TEST_F(FileReplacementTest, RefusedCheckCreatesNothing) {
    FileReplacement file(PathOf("client.dll"), [] {
        throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
    });
    EXPECT_THROW(file.Append("bytes"), FileWriteError);
    EXPECT_TRUE(Names().empty());
}

TEST_F(FileReplacementTest, FailedCreationIsAWriteError) {
    FileReplacement file(PathOf("skins/x.dll"));
    EXPECT_THROW(file.Append("bytes"), FileWriteError);
    EXPECT_TRUE(Names().empty());
}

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

TEST(RunningExecutable, IsRecognisedByItsPath) {
#ifdef _WIN32
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    std::string path = self;
    std::string upper = path;
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_TRUE(NamesRunningExecutable(upper)) << "Windows names are case-blind";
    char shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameA(self, shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_NE(std::string(shortPath, length), path) << "the file system gave the file no short name";
    EXPECT_TRUE(NamesRunningExecutable(std::string(shortPath, length))) << shortPath;
    EXPECT_TRUE(NamesRunningExecutable(path + ". ")) << "Windows drops trailing dots and blanks";
#else
    std::string path = fs::read_symlink("/proc/self/exe").string();
#endif
    EXPECT_TRUE(NamesRunningExecutable(path));
    EXPECT_FALSE(NamesRunningExecutable(path + ".other"));
    EXPECT_FALSE(NamesRunningExecutable((fs::path(path).parent_path() / "updater.exe").string()));
}

#ifdef _WIN32
// A running executable is mapped as an image by the loader: Windows, and Wine alike, then let it be renamed, but
// neither written, replaced nor deleted. The module loaded here is held the same way.
class RunningExecutableTest : public FileReplacementTest {
protected:
    void SetUp() override {
        FileReplacementTest::SetUp();
        target_ = PathOf("updater.exe");
        newPath_ = PathOf("new.bin");
        char self[MAX_PATH];
        ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
        fs::copy_file(self, target_);
        oldBytes_ = Read(target_);
        image_ = LoadLibraryExA(target_.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(image_, nullptr);
        Write(newPath_, "new updater");
    }
    void TearDown() override {
        if (image_)
            FreeLibrary(image_);
        FileReplacementTest::TearDown();
    }
    UniqueKernelHandle OpenNew(DWORD access, DWORD share) const {
        return UniqueKernelHandle(
            CreateFileW(Wide(newPath_).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    static std::wstring Wide(const std::string& path) { return fs::path(path).wstring(); }

    std::string target_;
    std::string newPath_;
    std::string oldBytes_;
    HMODULE image_ = nullptr;
};

TEST_F(RunningExecutableTest, IsReplacedByTheSelfUpdateOnly) {
    ASSERT_FALSE(MoveFileExA(newPath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "the file is not held as a running executable is";
    {
        FileReplacement plain(target_);
        plain.Append("new updater");
        EXPECT_THROW(plain.Commit(), FileWriteError);
    }
    EXPECT_EQ(Read(target_), oldBytes_);

    UniqueKernelHandle file = OpenNew(GENERIC_READ | DELETE, 0);
    ASSERT_TRUE(file);
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    ReplaceRunningExecutable(file, Wide(newPath_), Wide(target_));
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    std::printf("whole swap: %.0f microseconds\n", 1e6 * double(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    file.reset();
    EXPECT_EQ(Read(target_), "new updater");

    // The old image stays beside the new file, under a leftover name, while it is held.
    std::set<std::string> names = Names();
    names.erase("updater.exe");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsLeftoverName(*names.begin()));
    EXPECT_EQ(Read(PathOf(*names.begin())), oldBytes_);
    RemoveLeftoverFiles(Folder());
    EXPECT_EQ(Names().size(), 2u) << "a held file stays";

    FreeLibrary(image_);
    image_ = nullptr;
    RemoveLeftoverFiles(Folder());
    EXPECT_EQ(Names(), std::set<std::string>{"updater.exe"});
}

// A manifest may name the updater by its short alias: the new updater still takes the long name that the
// program's shortcut uses, and once the running file is renamed aside the alias no longer names anything.
TEST_F(RunningExecutableTest, NamedByItsShortAliasTakesTheLongName) {
    const std::string longPath = PathOf("vornik-updater.exe");
    fs::copy_file(target_, longPath);
    const HMODULE held = LoadLibraryExA(longPath.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(held, nullptr);
    char alias[MAX_PATH];
    const DWORD length = GetShortPathNameA(longPath.c_str(), alias, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string aliasPath(alias, length);
    ASSERT_NE(fs::path(aliasPath).filename(), fs::path(longPath).filename()) << "the file system made no alias";

    UniqueKernelHandle file = OpenNew(GENERIC_READ | DELETE, 0);
    ASSERT_TRUE(file);
    ReplaceRunningExecutable(file, Wide(newPath_), Wide(aliasPath));
    file.reset();
    FreeLibrary(held);
    RemoveLeftoverFiles(Folder());
    EXPECT_EQ(Names(), (std::set<std::string>{"updater.exe", "vornik-updater.exe"}));
    EXPECT_EQ(Read(longPath), "new updater");
}

// The new file cannot take the name (it lies on another volume, which no rename crosses): the old one is back under
// its name, and nothing is left that the next start would sweep as its only copy. Under Wine, drive Z: reaches
// /dev/shm, a file system of its own.
TEST_F(RunningExecutableTest, ASwapThatFailsPutsTheOldFileBack) {
    const std::string elsewhere = "Z:\\dev\\shm\\vornik-swap-" + std::to_string(GetCurrentProcessId()) + ".bin";
    if (!CopyFileA(newPath_.c_str(), elsewhere.c_str(), FALSE))
        GTEST_SKIP() << "no second volume at " << elsewhere;
    fs::remove(newPath_);
    UniqueKernelHandle file(
        CreateFileA(elsewhere.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_THROW(ReplaceRunningExecutable(file, Wide(elsewhere), Wide(target_)), FileWriteError);
    file.reset();
    DeleteFileA(elsewhere.c_str());
    EXPECT_EQ(Read(target_), oldBytes_);
    EXPECT_EQ(Names(), std::set<std::string>{"updater.exe"});
}
#endif

} // namespace
