/*
 * Runs HTTP exchanges over one cached connection: Post and Get parse the URL and hand Exchange a
 * request and a body sink. Exchange loops over redirects, calling SendAndReadHead, which reuses or
 * opens a connection for the URL and proxy, sends the request with the jar's cookies, retries once
 * on a stale kept-alive connection and answers proxy credential challenges. Each answer's
 * Set-Cookie fields go into the jar, the body is decoded into the sink, and KeepOrDropConnection
 * decides whether connection_ survives for the next request. Any failure inside Exchange drops the
 * connection.
 */
#include "update/http/http_client.h"

#include "update/http/content_decoder.h"
#include "update/http/form_encoding.h"
#include "update/net/open_connection.h"
#include "update/proxy/proxy_auth_round.h"
#include "update/proxy/proxy_route.h"

#include <new>
#include <stdexcept>

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {
    // After construction settings_.open is never empty.
    if (!settings_.open)
        settings_.open = OpenConnection;
}

HttpClient::~HttpClient() = default;

void HttpClient::SetDispatch(std::function<void()> dispatch) {
    dispatch_ = std::move(dispatch);
}

void HttpClient::SetProgressHandler(ProgressHandler progress) {
    progress_ = std::move(progress);
}

void HttpClient::Close() {
    // The next request then opens a new connection through ConnectionFor.
    connection_.reset();
}

std::string HttpClient::PostForm(const std::string& url, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values) {
    // EncodeFormBody throws std::out_of_range before any connection is touched when values is
    // shorter than names.
    return Post(url, EncodeFormBody(names, values));
}

std::string HttpClient::Post(const std::string& url, std::string formBody) {
    auto parsed = ParseUrl(url);
    if (!parsed)
        throw HttpError(HttpFailure::badUrl, "not an http or https URL");
    std::string answer;
    auto append = [&answer](std::string_view piece) {
        // Written as a subtraction so the check cannot overflow: answer never grows past
        // kMaxQueryAnswer, so the difference is the room left. Exchange turns the length_error
        // into HttpError outOfMemory.
        if (piece.size() > kMaxQueryAnswer - answer.size())
            throw std::length_error("query answer beyond its bound");
        answer.append(piece);
    };
    // A null begin tells Exchange to skip the length call for a query answer.
    Exchange(HttpRequest{"POST", *parsed, std::move(formBody)}, BodySink{nullptr, append});
    return answer;
}

void HttpClient::Get(const std::string& url, DownloadSink& into) {
    auto parsed = ParseUrl(url);
    if (!parsed)
        throw HttpError(HttpFailure::badUrl, "not an http or https URL");
    Exchange(HttpRequest{"GET", *parsed, std::nullopt},
             BodySink{[&into](std::int64_t length) { into.Begin(length); },
                      [&into](std::string_view piece) { into.Append(piece); }});
}

std::optional<ProxyServer> HttpClient::ProxyFor(const Url& url) const {
    // Without a proxyFor setting every request goes direct.
    return settings_.proxyFor ? settings_.proxyFor(url) : std::nullopt;
}

bool HttpClient::HasConnectionFor(const Url& url, const std::optional<ProxyServer>& proxy) const {
    // Reuse needs a live connection, SameOrigin with the last URL, and the same proxy or none on
    // both sides.
    return connection_ && SameOrigin(connectedTo_, url) && connectedVia_ == proxy;
}

HttpConnection& HttpClient::ConnectionFor(const Url& url, const std::optional<ProxyServer>& proxy) {
    if (HasConnectionFor(url, proxy))
        return *connection_;
    // The old connection is released before the new one is opened, so at most one is held at a
    // time.
    connection_.reset();
    connection_ =
        std::make_unique<HttpConnection>(OpenRoute(settings_, proxy, url, WaitPolicy{settings_.timeout, dispatch_}));
    connectedTo_ = url;
    connectedVia_ = proxy;
    return *connection_;
}

