#pragma once
#include <optional>
#include <string>
#include <string_view>

// Removes every leading and trailing byte of value 32 or below.
std::string TrimControl(std::string_view text);

// Removes the leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view TrimBlanks(std::string_view text);

// Whether the two texts are the same but for the case of the ASCII letters A to Z.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Decodes UTF-8 into UTF-16 code units by the answer's rules, which are not Unicode's: every byte from 0x80 up
// leads a sequence, two bytes long when its bit 0x20 is clear and three bytes long otherwise (0xF0 and up
// included), and each following byte must lie in 0x80..0xBF. Returns nothing when a sequence breaks that rule
// or is cut off by the end; never a partial result.
std::optional<std::u16string> DecodeUtf8(std::string_view utf8);

// Converts UTF-16 text to the ANSI code page: GetACP() on Windows; natively, the codeset named by the
// environment's locale (LC_ALL, LC_CTYPE, LANG), read afresh on every call. A character the code page lacks
// becomes "?", never a look-alike (no best fit). Throws std::runtime_error when the conversion cannot
// run at all.
std::string Utf16ToAnsi(std::u16string_view text);

// Like Utf16ToAnsi, but returns nothing when the ANSI code page cannot hold a character exactly.
std::optional<std::string> Utf16ToAnsiExact(std::u16string_view text);

// Like Utf16ToAnsi, to the Windows code page numbered `codePage` (natively: iconv's "CP<number>", e.g. CP936,
// the GBK table Windows uses for Chinese).
std::string Utf16ToCodePage(std::u16string_view text, unsigned codePage);

// Like Utf16ToCodePage, but returns nothing when the code page cannot hold a character exactly.
std::optional<std::string> Utf16ToCodePageExact(std::u16string_view text, unsigned codePage);

// Converts text in the ANSI code page (as Utf16ToAnsi names it) to UTF-16; a byte sequence that the code page does
// not define becomes U+FFFD. Throws std::runtime_error when the conversion cannot run at all.
std::u16string AnsiToUtf16(std::string_view text);

// Converts text in the Windows code page `codePage` to UTF-16; a byte sequence that the code page does not define
// becomes U+FFFD. Throws std::runtime_error when the conversion cannot run at all (an unknown code page).
std::u16string CodePageToUtf16(std::string_view text, unsigned codePage);

// The answer text as the manifest parse takes it: a UTF-8 byte-order mark at the start is dropped, the rest is
// decoded by DecodeUtf8 and converted by Utf16ToAnsi. Returns "" when the text is not valid by DecodeUtf8's
// rules. Throws std::runtime_error when the conversion cannot run at all.
std::string Utf8ToAnsi(std::string_view utf8);

// Utf8ToAnsi with the Windows code page `codePage` in place of the ANSI code page: the answer text as an updater
// running with that code page would parse it.
std::string Utf8ToCodePage(std::string_view utf8, unsigned codePage);
