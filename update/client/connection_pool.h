#pragma once
#include "update/http/http_connection.h"
#include "update/http/url.h"
#include "update/net/tls_session_cache.h"
#include "update/proxy/proxy_server.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// A connection the server left open after an answer, with the origin (scheme, host, port) and the route it serves:
// a tunnel or a connection to a proxy serves only the origin it was made for.
struct IdleConnection {
    std::unique_ptr<HttpConnection> connection;
    Url origin;
    ProxyRoute route;
};

// Connections left idle between answers, shared by the clients given it (the update query's and the downloads'), and
// the TLS sessions their new connections resume. A connection here waits for nobody: a client that takes it sets
// its own wait policy on it. For one thread.
class ConnectionPool {
public:
    // Idle connections held at most: one per download run side by side (RowFetches::kLanes, which checks that the
    // two agree), like a browser's per host.
    static constexpr std::size_t kMaxIdle = 6;

    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Removes and returns an idle connection for `url`'s origin over one of `routes`, the one given last first (the
    // least likely to have been closed by the server meanwhile); nullopt when there is none. Those it finds no
    // longer idle (see HttpConnection::StillIdle) are closed on the way.
    std::optional<IdleConnection> Take(const Url& url, const std::vector<ProxyRoute>& routes);
    // Holds an idle connection; the one idle longest is closed when kMaxIdle are held already.
    void Give(IdleConnection idle);
    // Closes every idle connection.
    void Close();
    const std::shared_ptr<TlsSessionCache>& TlsSessions() const { return sessions_; }

private:
    std::shared_ptr<TlsSessionCache> sessions_;
    std::vector<IdleConnection> idle_; // the one idle longest first
};
