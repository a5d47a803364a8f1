// Clients given one pool, as the updater gives it to its query and its downloads: the connection one leaves open
// serves the next, on the wire exactly as one client's kept connection would.
#include "tests/support/download_buffer.h"
#include "tests/support/http_fake_stream.h"
#include "tests/support/http_script_server.h"
#include "update/client/connection_pool.h"
#include "update/client/http_client.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const std::string kAgent = "www.vornik.example";

HttpClientSettings Settings(const std::shared_ptr<ConnectionPool>& pool, std::chrono::milliseconds timeout = 10s,
                            ConnectionOpener open = {}) {
    HttpClientSettings settings{timeout, kAgent, std::move(open)};
    settings.pool = pool;
    return settings;
}

// The body, or what went wrong: "HttpError" or "NetworkError".
template <typename Call> std::string Outcome(Call call) {
    try {
        return call();
    } catch (const HttpError&) {
        return "HttpError";
    } catch (const NetworkError&) {
        return "NetworkError";
    }
}

std::string GetOutcome(HttpClient& client, const std::string& url) {
    return Outcome([&] {
        DownloadBuffer buffer;
        client.Get(url, buffer);
        return buffer.Content();
    });
}

// The update query as the updater makes it: a client of its own, closed and gone once it has its answer.
std::string QueryOutcome(const std::shared_ptr<ConnectionPool>& pool, const std::string& url) {
    HttpClient query(Settings(pool));
    const std::string outcome = Outcome([&] { return query.PostForm(url, {"mac"}, {"00-1A-2B-3C-4D-5E"}); });
    query.Close();
    return outcome;
}

std::string Ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string GetHead(const std::string& target, std::uint16_t port) {
    return "GET " + target +
           " HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: " + kAgent + "\r\nConnection: Keep-Alive\r\n\r\n";
}

} // namespace

// The query, then two files, as the updater asks for them; a connection the server dropped between the query and
// the first file costs one new connection and nothing else, as it would on a client's own kept connection.
TEST(ConnectionPool, TheDownloadsTakeTheConnectionTheQueryLeft) {
    struct {
        const char* name;
        std::vector<ServerExchange> script;
        std::vector<std::string> outcomes;        // the query's, then each file's
        std::vector<int> connectionOfEachRequest; // as the server received them
    } cases[] = {
        {"kept open", {Answer(Ok("q")), Answer(Ok("a")), Answer(Ok("b"))}, {"q", "a", "b"}, {0, 0, 0}},
        {"closed by the server after the query without a word",
         {AnswerAndClose(Ok("q")), Answer(Ok("a")), Answer(Ok("b"))},
         {"q", "a", "b"},
         {0, 1, 1}},
        {"reset before the first file's answer",
         {Answer(Ok("q")), {{ResetConnection()}}, Answer(Ok("a")), Answer(Ok("b"))},
         {"q", "a", "b"},
         {0, 0, 1, 1}},
        {"Connection: close on the query",
         {Answer(Ok("q", "Connection: close\r\n")), Answer(Ok("a")), Answer(Ok("b"))},
         {"q", "a", "b"},
         {0, 1, 1}},
        // Bytes of an answer arrived: not a stale connection, so not asked again.
        {"reset inside the first file's head",
         {Answer(Ok("q")), {{Send("HTTP/1.1 200 O"), Pause(50ms), ResetConnection()}}, Answer(Ok("b"))},
         {"q", "cut", "b"},
         {0, 0, 1}},
    };
    for (const auto& c : cases) {
        ScriptServer server(c.script);
        const auto pool = std::make_shared<ConnectionPool>();
        std::vector<std::string> outcomes{QueryOutcome(pool, server.Url("/update/"))};
        HttpClient downloads(Settings(pool, 15s));
        for (const char* file : {"/a", "/b"}) {
            const std::string outcome = GetOutcome(downloads, server.Url(file));
            // Winsock under Wine may report the reset as an orderly end.
            outcomes.push_back(outcome == "NetworkError" || outcome == "HttpError" ? "cut" : outcome);
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
        const auto requests = server.Requests();
        std::vector<int> connections;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (i > 0) { // the same request, whichever connection it went on
                EXPECT_EQ(requests[i].bytes, GetHead(i + 1 < requests.size() ? "/a" : "/b", server.Port()))
                    << c.name << ", request " << i;
            }
            connections.push_back(requests[i].connection);
        }
        EXPECT_EQ(connections, c.connectionOfEachRequest) << c.name;
        EXPECT_EQ(server.Connections(), connections.back() + 1) << c.name;
    }
}

