/*
 * Parses Windows-style proxy and bypass lists and recognises loopback hosts, with no state kept
 * between calls. ProxyFromList splits the list, sorts its entries into those for the URL's scheme
 * and those without a scheme, and turns each into a route through ParseProxyEntry, SplitHostPort
 * and ParsePort. BypassesProxy tries every bypass entry with BypassEntryMatches, which checks an
 * optional scheme and port before comparing hosts with WildcardMatch. IsLoopbackHost tries the
 * name, then ParseIpv4 (built on ParseAddressPart), then ParseIpv6.
 */
#include "update/proxy/proxy_list.h"

#include "update/text/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace {

// ASCII only: other bytes pass unchanged, so the locale never plays a part.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Runs of separators yield no empty parts: "a;;b;" gives "a" and "b".
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        // A missing separator clips to the end, so `at` becomes size + 1 and the loop stops.
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The whole text must be digits: "8080x", "+80", "0" and "70000" all give nothing.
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
        // "[::1]:8080" gives host "::1" and port "8080"; "[::1]:" gives an empty port, read as
        // none.
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        return true;
    }
    // The last colon splits, and a host still holding a colon fails: a bare "::1" leaves host ":"
    // and is refused, so IPv6 needs brackets.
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
            // The colon is let through for bracketed IPv6 hosts.
            return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '.' || c == '-' || c == '_' ||
                   c == ':';
        }))
        return std::nullopt;
    // "proxy" and "proxy:" both take port 80.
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
    // `starP` is the last star seen and `starT` where its run began; on a mismatch the star's run
    // grows by one and matching resumes just after it.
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
    // Trailing stars match an empty run, so "example*" matches "example".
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
    // An empty port or "*" matches every port; a port that does not parse never matches.
    if (!port.empty() && port != "*" && ParsePort(port) != url.port)
        return false;
    return WildcardMatch(host, url.host);
}

// One part of an IPv4 address as address parsers take it: decimal, octal after "0", hexadecimal after "0x".
std::optional<std::uint32_t> ParseAddressPart(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // An empty part, as in "1..2", fails here.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An IPv4 address in every form inet_aton takes, and so the connect would: "a.b.c.d", "a.b.c" and "a.b" with the
// last part filling the bytes left, and "a" alone; each part decimal, octal or hexadecimal.
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    // A leading dot fails as an empty first part; only a trailing one needs this check.
    if (text.empty() || text.back() == '.')
        return std::nullopt;
    std::vector<std::uint32_t> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('.', at), text.size());
        const auto part = ParseAddressPart(text.substr(at, end - at));
        // A fifth part refuses the address.
        if (!part || parts.size() == 4)
            return std::nullopt;
        parts.push_back(*part);
        at = end + 1;
    }
    std::uint32_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255)
            return std::nullopt;
        // The first part takes bits 24 to 31, the next 16 to 23, and so on.
        address |= parts[i] << (24 - 8 * i);
    }
    // The last part fills what is left: "127.1" has two parts, so it may use 24 bits and gives
    // 0x7F000001; a single part uses all 32, which skips the check and avoids a shift by 32.
    const int lastBits = 32 - 8 * static_cast<int>(parts.size() - 1);
    if (lastBits < 32 && parts.back() >> lastBits != 0)
        return std::nullopt;
    return address | parts.back();
}

