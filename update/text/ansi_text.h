#pragma once
#include <string>
#include <string_view>

// Engine text (bytes in the system ANSI code page) to UTF-16 for the wide Win32 calls, and back (Windows only).
// Both return the empty text for empty input; bytes the code page cannot map become its default character.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);