ResponseHead HttpClient::ReadFinalHead(HttpConnection& connection) {
    // Interim answers (1xx) carry no body; the final answer follows on the same connection. A bound keeps a
    // server from holding us with an endless stream of them.
    for (int interim = 0; interim <= kMaxInterimAnswers; ++interim) {
        ResponseHead head = connection.ReadHead();
        if (head.status >= 200)
            return head;
    }
    throw HttpError(HttpFailure::malformedAnswer, "too many interim answers");
}

ResponseHead HttpClient::SendAndReadHead(const HttpRequest& request) {
    const auto proxy = ProxyFor(request.url);
    const std::string cookie = cookies_.HeaderFor(request.url, CookieJar::Clock::now());
    const RequestForm form = NeedsAbsoluteForm(proxy, request.url) ? RequestForm::absolute : RequestForm::origin;
    const std::string bytes = FormatRequest(request, settings_.userAgent, cookie, form);
    // Taken before ConnectionFor, which may replace the connection; only a reused connection can
    // have been closed silently by the server.
    const bool reused = HasConnectionFor(request.url, proxy);
    HttpConnection& connection = ConnectionFor(request.url, proxy);
    // Any byte received after this baseline means the server did answer, so staleConnection is
    // false.
    const auto receivedBefore = connection.BytesReceived();
    const auto start = std::chrono::steady_clock::now();
    // A server may close a kept-alive connection at any moment between answers without saying so; the request
    // then meets a closed connection and gets no answer at all. That, and only that, is worth one more try on a
    // new connection (RFC 9112 section 9.3.1), as long as the failure was no time-out.
    auto staleConnection = [&] {
        return reused && connection.BytesReceived() == receivedBefore &&
               std::chrono::steady_clock::now() - start < settings_.timeout;
    };
    // A proxy forwarding plain http may want credentials for each connection; it takes them off the request.
    auto answerProxy = [&](HttpConnection& on, ResponseHead head) {
        std::unique_ptr<ProxyAuthSession> session;
        // Rounds happen only in absolute form; session carries state between rounds, and each
        // round resends the whole request with the new Proxy-Authorization and reads a fresh final
        // head, until no header comes back or kMaxProxyAuthRounds is reached.
        for (int round = 0; form == RequestForm::absolute && round < kMaxProxyAuthRounds; ++round) {
            auto authorization = NextProxyAuthorization(on, head, session, settings_.proxyAuth, proxy->host);
            if (!authorization)
                break;
            on.Send(FormatRequest(request, settings_.userAgent, cookie, form, *authorization));
            head = ReadFinalHead(on);
        }
        return head;
    };
    try {
        connection.Send(bytes);
        return answerProxy(connection, ReadFinalHead(connection));
    } catch (const NetworkError&) {
        // A network error on a reused connection that received nothing, within the time-out, falls
        // through to the retry below; every other one propagates.
        if (!staleConnection())
            throw;
    } catch (const HttpError& e) {
        // A close before any answer byte arrives shows as truncatedAnswer from ReadHead; any other
        // HttpError concerns a real answer and propagates.
        if (e.failure() != HttpFailure::truncatedAnswer || !staleConnection())
            throw;
    }
    // Reset first so ConnectionFor cannot hand back the dead connection; the fresh attempt has no
    // retry of its own.
    connection_.reset();
    HttpConnection& fresh = ConnectionFor(request.url, proxy);
    fresh.Send(bytes);
    return answerProxy(fresh, ReadFinalHead(fresh));
}

void HttpClient::KeepOrDropConnection(const ResponseHead& head, const BodyFraming& framing) {
    // Keeping needs a body whose end the framing fixes, HTTP/1.1 or later, no close asked for, and
    // no bytes buffered past the body, which a next request would take for its answer. connection_
    // must be set on entry.
    bool reusable =
        framing.delimited && head.minorVersion >= 1 && !head.AsksToClose() && connection_->AtAnswerBoundary();
    if (!reusable)
        connection_.reset();
}

