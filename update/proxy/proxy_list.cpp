#include "update/proxy/proxy_list.h"

#include "update/text/text.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT", split into host and port text (empty when absent).
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        return true;
    }
    const std::size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    return host.find(':') == std::string_view::npos;
}

std::optional<ProxyServer> ParseProxyEntry(std::string_view entry) {
    if (StartsWithNoCase(entry, "http://"))
        entry.remove_prefix(7);
    if (entry.find("://") != std::string_view::npos)
        return std::nullopt;
    while (!entry.empty() && entry.back() == '/')
        entry.remove_suffix(1);
    std::string_view host, port;
    if (!SplitHostPort(entry, host, port) || host.empty())
        return std::nullopt;
    // The host becomes a connect target and, in a CONNECT request, nothing of it: still, nothing that could
    // not be a host name gets through.
    if (!std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '.' || c == '-' || c == '_' ||
                   c == ':';
        }))
        return std::nullopt;
    ProxyServer server{std::string(host), 80};
    if (!port.empty()) {
        auto number = ParsePort(port);
        if (!number)
            return std::nullopt;
        server.port = *number;
    }
    return server;
}

// Matches `text` against `pattern`, where "*" stands for any run of characters, without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool BypassEntryMatches(std::string_view entry, const Url& url) {
    if (EqualsIgnoringAsciiCase(entry, "<local>"))
        return url.host.find_first_of(".:") == std::string::npos;
    if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
        if (!EqualsIgnoringAsciiCase(entry.substr(0, scheme), url.https ? "https" : "http"))
            return false;
        entry.remove_prefix(scheme + 3);
    }
    std::string_view host, port;
    if (!SplitHostPort(entry, host, port))
        return false;
    if (!port.empty() && port != "*" && ParsePort(port) != url.port)
        return false;
    return WildcardMatch(host, url.host);
}

} // namespace

std::optional<ProxyServer> ProxyFromList(std::string_view list, const Url& url) {
    const std::string_view scheme = url.https ? "https=" : "http=";
    std::optional<ProxyServer> forEveryScheme;
    for (std::string_view entry : Split(list, "; \t\r\n")) {
        if (StartsWithNoCase(entry, scheme)) {
            if (auto server = ParseProxyEntry(entry.substr(scheme.size())))
                return server;
        } else if (entry.find('=') == std::string_view::npos && !forEveryScheme) {
            forEveryScheme = ParseProxyEntry(entry);
        }
    }
    return forEveryScheme;
}

bool BypassesProxy(std::string_view bypassList, const Url& url) {
    const auto entries = Split(bypassList, ";, \t\r\n");
    return std::any_of(entries.begin(), entries.end(),
                       [&url](std::string_view entry) { return BypassEntryMatches(entry, url); });
}

bool ProxiesLoopback(std::string_view bypassList) {
    const auto entries = Split(bypassList, ";, \t\r\n");
    return std::any_of(entries.begin(), entries.end(),
                       [](std::string_view entry) { return EqualsIgnoringAsciiCase(entry, "<-loopback>"); });
}

bool IsLoopbackHost(std::string_view host) {
    if (EqualsIgnoringAsciiCase(host, "localhost") || host == "::1")
        return true;
    // Dotted IPv4 in 127.0.0.0/8: four decimal parts, the first 127.
    const auto parts = Split(host, ".");
    if (parts.size() != 4 || parts[0] != "127" || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc() && end == part.data() + part.size() && value <= 255;
    });
}
