/*
 * Checks CookieJar, which stores Set-Cookie lines against the URL they came from and builds the
 * Cookie header for a later URL at a given time, and also checks ParseCookieDate. Time is always
 * passed in, so expiry is tested by moving the time argument forward, never by waiting. Each case
 * of the matching test uses a fresh jar, so no case sees another's cookies.
 */
#include "update/http/cookie_date.h"
#include "update/http/cookie_jar.h"

#include <gtest/gtest.h>

namespace {

using Clock = CookieJar::Clock;
// Fifty years of 365 days past the clock's zero, a time after the 1970 Expires date and before the
// 2100 one.
const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(24 * 365 * 50);

// An unparsable URL fails the test and yields an empty Url, so the test can go on.
Url U(const std::string& text) {
    auto url = ParseUrl(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(Url{});
}

} // namespace

// The cases show host-only cookies skip subdomains, and a Domain must be a dot-aligned suffix of
// the host, not a bare top-level name, and not used on an address. The default path is the
// directory of the page, and a Path not starting with "/" falls back to it. Max-Age wins over
// Expires, and an unreadable Expires leaves a session cookie.
TEST(CookieJar, SendsCookiesOnlyToMatchingHostsAndPaths) {
    struct {
        std::string from, setCookie, to, header;
    } cases[] = {
        {"http://h/", "a=1", "http://h/x", "a=1"},
        {"http://h/", "a=1", "http://H:8080/x", "a=1"},
        {"http://h/", "a=1", "http://other/", ""},
        {"http://h/", "a=1", "http://sub.h/", ""},
        {"http://www.example.org/", "a=1; Domain=example.org", "http://files.example.org/", "a=1"},
        {"http://www.example.org/", "a=1; Domain=.example.org", "http://example.org/", "a=1"},
        {"http://www.example.org/", "a=1; Domain=other.org", "http://other.org/", ""},
        {"http://www.example.org/", "a=1; Domain=org", "http://x.org/", ""},
        {"http://www.example.org/", "a=1; Domain=ample.org", "http://ample.org/", ""},
        {"http://10.0.0.1/", "a=1; Domain=0.0.1", "http://10.0.0.1/", ""},
        {"http://h/dir/page", "a=1", "http://h/dir/other", "a=1"},
        {"http://h/dir/page", "a=1", "http://h/dirt", ""},
        {"http://h/dir/page", "a=1", "http://h/", ""},
        {"http://h/x", "a=1; Path=/p", "http://h/p/q", "a=1"},
        {"http://h/x", "a=1; Path=/p", "http://h/pq", ""},
        {"http://h/x", "a=1; Path=p", "http://h/other", "a=1"},
        {"http://h/", "a=1; Secure", "http://h/", ""},
        {"http://h/", "a=1; Secure", "https://h/", "a=1"},
        {"http://h/", "  a = 1 ; HttpOnly", "http://h/", "a=1"},
        {"http://h/", "a=", "http://h/", "a="},
        {"http://h/", "a=\"q v\"", "http://h/", "a=\"q v\""},
        // Refused: no name, no "=", or a control character that would break the Cookie line.
        {"http://h/", "=1", "http://h/", ""},
        {"http://h/", "novalue", "http://h/", ""},
        {"http://h/", "a=1\rInjected: x", "http://h/", ""},
        {"http://h/", "a=1; Path=/\r", "http://h/", ""},
        // Expired at once.
        {"http://h/", "a=1; Max-Age=0", "http://h/", ""},
        {"http://h/", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "http://h/", ""},
        {"http://h/", "a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "http://h/", "a=1"},
        {"http://h/", "a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "http://h/", "a=1"},
        {"http://h/", "a=1; Expires=garbage", "http://h/", "a=1"},
    };
    // A fresh jar per case keeps earlier cookies out of each expected header.
    for (const auto& c : cases) {
        CookieJar jar;
        jar.Store(U(c.from), c.setCookie, kNow);
        EXPECT_EQ(jar.HeaderFor(U(c.to), kNow), c.header) << c.from << " | " << c.setCookie << " | " << c.to;
    }
}

TEST(CookieJar, ReplacesExpiresAndOrdersCookies) {
    CookieJar jar;
    Url from = U("http://h/a/b/page");
    jar.Store(from, "short=1; Path=/", kNow);
    jar.Store(from, "long=2; Path=/a/b", kNow);
    jar.Store(from, "mid=3; Path=/a", kNow);
    jar.Store(from, "brief=4; Max-Age=10", kNow);
    // Longer paths come first, and equal paths keep storage order. brief's default path is /a/b
    // from the page, so it follows long.
    EXPECT_EQ(jar.HeaderFor(U("http://h/a/b/x"), kNow), "long=2; brief=4; mid=3; short=1");

    // Storing the same name and path again replaces the value but keeps its place, and a negative
    // Max-Age removes the cookie.
    jar.Store(from, "short=new; Path=/", kNow);
    jar.Store(from, "mid=gone; Path=/a; Max-Age=-1", kNow);
    EXPECT_EQ(jar.HeaderFor(U("http://h/a/b/x"), kNow), "long=2; brief=4; short=new");
    // Eleven seconds on, brief's 10-second Max-Age has passed.
    EXPECT_EQ(jar.HeaderFor(U("http://h/a/b/x"), kNow + std::chrono::seconds(11)), "long=2; short=new");
}

TEST(CookieJar, GivesUpTheOldestWhenFull) {
    CookieJar jar;
    Url from = U("http://h/");
    // One store more than kMaxCookies forces an eviction, and the earliest stored, c0, is the one
    // dropped.
    for (std::size_t i = 0; i <= CookieJar::kMaxCookies; ++i)
        jar.Store(from, "c" + std::to_string(i) + "=v", kNow);
    std::string header = jar.HeaderFor(from, kNow);
    EXPECT_EQ(header.find("c0=v;"), std::string::npos);
    EXPECT_NE(header.find("c1=v;"), std::string::npos);
    EXPECT_NE(header.find("c300=v"), std::string::npos);
}

TEST(ParseCookieDate, ReadsTheUsualFormatsAndRefusesNonsense) {
    using namespace std::chrono;
    // Builds UTC time points from calendar fields through sys_days, so expected values need no
    // time-zone handling.
    auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
        return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
    };
    struct {
        std::string text;
        std::optional<Clock::time_point> out;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
        {"Wed, 01 Jan 2031 00:00:00 GMT", at(2031, 1, 1, 0, 0, 0)},
        {"1 jan 30 1:2:3", at(2030, 1, 1, 1, 2, 3)},
        {"Fri, 01 Jan 9999 00:00:00 GMT", at(2200, 1, 1, 0, 0, 0)},
        {"Thu, 01 Jan 1900 00:00:00 GMT", Clock::time_point{}},
        {"Sun, 31 Feb 2030 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994", std::nullopt},
        {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    // Two-digit years map to 1994 and 2030, years past 2200 clamp to 2200, and 1900 clamps to the
    // clock's zero. Impossible days, hours out of range, a missing time and the year 1600 give no
    // date.
    for (const auto& c : cases)
        EXPECT_EQ(ParseCookieDate(c.text), c.out) << c.text;
}
