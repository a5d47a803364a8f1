/*
 * Tests the update query against scripted servers and a fake network. JoinAnswerLines turns an
 * answer body into CRLF-ended lines; HttpPostForm posts name/value fields and returns those lines,
 * or an empty string after calling the failure hook; QueryUpdateList parses that text into a
 * manifest document. Settings, Ok and GzipOk build client settings and raw answers. Each test
 * checks both the returned value and how often the failure hook, the second member of QueryHooks
 * as built here, ran.
 */
#include "tests/support/http_fake_stream.h"
#include "tests/support/http_script_server.h"
#include "update/manifest/answer_lines.h"
#include "update/query/update_query.h"

#include "tests/support/gzip.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The default of 10s fits one good exchange; failing cases pass 300ms, so a silent server ends at
// the time-out instead of after its 10s pause.
HttpClientSettings Settings(std::chrono::milliseconds timeout = 10s) {
    return HttpClientSettings{timeout, "www.vornik.example", {}};
}

// Content-Length is the body's own size, so the whole body is the answer, e.g. "x" gives
// Content-Length: 1.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Content-Length counts the compressed bytes. That lets a small answer decode past the query
// bound, as the "gzip past the bound" case needs.
std::string GzipOk(const std::string& body) {
    const std::string coded = Gzip(body);
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(coded.size()) + "\r\n\r\n" +
           coded;
}

} // namespace

// Each \n, \r or \r\n becomes \r\n, and a last line without a break gets one. "\r\r\n" is two
// breaks, so "a\r\r\nb" gives "a\r\n\r\nb\r\n". Text from the first NUL on is dropped, so "\0abc"
// gives "", and bytes above 0x7F pass unchanged.
TEST(JoinAnswerLines, CutsAtEveryLineBreakAndTheFirstNul) {
    struct {
        std::string body, text;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r", "\r\n"},
        {"\n\r", "\r\n\r\n"},
        {std::string("ab\0cd\ne", 7), "ab\r\n"},
        {std::string("\0abc", 4), ""},
        {"<?xml?>\n<list>\xE5\x8D\x87</list>", "<?xml?>\r\n<list>\xE5\x8D\x87</list>\r\n"},
    };
    // The body is streamed on a mismatch so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(JoinAnswerLines(c.body), c.text) << c.body;
}

TEST(HttpPostForm, PostsTheFieldsAndReturnsTheAnswerAsLines) {
    ScriptServer server({Answer(Ok("<list>\n<file/>\n</list>"))});
    int failures = 0;
    // The field "mac" has an empty value, yet the request still carries the name and '='.
    auto text = HttpPostForm(server.Url("/update/"), {"mac"}, {""}, Settings(),
                             QueryHooks{{}, [&](const std::exception_ptr&) { ++failures; }});
    EXPECT_EQ(text, "<list>\r\n<file/>\r\n</list>\r\n");
    EXPECT_EQ(failures, 0);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // "mac=" is 4 bytes, so the Content-Length shows the empty value adds nothing after '='.
    EXPECT_NE(requests[0].bytes.find("\r\nContent-Length: 4\r\n"), std::string::npos);
    EXPECT_TRUE(requests[0].bytes.ends_with("\r\n\r\nmac="));
}

