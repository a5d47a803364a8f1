#pragma once
#include "update/http/http_connection.h"
#include "update/proxy/proxy_auth.h"

#include <memory>
#include <optional>
#include <string>

// A proxy's handshake ends within this many answered 407s (Negotiate and NTLM need at most three); a proxy that
// keeps asking fails the request.
inline constexpr int kMaxProxyAuthRounds = 4;

// What goes to the proxy next in its authentication handshake.
struct ProxyAuthStep {
    std::string authorization; // the "Proxy-Authorization" value
    bool newConnection;        // the 407's connection cannot carry it: it goes on a new connection to the proxy
};

// One round of a proxy's authentication handshake. Given the proxy's 407 head, starts `session` through `auth` when
// it is not yet started and asks it for an answer. When the proxy keeps the connection, reads the 407's body (when
// short, see HttpConnection::DiscardBody) and the answer goes on the same connection; otherwise it goes on a new
// one, but only in answer to the first 407. Returns nothing when the handshake cannot go on. Throws what reading the
// body throws.
std::optional<ProxyAuthStep> NextProxyAuthorization(HttpConnection& connection, const ResponseHead& head,
                                                    std::unique_ptr<ProxyAuthSession>& session,
                                                    const ProxyAuthStarter& auth, const std::string& proxyHost);
