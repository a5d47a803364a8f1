/*
 * Keeps cookies received from servers and builds the Cookie header for later requests. Store
 * parses one Set-Cookie value, applies Expires, Max-Age, Domain, Path and Secure, then replaces,
 * deletes or adds the cookie keyed by name, domain and path. When the jar is full it evicts the
 * earliest-created cookie. HeaderFor selects the live cookies whose domain, path and Secure flag
 * fit the request and joins them in RFC order. Both take the current time from the caller.
 */
#include "update/http/cookie_jar.h"

#include "update/http/cookie_date.h"
#include "update/text/text.h"

#include <algorithm>

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A control character would end the "Cookie" line early and let a server add headers to our requests.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool IsIpAddress(std::string_view host) {
    // A colon marks an IPv6 literal, and a host of only digits and dots counts as IPv4. Such hosts
    // match a domain only exactly.
    return host.find(':') != std::string_view::npos ||
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265 section 5.1.3.
bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain)
        return true;
    // A suffix matches only at a label boundary: "a.example.com" matches "example.com", but
    // "badexample.com" does not, since the byte before the suffix must be a dot.
    return !IsIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
std::string DefaultPath(const Url& url) {
    std::string path = url.Path();
    auto lastSlash = path.rfind('/');
    // "/dl/file.bin" gives "/dl", while "/file.bin", an empty path or one without a leading slash
    // gives "/".
    if (path.empty() || path[0] != '/' || lastSlash == 0)
        return "/";
    return path.substr(0, lastSlash);
}

bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (!requestPath.starts_with(cookiePath))
        return false;
    // A match must end at a path segment: cookie path "/dl" matches "/dl" and "/dl/x" but not
    // "/dlx".
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Max-Age is a count of seconds; anything this long lasts for as long as the client does.
constexpr long long kMaxAgeCap = 10LL * 365 * 24 * 3600;

std::optional<long long> ParseMaxAge(std::string_view text) {
    bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long seconds = 0;
    for (char c : text) {
        // Capping inside the loop keeps a long run of digits from overflowing: any value past ten
        // years stops at kMaxAgeCap, and a negative one at minus that.
        seconds = seconds * 10 + (c - '0');
        if (seconds > kMaxAgeCap) {
            seconds = kMaxAgeCap;
            break;
        }
    }
    return negative ? -seconds : seconds;
}

} // namespace

void CookieJar::Store(const Url& from, std::string_view setCookie, Clock::time_point now) {
    // Only the text before the first ';' is the name=value pair, and a pair without '=' is
    // ignored.
    auto pairEnd = setCookie.find(';');
    auto pair = setCookie.substr(0, pairEnd);
    auto equals = pair.find('=');
    if (equals == std::string_view::npos)
        return;
    Cookie cookie;
    cookie.name = TrimBlanks(pair.substr(0, equals));
    cookie.value = TrimBlanks(pair.substr(equals + 1));
    // A cookie that is nameless, holds a control byte, or whose name and value together pass
    // kMaxCookieBytes is dropped without error.
    if (cookie.name.empty() || HasControl(cookie.name) || HasControl(cookie.value) ||
        cookie.name.size() + cookie.value.size() > kMaxCookieBytes)
        return;

    std::string host = Lower(from.host);
    std::optional<std::string> domainAttribute;
    std::optional<Clock::time_point> expires, maxAgeExpires;
    auto attributes = pairEnd == std::string_view::npos ? std::string_view() : setCookie.substr(pairEnd + 1);
    while (!attributes.empty()) {
        auto end = attributes.find(';');
        auto attribute = attributes.substr(0, end);
        attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
        auto attributeEquals = attribute.find('=');
        std::string name = Lower(TrimBlanks(attribute.substr(0, attributeEquals)));
        auto value = attributeEquals == std::string_view::npos ? std::string_view()
                                                               : TrimBlanks(attribute.substr(attributeEquals + 1));
        if (name == "expires") {
            if (auto date = ParseCookieDate(value))
                expires = date;
        } else if (name == "max-age") {
            if (auto seconds = ParseMaxAge(value))
                maxAgeExpires = *seconds <= 0 ? Clock::time_point{} : now + std::chrono::seconds(*seconds);
        } else if (name == "domain" && !value.empty()) {
            // One leading dot is dropped, so "Domain=.example.com" is stored as "example.com".
            domainAttribute = Lower(value.starts_with('.') ? value.substr(1) : value);
        } else if (name == "path") {
            // A Path value that does not start with '/' is cleared, so the default path applies.
            cookie.path = value.starts_with('/') ? std::string(value) : std::string();
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }
    if (HasControl(cookie.path))
        return;
    // Max-Age wins over Expires whatever their order. With neither, expires stays empty and the
    // cookie lasts as long as the jar does.
    cookie.expires = maxAgeExpires ? maxAgeExpires : expires;
    if (cookie.path.empty())
        cookie.path = DefaultPath(from);
    if (domainAttribute && !domainAttribute->empty()) {
        // Without a public-suffix list, refusing single-label domains keeps "Domain=com" from reaching every
        // host of a top-level domain.
        bool singleLabel = domainAttribute->find('.') == std::string::npos;
        // A single-label domain is kept only when it equals the host itself, as with
        // Domain=localhost sent from localhost.
        if (!DomainMatches(host, *domainAttribute) || (singleLabel && *domainAttribute != host))
            return;
        cookie.domain = *domainAttribute;
        cookie.hostOnly = false;
    } else {
        cookie.domain = host;
    }

    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    // For example, Max-Age=0 sets expires to the epoch, which is never after now, so the cookie
    // counts as expired.
    bool expired = cookie.expires && *cookie.expires <= now;
    if (same != cookies_.end()) {
        if (expired) {
            cookies_.erase(same);
        } else {
            // The old creation number is kept, so a replaced cookie keeps its place among
            // equal-length paths in the header.
            cookie.created = same->created;
            *same = std::move(cookie);
        }
        return;
    }
    if (expired)
        return;
    cookie.created = nextCreated_++;
    // When the jar is full, the cookie with the smallest created number is evicted before the new
    // one is added.
    if (cookies_.size() >= kMaxCookies)
        cookies_.erase(std::min_element(cookies_.begin(), cookies_.end(),
                                        [](const Cookie& a, const Cookie& b) { return a.created < b.created; }));
    cookies_.push_back(std::move(cookie));
}

std::string CookieJar::HeaderFor(const Url& to, Clock::time_point now) const {
    std::string host = Lower(to.host);
    std::string path = to.Path();
    // A request path without a leading slash is given one so that it can match cookie paths.
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    std::vector<const Cookie*> matching;
    for (const auto& cookie : cookies_) {
        bool domainOk = cookie.hostOnly ? host == cookie.domain : DomainMatches(host, cookie.domain);
        bool live = !cookie.expires || *cookie.expires > now;
        // Secure cookies go only to https URLs, and a cookie whose expiry is not after now is left
        // out.
        if (domainOk && live && PathMatches(path, cookie.path) && (!cookie.secure || to.https))
            matching.push_back(&cookie);
    }
    // RFC 6265 section 5.4: longer paths first, then the older cookie.
    std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        // For example, a cookie with path "/dl" comes before one with "/", and two with "/" come
        // in the order they were first stored.
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string header;
    for (const Cookie* cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}
