#pragma once
#include <string>
#include <string_view>

// Names of this program's own scratch files beside installed files: "~upd", 16 lowercase hexadecimal digits
// and ".tmp" (a download in progress) or ".old" (an executable moved aside). The shape is narrow on purpose:
// the clean-up at the next run removes these names and never touches any other file.
enum class LeftoverKind { temporary, movedAside };

std::string NewLeftoverName(LeftoverKind kind);
bool IsLeftoverName(std::string_view fileName);

// The 16 digits that name the scratch files carried across runs for one installed file (a partial download, a
// checked file of a release that was not installed): the same for every spelling of the name that differs only in
// the case of ASCII letters, as the names of one Windows folder do.
std::string NameDigits(std::string_view fileName);
