/*
 * Tests how a response head is parsed into version, status and fields, how the keep-alive decision
 * is made for origin and proxy answers, and how the body framing is chosen. FramingText runs
 * ParseResponseHead and then FramingOf, and flattens either the result or the HttpError into one
 * short string, so each table row compares a single text. Heads are given without the final blank
 * line. Both CR LF and a bare LF end a field line.
 */
#include "update/http/http_error.h"
#include "update/http/http_response.h"

#include <gtest/gtest.h>

namespace {

// kNames is indexed by framing.kind, so it must stay in the order of the BodyFraming enumerators.
// The length is appended only for contentLength, and " undelimited" marks any framing whose
// delimited flag is false. A malformedAnswer failure gives "malformed" and any other HttpError
// gives "other error"; exceptions of other types pass through.
std::string FramingText(const std::string& head) {
    try {
        auto framing = FramingOf(ParseResponseHead(head));
        static const char* kNames[] = {"none", "length", "chunked", "close"};
        std::string text = kNames[framing.kind];
        if (framing.kind == BodyFraming::contentLength)
            text += " " + std::to_string(framing.length);
        return text + (framing.delimited ? "" : " undelimited");
    } catch (const HttpError& e) {
        return e.failure() == HttpFailure::malformedAnswer ? "malformed" : "other error";
    }
}

} // namespace

TEST(ParseResponseHead, ReadsStatusAndFields) {
    // Field names match whatever their case. Spaces and tabs around a value are trimmed, and the
    // indented continuation line is joined to X-A with one space, which gives "1 more".
    auto head = ParseResponseHead("HTTP/1.0 404 Not Found\r\nContent-Type: text/html \r\nX-A:\t1\r\n  more\r\n"
                                  "set-cookie: a=1\nSet-Cookie: b=2\r\nConnection: keep-alive, Close");
    EXPECT_EQ(head.minorVersion, 0);
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.Field("content-type"), "text/html");
    EXPECT_EQ(head.Field("X-A"), "1 more");
    // Fields returns every value of a repeated name in the order the values arrived, across both
    // spellings of the name.
    EXPECT_EQ(head.Fields("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(head.Field("Missing"), std::nullopt);
}

// A close token in any Connection field wins over keep-alive, whatever its case or its place in a
// list. HTTP/1.1 stays open by default. HTTP/1.0 closes by default unless Connection says
// keep-alive, and a Keep-Alive field alone changes nothing. With AnswerFrom::proxy,
// Proxy-Connection can open an HTTP/1.0 answer or close an HTTP/1.1 one, but a Connection: close
// still overrides it.
TEST(ParseResponseHead, TellsWhetherTheConnectionStaysOpen) {
    // "Proxy-Connection" is a proxy's word on the connection to it, which HTTP/1.0 proxies still send; from an
    // origin server it says nothing.
    struct {
        const char* head;
        bool open;
        bool openFromAProxy;
    } cases[] = {
        {"HTTP/1.1 200 OK", true, true},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close", false, false},
        {"HTTP/1.1 200 OK\r\nConnection: Upgrade\r\nConnection: close", false, false},
        {"HTTP/1.0 200 OK", false, false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive", true, true},
        {"HTTP/1.0 200 OK\r\nKeep-Alive: timeout=5", false, false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: close", false, false},
        {"HTTP/1.0 407 Auth\r\nProxy-Connection: Keep-Alive", false, true},
        {"HTTP/1.0 407 Auth\r\nProxy-Connection: keep-alive\r\nConnection: close", false, false},
        {"HTTP/1.1 407 Auth\r\nProxy-Connection: close", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseResponseHead(c.head).KeepsConnectionOpen(AnswerFrom::origin), c.open) << c.head;
        EXPECT_EQ(ParseResponseHead(c.head).KeepsConnectionOpen(AnswerFrom::proxy), c.openFromAProxy) << c.head;
    }
}

// Each of these texts must fail as malformedAnswer. They cover a missing or short status line, a
// status that is not three digits or is below 100, a version other than HTTP/1.x, no space after
// the status, a field line without a colon, an empty name or a blank before the colon, and a
// continuation line with no field before it.
TEST(ParseResponseHead, RefusesWhatIsNotAnHttpHead) {
    for (std::string head :
         {"", "HTTP/1.1", "HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "HTTP/2 200 OK", "ICY 200 OK", "HTTP/1.1 200OK",
          "HTTP/1.1 099 Low", "HTTP/1.1 200 OK\r\nNoColon", "HTTP/1.1 200 OK\r\n: empty name",
          "HTTP/1.1 200 OK\r\nName : blank before colon", "HTTP/1.1 200 OK\r\n folded first"}) {
        // The inner handler checks the failure kind and then rethrows. EXPECT_THROW therefore
        // still sees an HttpError, and a wrong kind is reported as a separate failure.
        EXPECT_THROW(
            {
                try {
                    ParseResponseHead(head);
                } catch (const HttpError& e) {
                    EXPECT_EQ(e.failure(), HttpFailure::malformedAnswer);
                    throw;
                }
            },
            HttpError)
            << head;
    }
}

// Chunked is chosen only when it is the last transfer coding, matched whatever its case, and it
// then wins over Content-Length. Content-Length accepts equal values repeated in separate fields
// or in a comma list, up to 9223372036854775807. One more than that, a sign, an exponent, an empty
// value or two different values are all malformed. 304 and 204 have no body whatever the fields
// say, and they stay delimited. Without framing, for example, 207 is 0xCF, and 0xCF AND 0xC8 is
// 0xC8, so the body runs until close. 208 is 0xD0, which gives 0xC0, so there is no body.
TEST(FramingOf, ChoosesChunkedThenLengthThenStatusRule) {
    struct {
        std::string head, framing;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", "chunked"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked", "chunked"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 5", "length 5"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0", "length 0"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 12", "length 12"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807", "length 9223372036854775807"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7", "length 7"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7, 7", "length 7"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808", "malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8", "malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1", "malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1e3", "malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: ", "malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5", "malformed"},
        // Without framing: until close for HTTP/1.0, and for HTTP/1.1 when status AND 0xC8 is 0xC8.
        {"HTTP/1.0 200 OK", "close undelimited"},
        {"HTTP/1.0 404 Not Found", "close undelimited"},
        {"HTTP/1.1 200 OK", "close undelimited"},
        {"HTTP/1.1 207 Multi", "close undelimited"},
        {"HTTP/1.1 456 Odd", "close undelimited"},
        {"HTTP/1.1 208 Already", "none undelimited"},
        {"HTTP/1.1 302 Found", "none undelimited"},
        {"HTTP/1.1 404 Not Found", "none undelimited"},
        {"HTTP/1.1 305 Use Proxy", "none undelimited"},
        // No body whatever the fields say.
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10", "none"},
        {"HTTP/1.0 304 Not Modified", "none"},
        {"HTTP/1.1 204 No Content", "none"},
        {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FramingText(c.head), c.framing) << c.head;
}
