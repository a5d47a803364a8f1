/*
 * Keeps idle connections in a vector, oldest first. Give appends and drops the front when full.
 * Take searches from the back and drops stale entries it passes.
 */
#include "update/client/connection_pool.h"

#include <algorithm>

ConnectionPool::ConnectionPool() : sessions_(std::make_shared<TlsSessionCache>()) {}

ConnectionPool::~ConnectionPool() = default;

std::optional<IdleConnection> ConnectionPool::Take(const Url& url, const std::vector<ProxyRoute>& routes) {
    for (;;) {
        const auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const IdleConnection& idle) {
            return SameOrigin(idle.origin, url) && std::find(routes.begin(), routes.end(), idle.route) != routes.end();
        });
        if (found == idle_.rend())
            return std::nullopt;
        IdleConnection taken = std::move(*found);
        // std::next(found).base() is the forward iterator to the same element.
        idle_.erase(std::next(found).base());
        // A stale connection is destroyed at the end of this pass, and the search runs again.
        if (taken.connection->StillIdle())
            return taken;
    }
}

void ConnectionPool::Give(IdleConnection idle) {
    if (idle_.size() == kMaxIdle)
        idle_.erase(idle_.begin());
    idle_.push_back(std::move(idle));
}

void ConnectionPool::Close() {
    idle_.clear();
}
