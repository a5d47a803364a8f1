#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A test with a folder of its own under the system's temporary folder (`root_`), made empty before each test and
// removed with everything in it after.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The narrow path of `name` inside the folder.
    std::string PathOf(const std::string& name) const { return (root_ / name).string(); }
    static std::string Read(const std::string& path);
    static void Write(const std::string& path, const std::string& bytes);

    std::filesystem::path root_;
};
