#pragma once
#include "update/net/byte_stream.h"
#include "update/net/tls_session_cache.h"

#include <cstdint>
#include <memory>
#include <string>

// Runs a TLS client handshake for `host` over `transport` and checks the server's certificate chain against the
// system's trusted roots and its name against `host`; returns the encrypted stream. With `sessions`, the handshake
// resumes an earlier session to host:port where the server allows it, and this connection's session is kept for
// the next ones; without, every handshake is a full one. ReadSome returns 0 after the peer's close_notify; a
// connection that ends without one is a TlsError. Throws TlsError when the handshake, a check or a record fails,
// NetworkError when the transport does.
std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const std::string& host, std::uint16_t port,
                                     std::shared_ptr<TlsSessionCache> sessions);
