#pragma once
#include "update/net/open_connection.h"
#include "update/proxy/proxy_auth.h"
#include "update/proxy/proxy_server.h"

#include <memory>
#include <string>

// The CONNECT request for `origin`'s host and port, with "Host" and "User-Agent", and "Proxy-Authorization"
// when `authorization` is not empty. Throws std::invalid_argument for a control character in a value.
std::string FormatConnectRequest(const Url& origin, const std::string& userAgent, const std::string& authorization);

// Connects to `proxy` with `open` (plain TCP) and asks it for a tunnel to `origin`'s host and port. A 407 is
// answered through `auth`, when set, for as long as it has answers and the proxy keeps the connection (the answer to
// the first 407 goes on a new connection when the proxy closes the one it came on). Returns
// the stream once the proxy has said yes (2xx), with nothing read beyond its answer: the caller starts TLS to
// the origin over it. Throws NetworkError for the connection, HttpError authenticationRequired for a 407 left
// unanswered, failingStatus for any other refusal, malformedAnswer and truncatedAnswer for a broken answer.
std::unique_ptr<ByteStream> OpenTunnel(const ConnectionOpener& open, const ProxyServer& proxy, const Url& origin,
                                       const std::string& userAgent, const ProxyAuthStarter& auth,
                                       const WaitPolicy& policy);
