#include "update/text/text.h"

#include <bit>
#include <cerrno>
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

class LocaleHandle {
public:
    explicit LocaleHandle(const char* name) : handle_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {}
    ~LocaleHandle() {
        if (handle_)
            freelocale(handle_);
    }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
    locale_t get() const { return handle_; }

private:
    locale_t handle_;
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

// Returns nothing when `exact` and the charset lacks a character; otherwise such a character becomes
// kDefaultChar.
std::optional<std::string> Convert(std::u16string_view text, const std::string& charset, bool exact) {
    IconvHandle converter(charset, kUtf16);
    std::string converted(text.size() * 2 + 16, '\0');
    std::size_t written = 0;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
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
        // EILSEQ: a character the charset lacks, or a lone surrogate; EINVAL: a high surrogate at the end.
        if (errno != EILSEQ && errno != EINVAL)
            throw std::system_error(errno, std::generic_category(), "iconv to " + charset);
        if (exact)
            return std::nullopt;
        const std::size_t unit = text.size() - inLeft / sizeof(char16_t);
        const bool pair = IsHighSurrogate(text[unit]) && unit + 1 < text.size() && IsLowSurrogate(text[unit + 1]);
        const std::size_t skipped = (pair ? 2 : 1) * sizeof(char16_t);
        in += skipped;
        inLeft -= skipped;
        if (written == converted.size())
            converted.resize(converted.size() * 2);
        converted[written++] = kDefaultChar;
    }
    converted.resize(written);
    return converted;
}

// Returns `text` in `charset` as UTF-16; a byte sequence the charset does not define becomes U+FFFD.
std::u16string ToUtf16(std::string_view text, const std::string& charset) {
    IconvHandle converter(kUtf16, charset.c_str());
    std::u16string converted(text.size() + 16, u'\0');
    std::size_t written = 0;
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(converted.data() + written);
        std::size_t outLeft = (converted.size() - written) * sizeof(char16_t);
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        written = static_cast<std::size_t>(reinterpret_cast<char16_t*>(out) - converted.data());
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            converted.resize(converted.size() * 2);
            continue;
        }
        // EILSEQ: a byte sequence the code page does not define; EINVAL: a lead byte cut off at the end.
        if (errno != EILSEQ && errno != EINVAL)
            throw std::system_error(errno, std::generic_category(), "iconv from " + charset);
        ++in;
        --inLeft;
        if (written == converted.size())
            converted.resize(converted.size() * 2);
        converted[written++] = u'\uFFFD';
    }
    converted.resize(written);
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
