/*
 * Parses http and https URLs into scheme, host, port and path-with-query, resolves redirect
 * targets against the URL that answered, and writes the pieces back out for the request line, the
 * Host header and proxy requests. Parsing rejects control characters and checks the host and port
 * by hand, so only text of a known shape reaches a request. ResolveLocation builds an absolute
 * text from the base's authority and the merged path, then hands it back to ParseUrl, so every
 * resolved URL passes the same checks as a parsed one.
 */
#include "update/http/url.h"

#include "update/text/text.h"

#include <algorithm>

namespace {

// Bytes 0x00 to 0x1F and DEL; bytes above 0x7F are not control here, since the cast makes them
// 0x80 to 0xFF.
bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII-only lowering that does not depend on the C locale, used for the scheme and host
// comparisons.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The scheme of an absolute reference (RFC 3986 section 3.1), or empty when the text does not start with one.
std::string_view SchemeOf(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0]))
        return {};
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return text.substr(0, colon);
}

// A DNS name or IPv4 address: letters, digits, "-" and "_" in labels of 1 to 63, at most 253 in all, and
// a trailing dot allowed.
bool IsHostName(std::string_view host) {
    // The one trailing dot is dropped before the length limit is applied, so "a." is checked as
    // "a".
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (char c : host) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
        } else if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '_') {
            if (++labelLength > 63)
                return false;
        } else {
            return false;
        }
    }
    // Refuses a name whose last label is empty even after the trailing dot was dropped, such as
    // "a..".
    return labelLength > 0;
}

bool IsIpv6Text(std::string_view host) {
    // A shape check only: hex digits, colons and dots, at least one colon, at most 45 characters;
    // the groups themselves are not checked.
    return !host.empty() && host.size() <= 45 && host.find(':') != std::string_view::npos &&
           std::all_of(host.begin(), host.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    // Five digits at most keeps the value below 100000, so the unsigned sum cannot overflow before
    // the range check; "0" and "65536" are refused.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// RFC 3986 section 5.2.4: removes "." and ".." segments, so a relative "Location" cannot climb above the root.
std::string RemoveDotSegments(std::string_view path) {
    // Moves one segment at a time from input to output. Example "/a/b/../c": "/a" and "/b" are
    // copied, "/../c" becomes "/c" and cuts the output back to "/a", then "/c" is copied, giving
    // "/a/c". A "/.." with nothing before it just leaves the output empty, so the path stays at
    // the root.
    std::string output;
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("/./")) {
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../") || path == "/..") {
            // A final "/.." becomes "/" so a slash remains: "/a/.." gives "/a", then "/..", then
            // an empty output plus "/", which is "/".
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            auto lastSlash = output.rfind('/');
            output.erase(lastSlash == std::string::npos ? 0 : lastSlash);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // Searching from index 1 skips the segment's own leading slash; npos takes the rest of
            // the input as one segment.
            auto next = path.find('/', 1);
            auto segment = path.substr(0, next);
            output += segment;
            path.remove_prefix(segment.size());
        }
    }
    return output;
}

std::string WithoutFragment(std::string_view text) {
    return std::string(text.substr(0, text.find('#')));
}

std::string Authority(const Url& url) {
    // The port is always written, even the default, so ParseUrl reading this text back keeps the
    // base's port; an IPv6 host gets its brackets back.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return (url.https ? "https://" : "http://") + host + ":" + std::to_string(url.port);
}

} // namespace

std::string Url::Path() const {
    return pathAndQuery.substr(0, pathAndQuery.find('?'));
}

