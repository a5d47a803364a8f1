#include "update/client/http_client.h"

#include "update/client/proxy_route.h"

std::vector<ProxyRoute> HttpClient::RoutesFor(const Url& url) const {
    std::vector<ProxyRoute> routes;
    if (settings_.proxyFor)
        routes = settings_.proxyFor(url, Policy());
    if (routes.empty())
        routes.emplace_back();
    return routes;
}

HttpConnection& HttpClient::NewConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) {
    connection_.reset();
    const WaitPolicy policy = Policy();
    for (std::size_t route = 0;; ++route) {
        // Only a route that cannot be reached at all gives way to the next one: once a connection is made, what
        // goes wrong on it is the server's or the proxy's answer.
        bool reached = false;
        HttpClientSettings via = settings_;
        via.open = [&](const std::string& host, std::uint16_t port, bool tls, const WaitPolicy& wait,
                       const std::shared_ptr<TlsSessionCache>& sessions) {
            auto stream = settings_.open(host, port, tls, wait, sessions);
            reached = true;
            return stream;
        };
        try {
            connection_ = std::make_unique<HttpConnection>(OpenRoute(via, routes[route], url, policy));
        } catch (const TlsError&) {
            throw;
        } catch (const NetworkError&) {
            if (reached || route + 1 == routes.size())
                throw;
            continue;
        }
        connectedTo_ = url;
        connectedVia_ = routes[route];
        return *connection_;
    }
}
