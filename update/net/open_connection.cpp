/*
 * Builds a connection in two layers: a timed TCP stream first, then TLS over it when asked.
 */
#include "update/net/open_connection.h"

#include "update/net/tcp_stream.h"
#include "update/net/tls_stream.h"

std::unique_ptr<ByteStream> OpenConnection(const std::string& host, std::uint16_t port, bool tls,
                                           const WaitPolicy& policy, const std::shared_ptr<TlsSessionCache>& sessions) {
    auto stream = ConnectTcp(host, port, policy);
    // The plain stream is moved into StartTls.
    if (tls)
        return StartTls(std::move(stream), host, port, sessions);
    return stream;
}