// An IPv6 address (RFC 4291 section 2.2): eight groups of up to four hexadecimal digits, one run of them
// shortened to "::", the last two possibly written as a dotted IPv4 address.
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text) {
    // Groups before "::" go to `head`, those after to `tail`; the gap between is filled with
    // zeros.
    std::vector<std::uint16_t> head, tail;
    std::vector<std::uint16_t>* groups = &head;
    const std::size_t gap = text.find("::");
    // Searching from gap + 1 also refuses ":::".
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return std::nullopt;
    std::size_t at = 0;
    if (gap == 0) {
        groups = &tail;
        at = 2;
    }
    while (at < text.size()) {
        if (at == gap) {
            groups = &tail;
            at += 2;
            continue;
        }
        const std::size_t end = std::min(text.find(':', at), text.size());
        const std::string_view group = text.substr(at, end - at);
        // Only the last group may be a dotted IPv4 address, and only as four decimal parts, so
        // "::ffff:127.1" is refused.
        if (end == text.size() && group.find('.') != std::string_view::npos) {
            const auto v4 = group.find_first_not_of("0123456789.") == std::string_view::npos &&
                                    std::count(group.begin(), group.end(), '.') == 3
                                ? ParseIpv4(group)
                                : std::nullopt;
            if (!v4)
                return std::nullopt;
            groups->push_back(static_cast<std::uint16_t>(*v4 >> 16));
            groups->push_back(static_cast<std::uint16_t>(*v4 & 0xffff));
        } else {
            unsigned value = 0;
            auto [stop, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
            // from_chars stops at the fifth digit only when it is not hexadecimal, so the length
            // is checked on its own.
            if (group.empty() || group.size() > 4 || error != std::errc() || stop != group.data() + group.size())
                return std::nullopt;
            groups->push_back(static_cast<std::uint16_t>(value));
        }
        at = end;
        // At the gap the colon is kept for the next pass; otherwise one colon is skipped, and
        // landing on the end means "1:" or similar.
        if (at < text.size() && at != gap && ++at == text.size())
            return std::nullopt; // a single ':' at the end
    }
    const std::size_t count = head.size() + tail.size();
    // "::" must stand for at least one zero group, so seven at most with it and exactly eight
    // without.
    if (gap == std::string_view::npos ? count != 8 : count > 7)
        return std::nullopt;
    // "fe80::1": head {fe80} grows to seven groups with zeros, then tail {1} follows.
    head.resize(8 - tail.size());
    head.insert(head.end(), tail.begin(), tail.end());
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Each group goes out high byte first.
        bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
    }
    return bytes;
}

} // namespace

// For an https URL, "http=p1:8080;https=p2;p3" gives p2 alone; without "https=" entries it gives
// p3.
std::vector<ProxyRoute> ProxyFromList(std::string_view list, const Url& url) {
    const std::string_view scheme = url.https ? "https=" : "http=";
    std::vector<ProxyRoute> forTheScheme, forEveryScheme;
    auto add = [](std::vector<ProxyRoute>& routes, std::string_view entry) {
        if (EqualsIgnoringAsciiCase(entry, "DIRECT"))
            routes.emplace_back();
        else if (auto server = ParseProxyEntry(entry))
            routes.emplace_back(std::move(server));
    };
    for (std::string_view entry : Split(list, "; \t\r\n")) {
        if (StartsWithNoCase(entry, scheme))
            add(forTheScheme, entry.substr(scheme.size()));
        else if (entry.find('=') == std::string_view::npos)
            add(forEveryScheme, entry);
    }
    // Entries for the scheme that all fail to parse leave it empty, so the scheme-free entries are
    // used.
    return forTheScheme.empty() ? forEveryScheme : forTheScheme;
}

bool BypassesProxy(std::string_view bypassList, const Url& url) {
    // An empty list gives no entries, so nothing bypasses.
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
    // "[::1]" becomes "::1" before parsing.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (EqualsIgnoringAsciiCase(host, "localhost") || EqualsIgnoringAsciiCase(host, "localhost."))
        return true;
    if (const auto v4 = ParseIpv4(host))
        return (*v4 >> 24) == 127;
    // A host name that is not an address fails here and is not loopback.
    const auto v6 = ParseIpv6(host);
    if (!v6)
        return false;
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The second test takes ::ffff:127.x.y.z, an IPv4 loopback written as IPv6.
    return *v6 == kLoopback ||
           (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), v6->begin()) && (*v6)[12] == 127);
}
