/*
 * Writes files and folders into the scratch folder, asks StatesOfInstalledFiles about a list of
 * names in one call, and checks that it returns one state per name in the order asked. Plain files
 * count as writable. Absent names, names under an absent or wrong folder, and a folder with a
 * file's name count as missing. Under Windows the list also covers the system's name rules: letter
 * case, backslashes, a dropped trailing dot or blank, the read-only attribute and a short alias.
 */
#include "tests/support/scratch_folder.h"
#include "update/commit/commit_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

class InstalledFileStatesTest : public ScratchFolderTest {};

// What a commit must know of each installed name, whether the folder's listing answers or the name is asked alone.
TEST_F(InstalledFileStatesTest, EachNameAsTheSystemResolvesIt) {
    Write(PathOf("core.dll"), "core");
    Write(PathOf("with blank.dll"), "blank");
    fs::create_directories(root_ / "pe");
    Write(PathOf("pe/inner.dll"), "inner");
    fs::create_directories(root_ / "folder.dll");
    struct Case {
        const char* name;
        InstalledFile expected;
    };
    std::vector<Case> cases = {
        {"core.dll", InstalledFile::writable},       {"with blank.dll", InstalledFile::writable},
        {"missing.dll", InstalledFile::missing},     {"pe/inner.dll", InstalledFile::writable},
        {"pe/core.dll", InstalledFile::missing},     {"folder.dll", InstalledFile::missing},
        {"absent/core.dll", InstalledFile::missing},
    };
#ifdef _WIN32
    Write(PathOf("locked.dll"), "locked");
    // The read-only attribute is what makes this file's expected state readOnly. It is cleared at
    // the end so the scratch folder can be emptied.
    ASSERT_TRUE(SetFileAttributesA(PathOf("locked.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    Write(PathOf("a long file name.dll"), "long");
    // Its short (8.3) alias, where the volume makes them.
    char alias[MAX_PATH] = {};
    const std::string aliasName = GetShortPathNameA(PathOf("a long file name.dll").c_str(), alias, MAX_PATH) != 0
                                      ? fs::path(alias).filename().string()
                                      : std::string();
    cases.insert(cases.end(), {
                                  {"locked.dll", InstalledFile::readOnly},
                                  {"CORE.DLL", InstalledFile::writable},
                                  {"Pe\\Inner.Dll", InstalledFile::writable},
                                  {"core.dll.", InstalledFile::writable},
                                  {"missing.dll ", InstalledFile::missing},
                              });
    // This row is skipped when the call failed or the volume keeps no short names, because the
    // alias would then just be the long name again.
    if (!aliasName.empty() && aliasName != "a long file name.dll")
        cases.push_back({aliasName.c_str(), InstalledFile::writable});
#endif
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(PathOf(c.name));
    const std::vector<InstalledFile> states = StatesOfInstalledFiles(paths);
    ASSERT_EQ(states.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(states[i], cases[i].expected) << cases[i].name;
#ifdef _WIN32
    SetFileAttributesA(PathOf("locked.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

} // namespace
