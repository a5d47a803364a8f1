/*
 * Whole-file reads and writes for tests that throw std::runtime_error on failure, and a temporary
 * folder removed with its contents when the TempDir ends.
 */
#include "tests/support/files.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char chunk[64 * 1024];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // A short last read still counts in gcount, and only reaching eof means the whole file was
    // read, so a missing file throws.
    if (!file.eof())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, and flush reports it.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("updater-test-" + std::to_string(random()));
        // create_directory returns false for a name already taken, so another random name is
        // tried.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and a folder that cannot be
    // removed stays.
    std::filesystem::remove_all(path_, ignored);
}

// Joined as text, not as a path: the name may hold ANSI bytes that no path conversion should reinterpret.
std::string TempDir::File(const std::string& name) const {
    return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator) + name;
}
