#include "update/text/text.h"

#include <climits>
#include <system_error>
#include <windows.h>

namespace {

// Returns nothing when `exact` and the code page lacks a character (the system wrote its default character,
// or, in the UTF-8 code page, met an invalid sequence).
std::optional<std::string> Convert(std::u16string_view text, UINT codePage, DWORD flags, bool exact) {
    if (text.empty())
        return std::string();
    if (text.size() > INT_MAX)
        throw std::length_error("text too long to convert");
    const std::wstring wide(text.begin(), text.end());
    const int wideLength = static_cast<int>(wide.size());
    // The UTF-8 code page (a possible ANSI code page) refuses the default-character report: there only an
    // invalid sequence can fail, and WC_ERR_INVALID_CHARS makes that an error instead.
    const bool utf8 = codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8);
    if (utf8)
        flags = exact ? WC_ERR_INVALID_CHARS : 0;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = (exact && !utf8) ? &usedDefault : nullptr;
    const int length =
        WideCharToMultiByte(codePage, flags, wide.data(), wideLength, nullptr, 0, nullptr, usedDefaultOut);
    if (length == 0) {
        const DWORD error = GetLastError();
        if (exact && utf8 && error == ERROR_NO_UNICODE_TRANSLATION)
            return std::nullopt;
        throw std::system_error(static_cast<int>(error), std::system_category(), "WideCharToMultiByte");
    }
    std::string converted(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(codePage, flags, wide.data(), wideLength, converted.data(), length, nullptr,
                            usedDefaultOut) != length)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "WideCharToMultiByte");
    if (usedDefault)
        return std::nullopt;
    return converted;
}

} // namespace

// Never best fit: it would turn a character the code page lacks into a look-alike without a word ("\u010Dore.dll"
// into "core.dll" on a Western code page), so that a name could reach another file than the one it names. Without
// it such a character becomes the default character, which no file name holds.
std::string Utf16ToAnsi(std::u16string_view text) {
    return *Convert(text, CP_ACP, WC_NO_BEST_FIT_CHARS, false);
}

std::optional<std::string> Utf16ToAnsiExact(std::u16string_view text) {
    return Convert(text, CP_ACP, WC_NO_BEST_FIT_CHARS, true);
}

std::string Utf16ToCodePage(std::u16string_view text, unsigned codePage) {
    return *Convert(text, codePage, WC_NO_BEST_FIT_CHARS, false);
}

std::optional<std::string> Utf16ToCodePageExact(std::u16string_view text, unsigned codePage) {
    return Convert(text, codePage, WC_NO_BEST_FIT_CHARS, true);
}

std::u16string AnsiToUtf16(std::string_view text) {
    return CodePageToUtf16(text, CP_ACP);
}

std::u16string CodePageToUtf16(std::string_view text, unsigned codePage) {
    if (text.empty())
        return std::u16string();
    if (text.size() > INT_MAX)
        throw std::length_error("text too long to convert");
    const int textLength = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), textLength, nullptr, 0);
    if (length == 0)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.data(), textLength, wide.data(), length) != length)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "MultiByteToWideChar");
    return std::u16string(wide.begin(), wide.end());
}
