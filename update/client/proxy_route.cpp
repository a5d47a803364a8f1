/*
 * Picks the connection from two facts, whether a proxy is set and whether the URL is https. The
 * pool's TLS session cache, when a pool exists, goes only to connections whose TLS runs to the
 * origin.
 */
#include "update/client/proxy_route.h"

#include "update/net/tls_stream.h"
#include "update/proxy/proxy_tunnel.h"

std::unique_ptr<ByteStream> OpenRoute(const HttpClientSettings& settings, const std::optional<ProxyServer>& proxy,
                                      const Url& url, const WaitPolicy& policy) {
    const std::shared_ptr<TlsSessionCache> sessions = settings.pool ? settings.pool->TlsSessions() : nullptr;
    if (!proxy)
        return settings.open(url.host, url.port, url.https, policy, sessions);
    if (!url.https)
        return settings.open(proxy->host, proxy->port, false, policy, nullptr);
    return StartTls(OpenTunnel(settings.open, *proxy, url, settings.userAgent, settings.proxyAuth, policy), url.host,
                    url.port, sessions);
}

bool NeedsAbsoluteForm(const std::optional<ProxyServer>& proxy, const Url& url) {
    return proxy && !url.https;
}
