#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The few file operations the run's log needs, per system. Paths are ANSI. Both throw std::system_error.

// The file's size; nothing when there is no file.
std::optional<std::uint64_t> LogFileSize(const std::string& path);
// The whole file; empty when there is none.
std::string ReadLogFile(const std::string& path);
// Adds `bytes` at the file's end in one write, making the file when there is none. Appends of other processes
// land before or after, never inside.
void AppendToLogFile(const std::string& path, std::string_view bytes);
