#include "update/proxy/proxy_auth_round.h"

std::optional<ProxyAuthStep> NextProxyAuthorization(HttpConnection& connection, const ResponseHead& head,
                                                    std::unique_ptr<ProxyAuthSession>& session,
                                                    const ProxyAuthStarter& auth, const std::string& proxyHost) {
    if (head.status != 407 || !auth)
        return std::nullopt;
    const bool first = !session;
    if (!session)
        session = auth(proxyHost);
    auto answer = session ? session->Answer(head.Fields("Proxy-Authenticate")) : std::nullopt;
    if (!answer)
        return std::nullopt;
    const BodyFraming framing = FramingOf(head);
    const bool sameConnection = framing.delimited && head.KeepsConnectionOpen(AnswerFrom::proxy) &&
                                connection.DiscardBody(framing, nullptr) && connection.AtAnswerBoundary();
    // Negotiate and NTLM authenticate the connection, not the request: once the handshake has begun, each next
    // round goes on the same connection. The first 407 only names the methods, so nothing is bound to its
    // connection yet, and the first token (all there is of a single-step Negotiate) goes on any.
    if (!sameConnection && !first)
        return std::nullopt;
    return ProxyAuthStep{std::move(*answer), !sameConnection};
}
