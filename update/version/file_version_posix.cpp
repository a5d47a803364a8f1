#include "update/version/file_version.h"
#include "update/version/pe_version.h"

#include <fstream>
#include <vector>

namespace {

// One complete pass over the file: read it whole, then find the version resource in its bytes.
std::optional<FixedFileVersion> ReadFileVersion(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char chunk[64 * 1024];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    if (file.bad())
        return std::nullopt;
    return ReadPeFileVersion(bytes);
}

} // namespace

std::uint32_t GetFileVersionMS(const std::string& path) {
    const auto version = ReadFileVersion(path);
    return version ? version->ms : kNoVersionWord;
}

std::uint32_t GetFileVersionLS(const std::string& path) {
    const auto version = ReadFileVersion(path);
    return version ? version->ls : kNoVersionWord;
}