TEST(HttpPostForm, FailedExchangeTellsOnceAndReturnsNothing) {
    struct {
        const char* name;
        std::vector<ServerExchange> script;
    } cases[] = {
        {"404", {Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")}},
        {"too many redirects", std::vector<ServerExchange>(16, Answer("HTTP/1.1 302 Found\r\nLocation: /update/\r\n"
                                                                      "Content-Length: 0\r\n\r\n"))},
        {"cut answer", {AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n<list>")}},
        {"silence", {{{Pause(10s)}}}},
        // Never asked for: a 304's empty body, a 305's page or a 206's part is not the manifest.
        {"304", {Answer("HTTP/1.1 304 Not Modified\r\n\r\n")}},
        {"305", {Answer("HTTP/1.1 305 Use Proxy\r\nContent-Length: 8\r\n\r\n<list/>\n")}},
        {"206",
         {Answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-7/99\r\nContent-Length: 8\r\n\r\n"
                 "<list/>\n")}},
        {"gzip past the bound", {Answer(GzipOk(std::string(HttpClient::kMaxQueryAnswer + 1, '\n')))}},
    };
    // Each case gets a fresh server so its script starts from the first exchange. Every case must
    // return "" with exactly one hook call. The cases are a failing status, 16 identical 302s back
    // to the same path, a Content-Length of 50 cut short by a close, silence, and answers that are
    // not the full manifest.
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        int failures = 0;
        auto text = HttpPostForm(server.Url("/update/"), {"mac"}, {"00-1A-2B-3C-4D-5E"}, Settings(300ms),
                                 QueryHooks{{}, [&](const std::exception_ptr&) { ++failures; }});
        EXPECT_EQ(text, "") << c.name;
        EXPECT_EQ(failures, 1) << c.name;
    }
}

// The hook reads the failing connection's closed flag at the moment it runs, so it proves the
// close came before the hook. The second call checks the flag only after the call returns.
TEST(HttpPostForm, ClosesTheConnectionBeforeTellingAndAfterSuccess) {
    FakeNetwork network;
    auto failing = network.Add({"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"});
    auto succeeding = network.Add({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    // The fake network's opener replaces sockets, so the test can inspect each connection's closed
    // flag.
    HttpClientSettings settings{10s, "ua", network.Opener()};
    bool closedWhenTold = false;
    HttpPostForm("http://h/update/", {"mac"}, {""}, settings,
                 QueryHooks{{}, [&](const std::exception_ptr&) { closedWhenTold = failing->closed; }});
    EXPECT_TRUE(closedWhenTold);
    EXPECT_EQ(HttpPostForm("http://h/update/", {"mac"}, {""}, settings, QueryHooks{}), "ok\r\n");
    EXPECT_TRUE(succeeding->closed) << "the kept-alive connection ends with the call";
}

// Listening and then closing gives a port where connect fails. That failure reaches the hook, not
// the caller.
TEST(HttpPostForm, UnreachableServerIsAFailedExchange) {
    auto listener = TestSocket::Listen();
    auto port = listener.LocalPort();
    listener.Close(); // nothing listens there now
    int failures = 0;
    auto text = HttpPostForm("http://127.0.0.1:" + std::to_string(port) + "/update/", {"mac"}, {""}, Settings(),
                             QueryHooks{{}, [&](const std::exception_ptr&) { ++failures; }});
    EXPECT_EQ(text, "");
    EXPECT_EQ(failures, 1);
}

// Two names with one value fail while building the request. The std::out_of_range goes straight to
// the caller, the hook is never called and no connection is opened.
TEST(HttpPostForm, FailureWhileBuildingTheRequestReachesTheCaller) {
    ScriptServer server({Answer(Ok("x"))});
    int failures = 0;
    EXPECT_THROW(HttpPostForm(server.Url("/update/"), {"mac", "extra"}, {"1"}, Settings(),
                              QueryHooks{{}, [&](const std::exception_ptr&) { ++failures; }}),
                 std::out_of_range);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(server.Connections(), 0);
}

namespace {

// Two file entries under files; the second url holds a space and must come back exactly as
// written.
const std::string kManifest = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<update>\n  <service/>\n  <files>\n"
                              "    <file file=\"a.dll\" version=\"1.0.0.1\" url=\"http://h/a.dll\"/>\n"
                              "    <file file=\"b.exe\" version=\"2.0.0.0\" url=\"http://h/b b.exe\"/>\n"
                              "  </files>\n</update>\n";

// GetEntryCount on a document without children throws ManifestError of kind MissingPosition. A
// count, or another ManifestError kind, reads as false; other exception types propagate.
bool HasNoChildren(const std::shared_ptr<const ManifestDocument>& doc) {
    try {
        GetEntryCount(doc);
        return false;
    } catch (const ManifestError& e) {
        return e.kind() == ManifestError::Kind::MissingPosition;
    }
}

} // namespace

// The first answer is plain, the second gzip in chunks; the loop queries twice and takes them in
// that order.
TEST(QueryUpdateList, ParsesThePlainOrGzipAnswer) {
    ScriptServer server({Answer(Ok(kManifest)),
                         Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + [] {
                             std::string gz = Gzip(kManifest);
                             char size[16];
                             // The chunk size is hex: 300 bytes gives "12c\r\n". The data, a CRLF
                             // and a zero-length chunk then end the body.
                             std::snprintf(size, sizeof size, "%zx\r\n", gz.size());
                             return size + gz + "\r\n0\r\n\r\n";
                         }())});
    for (int i = 0; i < 2; ++i) {
        int failures = 0;
        auto doc = QueryUpdateList(server.Url("/update/"), {"mac"}, {"00-1A-2B-3C-4D-5E"}, Settings(),
                                   QueryHooks{{}, [&](const std::exception_ptr&) { ++failures; }});
        ASSERT_TRUE(doc) << i;
        EXPECT_EQ(GetEntryCount(doc), 2) << i;
        // Index 1 is the second entry, whose url keeps its space.
        EXPECT_EQ(GetEntryAttr(doc, 1, "url"), "http://h/b b.exe") << i;
        EXPECT_EQ(failures, 0);
    }
}

// "none" expects nullptr and "empty" a document without children; messages counts hook calls. A
// 404 reports once and still yields an empty document. Non-UTF-8 bytes and an empty answer yield
// an empty document silently. An answer that does not parse, or a values list shorter than the
// names, yields nullptr with no message.
TEST(QueryUpdateList, EveryFailureEndsInNoneOrAnEmptyDocument) {
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::vector<std::string> values;
        const char* outcome; // "empty": a document without children; "none": nullptr
        int messages;
    } cases[] = {
        {"404", {Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}, {"m"}, "empty", 1},
        {"GBK is not UTF-8",
         {Answer(Ok("<?xml version=\"1.0\"?><u><s/><l><e file=\"\xC9\xFD.dll\"/></l></u>"))},
         {"m"},
         "empty",
         0},
        {"empty answer", {Answer(Ok(""))}, {"m"}, "empty", 0},
        {"answer that does not parse", {Answer(Ok("<update><files>"))}, {"m"}, "none", 0},
        {"request that cannot be built", {Answer(Ok(kManifest))}, {}, "none", 0},
    };
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        int messages = 0;
        std::shared_ptr<const ManifestDocument> doc;
        // EXPECT_NO_THROW shows that QueryUpdateList absorbs the std::out_of_range that
        // HttpPostForm lets through.
        EXPECT_NO_THROW(doc = QueryUpdateList(server.Url("/update/"), {"mac"}, c.values, Settings(),
                                              QueryHooks{{}, [&](const std::exception_ptr&) { ++messages; }}))
            << c.name;
        if (std::string(c.outcome) == "none")
            EXPECT_FALSE(doc) << c.name;
        else
            EXPECT_TRUE(doc && HasNoChildren(doc)) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
    }
}
