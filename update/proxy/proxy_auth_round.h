#pragma once
#include "update/http/http_connection.h"
#include "update/proxy/proxy_auth.h"

#include <memory>
#include <optional>
#include <string>

// A proxy's handshake ends within this many answered 407s (Negotiate and NTLM need at most three); a proxy that
// keeps asking fails the request.
inline constexpr int kMaxProxyAuthRounds = 4;

// One round of a proxy's authentication handshake on one connection. Given the proxy's 407 head, starts `session`
// through `auth` when it is not yet started and asks it for an answer; when there is one and the proxy keeps the
// connection, reads the 407's body and returns the "Proxy-Authorization" value to send on the same connection.
// Returns nothing, and reads nothing, when the handshake cannot go on. Throws what reading the body throws.
std::optional<std::string> NextProxyAuthorization(HttpConnection& connection, const ResponseHead& head,
                                                  std::unique_ptr<ProxyAuthSession>& session,
                                                  const ProxyAuthStarter& auth, const std::string& proxyHost);
