#pragma once
#include "update/http/url.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cookies one HTTP client has been given (RFC 6265, without a public-suffix list: a "Domain" of a single
// label is refused instead). Bounded: at most kMaxCookies, the oldest given up first.
class CookieJar {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::size_t kMaxCookies = 300;
    static constexpr std::size_t kMaxCookieBytes = 4096;

    // Stores, replaces or (when it has expired) removes the cookie of one "Set-Cookie" value that came from an
    // answer for `from`. A value that does not make a cookie we may keep is ignored.
    void Store(const Url& from, std::string_view setCookie, Clock::time_point now);

    // The "Cookie" header's value for a request to `to`: "name=value" pairs joined by "; ", longer paths
    // first; empty when no cookie matches.
    std::string HeaderFor(const Url& to, Clock::time_point now) const;

private:
    struct Cookie {
        std::string name, value, domain, path;
        bool hostOnly = true;
        bool secure = false;
        std::optional<Clock::time_point> expires;
        std::uint64_t created = 0;
    };
    std::vector<Cookie> cookies_;
    std::uint64_t nextCreated_ = 0;
};
