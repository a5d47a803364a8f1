#pragma once
#include "update/net/byte_stream.h"

#include <memory>
#include <string>

// Runs a TLS client handshake for `host` over `transport` and checks the server's certificate chain against the
// system's trusted roots and its name against `host`; returns the encrypted stream. ReadSome returns 0 after the
// peer's close_notify; a connection that ends without one is a TlsError. Throws TlsError when the handshake, a
// check or a record fails, NetworkError when the transport does.
std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const std::string& host);
