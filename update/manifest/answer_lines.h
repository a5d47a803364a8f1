#pragma once
#include <string>
#include <string_view>

// The query answer as text: the body up to its first NUL byte, cut into lines at CR LF, a lone LF and a lone
// CR, and joined again with every line followed by CR LF.
std::string JoinAnswerLines(std::string_view body);
