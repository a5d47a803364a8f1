/*
 * Builds the manifest text the updater reads and checks the inputs that go into it. ManifestText
 * lays out the declaration, the root, a release element first as ReleaseElement writes it, then
 * one file element per entry, escaping file, version and URL texts with EscapeXmlAttribute.
 * BaseUrlProblem and ReleaseIdProblem each return a message for a bad input or nothing, and
 * JoinUrl makes a file's URL from a base.
 */
#include "tools/manifest_tool/manifest_writer.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const ManifestEntry& entry) {
    return out << entry.file << " | " << entry.version << " | " << entry.url;
}

std::string EscapeXmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> BaseUrlProblem(std::string_view base) {
    std::string_view rest;
    if (StartsWithNoCase(base, "http://"))
        rest = base.substr(7);
    else if (StartsWithNoCase(base, "https://"))
        rest = base.substr(8);
    else
        return "the base URL must begin with http:// or https://";
    if (rest.empty() || rest.front() == '/')
        return "the base URL names no host";
    // The whole of `base`, scheme included, is checked, and the first offending character decides
    // which message is returned.
    for (char c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos)
            return "the base URL holds a character a URL cannot hold; percent-encode it";
        if (c == '?' || c == '#')
            return "the base URL has a query or fragment, after which no path can follow";
    }
    return std::nullopt;
}

std::string JoinUrl(std::string_view base, std::string_view urlPath) {
    std::string url(base);
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + std::string(urlPath);
}

std::optional<std::string> ReleaseIdProblem(std::string_view id) {
    // The length is counted in bytes, which equals characters because every allowed character is
    // one ASCII byte.
    if (id.empty() || id.size() > 64)
        return "a release id has 1 to 64 characters";
    if (id.front() == '.')
        return "a release id does not begin with \".\"";
    for (char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed)
            return "a release id holds only letters, digits, \".\", \"_\" and \"-\"";
    }
    return std::nullopt;
}

std::string ReleaseIdAttribute(std::string_view id) {
    return " id=\"" + std::string(id) + "\"";
}

std::string ReleaseElement(std::size_t files, std::string_view releaseAttributes) {
    return "<release files=\"" + std::to_string(files) + "\"" + std::string(releaseAttributes) + "/>";
}

std::string ManifestText(const std::vector<ManifestEntry>& entries, std::string_view releaseAttributes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n";
    // The release element comes first among the root's children, as the positional reading
    // expects, and its count is the number of entries.
    text += "  " + ReleaseElement(entries.size(), releaseAttributes) + "\n  <files>\n";
    for (const ManifestEntry& entry : entries) {
        text += "    <file file=\"" + EscapeXmlAttribute(entry.file) + "\" version=\"" +
                EscapeXmlAttribute(entry.version) + "\" url=\"" + EscapeXmlAttribute(entry.url) + "\"";
        if (!entry.size.empty())
            text += " size=\"" + entry.size + "\"";
        if (!entry.sha256.empty())
            text += " sha256=\"" + entry.sha256 + "\"";
        // An entry without patches is a self-closing element; an entry with patches gets an open
        // tag, one child per patch, and a closing tag.
        if (entry.patches.empty()) {
            text += "/>\n";
            continue;
        }
        text += ">\n";
        for (const ManifestPatch& patch : entry.patches)
            text += "      <patch from=\"" + patch.from + "\" url=\"" + EscapeXmlAttribute(patch.url) + "\" size=\"" +
                    patch.size + "\" sha256=\"" + patch.sha256 + "\"/>\n";
        text += "    </file>\n";
    }
    text += "  </files>\n</update>\n";
    return text;
}
