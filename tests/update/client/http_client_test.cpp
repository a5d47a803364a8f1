// The client against a scripted server on 127.0.0.1: the requests as they reach the wire, and real framing,
// redirects, cookies, stalls, resets and cut answers.
#include "tests/support/download_buffer.h"
#include "tests/support/http_fake_stream.h"
#include "tests/support/http_script_server.h"
#include "update/client/http_client.h"
#include "update/net/open_connection.h"

#include "tests/support/gzip.h"

#include <gtest/gtest.h>
#include <thread>
#include <zlib.h>

using namespace std::chrono_literals;

namespace {

// Also expected verbatim in the User-Agent line of every request head below.
const std::string kAgent = "www.vornik.example";

HttpClientSettings Settings(std::chrono::milliseconds timeout = 10s) {
    return HttpClientSettings{timeout, kAgent, {}};
}

// The body, or what went wrong: "HttpError <failure> <status>" or "NetworkError".
template <typename Call> std::string Outcome(Call call) {
    // Indexed by the integer value of HttpFailure, so these names must follow the order of that
    // enum's values.
    static const char* kFailures[] = {"badUrl",       "malformedAnswer",  "truncatedAnswer",
                                      "badContent",   "outOfMemory",      "failingStatus",
                                      "authRequired", "tooManyRedirects", "badRedirect"};
    try {
        return call();
    } catch (const HttpError& e) {
        // A status of 0 adds nothing. So a cut answer reads "HttpError truncatedAnswer", while a
        // refused one reads "HttpError failingStatus 404".
        return std::string("HttpError ") + kFailures[static_cast<int>(e.failure())] +
               (e.status() ? " " + std::to_string(e.status()) : "");
    } catch (const NetworkError&) {
        return "NetworkError";
    }
}

// Each call uses a fresh buffer, so no body carries over between fetches on the same client.
std::string GetOutcome(HttpClient& client, const std::string& url) {
    return Outcome([&] {
        DownloadBuffer buffer;
        client.Get(url, buffer);
        return buffer.Content();
    });
}

// Fields in `extra` must each end in CRLF; they go after Content-Length and before the blank line.
std::string Ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The 5-byte body "moved" matches its Content-Length, so the client can read it and keep the
// connection for the next request.
std::string Redirect(int status, const std::string& location, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location + "\r\nContent-Length: 5\r\n" +
           extra + "\r\nmoved";
}

// The exact head the client is expected to write, field by field in this order: Accept, any body
// fields, Accept-Encoding, Host, User-Agent, Connection, then Cookie only when one is given. The
// tests compare bytes, so any change of order or spelling in the client fails them.
std::string RequestHead(const std::string& method, const std::string& target, std::uint16_t port,
                        const std::string& bodyHeaders = "", const std::string& cookie = "") {
    return method + " " + target + " HTTP/1.1\r\nAccept: */*\r\n" + bodyHeaders +
           "Accept-Encoding: gzip, deflate\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: " + kAgent +
           "\r\nConnection: Keep-Alive\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// A 408 that closes the connection and has an empty body.
const std::string kTimedOut = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// 21 is the length of the form body "mac=00-1A-2B-3C-4D-5E": 4 bytes for "mac=" and 17 for the
// address.
const std::string kFormHeaders = "Content-Length: 21\r\nContent-Type: application/x-www-form-urlencoded\r\n";

} // namespace

// The trailing space of the path is dropped and the inner space goes out as %20. The POST then
// follows on the GET's connection.
TEST(HttpClientWire, GetAndPostGoOutByteForByte) {
    ScriptServer server({Answer(Ok("got")), Answer(Ok("posted"))});
    HttpClient client(Settings());
    EXPECT_EQ(GetOutcome(client, server.Url("/files/new file.dll ")), "got");
    EXPECT_EQ(client.PostForm(server.Url("/update/"), {"mac"}, {"00-1A-2B-3C-4D-5E"}), "posted");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, RequestHead("GET", "/files/new%20file.dll", server.Port()));
    EXPECT_EQ(requests[1].bytes,
              RequestHead("POST", "/update/", server.Port(), kFormHeaders) + "mac=00-1A-2B-3C-4D-5E");
    EXPECT_EQ(requests[1].connection, 0) << "a kept-alive connection to the same server is used again";
}

// FakeNetwork records each opened connection as host:port, with " tls" for TLS. The 301 from http
// to https needs its own connection on port 443. The Host line leaves out the default port 443 but
// keeps 8443.
TEST(HttpClientWire, HttpsGoesOverTlsAndRedirectsMayChangeTheScheme) {
    FakeNetwork network;
    auto first = network.Add({Redirect(301, "https://files.example.org/b.dll")});
    auto second = network.Add({Ok("secure")});
    auto third = network.Add({Ok("port")});
    HttpClient client(HttpClientSettings{10s, kAgent, network.Opener()});
    EXPECT_EQ(GetOutcome(client, "http://files.example.org/a.dll"), "secure");
    EXPECT_EQ(GetOutcome(client, "https://files.example.org:8443/c.dll"), "port");
    EXPECT_EQ(network.opened, (std::vector<std::string>{"files.example.org:80", "files.example.org:443 tls",
                                                        "files.example.org:8443 tls"}));
    EXPECT_NE(second->written.find("\r\nHost: files.example.org\r\n"), std::string::npos);
    EXPECT_NE(third->written.find("\r\nHost: files.example.org:8443\r\n"), std::string::npos);
}

