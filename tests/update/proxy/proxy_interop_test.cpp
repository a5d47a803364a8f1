// Through Debian's tinyproxy, which tests/proxy/fixture.sh starts before this test (a CTest fixture): "open"
// forwards anything, "basic" demands Basic credentials we do not have. The https origins are the TLS echo servers
// of tests/tls/fixture.sh, reached by the name "localhost" that their certificates carry.
#include "tests/support/download_buffer.h"
#include "tests/support/http_script_server.h"
#include "update/client/http_client.h"
#include "update/client/proxy_route.h"
#include "update/net/open_connection.h"
#include "update/net/tls_stream.h"

#include "tests/support/net_loopback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace std::chrono_literals;

namespace {

// Sent as the User-Agent of every request; the forwarded requests checked below must carry it
// unchanged.
const std::string kAgent = "www.vornik.example";

// Reads whitespace-separated "name port" pairs from a fixture's ports file; a repeated name keeps
// its last port, and reading stops at the first pair that does not parse.
std::map<std::string, std::uint16_t> ReadPorts(const std::string& file) {
    std::map<std::string, std::uint16_t> ports;
    std::ifstream list(file);
    std::string name;
    int port;
    while (list >> name >> port)
        ports[name] = static_cast<std::uint16_t>(port);
    // An empty or missing file means the fixtures were not started, which the message points at; a
    // name missing from a non-empty map fails later in at().
    if (ports.empty())
        throw std::runtime_error("no ports in " + file + "; run through ctest");
    return ports;
}

class ProxyInterop : public testing::Test {
protected:
    // Runs once for the suite, before any connection: the trust file must be in place before the
    // first handshake, and both port maps are loaded here.
    static void SetUpTestSuite() {
#ifndef _WIN32
        // Native builds trust the fixture's test CA only through this variable.
        setenv("SSL_CERT_FILE", (std::string(TLS_FIXTURE_DIR) + "/ca.pem").c_str(), 1);
#endif
        proxies_ = ReadPorts(std::string(PROXY_FIXTURE_DIR) + "/ports.txt");
        origins_ = ReadPorts(std::string(TLS_FIXTURE_DIR) + "/ports.txt");
    }

    static HttpClientSettings Through(std::uint16_t proxyPort) {
        HttpClientSettings settings{10s, kAgent, OpenConnection};
        settings.proxyFor = [proxyPort](const Url&, const WaitPolicy&) {
            return std::vector<ProxyRoute>{ProxyServer{"127.0.0.1", proxyPort}};
        };
        return settings;
    }

    static std::map<std::string, std::uint16_t> proxies_;
    static std::map<std::string, std::uint16_t> origins_;
};

std::map<std::string, std::uint16_t> ProxyInterop::proxies_;
std::map<std::string, std::uint16_t> ProxyInterop::origins_;

// An exact Content-Length lets the client end the body without waiting for the connection to
// close.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ProxyInterop, PlainHttpReachesTheOriginWithOurRequestAsTheProxyForwardsIt) {
    // The origin answers the two requests in order, one per connection.
    ScriptServer origin({AnswerAndClose(Ok("manifest")), AnswerAndClose(Ok("file bytes"))});
    HttpClient client(Through(proxies_.at("open")));
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.Port());
    // The Content-Length of 21 expected below is the length of "mac=00-1A-2B-3C-4D-5E": 3 for the
    // name, 1 for "=" and 17 for the value.
    EXPECT_EQ(client.PostForm(base + "/update/", {"mac"}, {"00-1A-2B-3C-4D-5E"}), "manifest");
    DownloadBuffer file;
    // The percent-encoded path must reach the origin as sent, neither decoded nor encoded again.
    client.Get(base + "/files/a%20b.dll", file);
    EXPECT_EQ(file.Content(), "file bytes");

    // The proxy takes our request line back to origin form, puts "Host" first and closes after each answer; every
    // other header and the body arrive as we sent them.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(origin.Port()) + "\r\nConnection: close\r\n";
    // The comparison is byte for byte, so any change in the client's header order or spelling
    // breaks it.
    const auto requests = origin.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, "POST /update/ HTTP/1.1\r\n" + host +
                                     "Accept: */*\r\nContent-Length: 21\r\nContent-Type: "
                                     "application/x-www-form-urlencoded\r\nAccept-Encoding: gzip, deflate\r\n"
                                     "User-Agent: www.vornik.example\r\n\r\nmac=00-1A-2B-3C-4D-5E");
    EXPECT_EQ(requests[1].bytes, "GET /files/a%20b.dll HTTP/1.1\r\n" + host +
                                     "Accept: */*\r\nAccept-Encoding: gzip, deflate\r\n"
                                     "User-Agent: www.vornik.example\r\n\r\n");
}

