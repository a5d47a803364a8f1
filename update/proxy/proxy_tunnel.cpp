/*
 * Builds the CONNECT request and runs the exchange with a proxy until it grants a tunnel.
 * OpenTunnel opens a plain stream, wraps it in a BorrowedStream so an HttpConnection can read the
 * proxy's answers without owning it, and sends FormatConnectRequest each round with the latest
 * Proxy-Authorization. NextProxyAuthorization decides whether another round follows and whether it
 * needs a fresh connection. The raw stream, not the connection, is what the caller gets back.
 */
#include "update/proxy/proxy_tunnel.h"

#include "update/http/http_connection.h"
#include "update/http/http_error.h"
#include "update/proxy/proxy_auth_round.h"

#include <stdexcept>

namespace {

// Lets an HttpConnection read the proxy's answers while the caller keeps the stream for the tunnel.
class BorrowedStream : public ByteStream {
public:
    // Holds only a reference: the stream must outlive every connection made over it.
    explicit BorrowedStream(ByteStream& stream) : stream_(stream) {}
    void WriteAll(std::string_view bytes) override { stream_.WriteAll(bytes); }
    std::size_t ReadSome(char* buffer, std::size_t size) override { return stream_.ReadSome(buffer, size); }
    bool HasUnreadInput() override { return stream_.HasUnreadInput(); }

private:
    ByteStream& stream_;
};

void AddHeader(std::string& out, const char* name, const std::string& value) {
    // A line break inside a value would start a header or a request of its own.
    for (char c : value) {
        // Every byte below 0x20 counts, tab included.
        if (static_cast<unsigned char>(c) < 0x20)
            throw std::invalid_argument(std::string("control character in the ") + name + " header");
    }
    out.append(name).append(": ").append(value).append("\r\n");
}

} // namespace

std::string FormatConnectRequest(const Url& origin, const std::string& userAgent, const std::string& authorization) {
    // An IPv6 host is bracketed again: "::1" on port 443 gives "[::1]:443".
    const std::string host = origin.host.find(':') != std::string::npos ? "[" + origin.host + "]" : origin.host;
    const std::string authority = host + ":" + std::to_string(origin.port);
    std::string out = "CONNECT " + authority + " HTTP/1.1\r\n";
    AddHeader(out, "Host", authority);
    AddHeader(out, "User-Agent", userAgent);
    if (!authorization.empty())
        AddHeader(out, "Proxy-Authorization", authorization);
    out += "\r\n";
    return out;
}

std::unique_ptr<ByteStream> OpenTunnel(const ConnectionOpener& open, const ProxyServer& proxy, const Url& origin,
                                       const std::string& userAgent, const ProxyAuthStarter& auth,
                                       const WaitPolicy& policy) {
    auto stream = open(proxy.host, proxy.port, false, policy, nullptr);
    auto connection = std::make_unique<HttpConnection>(std::make_unique<BorrowedStream>(*stream));
    std::unique_ptr<ProxyAuthSession> session;
    std::string authorization;
    // The first round carries no authorization; `round` bounds how many answers to 407 are tried.
    for (int round = 0;; ++round) {
        connection->Send(FormatConnectRequest(origin, userAgent, authorization));
        const ResponseHead head = connection->ReadFinalHead();
        if (head.status >= 200 && head.status <= 299) {
            // A 2xx answer to CONNECT has no body (RFC 9110 section 9.3.6): whatever follows would be the
            // origin's, and nothing may come before our TLS hello.
            if (!connection->AtAnswerBoundary())
                throw HttpError(HttpFailure::malformedAnswer, "the proxy sent bytes ahead of the tunnel");
            return stream;
        }
        // Past the last round, the status alone decides the error thrown below.
        if (round < kMaxProxyAuthRounds) {
            if (auto next = NextProxyAuthorization(*connection, head, session, auth, proxy.host)) {
                authorization = std::move(next->authorization);
                if (next->newConnection) {
                    // The old connection goes first, as it refers to the stream about to be
                    // replaced.
                    connection.reset();
                    stream = open(proxy.host, proxy.port, false, policy, nullptr);
                    connection = std::make_unique<HttpConnection>(std::make_unique<BorrowedStream>(*stream));
                }
                continue;
            }
        }
        // Reached with a 407 when `auth` had no answer or the rounds ran out.
        if (head.status == 407)
            throw HttpError(HttpFailure::authenticationRequired, "the proxy asks for credentials", 407);
        throw HttpError(HttpFailure::failingStatus, "the proxy refused the tunnel: " + std::to_string(head.status),
                        head.status);
    }
}
