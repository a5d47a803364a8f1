/*
 * Checks that FormatRequest turns an HttpRequest, a user agent and a cookie text into the exact
 * bytes sent on the wire, and that it refuses header values that would start a new line. Every
 * case builds its URL through ParseUrl, so a URL the parser refuses fails the test at that point
 * instead of quietly formatting a default.
 */
#include "update/http/http_request.h"

#include <gtest/gtest.h>

namespace {

// Parses a URL for a table row. A refusal is reported together with the text, and a default Url is
// returned so the table can still be built and the remaining rows still run.
Url U(const std::string& text) {
    auto url = ParseUrl(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(Url{});
}

} // namespace

// The expected texts fix one order: Accept, then Content-Length and Content-Type only when there
// is a body, Accept-Encoding, Host, User-Agent, Connection, then Range and If-Range only with a
// byte range, and Cookie only when the cookie text is not empty. Content-Length counts body bytes:
// "mac=00-1A-2B-3C-4D-5E" is 4 + 17 = 21, and "mac=" is 4. Spaces in the path and query go out as
// %20, and a URL with no path asks for "/".
TEST(FormatRequest, WritesHeadersInFixedOrder) {
    struct {
        HttpRequest request;
        // The cookie is passed beside the request, and wire holds the whole expected request,
        // including the blank line and the body.
        std::string cookie, wire;
    } cases[] = {
        {{"POST", U("http://update.example.org/update/"), "mac=00-1A-2B-3C-4D-5E", std::nullopt},
         "",
         "POST /update/ HTTP/1.1\r\n"
         "Accept: */*\r\n"
         "Content-Length: 21\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "Host: update.example.org\r\n"
         "User-Agent: www.vornik.example\r\n"
         "Connection: Keep-Alive\r\n"
         "\r\n"
         "mac=00-1A-2B-3C-4D-5E"},
        {{"POST", U("http://h:8080/update/"), "mac=", std::nullopt},
         "s=1",
         "POST /update/ HTTP/1.1\r\nAccept: */*\r\nContent-Length: 4\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nAccept-Encoding: gzip, deflate\r\nHost: h:8080\r\n"
         "User-Agent: www.vornik.example\r\nConnection: Keep-Alive\r\nCookie: s=1\r\n\r\nmac="},
        {{"GET", U("https://files.example.org/new files/a.dll?v=1 2"), std::nullopt, std::nullopt},
         "",
         "GET /new%20files/a.dll?v=1%202 HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\n"
         "Host: files.example.org\r\nUser-Agent: www.vornik.example\r\nConnection: Keep-Alive\r\n\r\n"},
        {{"GET", U("files.example.org:81"), std::nullopt, std::nullopt},
         "a=1; b=2",
         "GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nHost: files.example.org:81\r\n"
         "User-Agent: www.vornik.example\r\nConnection: Keep-Alive\r\nCookie: a=1; b=2\r\n\r\n"},
        {{"GET", U("http://h/a.dll"), std::nullopt, ByteRangeFrom{4096, "\"v1\""}},
         "a=1",
         "GET /a.dll HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nHost: h\r\n"
         "User-Agent: www.vornik.example\r\nConnection: Keep-Alive\r\nRange: bytes=4096-\r\nIf-Range: \"v1\"\r\n"
         "Cookie: a=1\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRequest(c.request, "www.vornik.example", c.cookie), c.wire);
}

// Both a CR LF pair in the agent and a bare LF in the cookie are refused, because either one would
// begin a new header line.
TEST(FormatRequest, RefusesLineBreaksInHeaderValues) {
    HttpRequest request{"GET", U("http://h/"), std::nullopt, std::nullopt};
    EXPECT_THROW(FormatRequest(request, "agent\r\nX-Evil: 1", ""), std::invalid_argument);
    EXPECT_THROW(FormatRequest(request, "agent", "a=1\nX: y"), std::invalid_argument);
}
