#pragma once
#include <string>
#include <string_view>

// Engine text (bytes in the system ANSI code page) to UTF-16 for the wide Win32 calls, and back (Windows only):
// AnsiToUtf16 and Utf16ToAnsi in the types of those calls. A character the code page lacks becomes its default
// character, never a look-alike, so that a folder or file with such a name is never taken for another.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);
