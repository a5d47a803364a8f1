#pragma once
#include "update/client/http_client.h"
#include "update/proxy/proxy_server.h"

#include <memory>
#include <optional>

// Opens the connection a request to `url` goes over: straight to its origin without a proxy; to the proxy for
// plain http (the request then names the whole URL); through a CONNECT tunnel with TLS to the origin, checked
// against the origin's name, for https. Throws what OpenConnection and OpenTunnel throw.
std::unique_ptr<ByteStream> OpenRoute(const HttpClientSettings& settings, const std::optional<ProxyServer>& proxy,
                                      const Url& url, const WaitPolicy& policy);

// True when a request to `url` names the whole URL on its request line: plain http through a proxy.
bool NeedsAbsoluteForm(const std::optional<ProxyServer>& proxy, const Url& url);
