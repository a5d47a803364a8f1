#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The highest manifest serial an installation has accepted, kept in a file of the updater's own in the updater
// folder, so that it travels with the installation. The file holds the serial in decimal and a line feed.
inline constexpr const char* kSerialStoreName = "updater.serial";

// The serial held at `path` (ANSI): 0 when there is no file; nothing when the file exists but cannot be read or
// holds no serial, which an updater with keys takes as a refusal rather than forget its floor. Read under the
// lock RaiseAcceptedSerial takes, so that a reading never stands in the way of a replacement.
std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& path);
// The same without the lock (per system), for a caller that holds it.
std::optional<std::uint64_t> ReadSerialFile(const std::string& path);
// The serial of the file's text; nothing for any other text.
std::optional<std::uint64_t> ParseSerialFile(std::string_view text);
// Raises the floor at `path` to `serial` and never lowers it: under a lock that every updater of the same folder
// takes, the file is read again and replaced (atomically) only when it then holds a lower serial. A file that
// cannot be read then is left as it is. Throws std::system_error.
void RaiseAcceptedSerial(const std::string& path, std::uint64_t serial);

// Whether `path` (ANSI), once the system resolves it, names the serial file of the updater folder `folder` (a
// full path ending in a separator): in any case, with the trailing dots and blanks Windows drops, through "."
// components or "/" separators, or by its short (8.3) name. A manifest entry must never reach that file.
bool NamesSerialStore(const std::string& folder, const std::string& path);