// Close between the two fetches forces a second connection, so the network records one wait policy
// per fetch. Only the first carries the dispatch hook, and calling it reaches the client's hook.
TEST(HttpClientWire, WaitsUseTheTimeOutAndTheDispatchHook) {
    FakeNetwork network;
    network.Add({Ok("a")});
    network.Add({Ok("b")});
    HttpClient client(HttpClientSettings{15000ms, kAgent, network.Opener()});
    int dispatched = 0;
    client.SetDispatch([&] { ++dispatched; });
    EXPECT_EQ(GetOutcome(client, "http://h/a"), "a");
    client.Close();
    client.SetDispatch(nullptr);
    EXPECT_EQ(GetOutcome(client, "http://h/b"), "b");
    ASSERT_EQ(network.policies.size(), 2u);
    EXPECT_EQ(network.policies[0].timeout, 15000ms);
    ASSERT_TRUE(network.policies[0].dispatch);
    network.policies[0].dispatch();
    EXPECT_EQ(dispatched, 1);
    EXPECT_FALSE(network.policies[1].dispatch);
}

// An empty URL, another scheme, a URL carrying CRLF and a host followed by a space: each is
// refused before any connection is opened.
TEST(HttpClientWire, UnusableUrlsSendNothing) {
    ScriptServer server({Answer(Ok("x"))});
    HttpClient client(Settings());
    std::string port = std::to_string(server.Port());
    for (std::string url : {std::string(""), "ftp://127.0.0.1:" + port + "/x",
                            "http://127.0.0.1:" + port + "/x\r\nX-Injected: 1", "http://127.0.0.1 :" + port + "/x"})
        EXPECT_EQ(GetOutcome(client, url), "HttpError badUrl") << url;
    EXPECT_EQ(server.Connections(), 0);
}

