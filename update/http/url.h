#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An absolute http or https URL, split the way a request needs it.
struct Url {
    bool https = false;
    std::string host; // a host name or IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 80;
    std::string pathAndQuery; // everything after the authority up to any "#"; may be empty or begin with "?"

    std::string Path() const; // pathAndQuery up to any "?"
};

// Parses an absolute URL; a text without a scheme is taken as http. Returns nothing for any other scheme, a
// control character anywhere, user information, or a host or port that cannot be one (so that nothing read
// from a manifest or a "Location" header can add a line or a header to a request).
std::optional<Url> ParseUrl(std::string_view text);

// Resolves a "Location" value against the URL that answered with it (absolute, "//host...", "/path", "?query",
// or a relative path). Returns nothing when the result is not a URL ParseUrl accepts, or the value is empty.
std::optional<Url> ResolveLocation(const Url& base, std::string_view location);

// The request line's target: path and query with the blanks at either end removed, every inner space as
// "%20", and "/" in front when it would otherwise be empty or start with "?".
std::string RequestTarget(const Url& url);

// The "Host" header's value: the host, followed by ":" and the port unless the port is 80 or 443.
std::string HostHeaderValue(const Url& url);

// The URL written out as a request to a proxy names it: scheme, host (an IPv6 address in brackets), ":" and the
// port unless it is the scheme's own, then the request target.
std::string AbsoluteUrl(const Url& url);

// Host names compare without regard to case; two URLs with the same origin may share a connection.
bool SameOrigin(const Url& a, const Url& b);
