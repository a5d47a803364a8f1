/*
 * Adapts the UTF-16 code page conversions to std::wstring for the wide Win32 calls, copying each
 * 16-bit unit across.
 */
#include "update/text/ansi_text.h"

#include "update/text/text.h"

std::wstring AnsiToWide(std::string_view ansi) {
    const std::u16string wide = AnsiToUtf16(ansi);
    return std::wstring(wide.begin(), wide.end());
}

std::string WideToAnsi(std::wstring_view wide) {
    return Utf16ToAnsi(std::u16string(wide.begin(), wide.end()));
}
