// TLS against echo servers that tests/tls/fixture.sh starts before this test (a CTest fixture), each with a
// certificate of its own: "trusted" (issued for localhost by the test CA), "wrong-name" (by the test CA for
// other.example), "self-signed", and "untrusted-leaf" (by a CA nobody trusts, which the server does not send). Only the
// fixture's test CA is trusted: natively through SSL_CERT_FILE, under Wine through the prefix's machine ROOT store.
#include "update/net/open_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>
#else
#include <openssl/x509_vfy.h>
#endif

namespace {

using namespace std::chrono_literals;

const std::string kFixtureDir = TLS_FIXTURE_DIR;

class Tls : public testing::Test {
protected:
    static void SetUpTestSuite() {
#ifndef _WIN32
        setenv("SSL_CERT_FILE", (kFixtureDir + "/ca.pem").c_str(), 1);
#endif
        std::ifstream list(kFixtureDir + "/ports.txt");
        std::string name;
        int port;
        while (list >> name >> port)
            ports_[name] = static_cast<std::uint16_t>(port);
    }

    std::unique_ptr<ByteStream> Connect(const std::string& server,
                                        const std::shared_ptr<TlsSessionCache>& sessions = nullptr,
                                        const std::string& host = "localhost") {
        const auto found = ports_.find(server);
        if (found == ports_.end())
            throw std::runtime_error("no server \"" + server + "\" in " + kFixtureDir +
                                     "/ports.txt; run through ctest");
        WaitPolicy policy;
        policy.timeout = 10s;
        return OpenConnection(host, found->second, true, policy, sessions);
    }

    static std::map<std::string, std::uint16_t> ports_;
};

std::map<std::string, std::uint16_t> Tls::ports_;

std::string ReadToEnd(ByteStream& stream) {
    std::string bytes;
    char buffer[3000];
    while (const std::size_t got = stream.ReadSome(buffer, sizeof buffer))
        bytes.append(buffer, got);
    return bytes;
}

TEST_F(Tls, TrustedServerCarriesBytesBothWaysUntilItsCloseNotify) {
    // Many records each way, every byte value but the line feed that ends the request.
    std::string request;
    for (int i = 0; request.size() < 100000; ++i)
        request += static_cast<char>(i % 256 == '\n' ? 0 : i % 256);
    request += '\n';
    const auto stream = Connect("trusted");
    stream->WriteAll(request);
    EXPECT_EQ(ReadToEnd(*stream), request);
    char byte;
    EXPECT_EQ(stream->ReadSome(&byte, 1), 0u) << "the end of the stream stays the end";
}

TEST_F(Tls, ConnectionEndingWithoutCloseNotifyFails) {
    const auto stream = Connect("trusted");
    stream->WriteAll("cut\n");
    std::string echoed;
    char buffer[16];
    try {
        for (;;) {
            const std::size_t got = stream->ReadSome(buffer, sizeof buffer);
            ASSERT_NE(got, 0u) << "a cut connection read as a complete stream";
            echoed.append(buffer, got);
        }
    } catch (const TlsError& error) {
        EXPECT_EQ(echoed, "cut\n") << error.what();
    }
}

TEST_F(Tls, ServerFailingTheCertificateCheckIsRefused) {
    // The code tells that the check refused the server, and why, not some other fault of the handshake.
    const struct {
        const char* server;
        int code;
    } cases[] = {
#ifdef _WIN32
        {"self-signed", CERT_TRUST_IS_UNTRUSTED_ROOT},
        {"wrong-name", static_cast<int>(CERT_E_CN_NO_MATCH)},
        // Wine's policy check alone passed this one: only the chain's status shows it.
        {"untrusted-leaf", CERT_TRUST_IS_PARTIAL_CHAIN},
#else
        {"self-signed", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"wrong-name", X509_V_ERR_HOSTNAME_MISMATCH},
        {"untrusted-leaf", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
#endif
    };
    for (const auto& c : cases) {
        try {
            Connect(c.server);
            ADD_FAILURE() << c.server << ": connected";
        } catch (const TlsError& error) {
            EXPECT_EQ(error.systemCode(), c.code) << c.server << ": " << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.server << ": failed, but not as a TLS error: " << error.what();
        }
    }
}

// Wine's SChannel (8.0) resumes no session: its GnuTLS back end never asks GnuTLS for session data to offer again.
std::string ResumedUnlessUnderWine() {
#ifdef _WIN32
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        return "new";
#endif
    return "resumed";
}

// Each server tells whether the handshake resumed a session. A resumed handshake checks no certificate, so a session
// may only ever be offered again to the server, under the name, that it was checked for.
TEST_F(Tls, NewConnectionsResumeTheLastSessionOfTheSameServer) {
    struct Connection {
        const char* server;
        const char* host;
    };
    const struct {
        const char* name;
        bool cache;
        std::vector<Connection> connections;
        std::vector<std::string> outcomes;
    } cases[] = {
        {"the same server",
         true,
         {{"trusted", "localhost"}, {"trusted", "localhost"}, {"trusted", "localhost"}},
         {"new", ResumedUnlessUnderWine(), ResumedUnlessUnderWine()}},
        {"without a cache", false, {{"trusted", "localhost"}, {"trusted", "localhost"}}, {"new", "new"}},
        // The twin would resume the first server's session if it were offered one.
        {"another port",
         true,
         {{"trusted", "localhost"}, {"trusted-twin", "localhost"}, {"trusted", "localhost"}},
         {"new", "new", ResumedUnlessUnderWine()}},
        {"another name for the same server",
         true,
         {{"trusted", "localhost"}, {"trusted", "127.0.0.1"}},
         {"new", "refused"}},
        {"a refused server",
         true,
         {{"self-signed", "localhost"}, {"self-signed", "localhost"}},
         {"refused", "refused"}},
    };
    for (const auto& c : cases) {
        const auto sessions = c.cache ? std::make_shared<TlsSessionCache>() : nullptr;
        std::vector<std::string> outcomes;
        for (const auto& connection : c.connections) {
            try {
                const auto stream = Connect(connection.server, sessions, connection.host);
                stream->WriteAll("session\n");
                const std::string answer = ReadToEnd(*stream);
                outcomes.push_back(answer.substr(0, answer.find('\n')));
            } catch (const TlsError&) {
                outcomes.push_back("refused");
            }
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
    }
}

} // namespace
