#include "update/client/http_client.h"

#include "update/client/proxy_route.h"
#include "update/proxy/proxy_auth_round.h"

ResponseHead HttpClient::SendAndReadHead(const HttpRequest& request) {
    const auto routes = RoutesFor(request.url);
    const std::string cookie = cookies_->HeaderFor(request.url, CookieJar::Clock::now());
    sentCookie_ = cookie;
    bool replaced = false;
    // Sends the request on `connection`, made for the route in connectedVia_, and reads the final answer's head.
    // A proxy forwarding plain http may want credentials for each connection; it takes them off the request.
    auto exchange = [&](HttpConnection& connection) {
        const ProxyRoute proxy = connectedVia_;
        const RequestForm form = NeedsAbsoluteForm(proxy, request.url) ? RequestForm::absolute : RequestForm::origin;
        connection.Send(FormatRequest(request, settings_.userAgent, cookie, form));
        ResponseHead head = connection.ReadFinalHead();
        HttpConnection* on = &connection;
        std::unique_ptr<ProxyAuthSession> session;
        for (int round = 0; form == RequestForm::absolute && round < kMaxProxyAuthRounds; ++round) {
            auto next = NextProxyAuthorization(*on, head, session, settings_.proxyAuth, proxy->host);
            if (!next)
                break;
            if (next->newConnection) {
                replaced = true;
                on = &NewConnectionFor(request.url, {proxy});
            }
            on->Send(FormatRequest(request, settings_.userAgent, cookie, form, next->authorization));
            head = on->ReadFinalHead();
        }
        return head;
    };
    const bool reused = TakeIdleConnection(request.url, routes);
    HttpConnection& connection = ConnectionFor(request.url, routes);
    const auto receivedBefore = connection.BytesReceived();
    const auto start = std::chrono::steady_clock::now();
    // A server may close an idle connection at any moment between answers without saying so; the request
    // then meets a closed connection and gets no answer at all. That, and only that, is worth one more try on a
    // new connection (RFC 9112 section 9.3.1), as long as the failure was no time-out.
    auto staleConnection = [&] {
        return reused && !replaced && connection.BytesReceived() == receivedBefore &&
               std::chrono::steady_clock::now() - start < settings_.timeout;
    };
    try {
        ResponseHead head = exchange(connection);
        // A server that timed out the idle connection as the request arrived says so with 408, and the request
        // may be repeated on a new connection (RFC 9110 section 15.5.9): the server never acted on it.
        if (head.status != 408 || !reused || replaced)
            return head;
    } catch (const NetworkError&) {
        if (!staleConnection())
            throw;
    } catch (const HttpError& e) {
        if (e.failure() != HttpFailure::truncatedAnswer || !staleConnection())
            throw;
    }
    return exchange(NewConnectionFor(request.url, routes));
}
