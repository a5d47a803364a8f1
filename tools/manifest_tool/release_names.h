#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The forms of one release file's name relative to the release folder, and the rules that decide whether the
// updater can handle it. Text is UTF-8 unless it says ANSI.

struct ReleaseName {
    std::vector<std::u16string> components;
    std::u16string wide; // components joined by "\"
    std::string file;    // UTF-8, components joined by "\": the manifest's "file"
    std::string urlPath; // components percent-encoded, joined by "/"
    std::string ansi;    // in the target code page, as the updater compares and opens it; empty when it cannot
};

// The name of the file whose path relative to the release folder is `relative` (made of file-name components
// only). Throws std::runtime_error when a component is not valid text on this system (natively: not UTF-8).
ReleaseName MakeReleaseName(const std::filesystem::path& relative, unsigned codePage);

// Why the updater would mishandle this name, or nothing when it is safe: a name the code page cannot hold, one
// that the updater refuses or trims, or one that Windows cannot hold as a file name.
std::optional<std::string> ReleaseNameProblem(const ReleaseName& name, unsigned codePage);

// Why Windows cannot create a file or folder of this one-component name, or nothing: a forbidden character
// (a separator among them), an ending dot or space (Windows drops them), a device name such as NUL or COM1.
std::optional<std::string> WindowsComponentProblem(std::u16string_view component);

// Whether Windows opens a device for a file or folder of this name (NUL, CON, COM1, "aux.log" and the like).
bool IsWindowsDeviceName(std::u16string_view component);

// The name in the form Windows compares names in: letters of every script in one case.
std::u16string FoldCase(std::u16string_view name);

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// "%" and two upper-case hexadecimal digits for every byte but letters, digits, "-", ".", "_" and "~": a URL
// path segment that any server decodes back to exactly these bytes.
std::string PercentEncodeSegment(std::string_view utf8);
