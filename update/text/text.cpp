/*
 * Byte-level text helpers: trimming, a UTF-8 to UTF-16 decoder, and a case-blind ASCII comparison.
 * The conversions of UTF-8 answers strip a leading byte order mark, decode the rest, and hand the
 * UTF-16 to Utf16ToAnsi or Utf16ToCodePage; a text that does not decode converts to an empty
 * string.
 */
#include "update/text/text.h"

#include <algorithm>

std::string TrimControl(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// A byte below 0x80 stands alone; any other lead with bit 0x20 set takes two continuation bytes,
// else one, each adding six bits. For example, 0xE2 0x82 0xAC gives 2, then 2*64+2 = 130, then
// 130*64+44 = 0x20AC. A cut-off sequence or a continuation byte not of the form 10xxxxxx gives
// nothing.
std::optional<std::u16string> DecodeUtf8(std::string_view utf8) {
    std::u16string decoded;
    decoded.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            decoded.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        const std::size_t length = (lead & 0x20) ? 3 : 2;
        if (utf8.size() - i < length)
            return std::nullopt;
        unsigned code = (length == 2) ? (lead & 0x1F) : (lead & 0x0F);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = code * 64 + (next & 0x3F);
        }
        decoded.push_back(static_cast<char16_t>(code));
        i += length;
    }
    return decoded;
}

namespace {

// Left in, the mark would become a text node ahead of the XML declaration and shift the manifest's positions, so
// that a valid manifest would read as having no entries.
std::optional<std::u16string> DecodeAnswer(std::string_view utf8) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (utf8.starts_with(kByteOrderMark))
        utf8.remove_prefix(kByteOrderMark.size());
    return DecodeUtf8(utf8);
}

} // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
    const auto decoded = DecodeAnswer(utf8);
    return decoded ? Utf16ToAnsi(*decoded) : std::string();
}

std::string Utf8ToCodePage(std::string_view utf8, unsigned codePage) {
    const auto decoded = DecodeAnswer(utf8);
    return decoded ? Utf16ToCodePage(*decoded, codePage) : std::string();
}

// Unlike TrimControl, this trims only spaces and tabs and returns a view into the caller's text,
// which must outlive it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only A to Z are lowered, so bytes above 127 must match exactly; the size check comes first, so
// std::equal never reads past the end of b.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
