#include "update/client/http_client.h"

#include "update/client/proxy_route.h"

#include <algorithm>

bool HttpClient::HasConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) const {
    return connection_ && SameOrigin(connectedTo_, url) &&
           std::find(routes.begin(), routes.end(), connectedVia_) != routes.end();
}

bool HttpClient::TakeIdleConnection(const Url& url, const std::vector<ProxyRoute>& routes) {
    if (HasConnectionFor(url, routes) && connection_->StillIdle())
        return true;
    connection_.reset();
    if (!settings_.pool)
        return false;
    auto idle = settings_.pool->Take(url, routes);
    if (!idle)
        return false;
    connection_ = std::move(idle->connection);
    connectedTo_ = url;
    connectedVia_ = idle->route;
    connection_->SetWaitPolicy(Policy());
    return true;
}

HttpConnection& HttpClient::ConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) {
    if (TakeIdleConnection(url, routes))
        return *connection_;
    return NewConnectionFor(url, routes);
}

void HttpClient::ReuseOrDropConnection(const ResponseHead& head, const BodyFraming& framing) {
    // Plain http through a proxy is answered over the connection to the proxy, which speaks for it.
    const AnswerFrom from = NeedsAbsoluteForm(connectedVia_, connectedTo_) ? AnswerFrom::proxy : AnswerFrom::origin;
    bool reusable = framing.delimited && head.KeepsConnectionOpen(from) && connection_->AtAnswerBoundary();
    if (!reusable) {
        connection_.reset();
    } else if (settings_.pool) {
        // Idle, it waits for nobody: the client that takes it sets its own policy, and this one may be gone.
        connection_->SetWaitPolicy(WaitPolicy{});
        settings_.pool->Give({std::move(connection_), connectedTo_, connectedVia_});
    }
}
