/*
 * Tests ParseUrl, ResolveLocation, RequestTarget and HostHeaderValue against tables of inputs.
 * Describe flattens an optional Url into the scheme, host, port and bracketed path and query, or
 * into "(none)" for a refusal, so one string comparison checks every field. ParseUrl keeps spaces
 * raw in pathAndQuery. They are escaped only later, when RequestTarget builds the request line.
 */
#include "update/http/url.h"

#include <gtest/gtest.h>

namespace {

std::string Describe(const std::optional<Url>& url) {
    if (!url)
        return "(none)";
    return std::string(url->https ? "https " : "http ") + url->host + " " + std::to_string(url->port) + " [" +
           url->pathAndQuery + "]";
}

} // namespace

TEST(ParseUrl, SplitsOrRefuses) {
    struct {
        std::string in, out;
    } cases[] = {
        {"http://update.example.org/update/", "http update.example.org 80 [/update/]"},
        {"HTTPS://Files.Example.org/a/b.dll?v=2", "https Files.Example.org 443 [/a/b.dll?v=2]"},
        {"https://h:8443", "https h 8443 []"},
        {"http://h:", "http h 80 []"},
        {"http://h?x=1#frag", "http h 80 [?x=1]"},
        {"http://h/a b/c d.exe", "http h 80 [/a b/c d.exe]"},
        {"http://[::1]:8080/x", "http ::1 8080 [/x]"},
        {"http://127.0.0.1:65535/", "http 127.0.0.1 65535 [/]"},
        {"http://h./", "http h. 80 [/]"},
        // Without a scheme a URL is taken as http.
        {"files.example.org/x.dll", "http files.example.org 80 [/x.dll]"},
        {"localhost:8080/x", "http localhost 8080 [/x]"},
        // Other schemes, and texts that cannot be a host or port.
        {"ftp://h/x", "(none)"},
        {"file:///c:/x", "(none)"},
        {"", "(none)"},
        {"http://", "(none)"},
        {"http:///x", "(none)"},
        {"http://user:pw@h/x", "(none)"},
        {"http://h h/x", "(none)"},
        {"http://h%41/x", "(none)"},
        {"http://a..b/", "(none)"},
        {"http://h:0/", "(none)"},
        {"http://h:65536/", "(none)"},
        {"http://h:80x/", "(none)"},
        {"http://[::1/", "(none)"},
        {"http://[::1]x/", "(none)"},
        {"http://\xB0\xA1.cn/", "(none)"},
        // A control character anywhere would end the request line early.
        {"http://h/x\r\nHost: evil", "(none)"},
        {"http://h/x\ny", "(none)"},
        {"http://h/x\ty", "(none)"},
        {std::string("http://h/x\0y", 12), "(none)"},
        {"http://h/x\x7F", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseUrl(c.in)), c.out) << "input: " << c.in;
}

// A 63-character label is accepted and a 64-character one is refused. Four 63-character labels
// with their dots, plus "com", make 4 × 64 + 3 = 259 characters. That name is refused even though
// every label is within its own limit.
TEST(ParseUrl, RefusesOverlongHostNames) {
    std::string label63(63, 'a');
    EXPECT_TRUE(ParseUrl("http://" + label63 + ".example/"));
    EXPECT_FALSE(ParseUrl("http://" + label63 + "a.example/"));
    std::string longName;
    for (int i = 0; i < 4; ++i)
        longName += label63 + ".";
    EXPECT_FALSE(ParseUrl("http://" + longName + "com/"));
}

// Only a reference that carries its own host changes the port, so "//other/y" takes http's default
// of 80 rather than the base's 8080. Dot segments are removed, and ".." never climbs above the
// root. A query-only reference keeps the path, and a bare name replaces the last segment. A
// fragment is dropped, so "#only" yields the base itself. Refused are an empty text, other
// schemes, a scheme without "//", a bad host and control characters.
TEST(ResolveLocation, FollowsEveryKindOfReference) {
    // The base has a non-default port, a two-level folder and a query, so each row shows which of
    // these parts a reference keeps.
    auto base = ParseUrl("http://h:8080/dir/sub/file?q=1");
    ASSERT_TRUE(base);
    struct {
        std::string location, out;
    } cases[] = {
        {"https://other/x", "https other 443 [/x]"},
        {"HTTP://other:81", "http other 81 []"},
        {"//other/y", "http other 80 [/y]"},
        {"/top?a=b", "http h 8080 [/top?a=b]"},
        {"/a/./b/../c", "http h 8080 [/a/c]"},
        {"/../../x", "http h 8080 [/x]"},
        {"?z=2", "http h 8080 [/dir/sub/file?z=2]"},
        {"next", "http h 8080 [/dir/sub/next]"},
        {"../up#frag", "http h 8080 [/dir/up]"},
        {"../../../../x", "http h 8080 [/x]"},
        {"./", "http h 8080 [/dir/sub/]"},
        {"a b", "http h 8080 [/dir/sub/a b]"},
        {"#only", "http h 8080 [/dir/sub/file?q=1]"},
        {"", "(none)"},
        {"ftp://other/x", "(none)"},
        {"mailto:a@b", "(none)"},
        {"http:relative", "(none)"},
        {"//bad host/", "(none)"},
        {"/x\r\nSet-Cookie: a=b", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ResolveLocation(*base, c.location)), c.out) << "Location: " << c.location;
}

// A base with no path is treated as "/", so a relative name becomes "/x" rather than "x".
TEST(ResolveLocation, RelativeToUrlWithoutPath) {
    auto base = ParseUrl("http://h");
    ASSERT_TRUE(base);
    EXPECT_EQ(Describe(ResolveLocation(*base, "x")), "http h 80 [/x]");
}

TEST(RequestTarget, TrimsEscapesSpacesAndDefaultsToRoot) {
    struct {
        std::string url, target, host;
    } cases[] = {
        {"http://h/update/", "/update/", "h"},
        {"http://h", "/", "h"},
        {"http://h/ ", "/", "h"},
        {"http://h/a b.exe ", "/a%20b.exe", "h"},
        {"http://h/a  b?x y", "/a%20%20b?x%20y", "h"},
        {"http://h?x=1", "/?x=1", "h"},
        {"http://h:80/x", "/x", "h"},
        {"https://h:443/x", "/x", "h"},
        {"http://h:443/x", "/x", "h"},
        {"https://h:80/x", "/x", "h"},
        {"http://h:8080/x", "/x", "h:8080"},
        {"https://h:8443/x", "/x", "h:8443"},
        {"http://[::1]:81/", "/", "[::1]:81"},
        {"http://h/%41\xB0", "/%41\xB0", "h"},
    };
    for (const auto& c : cases) {
        auto url = ParseUrl(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(RequestTarget(*url), c.target) << c.url;
        EXPECT_EQ(HostHeaderValue(*url), c.host) << c.url;
    }
}