// A kept connection serves only the origin (scheme, host, port) and the route it was made for.
TEST(ConnectionPool, AConnectionServesOnlyItsOriginAndRoute) {
    const ProxyRoute proxy = ProxyServer{"proxy", 3128};
    struct {
        const char* name;
        std::string second;                // the URL the second client asks for, after http://h/a
        std::vector<ProxyRoute> routes[2]; // each client's routes; empty: direct
        std::vector<std::string> opened;
    } cases[] = {
        {"the same origin", "http://h/b", {}, {"h:80"}},
        {"another port", "http://h:81/b", {}, {"h:80", "h:81"}},
        {"another host", "http://g/b", {}, {"h:80", "g:80"}},
        {"another scheme", "https://h:80/b", {}, {"h:80", "h:80 tls"}},
        {"through a proxy after direct", "http://h/b", {{}, {proxy}}, {"h:80", "proxy:3128"}},
        {"through the same proxy", "http://h/b", {{proxy}, {proxy}}, {"proxy:3128"}},
        {"the kept route among the ones allowed", "http://h/b", {{}, {proxy, std::nullopt}}, {"h:80"}},
    };
    for (const auto& c : cases) {
        FakeNetwork network;
        network.Add({Ok("a"), Ok("b")});
        network.Add({Ok("b")});
        const auto pool = std::make_shared<ConnectionPool>();
        std::vector<std::string> outcomes;
        for (int client = 0; client < 2; ++client) {
            HttpClientSettings settings = Settings(pool, 10s, network.Opener());
            settings.proxyFor = [routes = c.routes[client]](const Url&, const WaitPolicy&) { return routes; };
            HttpClient one(settings);
            outcomes.push_back(GetOutcome(one, client == 0 ? "http://h/a" : c.second));
        }
        EXPECT_EQ(outcomes, (std::vector<std::string>{"a", "b"})) << c.name;
        EXPECT_EQ(network.opened, c.opened) << c.name;
    }
}

// A connection taken from the pool waits as the client that took it says, not as the one that opened it.
TEST(ConnectionPool, ATakenConnectionWaitsWithItsNewClientsTimeOut) {
    ScriptServer server({Answer(Ok("q")), {{Pause(5s), Send(Ok("late"))}}});
    const auto pool = std::make_shared<ConnectionPool>();
    EXPECT_EQ(QueryOutcome(pool, server.Url("/update/")), "q"); // its client waits 10 s
    HttpClient downloads(Settings(pool, 300ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetOutcome(downloads, server.Url("/a")), "NetworkError");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(server.Connections(), 1) << "a time-out is no stale connection: not asked again";
}

// The pool keeps a few idle connections, the ones kept last, and Close ends every one.
TEST(ConnectionPool, KeepsTheLastFewAndClosesThemAll) {
    FakeNetwork network;
    const auto pool = std::make_shared<ConnectionPool>();
    std::vector<std::shared_ptr<FakeStreamScript>> connections;
    for (std::size_t host = 0; host <= ConnectionPool::kMaxIdle; ++host) {
        connections.push_back(network.Add({Ok("x")}));
        HttpClient client(Settings(pool, 10s, network.Opener()));
        EXPECT_EQ(GetOutcome(client, "http://h" + std::to_string(host) + "/"), "x");
    }
    std::vector<bool> closed;
    for (const auto& connection : connections)
        closed.push_back(connection->closed);
    std::vector<bool> expected(ConnectionPool::kMaxIdle + 1, false);
    expected[0] = true;
    EXPECT_EQ(closed, expected) << "the one kept longest makes room";
    pool->Close();
    for (const auto& connection : connections)
        EXPECT_TRUE(connection->closed);
}
