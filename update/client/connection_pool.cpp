#include "update/client/connection_pool.h"

#include <algorithm>

ConnectionPool::ConnectionPool() : sessions_(std::make_shared<TlsSessionCache>()) {}

ConnectionPool::~ConnectionPool() = default;

std::optional<KeptConnection> ConnectionPool::Take(const Url& url, const std::vector<ProxyRoute>& routes) {
    const auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const KeptConnection& kept) {
        return SameOrigin(kept.origin, url) && std::find(routes.begin(), routes.end(), kept.route) != routes.end();
    });
    if (found == idle_.rend())
        return std::nullopt;
    KeptConnection taken = std::move(*found);
    idle_.erase(std::next(found).base());
    return taken;
}

void ConnectionPool::Give(KeptConnection kept) {
    if (idle_.size() == kMaxIdle)
        idle_.erase(idle_.begin());
    idle_.push_back(std::move(kept));
}

void ConnectionPool::Close() {
    idle_.clear();
}
