// Requests through a proxy, against scripted connections: what goes to the proxy, byte for byte, and which
// connection each request takes.
#include "tests/support/download_buffer.h"
#include "tests/support/http_fake_stream.h"
#include "tests/support/http_script_server.h"
#include "update/client/http_client.h"
#include "update/proxy/proxy_tunnel.h"

#ifdef _WIN32
#include "update/proxy/sspi_proxy_auth.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// The User-Agent that every expected request below carries.
const std::string kAgent = "www.vornik.example";
// The proxy of every proxied route here; FakeNetwork records opens to it as "proxy.corp:3128".
const ProxyServer kProxy{"proxy.corp", 3128};

// Content-Length lets a connection carry a further answer after this one.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The exact bytes the client writes for a GET, in its header order; the target is the whole URL
// when sent to a proxy and only the path when direct, and Proxy-Authorization comes last, only
// when given.
std::string Get(const std::string& target, const std::string& host, const std::string& authorization = "") {
    return "GET " + target + " HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nHost: " + host +
           "\r\nUser-Agent: " + kAgent + "\r\nConnection: Keep-Alive\r\n" +
           (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") + "\r\n";
}

// Everything through kProxy but the host "direct.example".
HttpClientSettings ProxiedSettings(FakeNetwork& network) {
    // proxyFor sends "direct.example" direct with an empty route list and every other host through
    // kProxy.
    HttpClientSettings settings{10s, kAgent, network.Opener()};
    settings.proxyFor = [](const Url& url, const WaitPolicy&) -> std::vector<ProxyRoute> {
        if (url.host == "direct.example")
            return {};
        return {kProxy};
    };
    return settings;
}

// Every outcome becomes one comparable string: the body, "HttpError" with the failure as a number
// and the status, or "NetworkError" with the message; any other exception escapes and fails the
// test.
std::string Fetch(HttpClient& client, const std::string& url) {
    try {
        DownloadBuffer buffer;
        client.Get(url, buffer);
        return buffer.Content();
    } catch (const HttpError& e) {
        return "HttpError " + std::to_string(static_cast<int>(e.failure())) + " " + std::to_string(e.status());
    } catch (const NetworkError& e) {
        return std::string("NetworkError ") + e.what();
    }
}

// The scripted connections go to the opens in the order these expectations show: two fetches share
// the first, the IPv6 origin gets the second, the redirect target the third.
TEST(ProxyRoute, PlainHttpNamesTheWholeUrlToTheProxyAndNothingElseChanges) {
    FakeNetwork network;
    // The first connection answers both requests to files.example, so the second fetch reuses it.
    auto proxy = network.Add({Ok("one"), Ok("two")});
    // The same proxy but another origin, so a new connection; its 302 leads to the host that
    // proxyFor sends direct.
    auto other = network.Add({"HTTP/1.1 302 Found\r\nLocation: http://direct.example/c\r\nContent-Length: 0\r\n\r\n"});
    auto direct = network.Add({Ok("three")});
    HttpClient client(ProxiedSettings(network));
    EXPECT_EQ(Fetch(client, "http://files.example/a%20b?x=1"), "one");
    EXPECT_EQ(Fetch(client, "http://files.example/b"), "two");
    // The IPv6 host keeps its brackets and port both in the request target and in Host.
    EXPECT_EQ(Fetch(client, "http://[fe80::1]:8080/"), "three");
    EXPECT_EQ(proxy->written,
              Get("http://files.example/a%20b?x=1", "files.example") + Get("http://files.example/b", "files.example"));
    EXPECT_EQ(other->written, Get("http://[fe80::1]:8080/", "[fe80::1]:8080"));
    // Routed on its own, the redirect target goes direct with the origin-form target "/c".
    EXPECT_EQ(direct->written, Get("/c", "direct.example")) << "each redirect hop is routed on its own";
    EXPECT_EQ(network.opened, (std::vector<std::string>{"proxy.corp:3128", "proxy.corp:3128", "direct.example:80"}))
        << "a connection to the proxy serves one origin";
}

// Each scripted answer ends the CONNECT attempt before any TLS starts; no proxyAuth is set, so the
// 407 offering only Basic gets no answer.
TEST(ProxyRoute, RefusedOrUnansweredTunnelsFailTheRequest) {
    const struct {
        std::vector<std::string> answers;
        const char* outcome;
    } cases[] = {
        {{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, "HttpError 5 403"},
        {{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
          "Content-Length: 0\r\n\r\n"},
         "HttpError 6 407"},
        {{"HTTP/1.0 502 Bad Gateway\r\n\r\n"}, "HttpError 5 502"},
        {{"HTTP/1.1 200 Connection established\r\n"}, "HttpError 2 0"},
        {{"garbage\r\n\r\n"}, "HttpError 1 0"},
        {{}, "HttpError 2 0"},
        {{"HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n"}, "HttpError 1 0"},
    };
    // A new network per case, so opens and writes are counted for that case alone.
    for (const auto& c : cases) {
        FakeNetwork network;
        auto proxy = network.Add(c.answers);
        HttpClient client(ProxiedSettings(network));
        EXPECT_EQ(Fetch(client, "https://files.example/a"), c.outcome) << c.answers.size();
        // The CONNECT names host and default port 443 in both the target and Host, with no path
        // and no Connection header.
        EXPECT_EQ(proxy->written, "CONNECT files.example:443 HTTP/1.1\r\nHost: files.example:443\r\nUser-Agent: " +
                                      kAgent + "\r\n\r\n");
        // The connection that carried the failed CONNECT is closed, not kept for later requests.
        EXPECT_TRUE(proxy->closed);
        EXPECT_EQ(network.opened, std::vector<std::string>{"proxy.corp:3128"}) << "no TLS to the proxy, no retry";
    }
}

TEST(ProxyRoute, ProxyThatIsDownFailsTheRequest) {
    FakeNetwork network; // no connection: every open is refused
    HttpClient client(ProxiedSettings(network));
    // Both the plain request and the tunnel report the refused open as a NetworkError rather than
    // an HTTP status.
    EXPECT_EQ(Fetch(client, "http://files.example/a"), "NetworkError connection refused");
    EXPECT_EQ(Fetch(client, "https://files.example/a"), "NetworkError connection refused");
}

// Answers with "Step N" for every challenge, up to `rounds` times.
class CountingSession : public ProxyAuthSession {
public:
    // seen is held by reference, so the caller's vector must outlive the session.
    explicit CountingSession(int rounds, std::vector<std::string>& seen) : rounds_(rounds), seen_(seen) {}
    // Records every challenge value it is handed, then answers "Step 1", "Step 2" and so on; once
    // it has given rounds answers it returns nullopt, so with rounds 0 it never answers.
    std::optional<std::string> Answer(const std::vector<std::string>& challenges) override {
        for (const auto& challenge : challenges)
            seen_.push_back(challenge);
        if (step_ == rounds_)
            return std::nullopt;
        return "Step " + std::to_string(++step_);
    }

private:
    int rounds_;
    int step_ = 0;
    std::vector<std::string>& seen_;
};

TEST(ProxyRoute, PlainHttpAnswersTheProxysChallengesOnTheSameConnection) {
    // Its 4-byte body must be read past before the connection can carry the next request.
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 4\r\n\r\nnope";
    const std::string closing =
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // A challenge that carries a token, as a later round of the handshake does.
    const std::string next = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM abc\r\nContent-Length: 0\r\n\r\n";
    const std::string request = Get("http://files.example/a", "files.example");
    // The same GET with a Proxy-Authorization line added.
    auto with = [](const char* authorization) { return Get("http://files.example/a", "files.example", authorization); };
    // Worked: in "refused" five challenges meet five requests, the bare one and four answers,
    // while the session would give nine, so the stop after "Step 4" is the client's own limit.
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> connections; // what the proxy answers on each connection
        std::vector<std::string> written;                  // what each connection carried
        const char* outcome;
    } cases[] = {
        {"accepted", {{challenge, next, Ok("file")}}, {request + with("Step 1") + with("Step 2")}, "file"},
        {"refused",
         {{challenge, challenge, challenge, challenge, challenge}},
         {request + with("Step 1") + with("Step 2") + with("Step 3") + with("Step 4")},
         "HttpError 6 407"},
        // The first 407 only names the methods: its answer may go on a new connection, and the handshake stays
        // on that one.
        {"first challenge closes", {{closing}, {next, Ok("file")}}, {request, with("Step 1") + with("Step 2")}, "file"},
        {"first challenge in HTTP/1.0",
         {{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n"}, {Ok("file")}},
         {request, with("Step 1")},
         "file"},
        {"a later challenge closes", {{challenge, closing}}, {request + with("Step 1")}, "HttpError 6 407"},
        // HTTP/1.0 proxies say they keep the connection in "Proxy-Connection", as Windows' own clients accept.
        {"HTTP/1.0 with Proxy-Connection: keep-alive",
         {{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Connection: keep-alive\r\nContent-Length: "
           "0\r\n\r\n",
           "HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM abc\r\nProxy-Connection: keep-alive\r\nContent-Length: "
           "0\r\n\r\n",
           Ok("file")}},
         {request + with("Step 1") + with("Step 2")},
         "file"},
    };
    // A later 407 that closes ends the request, since the handshake cannot move to a new
    // connection; only the first one may.
    for (const auto& c : cases) {
        FakeNetwork network;
        std::vector<std::shared_ptr<FakeStreamScript>> proxy;
        for (const auto& answers : c.connections)
            proxy.push_back(network.Add(answers));
        std::vector<std::string> seen;
        auto settings = ProxiedSettings(network);
        // Nine rounds is more than any case uses, so every stop below comes from the client, not
        // the session.
        settings.proxyAuth = [&seen](const std::string&) { return std::make_unique<CountingSession>(9, seen); };
        HttpClient client(settings);
        EXPECT_EQ(Fetch(client, "http://files.example/a"), c.outcome) << c.name;
        // Connections are compared in the order they were scripted.
        for (std::size_t i = 0; i < proxy.size(); ++i)
            EXPECT_EQ(proxy[i]->written, c.written[i]) << c.name << ", connection " << i;
        // Matching the count shows no connection was opened beyond those expected.
        EXPECT_EQ(network.opened.size(), c.written.size()) << c.name;
    }
}

// Offices list proxies one after another so that one being down stops nobody: a route that cannot be reached
// gives way to the next, in order; a route that answers, however badly, is the answer.
TEST(ProxyRoute, RoutesThatCannotBeReachedGiveWayToTheNext) {
    const ProxyServer second{"second.corp", 8080};
    // A std::nullopt route stands for going direct, which then takes the origin-form target and
    // the origin's own port 80.
    const struct {
        const char* name;
        const char* url;
        std::vector<ProxyRoute> routes;
        int refused; // how many connections are refused before the scripted one
        std::string answer;
        std::string written;
        std::vector<std::string> opened;
        const char* outcome;
    } cases[] = {
        {"second proxy",
         "http://files.example/a",
         {kProxy, second},
         1,
         Ok("file"),
         Get("http://files.example/a", "files.example"),
         {"proxy.corp:3128", "second.corp:8080"},
         "file"},
        {"then direct",
         "http://files.example/a",
         {kProxy, std::nullopt},
         1,
         Ok("file"),
         Get("/a", "files.example"),
         {"proxy.corp:3128", "files.example:80"},
         "file"},
        {"tunnel through the second",
         "https://files.example/a",
         {kProxy, second},
         1,
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "CONNECT files.example:443 HTTP/1.1\r\nHost: files.example:443\r\nUser-Agent: " + kAgent + "\r\n\r\n",
         {"proxy.corp:3128", "second.corp:8080"},
         "HttpError 5 403"},
        {"a refusing answer is no failure to reach",
         "http://files.example/a",
         {kProxy, second},
         0,
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
         Get("http://files.example/a", "files.example"),
         {"proxy.corp:3128"},
         "HttpError 5 502"},
        {"none reached",
         "http://files.example/a",
         {kProxy, second},
         2,
         "",
         "",
         {"proxy.corp:3128", "second.corp:8080"},
         "NetworkError connection refused"},
    };
    for (const auto& c : cases) {
        FakeNetwork network;
        // Each Refuse fails one open, in order, before the scripted connection is handed out.
        for (int i = 0; i < c.refused; ++i)
            network.Refuse();
        // With every route refused this connection is never opened, so its written bytes stay
        // empty.
        auto answered = network.Add({c.answer});
        HttpClientSettings settings{10s, kAgent, network.Opener()};
        // c is captured by reference and outlives the client, which lives only for this iteration.
        settings.proxyFor = [&c](const Url&, const WaitPolicy&) { return c.routes; };
        HttpClient client(settings);
        EXPECT_EQ(Fetch(client, c.url), c.outcome) << c.name;
        // The opens show that a route is tried only after the one before it could not be reached,
        // and that an answer, even a refusal, stops the walk.
        EXPECT_EQ(network.opened, c.opened) << c.name;
        EXPECT_EQ(answered->written, c.written) << c.name;
    }
}

// The block closes the listener, leaving a port number on which the connection is refused.
TEST(ProxyRoute, RefusedFirstProxyGivesWayToTheNextOnRealSockets) {
    std::uint16_t refused = 0;
    {
        const TestSocket closed = TestSocket::Listen();
        refused = closed.LocalPort();
    }
    ScriptServer second({Answer(Ok("file"))});
    // No opener is given, so these connections go over real sockets.
    HttpClientSettings settings{10s, kAgent, {}};
    settings.proxyFor = [&](const Url&, const WaitPolicy&) {
        return std::vector<ProxyRoute>{ProxyServer{"127.0.0.1", refused}, ProxyServer{"127.0.0.1", second.Port()}};
    };
    HttpClient client(settings);
    EXPECT_EQ(Fetch(client, "http://files.example/a"), "file");
    ASSERT_EQ(second.Requests().size(), 1u);
    // The second proxy still receives the whole URL as the request target.
    EXPECT_EQ(second.Requests()[0].bytes, Get("http://files.example/a", "files.example"));
}

// The expected CONNECT for files.example:8443, with authorization empty for the first, unanswered
// request.
std::string Connect(const std::string& authorization) {
    return FormatConnectRequest(*ParseUrl("https://files.example:8443/"), kAgent, authorization);
}

// The first 407 lists two schemes and has a body to read past; the second has a chunked empty
// body; only after the 200 head come the origin's bytes.
TEST(ProxyTunnel, AnswersChallengesOnTheSameConnectionThenCarriesTheOriginsBytes) {
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic "
                                  "realm=\"x\"\r\nContent-Length: 4\r\n\r\nnope";
    FakeNetwork network;
    auto proxy = network.Add(
        {challenge, "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM abc\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 200 Connection established\r\n\r\n", "origin bytes"});
    std::vector<std::string> seen;
    std::vector<std::string> startedFor;
    // Called with the host the session is for; recorded to check how often and for which host.
    ProxyAuthStarter auth = [&](const std::string& host) {
        startedFor.push_back(host);
        return std::make_unique<CountingSession>(5, seen);
    };
    WaitPolicy policy;
    auto stream = OpenTunnel(network.Opener(), kProxy, *ParseUrl("https://files.example:8443/x"), kAgent, auth, policy);
    char buffer[64];
    // The first read yields exactly the bytes after the 200 head, so nothing of the proxy's
    // answers reaches the caller.
    const std::size_t count = stream->ReadSome(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, count), "origin bytes");
    EXPECT_EQ(proxy->written, Connect("") + Connect("Step 1") + Connect("Step 2"));
    // Each Proxy-Authenticate value is handed over on its own, in order, over both rounds.
    EXPECT_EQ(seen, (std::vector<std::string>{"NTLM", "Basic realm=\"x\"", "NTLM abc"}));
    // One session serves the whole handshake, and it is started for the proxy's host, not the
    // origin's.
    EXPECT_EQ(startedFor, std::vector<std::string>{"proxy.corp"});
}

TEST(ProxyTunnel, GivesUpWhenTheHandshakeCannotGoOn) {
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> answers;
        int rounds;
        // How many CONNECT requests the proxy receives before the client gives up.
        std::size_t requests;
    } cases[] = {
        {"the session has no answer", {challenge}, 0, 1},
        {"the session runs out", {challenge, challenge}, 1, 2},
        {"the proxy closes the connection mid-handshake",
         {challenge,
          "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM abc\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
         5,
         2},
        {"a body that runs until close mid-handshake",
         {challenge, "HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM abc\r\n\r\n"},
         5,
         2},
        {"the proxy keeps asking", {challenge, challenge, challenge, challenge, challenge, challenge}, 99, 5},
    };
    // Worked: "the proxy keeps asking" scripts six challenges and allows 99 rounds, yet only five
    // requests go out, the bare one and four answers, before the client stops.
    for (const auto& c : cases) {
        FakeNetwork network;
        auto proxy = network.Add(c.answers);
        std::vector<std::string> seen;
        const int rounds = c.rounds;
        // rounds is copied out of c before the lambda captures it.
        ProxyAuthStarter auth = [&](const std::string&) { return std::make_unique<CountingSession>(rounds, seen); };
        try {
            OpenTunnel(network.Opener(), kProxy, *ParseUrl("https://files.example:8443/"), kAgent, auth, WaitPolicy{});
            ADD_FAILURE() << c.name << ": a tunnel was opened";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.failure(), HttpFailure::authenticationRequired) << c.name;
        }
        std::size_t requests = 0;
        // Counts each "CONNECT " in the bytes written; ++at moves past a match so it is not
        // counted twice.
        for (std::size_t at = 0; (at = proxy->written.find("CONNECT ", at)) != std::string::npos; ++at)
            ++requests;
        EXPECT_EQ(requests, c.requests) << c.name;
        // The connection is closed in every case, whatever stopped the handshake.
        EXPECT_TRUE(proxy->closed) << c.name;
    }
}

// Nothing is bound to the connection of the first 407, which only names the methods: its answer goes on a new
// connection when the proxy will not keep that one, and the rest of the handshake stays on the new one.
TEST(ProxyTunnel, FirstChallengeOnAConnectionThatEndsGoesOnANewOne) {
    // The first 407 ends its connection in each case: an explicit close, HTTP/1.0 without
    // keep-alive, a body read until close, or a Content-Length of 1073741824 bytes (2^30) of which
    // only two arrive, which the client does not wait to read.
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const struct {
        const char* name;
        std::string first;
        std::vector<std::string> then;
        std::string written;
    } cases[] = {
        {"closed",
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\nConnection: close\r\n\r\n",
         {established, "origin"},
         Connect("Step 1")},
        {"HTTP/1.0",
         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n",
         {established, "origin"},
         Connect("Step 1")},
        {"until close",
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\n\r\nbody",
         {established, "origin"},
         Connect("Step 1")},
        {"a body too long to read",
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 1073741824\r\n\r\nxx",
         {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM abc\r\nContent-Length: 0\r\n\r\n", established, "origin"},
         Connect("Step 1") + Connect("Step 2")},
    };
    // The second script carries everything from the answer to the first challenge on, so a
    // handshake that went back to the first connection would fail.
    for (const auto& c : cases) {
        FakeNetwork network;
        auto first = network.Add({c.first});
        auto second = network.Add(c.then);
        std::vector<std::string> seen;
        ProxyAuthStarter auth = [&](const std::string&) { return std::make_unique<CountingSession>(5, seen); };
        auto stream =
            OpenTunnel(network.Opener(), kProxy, *ParseUrl("https://files.example:8443/"), kAgent, auth, WaitPolicy{});
        char buffer[64];
        EXPECT_EQ(std::string(buffer, stream->ReadSome(buffer, sizeof buffer)), "origin") << c.name;
        // The first connection carried only the bare CONNECT, and it is closed.
        EXPECT_EQ(first->written, Connect("")) << c.name;
        EXPECT_TRUE(first->closed) << c.name;
        EXPECT_EQ(second->written, c.written) << c.name;
    }
}

// A line break in the agent or the authorization throws instead of adding header lines; an IPv6
// host keeps its brackets and gets port 443.
TEST(ProxyTunnel, ConnectRequestCarriesNoLineBreakFromItsValues) {
    EXPECT_THROW(FormatConnectRequest(*ParseUrl("https://h/"), "ua\r\nX: 1", ""), std::invalid_argument);
    EXPECT_THROW(FormatConnectRequest(*ParseUrl("https://h/"), "ua", "NTLM a\nb"), std::invalid_argument);
    EXPECT_EQ(FormatConnectRequest(*ParseUrl("https://[::1]/"), "ua", ""),
              "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nUser-Agent: ua\r\n\r\n");
}

#ifdef _WIN32
// The logged-on user's credentials through SSPI: where the system can produce an NTLM message, the second CONNECT
// carries one (base64 of "NTLMSSP\0" and type 1); where it cannot (Wine without Samba's ntlm_auth), nothing more
// is sent. Either way a proxy that never accepts fails the request as a 407, and Basic is never offered.
TEST(ProxyTunnel, SspiOffersTheUsersNtlmMessageOrNothing) {
    // Basic comes before NTLM in the challenge, so taking schemes in their listed order would pick
    // Basic.
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                                  "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
    FakeNetwork network;
    auto proxy = network.Add({challenge, challenge, challenge});
    try {
        OpenTunnel(network.Opener(), kProxy, *ParseUrl("https://files.example/"), kAgent, SspiProxyAuth(),
                   WaitPolicy{});
        ADD_FAILURE() << "a tunnel was opened";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.failure(), HttpFailure::authenticationRequired);
    }
    const std::string& sent = proxy->written;
    // Searching from 1 skips the first CONNECT at offset 0, so a match is the second request.
    const std::size_t second = sent.find("CONNECT ", 1);
    if (second != std::string::npos) {
        // Only the start of the token is compared.
        EXPECT_NE(sent.find("\r\nProxy-Authorization: NTLM TlRMTVNTUAAB", second), std::string::npos) << sent;
    }
    // Basic must appear nowhere in what was sent, in no request.
    EXPECT_EQ(sent.find("Basic"), std::string::npos) << sent;
    // Prints which of the two paths this system took, for the test log.
    std::printf("SSPI %s\n", second == std::string::npos ? "gave no NTLM message" : "gave an NTLM message");
}
#endif

} // namespace
