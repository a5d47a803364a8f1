#pragma once
#include <string>
#include <string_view>

// Whether a manifest file name may be installed below the updater folder. False for a name with a ".." path
// component, and for a component made only of dots and spaces other than a single "." (Windows drops trailing
// dots and spaces from a component, so "... " can act as ".."), and for a name holding ":", which Windows reads
// as a drive or an alternate data stream, never as part of a file name. Separators are "\" and "/".
bool IsInstallableFileName(std::u16string_view fileName);
// The same for a name in the ANSI code page, read by characters (AnsiToUtf16), not bytes: in a double-byte code
// page the second byte of a character can be 0x5C, a backslash. Throws std::runtime_error when the conversion
// cannot run at all.
bool IsInstallableFileName(std::string_view ansiFileName);

// Whether `path`, once the system resolves it, still names something strictly inside `folder` (a full path
// ending in a separator): the resolved path must begin with the resolved folder and a separator. Catches what a
// name alone does not show: device names, drive letters, roots.
bool ResolvesInsideFolder(const std::string& folder, const std::string& path);
