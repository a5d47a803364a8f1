#pragma once
#include <string>
#include <string_view>

// The first argument after the program name: arguments are separated by blanks and control characters, and
// double quotes group blanks into an argument and are removed from it. Empty when there is none.
std::wstring FirstArgument(std::wstring_view commandLine);
