/*
 * Builds the forms of one release file's name and checks them against what the updater and Windows
 * accept. MakeReleaseName converts each path component to UTF-16, then joins the components into
 * wide and UTF-8 names with backslashes and into a percent-encoded URL path with slashes. Last, it
 * tries the target code page. ReleaseNameProblem first checks the code-page form, then the
 * updater's name rule and trimming, then each component through WindowsComponentProblem, which in
 * turn uses IsWindowsDeviceName. Utf16ToUtf8 also produces the UTF-8 text of the messages.
 */
#include "tools/manifest_tool/release_names.h"

#include <array>

#include "update/install/install_name.h"
#include "update/text/text.h"

// "com3 .txt" gives the stem "com3 ", which trims to "COM3" and is a device. Any non-ASCII letter
// rules out a device, and COM0 is not one, since only digits 1 to 9 count.
bool IsWindowsDeviceName(std::u16string_view component) {
    // Windows opens the device whatever extension follows, and ignores blanks before it.
    std::u16string_view stem = component.substr(0, component.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char16_t c : stem) {
        if (c > 0x7F)
            return false;
        upper += static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
    }
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view device : kPlain)
        if (upper == device)
            return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// A high surrogate followed by a low one is joined into one code point, and any other surrogate
// becomes U+FFFD. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
// as F0 9F 98 80.
std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// A space becomes "%20", and "é" (C3 A9 in UTF-8) becomes "%C3%A9". The byte is read unsigned so
// that both hex indexes stay within 0 to 15.
std::string PercentEncodeSegment(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// Separators go only before the second and later components. A component that cannot convert to
// UTF-16 throws runtime_error with a message about the text.
ReleaseName MakeReleaseName(const std::filesystem::path& relative, unsigned codePage) {
    ReleaseName name;
    for (const std::filesystem::path& component : relative) {
        std::u16string wide;
        try {
            wide = component.u16string();
        } catch (const std::exception&) {
            throw std::runtime_error("the name is not valid text (natively, file names must be UTF-8)");
        }
        const std::string utf8 = Utf16ToUtf8(wide);
        if (!name.components.empty()) {
            name.wide += u'\\';
            name.file += '\\';
            name.urlPath += '/';
        }
        name.components.push_back(wide);
        name.wide += wide;
        name.file += utf8;
        name.urlPath += PercentEncodeSegment(utf8);
    }
    // An empty ansi is the sign that the code page cannot hold the name exactly;
    // ReleaseNameProblem refuses on it.
    name.ansi = Utf16ToCodePageExact(name.wide, codePage).value_or(std::string());
    return name;
}

// Only ASCII characters match the forbidden set, so casting c to char in that message keeps it
// whole.
std::optional<std::string> WindowsComponentProblem(std::u16string_view component) {
    if (component.empty())
        return "an empty folder name";
    for (char16_t c : component) {
        if (c < 0x20)
            return "a control character";
        if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
            return "the character " + std::string(1, static_cast<char>(c));
    }
    if (component.back() == u'.' || component.back() == u' ')
        return "\"" + Utf16ToUtf8(component) + "\" ends in a dot or a space, which Windows drops";
    if (IsWindowsDeviceName(component))
        return "\"" + Utf16ToUtf8(component) + "\" names a device on Windows";
    return std::nullopt;
}

std::optional<std::string> ReleaseNameProblem(const ReleaseName& name, unsigned codePage) {
    if (name.ansi.empty())
        return "code page " + std::to_string(codePage) +
               " cannot hold this name, so the updater would look for another";
    // The name goes through the code page and back before the check, so the rule judges the text
    // the updater will hold.
    if (!IsInstallableFileName(CodePageToUtf16(name.ansi, codePage)))
        return "a \"..\" component, a component of only dots and spaces, or a \":\": the updater refuses such names";
    // A name that TrimControl would change is refused.
    if (TrimControl(name.ansi) != name.ansi)
        return "the name begins or ends with a blank, which the updater trims off";
    for (const std::u16string& component : name.components)
        if (auto problem = WindowsComponentProblem(component))
            return "Windows cannot hold this name: " + *problem;
    return std::nullopt;
}
