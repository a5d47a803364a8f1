/*
 * Reads the version words by parsing the PE file directly through ReadPeFileVersion, with no
 * system version API. Each word's call opens and parses the file again.
 */
#include "update/version/file_version.h"
#include "update/version/pe_version.h"

std::uint32_t GetFileVersionMS(const std::string& path) {
    const auto version = ReadPeFileVersion(std::filesystem::path(path));
    return version ? version->ms : kNoVersionWord;
}

std::uint32_t GetFileVersionLS(const std::string& path) {
    const auto version = ReadPeFileVersion(std::filesystem::path(path));
    return version ? version->ls : kNoVersionWord;
}
