/*
 * Gives each test an empty folder of its own under the system temporary folder, named from the
 * suite, the run's random seed and the test name, and removes it afterwards. Read and Write move
 * whole files as raw bytes.
 */
#include "tests/support/scratch_folder.h"

#include <fstream>
#include <iterator>

void ScratchFolderTest::SetUp() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            (std::string(test->test_suite_name()) + "_" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + test->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
}

void ScratchFolderTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string ScratchFolderTest::Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ScratchFolderTest::Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
