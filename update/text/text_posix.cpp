#include "update/text/text.h"

#include "update/text/locale_handle_posix.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <system_error>

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// What Windows writes by default for a character its ANSI code pages lack.
constexpr char kDefaultChar = '?';

class IconvHandle {
public:
    IconvHandle(const std::string& to, const char* from) : handle_(iconv_open(to.c_str(), from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::system_error(errno, std::generic_category(), "iconv_open to " + to);
    }
    ~IconvHandle() { iconv_close(handle_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// newlocale("") reads the environment without touching the process-wide locale, which the engine leaves alone.
// A locale that does not exist on this machine falls back to "C", as Wine then keeps its default code page.
std::string AnsiCharset() {
    LocaleHandle environment("");
    if (environment.get())
        return nl_langinfo_l(CODESET, environment.get());
    LocaleHandle plain("C");
    if (!plain.get())
        throw std::system_error(errno, std::generic_category(), "newlocale");
    return nl_langinfo_l(CODESET, plain.get());
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What stands in for a sequence the conversion cannot take: `skip` bytes of the input are stepped over and `bytes`
// are written in their place.
struct Substitute {
    std::size_t skip;
    std::string_view bytes;
};

// Converts all of `input`, the output growing as it needs. At a sequence the target lacks or the source does not
// define, `substitute` is asked (with the input's offset there) what stands in; returns nothing when it says none.
std::optional<std::string> ConvertAll(IconvHandle& converter, std::string_view input, const std::string& what,
                                      const std::function<std::optional<Substitute>(std::size_t)>& substitute) {
    std::string converted(input.size() * 2 + 16, '\0');
    std::size_t written = 0;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* out = converted.data() + written;
        std::size_t outLeft = converted.size() - written;
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        written = static_cast<std::size_t>(out - converted.data());
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            converted.resize(converted.size() * 2);
            continue;
        }
        // EILSEQ: a sequence the target lacks or the source does not define; EINVAL: one cut off at the end.
        if (errno != EILSEQ && errno != EINVAL)
            throw std::system_error(errno, std::generic_category(), what);
        const std::optional<Substitute> standIn = substitute(input.size() - inLeft);
        if (!standIn)
            return std::nullopt;
        in += standIn->skip;
        inLeft -= standIn->skip;
        if (converted.size() - written < standIn->bytes.size())
            converted.resize(converted.size() * 2 + standIn->bytes.size());
        converted.replace(written, standIn->bytes.size(), standIn->bytes);
        written += standIn->bytes.size();
    }
    converted.resize(written);
    return converted;
}

// Returns nothing when `exact` and the charset lacks a character; otherwise such a character becomes
// kDefaultChar. iconv has no best fit: a character is converted exactly or not at all.
std::optional<std::string> Convert(std::u16string_view text, const std::string& charset, bool exact) {
    IconvHandle converter(charset, kUtf16);
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    return ConvertAll(converter, bytes, "iconv to " + charset, [&](std::size_t offset) -> std::optional<Substitute> {
        if (exact)
            return std::nullopt;
        const std::size_t unit = offset / sizeof(char16_t);
        const bool pair = IsHighSurrogate(text[unit]) && unit + 1 < text.size() && IsLowSurrogate(text[unit + 1]);
        return Substitute{(pair ? 2 : 1) * sizeof(char16_t), std::string_view(&kDefaultChar, 1)};
    });
}

// Returns `text` in `charset` as UTF-16; a byte sequence the charset does not define becomes U+FFFD.
std::u16string ToUtf16(std::string_view text, const std::string& charset) {
    IconvHandle converter(kUtf16, charset.c_str());
    static constexpr char16_t kReplacement = u'\uFFFD';
    const std::string bytes = *ConvertAll(converter, text, "iconv from " + charset, [](std::size_t) {
        return Substitute{1, std::string_view(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement)};
    });
    std::u16string converted(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(converted.data(), bytes.data(), converted.size() * sizeof(char16_t));
    return converted;
}

} // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
    return *Convert(text, AnsiCharset(), false);
}

std::optional<std::string> Utf16ToAnsiExact(std::u16string_view text) {
    return Convert(text, AnsiCharset(), true);
}

std::string Utf16ToCodePage(std::u16string_view text, unsigned codePage) {
    return *Convert(text, "CP" + std::to_string(codePage), false);
}

std::optional<std::string> Utf16ToCodePageExact(std::u16string_view text, unsigned codePage) {
    return Convert(text, "CP" + std::to_string(codePage), true);
}

std::u16string AnsiToUtf16(std::string_view text) {
    return ToUtf16(text, AnsiCharset());
}

std::u16string CodePageToUtf16(std::string_view text, unsigned codePage) {
    return ToUtf16(text, "CP" + std::to_string(codePage));
}