void HttpClient::Exchange(HttpRequest request, const BodySink& sink) {
    try {
        for (int redirects = 0;; ++redirects) {
            ResponseHead head = SendAndReadHead(request);
            // SendAndReadHead returns only with connection_ set, so this reference holds until
            // KeepOrDropConnection.
            HttpConnection& connection = *connection_;
            // Cookies are stored for every answer, redirects included, against the URL asked, so a
            // cookie set on a redirect goes with the next request.
            for (const auto& setCookie : head.Fields("Set-Cookie"))
                cookies_.Store(request.url, setCookie, CookieJar::Clock::now());
            BodyFraming framing = FramingOf(head);

            const int status = head.status;
            // 304 and 305 lie in the 3xx range but are not followed; notTheResource handles them.
            const bool redirect = status >= 300 && status <= 399 && status != 304 && status != 305;
            // We never ask conditionally, for a range or through a proxy, so none of these carries the whole
            // file: 304's empty body or 305's page would be taken for it, 206 would be part of it.
            const bool notTheResource = status == 206 || status == 304 || status == 305;
            if (redirect || notTheResource || status >= 400) {
                // The body is read (and its progress reported) so that the connection stays in step.
                connection.ReadBody(framing, progress_, [](std::string_view) {});
                KeepOrDropConnection(head, framing);
                // Tested before the general check so 401 and 407 report authenticationRequired
                // rather than failingStatus.
                if (status == 401 || status == 407)
                    throw HttpError(HttpFailure::authenticationRequired, "authentication required", status);
                if (status >= 400 || notTheResource)
                    throw HttpError(HttpFailure::failingStatus, "answer status " + std::to_string(status), status);
                // redirects counts those already followed, so with kMaxRedirects followed the next
                // one fails; the body has already been read so the connection may be kept.
                if (redirects == kMaxRedirects)
                    throw HttpError(HttpFailure::tooManyRedirects, "too many redirects");
                auto location = head.Field("Location");
                auto next = location ? ResolveLocation(request.url, *location) : std::nullopt;
                if (!next)
                    throw HttpError(HttpFailure::badRedirect, "redirect without a usable Location");
                // RFC 9110 section 15.4: after 302 and 303 clients ask for the new location with GET.
                if (status == 302 || status == 303) {
                    request.method = "GET";
                    request.formBody.reset();
                }
                // Other redirect statuses keep the method and any form body.
                request.url = std::move(*next);
                continue;
            }

            ContentCoding coding = ContentCodingOf(head.Field("Content-Encoding").value_or(""));
            // begin gets the length only when Content-Length frames the body and no content coding
            // changes its size; chunked, until-close or coded bodies give -1.
            if (sink.begin)
                sink.begin(framing.kind == BodyFraming::contentLength && coding == ContentCoding::identity
                               ? framing.length
                               : -1);
            ContentDecoder decoder(coding);
            // Raw pieces, still coded, go through the decoder, which passes its output to
            // sink.append.
            connection.ReadBody(framing, progress_, [&](std::string_view piece) { decoder.Feed(piece, sink.append); });
            decoder.Finish();
            KeepOrDropConnection(head, framing);
            return;
        }
    } catch (const std::bad_alloc&) {
        // Whether the buffer, the sink or the decoder ran out, the connection is dropped because
        // it may stop mid-body.
        connection_.reset();
        throw HttpError(HttpFailure::outOfMemory, "not enough memory for the answer");
    } catch (const std::length_error&) {
        connection_.reset();
        throw HttpError(HttpFailure::outOfMemory, "answer too large to hold");
    } catch (...) {
        // Every other exception, the sink's included, also drops the connection, since the body
        // may be half read.
        connection_.reset();
        throw;
    }
}