TEST_F(ProxyInterop, HttpsTunnelsToTheOriginAndChecksItsCertificate) {
    const auto settings = Through(proxies_.at("open"));
    // Only the first route is used; Through's lambda ignores the Url it is handed.
    WaitPolicy policy{10s, nullptr, nullptr};
    // The echo server sends the line back and then ends the stream, which is what ends the read
    // loop.
    auto trusted = OpenRoute(settings, settings.proxyFor(Url{}, policy).front(),
                             *ParseUrl("https://localhost:" + std::to_string(origins_.at("trusted")) + "/"), policy);
    trusted->WriteAll("through the tunnel\n");
    std::string echoed;
    char buffer[256];
    while (const std::size_t count = trusted->ReadSome(buffer, sizeof buffer))
        echoed.append(buffer, count);
    EXPECT_EQ(echoed, "through the tunnel\n");

    // The proxy forwards these connections like any other; the TlsError comes from checking the
    // origin's certificate at the far end of the tunnel.
    for (const char* server : {"wrong-name", "self-signed"}) {
        const auto url = *ParseUrl("https://localhost:" + std::to_string(origins_.at(server)) + "/");
        EXPECT_THROW(OpenRoute(settings, settings.proxyFor(url, policy).front(), url, policy), TlsError) << server;
    }
}

TEST_F(ProxyInterop, ProxyWeCannotUseFailsTheRequestAndReachesNoOrigin) {
    // Reached at all, this origin would count a connection; the last check proves no attempt went
    // past either proxy.
    ScriptServer origin({Answer(Ok("never"))});
    const struct {
        const char* name;
        std::uint16_t proxyPort;
        // True where the proxy cannot be reached and a NetworkError is expected; false for the
        // Basic proxy, which answers with a 407.
        bool network;
    } proxies[] = {
        {"demands Basic credentials", proxies_.at("basic"), false},
        {"is down", NetUnusedPort(), true},
    };
    for (const auto& proxy : proxies) {
        // A plain http URL and an https one are both tried, so the forwarded request and the
        // tunnel each meet both proxies.
        for (const std::string& url :
             {origin.Url("/files/a.dll"), "https://localhost:" + std::to_string(origins_.at("trusted")) + "/"}) {
            HttpClient client(Through(proxy.proxyPort));
            DownloadBuffer file;
            try {
                client.Get(url, file);
                ADD_FAILURE() << proxy.name << ": " << url << " succeeded";
            } catch (const HttpError& e) {
                EXPECT_FALSE(proxy.network) << proxy.name << ": " << url << ": " << e.what();
                // The Basic proxy's demand must come out as an authentication failure carrying
                // status 407.
                EXPECT_EQ(e.failure(), HttpFailure::authenticationRequired) << proxy.name << ": " << url;
                EXPECT_EQ(e.status(), 407);
            } catch (const NetworkError& e) {
                EXPECT_TRUE(proxy.network) << proxy.name << ": " << url << ": " << e.what();
            }
        }
    }
    // Counted over all four attempts: neither proxy may lead the client to go to the origin
    // directly.
    EXPECT_EQ(origin.Connections(), 0);
}

} // namespace
