#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Reads a whole file into memory; nothing when it cannot be read. For what the tool must hold whole anyway: keys,
// manifests, and the two files of a patch being made.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
