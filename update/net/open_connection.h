#pragma once
#include "update/net/byte_stream.h"
#include "update/net/tls_session_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Connects to host:port, over TLS when `tls` is set (certificate chain and host name checked; a session in
// `sessions`, when given, resumed), every wait bounded and dispatched by `policy`. Resolving the host is not
// timed. Throws NetworkError (TlsError for TLS).
std::unique_ptr<ByteStream> OpenConnection(const std::string& host, std::uint16_t port, bool tls,
                                           const WaitPolicy& policy, const std::shared_ptr<TlsSessionCache>& sessions);

// Opens a connection as OpenConnection does (a test's stand-in, or a wrapper that notes whether the host was
// reached). Throws NetworkError.
using ConnectionOpener = std::function<std::unique_ptr<ByteStream>(const std::string& host, std::uint16_t port,
                                                                   bool tls, const WaitPolicy& policy,
                                                                   const std::shared_ptr<TlsSessionCache>& sessions)>;
