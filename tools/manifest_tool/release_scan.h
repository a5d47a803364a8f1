#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/manifest_tool/release_names.h"

// A release folder as the manifest lists it. Messages are UTF-8 and name the file they are about.

struct ReleaseFile {
    std::filesystem::path path; // where it is on this machine
    ReleaseName name;
    std::string version; // the version text the updater reads from it; empty when it has none
};

struct ReleaseScan {
    // In manifest order: the files of the folder itself first, then those in subfolders, each by name. The
    // updater creates no folders and stops reading the manifest at an entry it cannot place, so entries that
    // need a subfolder come where a stop costs the least.
    std::vector<ReleaseFile> files;
    std::vector<std::string> refusals; // names the updater would mishandle: no manifest may be written
    std::vector<std::string> warnings;
};

// Lists every regular file under `folder`, subfolders included, except `leaveOut` (the manifest itself, when it
// is written into the folder). Throws std::filesystem::filesystem_error when the folder cannot be read.
ReleaseScan ScanRelease(const std::filesystem::path& folder, unsigned codePage, const std::filesystem::path& leaveOut);

// The version text of the file at `path`, as the updater computes it from the fixed file version of its version
// resource: "" for a file without one, or one that cannot be read.
std::string ReleaseFileVersion(const std::filesystem::path& path);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

// The file's size and SHA-256, read in pieces. Throws std::runtime_error when it cannot be read.
FileDigest FileSizeAndSha256(const std::filesystem::path& path);