// Each case is one scripted answer to a GET, together with the string Outcome makes of how the
// client took it: the body, or the failure and status.
TEST(HttpClientAnswers, StatusFramingAndCodingDecideTheOutcome) {
    const std::string gzipped = Gzip("decoded text");
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::string outcome;
    } cases[] = {
        {"length", {Answer(Ok("hello"))}, "hello"},
        {"length zero", {Answer(Ok(""))}, ""},
        {"chunked",
         {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")},
         "hello world"},
        {"chunked wins over length",
         {Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")},
         "hello"},
        {"HTTP/1.0 until close", {AnswerAndClose("HTTP/1.0 200 OK\r\n\r\nuntil the end")}, "until the end"},
        {"HTTP/1.1 200 until close", {AnswerAndClose("HTTP/1.1 200 OK\r\n\r\nuntil the end")}, "until the end"},
        {"HTTP/1.1 208 without length is empty", {AnswerAndClose("HTTP/1.1 208 Reported\r\n\r\nignored")}, ""},
        {"204 has no body", {Answer("HTTP/1.1 204 No Content\r\n\r\n")}, ""},
        {"203 is the file", {Answer("HTTP/1.1 203 Transformed\r\nContent-Length: 2\r\n\r\nok")}, "ok"},
        // Nothing was asked conditionally, for a range or of a proxy: these answers are not the file.
        {"304 is not the file",
         {Answer("HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n")},
         "HttpError failingStatus 304"},
        {"305 is not the file",
         {Answer("HTTP/1.1 305 Use Proxy\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nok")},
         "HttpError failingStatus 305"},
        {"206 is not the file",
         {Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/9\r\nContent-Length: 2\r\n\r\nok")},
         "HttpError failingStatus 206"},
        {"100 skipped", {Answer("HTTP/1.1 100 Continue\r\n\r\n" + Ok("after continue"))}, "after continue"},
        {"other interim answers skipped",
         {Answer("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Ok("final"))},
         "final"},
        {"gzip decoded", {Answer(Ok(gzipped, "Content-Encoding: GZIP\r\n"))}, "decoded text"},
        {"other codings passed on", {Answer(Ok("raw", "Content-Encoding: br\r\n"))}, "raw"},
        {"LF line ends", {Answer("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")}, "ok"},
        {"404",
         {Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")},
         "HttpError failingStatus 404"},
        {"500 until close", {AnswerAndClose("HTTP/1.0 500 Oops\r\n\r\nbody")}, "HttpError failingStatus 500"},
        {"401",
         {Answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n")},
         "HttpError authRequired 401"},
        {"407", {Answer("HTTP/1.1 407 Proxy\r\nContent-Length: 0\r\n\r\n")}, "HttpError authRequired 407"},
        {"length cut short",
         {AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")},
         "HttpError truncatedAnswer"},
        {"chunked cut short",
         {AnswerAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")},
         "HttpError truncatedAnswer"},
        {"head cut short", {AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Le")}, "HttpError truncatedAnswer"},
        {"closed without answer", {{{CloseConnection()}}}, "HttpError truncatedAnswer"},
        {"not HTTP", {AnswerAndClose("SSH-2.0-OpenSSH\r\n\r\n")}, "HttpError malformedAnswer"},
        {"bad chunk",
         {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")},
         "HttpError malformedAnswer"},
        {"two lengths",
         {Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc")},
         "HttpError malformedAnswer"},
        {"bad gzip", {Answer(Ok("not gzip at all", "Content-Encoding: gzip\r\n"))}, "HttpError badContent"},
    };
    // A fresh server and client for each case, so no kept connection or cookie carries over
    // between cases.
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        HttpClient client(Settings());
        EXPECT_EQ(GetOutcome(client, server.Url("/f")), c.outcome) << c.name;
    }
}

TEST(HttpClientAnswers, ResetInsideTheBodyFails) {
    // Four of the 100 announced body bytes arrive, then the connection is reset.
    ScriptServer server(
        {{{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"), Pause(50ms), ResetConnection()}}});
    HttpClient client(Settings());
    // Winsock under Wine may report the reset as an orderly end; either way the cut body must fail.
    auto outcome = GetOutcome(client, server.Url("/f"));
    EXPECT_TRUE(outcome == "NetworkError" || outcome == "HttpError truncatedAnswer") << outcome;
}

// More than 200000 bytes of head with no end, then a 5 s pause, well within the 10 s time-out.
// malformedAnswer rather than a time-out or a cut shows the head is refused for its size while the
// server is still silent.
TEST(HttpClientAnswers, EndlessHeadIsRefused) {
    ScriptServer server({{{Send("HTTP/1.1 200 OK\r\n"), Send("X-Filler: " + std::string(200000, 'x')), Pause(5s)}}});
    HttpClient client(Settings());
    EXPECT_EQ(GetOutcome(client, server.Url("/f")), "HttpError malformedAnswer");
}

TEST(HttpClientAnswers, DeflateBodiesAreDecodedToo) {
    // The client says it accepts deflate, so a deflate answer must not reach the caller still compressed.
    std::string plain = "<?xml version=\"1.0\"?><list/>";
    // A zlib deflate stream at level 9. The 256 bytes of output room are plenty for this short
    // text, and resize keeps only what was written.
    z_stream z{};
    deflateInit(&z, 9);
    std::string coded(256, '\0');
    z.next_in = reinterpret_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(coded.data());
    z.avail_out = static_cast<uInt>(coded.size());
    deflate(&z, Z_FINISH);
    coded.resize(z.total_out);
    deflateEnd(&z);
    ScriptServer server({Answer(Ok(coded, "Content-Encoding: deflate\r\n"))});
    HttpClient client(Settings());
    EXPECT_EQ(GetOutcome(client, server.Url("/f")), plain);
}

// PostForm answered with each redirect status to /next. Only 302 and 303 turn the second request
// into a GET without a body; 301, 307, 308 and 300 repeat the POST with its form.
TEST(HttpClientRedirects, FollowsWithTheRightMethodAndBody) {
    struct {
        int status;
        std::string secondRequest; // after the redirect to /next
    } cases[] = {
        {301, "POST"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}, {300, "POST"},
    };
    for (const auto& c : cases) {
        ScriptServer server({Answer(Redirect(c.status, "/next")), Answer(Ok("final"))});
        HttpClient client(Settings());
        EXPECT_EQ(Outcome([&] { return client.PostForm(server.Url("/update/"), {"mac"}, {"00-1A-2B-3C-4D-5E"}); }),
                  "final")
            << c.status;
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.status;
        std::string expected = c.secondRequest == "GET" ? RequestHead("GET", "/next", server.Port())
                                                        : RequestHead("POST", "/next", server.Port(), kFormHeaders) +
                                                              "mac=00-1A-2B-3C-4D-5E";
        EXPECT_EQ(requests[1].bytes, expected) << c.status;
    }
}

// A GET redirected by 307 to another server stays a GET there, and the space in the new location
// is sent as %20.
TEST(HttpClientRedirects, GetStaysGetAndFollowsToAnotherServer) {
    ScriptServer target({Answer(Ok("there"))});
    ScriptServer first({Answer(Redirect(307, target.Url("/b c")))});
    HttpClient client(Settings());
    EXPECT_EQ(GetOutcome(client, first.Url("/a")), "there");
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_EQ(target.Requests()[0].bytes, RequestHead("GET", "/b%20c", target.Port()));
}

// 15 redirects take requests /r0 to /r14, and the 16th request gets the file. With 16 redirects,
// the 16th request's redirect is not followed. Either way the server sees exactly 16 requests.
TEST(HttpClientRedirects, FifteenAreFollowedTheSixteenthFails) {
    for (int redirects : {15, 16}) {
        std::vector<ServerExchange> script;
        for (int i = 0; i < redirects; ++i)
            script.push_back(Answer(Redirect(302, "/r" + std::to_string(i + 1))));
        script.push_back(Answer(Ok("end")));
        ScriptServer server(script);
        HttpClient client(Settings());
        EXPECT_EQ(GetOutcome(client, server.Url("/r0")), redirects == 15 ? "end" : "HttpError tooManyRedirects");
        EXPECT_EQ(server.Requests().size(), 16u);
    }
}

// No Location at all, an empty one, another scheme, and a host with a space: each fails as
// badRedirect.
TEST(HttpClientRedirects, NeedAUsableLocation) {
    for (std::string answer : {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
                               "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n",
                               "HTTP/1.1 301 Moved\r\nLocation: ftp://h/x\r\nContent-Length: 0\r\n\r\n",
                               "HTTP/1.1 301 Moved\r\nLocation: http://bad host/\r\nContent-Length: 0\r\n\r\n"}) {
        ScriptServer server({Answer(answer)});
        HttpClient client(Settings());
        EXPECT_EQ(GetOutcome(client, server.Url("/")), "HttpError badRedirect") << answer;
    }
}

// The cookies come with a redirect, so the jar already holds both for the request that follows it.
// Both are sent in the order they were set.
TEST(HttpClientCookies, SentBackOnlyWhereTheyBelong) {
    ScriptServer other({Answer(Ok("other"))});
    ScriptServer server({Answer(Redirect(302, "/app/next", "Set-Cookie: sid=abc; Path=/app\r\nSet-Cookie: all=1\r\n")),
                         Answer(Ok("first")), Answer(Ok("second"))});
    HttpClient client(Settings());
    EXPECT_EQ(GetOutcome(client, server.Url("/start")), "first");
    EXPECT_EQ(GetOutcome(client, server.Url("/elsewhere")), "second");
    EXPECT_EQ(GetOutcome(client, other.Url("/app/x")), "other");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes, RequestHead("GET", "/start", server.Port()));
    EXPECT_EQ(requests[1].bytes, RequestHead("GET", "/app/next", server.Port(), "", "sid=abc; all=1"));
    // Same host, other path: only the cookie whose default path "/" matches. The cookies outlive each Get.
    EXPECT_EQ(requests[2].bytes, RequestHead("GET", "/elsewhere", server.Port(), "", "all=1"));
    // Another port is another host for the connection, but cookies do not tell ports apart (RFC 6265 8.5).
    EXPECT_EQ(other.Requests()[0].bytes, RequestHead("GET", "/app/x", other.Port(), "", "sid=abc; all=1"));
}

// Fetches side by side share one jar: a file asked for before another file's answer set a cookie goes without it.
// When its answer is a refusal and the jar now holds a cookie for its URL, it is asked once more, with the cookie.
TEST(HttpClientCookies, ARefusalAskedWithoutACookieTheJarNowHoldsIsAskedAgainWithIt) {
    // A refusal with a 2-byte body, so the connection can be kept.
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno";
    struct {
        const char* name;
        bool cookieArrivesMeanwhile; // set in the jar while the request waits for its answer
        std::vector<ServerExchange> script;
        std::string outcome;
        std::vector<std::string> cookies; // the Cookie line of each request
    } cases[] = {
        {"a cookie arrived meanwhile", true, {Answer(forbidden), Answer(Ok("file"))}, "file", {"", "s=42"}},
        {"refused with the cookie too",
         true,
         {Answer(forbidden), Answer(forbidden)},
         "HttpError failingStatus 403",
         {"", "s=42"}},
        {"no cookie arrived", false, {Answer(forbidden)}, "HttpError failingStatus 403", {""}},
        {"the file itself is not asked again", true, {Answer(Ok("file"))}, "file", {""}},
    };
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        // The jar is shared through the settings, so a cookie stored in it from outside is seen by
        // the client's next request.
        auto jar = std::make_shared<CookieJar>();
        HttpClientSettings settings = Settings();
        settings.cookies = jar;
        // Another fetch's answer sets the cookie while this request waits for its own.
        struct Meanwhile : ByteStream {
            std::unique_ptr<ByteStream> inner;
            std::function<void()> once;
            void WriteAll(std::string_view bytes) override { inner->WriteAll(bytes); }
            std::size_t ReadSome(char* buffer, std::size_t size) override {
                if (once)
                    std::exchange(once, nullptr)();
                return inner->ReadSome(buffer, size);
            }
        };
        // Assumes the server's own URL always parses.
        const Url url = *ParseUrl(server.Url("/f"));
        settings.open = [&](const std::string& host, std::uint16_t port, bool tls, const WaitPolicy& policy,
                            const std::shared_ptr<TlsSessionCache>& sessions) -> std::unique_ptr<ByteStream> {
            auto stream = std::make_unique<Meanwhile>();
            stream->inner = OpenConnection(host, port, tls, policy, sessions);
            if (c.cookieArrivesMeanwhile)
                stream->once = [&] { jar->Store(url, "s=42; Path=/", CookieJar::Clock::now()); };
            return stream;
        };
        HttpClient client(settings);
        // The expected Cookie line of each request is "" for the first try and "s=42" for the
        // second, and nothing else in the head may change between them.
        EXPECT_EQ(GetOutcome(client, server.Url("/f")), c.outcome) << c.name;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.cookies.size()) << c.name;
        for (std::size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].bytes, RequestHead("GET", "/f", server.Port(), "", c.cookies[i])) << c.name;
    }
}

// Close, then "Connection: close" on c, then an HTTP/1.0 answer without keep-alive on e: each
// makes the next request open a connection. So a and b share connection 0, d and e share 2, and f
// opens 3.
TEST(HttpClientConnections, CloseEndsTheConnectionAndUnframedAnswersAreNotReused) {
    ScriptServer server({Answer(Ok("a")), Answer(Ok("b")), Answer(Ok("c", "Connection: close\r\n")), Answer(Ok("d")),
                         AnswerAndClose("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\ne"), Answer(Ok("f"))});
    HttpClient client(Settings());
    for (const char* body : {"a", "b"})
        EXPECT_EQ(GetOutcome(client, server.Url("/")), body);
    client.Close();
    client.Close(); // nothing open: nothing happens
    for (const char* body : {"c", "d", "e", "f"})
        EXPECT_EQ(GetOutcome(client, server.Url("/")), body);
    std::vector<int> connections;
    for (const auto& request : server.Requests())
        connections.push_back(request.connection);
    EXPECT_EQ(connections, (std::vector<int>{0, 0, 1, 2, 2, 3}));
}

// The repeated POST goes out on a second connection with the same form body: a dropped idle
// connection is replaced once and the request is sent again whole.
TEST(HttpClientConnections, IdleConnectionThatTheServerDroppedIsReplacedOnce) {
    // The redirect says nothing of closing, but the server closes right after it.
    ScriptServer server({{{Send(Redirect(307, "/next")), CloseConnection()}}, Answer(Ok("final"))});
    HttpClient client(Settings());
    EXPECT_EQ(Outcome([&] { return client.PostForm(server.Url("/update/"), {"mac"}, {"00-1A-2B-3C-4D-5E"}); }),
              "final");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].bytes, RequestHead("POST", "/next", server.Port(), kFormHeaders) + "mac=00-1A-2B-3C-4D-5E");
    EXPECT_EQ(requests[1].connection, 1);
}

// Three files fetched one after another, as the download phase does: the connection is used again exactly when
// the server left it open, a kept connection the server dropped before answering costs one new connection and no
// failure, and an answer cut after its first bytes fails without being asked again.
TEST(HttpClientConnections, FilesInARowShareTheConnectionTheServerKeeps) {
    // The head lacks its ending blank line, so each case adds its own fields and then the blank
    // line.
    const std::string http10 = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n";
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::vector<std::string> outcomes;
        std::string requested;                    // the file each request the server received asked for
        std::vector<int> connectionOfEachRequest; // and the connection it came on
        std::chrono::milliseconds idle{};         // between one file's answer and the next request
    } cases[] = {
        {"HTTP/1.1 keeps it", {Answer(Ok("a")), Answer(Ok("b")), Answer(Ok("c"))}, {"a", "b", "c"}, "abc", {0, 0, 0}},
        {"closed after each answer without a word",
         {AnswerAndClose(Ok("a")), AnswerAndClose(Ok("b")), AnswerAndClose(Ok("c"))},
         {"a", "b", "c"},
         "abc",
         {0, 1, 2}},
        {"Connection: close",
         {Answer(Ok("a", "Connection: close\r\n")), Answer(Ok("b", "Connection: close\r\n")),
          Answer(Ok("c", "Connection: close\r\n"))},
         {"a", "b", "c"},
         "abc",
         {0, 1, 2}},
        {"HTTP/1.0",
         {Answer(http10 + "\r\na"), Answer(http10 + "\r\nb"), Answer(http10 + "\r\nc")},
         {"a", "b", "c"},
         "abc",
         {0, 1, 2}},
        {"HTTP/1.0 with keep-alive",
         {Answer(http10 + "Connection: keep-alive\r\n\r\na"), Answer(http10 + "Connection: keep-alive\r\n\r\nb"),
          Answer(http10 + "Connection: keep-alive\r\n\r\nc")},
         {"a", "b", "c"},
         "abc",
         {0, 0, 0}},
        {"kept connection reset before its answer",
         {Answer(Ok("a")), {{ResetConnection()}}, Answer(Ok("b")), Answer(Ok("c"))},
         {"a", "b", "c"},
         "abbc",
         {0, 0, 1, 1}},
        {"kept connection reset inside the head",
         {Answer(Ok("a")), {{Send("HTTP/1.1 200 O"), Pause(50ms), ResetConnection()}}, Answer(Ok("c"))},
         {"a", "cut", "c"},
         "abc",
         {0, 0, 1}},
        {"kept connection reset inside the body",
         {Answer(Ok("a")),
          {{Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npar"), Pause(50ms), ResetConnection()}},
          Answer(Ok("c"))},
         {"a", "cut", "c"},
         "abc",
         {0, 0, 1}},
        // Bytes that arrive on an idle connection answer no request of ours: a request that went on it would take
        // them for its own answer.
        {"an answer sent twice, the copy arriving while the connection is idle",
         {{{Send(Ok("a")), Pause(30ms), Send(Ok("a"))}}, Answer(Ok("b")), Answer(Ok("c"))},
         {"a", "b", "c"},
         "abc",
         {0, 1, 1},
         200ms},
        {"408 and close while the connection is idle",
         {{{Send(Ok("a")), Pause(30ms), Send(kTimedOut), CloseConnection()}}, Answer(Ok("b")), Answer(Ok("c"))},
         {"a", "b", "c"},
         "abc",
         {0, 1, 1},
         200ms},
        {"408 in answer to a request on a kept connection",
         {Answer(Ok("a")), {{Send(kTimedOut), CloseConnection()}}, Answer(Ok("b")), Answer(Ok("c"))},
         {"a", "b", "c"},
         "abbc",
         {0, 0, 1, 1}},
        {"408 on a new connection is the answer",
         {{{Send(kTimedOut), CloseConnection()}}, Answer(Ok("b")), Answer(Ok("c"))},
         {"HttpError failingStatus 408", "b", "c"},
         "abc",
         {0, 1, 1}},
    };
    // A fresh server and client per case; the three files are fetched in order on the one client.
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        HttpClient client(Settings());
        std::vector<std::string> outcomes;
        for (const char* file : {"/a", "/b", "/c"}) {
            // The pause comes only between files, giving idle-time bytes and closes time to
            // arrive; it is zero unless a case sets it.
            if (!outcomes.empty())
                std::this_thread::sleep_for(c.idle);
            auto outcome = GetOutcome(client, server.Url(file));
            // Winsock under Wine may report the reset as an orderly end.
            outcomes.push_back(outcome == "NetworkError" || outcome == "HttpError truncatedAnswer" ? "cut" : outcome);
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
        const auto requests = server.Requests();
        // One letter per received request, so a file asked for twice shows up twice, as in "abbc".
        ASSERT_EQ(requests.size(), c.requested.size()) << c.name;
        std::vector<int> connections;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // What a request says does not depend on the connection it goes on: a retry asks the same again.
            EXPECT_EQ(requests[i].bytes, RequestHead("GET", "/" + c.requested.substr(i, 1), server.Port())) << c.name;
            connections.push_back(requests[i].connection);
        }
        EXPECT_EQ(connections, c.connectionOfEachRequest) << c.name;
        // The server accepted no connection beyond the last one used, so the client opened none it
        // did not send on.
        EXPECT_EQ(server.Connections(), connections.back() + 1) << c.name;
    }
}

// A download whose connection breaks after part of its body asks for the rest, and takes only the rest of the
// very bytes it began.
TEST(HttpClientContinuation, ACutBodyIsContinuedOnlyWithTheRestOfTheSameBytes) {
    // The ten-byte body most cases cut and continue.
    const std::string body = "0123456789";
    // A gzip body 3000 bytes of x and then the ten digits long when decoded, continued at an
    // offset in its coded bytes.
    const std::string coded = Gzip(std::string(3000, 'x') + body);
    // A 200 announcing the full length of `content`, sending only the first `sent` bytes of it and
    // then resetting, with `fields` as extra head fields.
    auto first = [](const std::string& content, std::size_t sent, const std::string& fields) {
        return ServerExchange{{Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n" +
                                    fields + "\r\n" + content.substr(0, sent)),
                               Pause(50ms), ResetConnection()}};
    };
    // A 206 carrying `bytes` with the given Content-Range and a Content-Length counted from the
    // bytes.
    auto part = [](const std::string& range, const std::string& bytes, const std::string& fields = "") {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range +
               "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n" + fields + "\r\n" + bytes;
    };
    // The answer to "bytes=4-", cut after `sent` bytes of its body.
    auto cutRest = [&part](std::size_t sent) {
        const std::string whole = part("4-9/10", "456789");
        // The last 6 bytes of `whole` are the body "456789", so this sends the head and `sent`
        // body bytes. For example, with sent 2 it sends "45", and the next request then asks from
        // offset 6.
        return ServerExchange{{Send(whole.substr(0, whole.size() - 6 + sent)), Pause(50ms), ResetConnection()}};
    };
    // Without Accept-Ranges nothing is continued, so each validator below is paired with it.
    const std::string ranges = "Accept-Ranges: bytes\r\n";
    const std::string etag = ranges + "ETag: \"v1\"\r\n";
    const std::string modified = "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n";
    const std::string gzip = "Content-Encoding: gzip\r\n";
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::string outcome;
        // "4 \"v1\"" stands for a request head ending in Range: bytes=4- and If-Range: "v1". An
        // empty entry stands for a plain GET of the whole file.
        std::vector<std::string> askedFor; // "from validator" of each request after the first, "" for the whole body
    } cases[] = {
        {"strong ETag", {first(body, 4, etag), Answer(part("4-9/10", "456789"))}, body, {"4 \"v1\""}},
        // A date is a strong validator only a second or more before the answer's own date (RFC 9110 8.8.2.2):
        // within that second the file can have been replaced by another of the same length.
        {"Last-Modified a second before Date",
         {first(body, 4, ranges + modified + "Date: Tue, 15 Dec 2026 10:00:01 GMT\r\n"),
          Answer(part("4-9/10", "456789"))},
         body,
         {"4 Tue, 15 Dec 2026 10:00:00 GMT"}},
        {"Last-Modified equal to Date: asked whole",
         {first(body, 4, ranges + modified + "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n"), Answer(Ok(body))},
         body,
         {""}},
        {"Last-Modified without Date: asked whole", {first(body, 4, ranges + modified), Answer(Ok(body))}, body, {""}},
        {"Last-Modified beside a weak ETag: asked whole",
         {first(body, 4, ranges + "ETag: W/\"v1\"\r\n" + modified + "Date: Wed, 16 Dec 2026 10:00:00 GMT\r\n"),
          Answer(Ok(body))},
         body,
         {""}},
        {"weak ETag alone: asked whole", {first(body, 4, ranges + "ETag: W/\"v1\"\r\n"), Answer(Ok(body))}, body, {""}},
        {"asked whole, cut again, asked whole again",
         {first(body, 4, ranges), first(body, 6, ranges), Answer(Ok(body))},
         body,
         {"", ""}},
        {"asked whole and answered with a part",
         {first(body, 4, ranges), Answer(part("4-9/10", "456789"))},
         "HttpError failingStatus 206",
         {""}},
        {"a validator that no request line can carry: asked whole",
         {first(body, 4, ranges + "ETag: \"v\t1\"\r\n"), Answer(Ok(body))},
         body,
         {""}},
        {"no Accept-Ranges", {first(body, 4, "ETag: \"v1\"\r\n")}, "cut", {}},
        {"nothing arrived of the body", {first(body, 0, etag)}, "cut", {}},
        {"a 200 to the range starts over", {first(body, 4, etag), Answer(Ok(body))}, body, {"4 \"v1\""}},
        {"a 200 of another file starts over with it",
         {first(body, 4, etag), Answer(Ok("abcdefghijkl"))},
         "abcdefghijkl",
         {"4 \"v1\""}},
        {"a 200 cut in turn is continued by its own validator",
         {first(body, 4, etag), first("abcdefghijkl", 3, ranges + "ETag: \"v2\"\r\n"),
          Answer(part("3-11/12", "defghijkl"))},
         "abcdefghijkl",
         {"4 \"v1\"", "3 \"v2\""}},
        {"the rest of another file, as long: taken as it comes",
         {first(body, 4, etag), Answer(part("4-9/10", "ABCDEF"))},
         "0123ABCDEF",
         {"4 \"v1\""}},
        {"a 206 at another offset",
         {first(body, 4, etag), Answer(part("3-9/10", "3456789"))},
         "HttpError failingStatus 206",
         {"4 \"v1\""}},
        {"a 206 of another complete length",
         {first(body, 4, etag), Answer(part("4-10/11", "456789a"))},
         "HttpError failingStatus 206",
         {"4 \"v1\""}},
        {"a coded body continues in its coded bytes",
         {first(coded, 20, etag + gzip),
          Answer(part("20-" + std::to_string(coded.size() - 1) + "/" + std::to_string(coded.size()), coded.substr(20),
                      gzip))},
         std::string(3000, 'x') + body,
         {"20 \"v1\""}},
        {"a continuation cut in turn",
         {first(body, 4, etag), cutRest(2), Answer(part("6-9/10", "6789"))},
         body,
         {"4 \"v1\"", "6 \"v1\""}},
        {"cut every time",
         {first(body, 4, etag), cutRest(0), cutRest(0), cutRest(0)},
         "cut",
         {"4 \"v1\"", "4 \"v1\"", "4 \"v1\""}},
    };
    // A cut is counted the same whether it shows as a network error or as a truncated answer.
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        HttpClient client(Settings());
        auto outcome = GetOutcome(client, server.Url("/f"));
        EXPECT_EQ(outcome == "NetworkError" || outcome == "HttpError truncatedAnswer" ? "cut" : outcome, c.outcome)
            << c.name;
        const auto requests = server.Requests();
        // One request for the first try, plus one for each continuation or whole repeat the case
        // expects.
        ASSERT_EQ(requests.size(), c.askedFor.size() + 1) << c.name;
        EXPECT_EQ(requests[0].bytes, RequestHead("GET", "/f", server.Port())) << c.name;
        for (std::size_t i = 0; i < c.askedFor.size(); ++i) {
            const auto space = c.askedFor[i].find(' ');
            std::string head = RequestHead("GET", "/f", server.Port());
            // Every earlier connection ended in a reset, so request i+1 must be on connection i+1.
            EXPECT_EQ(requests[i + 1].connection, static_cast<int>(i + 1)) << c.name;
            if (c.askedFor[i].empty()) {
                EXPECT_EQ(requests[i + 1].bytes, head) << c.name;
                continue;
            }
            // Drops the blank line so that Range and If-Range follow Connection as the last two
            // fields, then puts the blank line back.
            head.resize(head.size() - 2);
            EXPECT_EQ(requests[i + 1].bytes, head + "Range: bytes=" + c.askedFor[i].substr(0, space) +
                                                 "-\r\nIf-Range: " + c.askedFor[i].substr(space + 1) + "\r\n\r\n")
                << c.name;
        }
    }
}

// A whole body sent for the rest of one starts the file over: the bar goes back to nothing and fills with the new
// body; a sink that cannot start over fails the download instead.
TEST(HttpClientContinuation, AWholeBodyForTheRestStartsTheBarAndTheSinkOver) {
    // Ten bytes announced with a strong ETag and Accept-Ranges, so the cut body is asked to
    // continue.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n\r\n";
    // Four body bytes arrive before the reset, and the answer to the range request is a whole 200
    // of a 12-byte file.
    const std::vector<ServerExchange> script = {
        ServerExchange{{Send(head), Pause(30ms), Send("0123"), Pause(50ms), ResetConnection()}},
        Answer(Ok("abcdefghijkl"))};
    {
        ScriptServer server(script);
        HttpClient client(Settings());
        std::vector<std::pair<std::int64_t, std::int64_t>> bar;
        // Keeps only changes, so repeated reports of the same pair do not hide the ones that
        // follow them.
        client.SetProgressHandler([&bar](std::int64_t proceed, std::int64_t total) {
            if (bar.empty() || bar.back() != std::pair{proceed, total})
                bar.emplace_back(proceed, total);
        });
        EXPECT_EQ(GetOutcome(client, server.Url("/f")), "abcdefghijkl");
        for (auto [p, t] : bar)
            std::printf("%lld/%lld\n", (long long)p, (long long)t);
        ASSERT_GE(bar.size(), 3u);
        // 4/10 before the cut, then 0/12 as the new body starts over, then 12/12 when it is whole.
        EXPECT_EQ(bar[bar.size() - 3], (std::pair<std::int64_t, std::int64_t>{4, 10}));
        EXPECT_EQ(bar[bar.size() - 2], (std::pair<std::int64_t, std::int64_t>{0, 12}));
        EXPECT_EQ(bar.back(), (std::pair<std::int64_t, std::int64_t>{12, 12}));
    }
    {
        // A sink that overrides only Begin and Append. With it, the whole 200 sent for the rest of
        // the body ends the Get as failingStatus 200 instead of restarting.
        struct OneGo : DownloadSink {
            void Begin(std::int64_t) override {}
            void Append(std::string_view) override {}
        } sink;
        ScriptServer server(script);
        HttpClient client(Settings());
        EXPECT_EQ(Outcome([&] {
                      client.Get(server.Url("/f"), sink);
                      return std::string();
                  }),
                  "HttpError failingStatus 200");
    }
}

TEST(HttpClientTimeouts, SilenceFailsSteadyTrickleDoesNot) {
    {
        // Silence well past the 300 ms time-out must fail within 5 s, not wait out the server's 10
        // s.
        ScriptServer server({{{Pause(10s)}}});
        HttpClient client(Settings(300ms));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetOutcome(client, server.Url("/")), "NetworkError");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    {
        // Two body bytes, then a 1500 ms stall, five times the time-out.
        ScriptServer server({{{Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab"), Pause(1500ms), Send("cdef")}}});
        HttpClient client(Settings(300ms));
        EXPECT_EQ(GetOutcome(client, server.Url("/")), "NetworkError") << "stall in the middle of the body";
    }
    {
        // Eight bytes, each after 150 ms: about 1.2 s in all, twice the 600 ms time-out, yet no
        // single wait comes near it.
        std::vector<ServerStep> steps{Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n")};
        for (char c : std::string("abcdefgh")) {
            steps.push_back(Pause(150ms));
            steps.push_back(Send(std::string(1, c)));
        }
        ScriptServer server({{steps}});
        HttpClient client(Settings(600ms));
        EXPECT_EQ(GetOutcome(client, server.Url("/")), "abcdefgh") << "each wait has its own clock";
    }
}

// A 1000-byte buffer against a 5000-byte body, reached by a known length, by decoding and by
// reading until close. The buffer's refusal must come out as outOfMemory in all three.
TEST(HttpClientDownload, BodiesBeyondTheBufferFailCleanly) {
    const std::string body(5000, 'z');
    struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"announced length", Ok(body)},
        {"gzip that decodes past it", Ok(Gzip(body), "Content-Encoding: gzip\r\n")},
        {"until close", "HTTP/1.0 200 OK\r\n\r\n" + body},
    };
    for (const auto& c : cases) {
        ScriptServer server({AnswerAndClose(c.answer)});
        HttpClient client(Settings());
        EXPECT_EQ(Outcome([&] {
                      DownloadBuffer buffer(1000);
                      client.Get(server.Url("/f"), buffer);
                      return buffer.Content();
                  }),
                  "HttpError outOfMemory")
            << c.name;
    }
}

TEST(HttpClientDownload, LargeBodiesArriveWhole) {
    // 3145733 bytes of a 251-byte cycle, so any dropped, doubled or shifted chunk shows.
    std::string body(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 251);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 100000-byte chunks: 31 full ones and a last one of 45733 bytes, each sized in hex by %zx.
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        std::string piece = body.substr(at, 100000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // The same body by length, by chunks and by gzip, all three on one server's kept connection.
    ScriptServer server({Answer(Ok(body)), Answer(chunked), Answer(Ok(Gzip(body), "Content-Encoding: gzip\r\n"))});
    HttpClient client(Settings());
    // A fresh buffer per body; each must match in size and in every byte.
    for (int i = 0; i < 3; ++i) {
        DownloadBuffer buffer;
        client.Get(server.Url("/big"), buffer);
        EXPECT_EQ(buffer.Size(), static_cast<std::int64_t>(body.size())) << i;
        EXPECT_TRUE(buffer.Content() == body) << i;
    }
}