std::optional<Url> ParseUrl(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), IsControl))
        return std::nullopt;
    Url url;
    // The scheme is taken only when "://" follows it directly; otherwise the whole text is
    // authority and path with http's defaults, so "example.com:8080/p" gives http on port 8080.
    auto schemeEnd = text.find("://");
    auto scheme = SchemeOf(text);
    if (schemeEnd != std::string_view::npos && scheme.size() == schemeEnd) {
        if (EqualsIgnoringCase(scheme, "https"))
            url.https = true;
        else if (!EqualsIgnoringCase(scheme, "http"))
            return std::nullopt;
        text.remove_prefix(schemeEnd + 3);
    }
    // The scheme's default port, which an explicit port below overrides.
    url.port = url.https ? 443 : 80;

    // The authority runs to the first "/", "?" or "#", or to the end of the text.
    auto authorityEnd = std::min(text.find_first_of("/?#"), text.size());
    auto authority = text.substr(0, authorityEnd);
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // Brackets are stripped; the writers below recognise an IPv6 host by its colon and put
        // them back.
        url.host = authority.substr(1, close - 1);
        if (!IsIpv6Text(url.host))
            return std::nullopt;
        auto rest = authority.substr(close + 1);
        // After "]" only ":port" or nothing may follow.
        if (!rest.empty() && rest[0] != ':')
            return std::nullopt;
        hasPort = !rest.empty();
        portText = hasPort ? rest.substr(1) : rest;
    } else {
        auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        // Also refuses user information such as "user@host", since "@" is not allowed in a host
        // name.
        if (!IsHostName(url.host))
            return std::nullopt;
        hasPort = colon != std::string_view::npos;
        if (hasPort)
            portText = authority.substr(colon + 1);
    }
    // An empty port after the colon means the scheme's default (RFC 3986 section 6.2.3).
    if (hasPort && !portText.empty()) {
        auto port = ParsePort(portText);
        if (!port)
            return std::nullopt;
        url.port = *port;
    }
    // The fragment is dropped; what remains may be empty or start with "?" or "/".
    url.pathAndQuery = WithoutFragment(text.substr(authorityEnd));
    return url;
}

std::optional<Url> ResolveLocation(const Url& base, std::string_view location) {
    if (location.empty() || std::any_of(location.begin(), location.end(), IsControl))
        return std::nullopt;
    if (!SchemeOf(location).empty())
        return location.find("://") == SchemeOf(location).size() ? ParseUrl(location) : std::nullopt;
    if (location.starts_with("//"))
        return ParseUrl((base.https ? "https:" : "http:") + std::string(location));

    std::string reference = WithoutFragment(location);
    std::string resolved;
    // An empty reference, as from a value that was only a fragment, keeps the base's path and
    // query.
    if (reference.empty()) {
        resolved = base.pathAndQuery;
    } else if (reference[0] == '/') {
        // Dot segments are removed from the path part only; the query is appended as written.
        auto query = reference.find('?');
        resolved = RemoveDotSegments(std::string_view(reference).substr(0, query));
        if (query != std::string::npos)
            resolved += reference.substr(query);
    } else if (reference[0] == '?') {
        // A query-only reference replaces the base's query and keeps its path: base "/a/b?x" with
        // "?y" gives "/a/b?y".
        resolved = base.Path() + reference;
    } else {
        std::string basePath = base.Path();
        // Keeps the base path up to and including its last slash. Example: base "/dir/file" and
        // "x/../y?q" merge to "/dir/x/../y", reduce to "/dir/y", then get "?q". A base path with
        // no slash gives an empty prefix, replaced by "/".
        std::string merged = basePath.substr(0, basePath.rfind('/') + 1);
        if (merged.empty())
            merged = "/";
        auto query = reference.find('?');
        merged += reference.substr(0, query);
        resolved = RemoveDotSegments(merged);
        if (query != std::string::npos)
            resolved += reference.substr(query);
    }
    return ParseUrl(Authority(base) + resolved);
}

std::string RequestTarget(const Url& url) {
    std::string trimmed = TrimControl(url.pathAndQuery);
    std::string target;
    // Example: "" becomes "/", "?a=1" becomes "/?a=1", and "/a b" becomes "/a%20b".
    if (trimmed.empty() || trimmed[0] == '?')
        target = "/";
    for (char c : trimmed) {
        if (c == ' ')
            target += "%20";
        else
            target += c;
    }
    return target;
}

std::string HostHeaderValue(const Url& url) {
    std::string value = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    // Either 80 or 443 is left out whatever the scheme; AbsoluteUrl instead compares the port with
    // the scheme's own.
    if (url.port != 80 && url.port != 443)
        value += ":" + std::to_string(url.port);
    return value;
}

std::string AbsoluteUrl(const Url& url) {
    const bool brackets = url.host.find(':') != std::string::npos;
    std::string text = url.https ? "https://" : "http://";
    text.append(brackets ? "[" : "").append(url.host).append(brackets ? "]" : "");
    if (url.port != (url.https ? 443 : 80))
        text.append(":").append(std::to_string(url.port));
    return text.append(RequestTarget(url));
}

bool SameOrigin(const Url& a, const Url& b) {
    // All three must match: the same host on another port or scheme is another origin.
    return a.https == b.https && a.port == b.port && EqualsIgnoringCase(a.host, b.host);
}
