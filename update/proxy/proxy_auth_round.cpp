#include "update/proxy/proxy_auth_round.h"

std::optional<std::string> NextProxyAuthorization(HttpConnection& connection, const ResponseHead& head,
                                                  std::unique_ptr<ProxyAuthSession>& session,
                                                  const ProxyAuthStarter& auth, const std::string& proxyHost) {
    if (head.status != 407 || !auth)
        return std::nullopt;
    const BodyFraming framing = FramingOf(head);
    // Negotiate and NTLM authenticate the connection, not the request: the next round must go on this one.
    if (!framing.delimited || head.minorVersion < 1 || head.AsksToClose())
        return std::nullopt;
    if (!session)
        session = auth(proxyHost);
    auto answer = session ? session->Answer(head.Fields("Proxy-Authenticate")) : std::nullopt;
    if (!answer)
        return std::nullopt;
    connection.ReadBody(framing, nullptr, [](std::string_view) {});
    if (!connection.AtAnswerBoundary())
        return std::nullopt;
    return answer;
}
