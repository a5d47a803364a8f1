#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Whole-file reads and writes for tests; paths are narrow (ANSI) text. Both throw std::runtime_error on failure.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// A new empty folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The narrow path of `name` inside the folder; `name` is used byte for byte.
    std::string File(const std::string& name) const;

private:
    std::filesystem::path path_;
};
