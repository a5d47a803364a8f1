#include "update/client/http_client.h"

#include "update/client/proxy_route.h"
#include "update/http/content_decoder.h"
#include "update/http/form_encoding.h"
#include "update/net/open_connection.h"
#include "update/proxy/proxy_auth_round.h"
#include "update/resume/continuation.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)), cookies_(settings_.cookies ? settings_.cookies : std::make_shared<CookieJar>()) {
    if (!settings_.open)
        settings_.open = OpenConnection;
}

HttpClient::~HttpClient() = default;

void HttpClient::SetDispatch(std::function<void()> dispatch) {
    dispatch_ = std::move(dispatch);
}

void HttpClient::SetPark(std::function<void(void*, std::chrono::steady_clock::time_point)> park) {
    park_ = std::move(park);
}

void HttpClient::SetProgressHandler(ProgressHandler progress) {
    progress_ = std::move(progress);
}

void HttpClient::SetCancelCheck(std::function<bool()> cancelled) {
    cancelled_ = std::move(cancelled);
}

WaitPolicy HttpClient::Policy() const {
    WaitPolicy policy{settings_.timeout, nullptr, nullptr};
    // The connections, which keep this policy, live no longer than the client.
    if (dispatch_)
        policy.dispatch = [this, dispatch = dispatch_] {
            dispatch();
            // The close button arrives as a window message: the wait learns of it here, not at its time-out.
            ThrowIfCancelled();
        };
    if (park_)
        policy.park = [this, park = park_](void* event, std::chrono::steady_clock::time_point deadline) {
            // The thread dispatched the window's messages while this task was parked.
            park(event, deadline);
            ThrowIfCancelled();
        };
    return policy;
}

ProgressHandler HttpClient::Progress() const {
    return [this](std::int64_t proceed, std::int64_t total) {
        if (progress_)
            progress_(proceed, total);
        // A body that keeps coming never makes the connection wait, so its blocks are where a cancel is seen.
        ThrowIfCancelled();
    };
}

void HttpClient::ThrowIfCancelled() const {
    if (!readingTheResource_ && cancelled_ && cancelled_())
        throw RequestCancelled();
}

void HttpClient::Close() {
    connection_.reset();
}

std::string HttpClient::PostForm(const std::string& url, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values) {
    return Post(url, EncodeFormBody(names, values));
}

std::string HttpClient::Post(const std::string& url, std::string formBody) {
    auto parsed = ParseUrl(url);
    if (!parsed)
        throw HttpError(HttpFailure::badUrl, "not an http or https URL");
    std::string answer;
    auto append = [&answer](std::string_view piece) {
        if (piece.size() > kMaxQueryAnswer - answer.size())
            throw std::length_error("query answer beyond its bound");
        answer.append(piece);
    };
    Exchange(HttpRequest{"POST", *parsed, std::move(formBody), std::nullopt}, BodySink{nullptr, append});
    return answer;
}

void HttpClient::Get(const std::string& url, DownloadSink& into, BodyKeeper* keeper) {
    auto parsed = ParseUrl(url);
    if (!parsed)
        throw HttpError(HttpFailure::badUrl, "not an http or https URL");
    BodySink sink{[&into](std::int64_t length) { into.Begin(length); },
                  [&into](std::string_view piece) { into.Append(piece); }, [&into] { return into.Restart(); }, keeper};
    HttpRequest request{"GET", *parsed, std::nullopt, std::nullopt};
    if (keeper)
        sink.kept = keeper->Kept();
    if (sink.kept)
        request.rest = ByteRangeFrom{sink.kept->received, sink.kept->basis.validator};
    Exchange(std::move(request), sink);
}

std::vector<ProxyRoute> HttpClient::RoutesFor(const Url& url) const {
    std::vector<ProxyRoute> routes;
    if (settings_.proxyFor)
        routes = settings_.proxyFor(url, Policy());
    if (routes.empty())
        routes.emplace_back();
    return routes;
}

bool HttpClient::HasConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) const {
    return connection_ && SameOrigin(connectedTo_, url) &&
           std::find(routes.begin(), routes.end(), connectedVia_) != routes.end();
}

bool HttpClient::TakeKeptConnection(const Url& url, const std::vector<ProxyRoute>& routes) {
    if (HasConnectionFor(url, routes))
        return true;
    connection_.reset();
    if (!settings_.pool)
        return false;
    auto kept = settings_.pool->Take(url, routes);
    if (!kept)
        return false;
    connection_ = std::move(kept->connection);
    connectedTo_ = url;
    connectedVia_ = kept->route;
    connection_->SetWaitPolicy(Policy());
    return true;
}

HttpConnection& HttpClient::ConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) {
    if (TakeKeptConnection(url, routes))
        return *connection_;
    return NewConnectionFor(url, routes);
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

ResponseHead HttpClient::SendAndReadHead(const HttpRequest& request) {
    const auto routes = RoutesFor(request.url);
    const std::string cookie = cookies_->HeaderFor(request.url, CookieJar::Clock::now());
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
    const bool reused = TakeKeptConnection(request.url, routes);
    HttpConnection& connection = ConnectionFor(request.url, routes);
    const auto receivedBefore = connection.BytesReceived();
    const auto start = std::chrono::steady_clock::now();
    // A server may close a kept-alive connection at any moment between answers without saying so; the request
    // then meets a closed connection and gets no answer at all. That, and only that, is worth one more try on a
    // new connection (RFC 9112 section 9.3.1), as long as the failure was no time-out.
    auto staleConnection = [&] {
        return reused && !replaced && connection.BytesReceived() == receivedBefore &&
               std::chrono::steady_clock::now() - start < settings_.timeout;
    };
    try {
        return exchange(connection);
    } catch (const NetworkError&) {
        if (!staleConnection())
            throw;
    } catch (const HttpError& e) {
        if (e.failure() != HttpFailure::truncatedAnswer || !staleConnection())
            throw;
    }
    return exchange(NewConnectionFor(request.url, routes));
}

void HttpClient::KeepOrDropConnection(const ResponseHead& head, const BodyFraming& framing) {
    bool reusable = framing.delimited && head.KeepsConnectionOpen() && connection_->AtAnswerBoundary();
    if (!reusable) {
        connection_.reset();
    } else if (settings_.pool) {
        // Kept, it waits for nobody: the client that takes it sets its own policy, and this one may be gone.
        connection_->SetWaitPolicy(WaitPolicy{});
        settings_.pool->Give({std::move(connection_), connectedTo_, connectedVia_});
    }
}

namespace {

// A transfer cut after part of its body, which asking for its rest may mend.
bool IsCut(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError&) {
        return true;
    } catch (const HttpError& e) {
        return e.failure() == HttpFailure::truncatedAnswer;
    } catch (...) {
        return false;
    }
}

} // namespace

ResponseHead HttpClient::ReadRest(const HttpRequest& request, std::optional<ContinuationBasis>& basis,
                                  std::int64_t& received, const BodyConsumer& feed,
                                  const std::function<bool(const ResponseHead&)>& restart) {
    HttpRequest rest = request;
    for (int continuation = 1;; ++continuation) {
        connection_.reset();
        rest.rest = ByteRangeFrom{received, basis->validator};
        const std::int64_t from = received;
        try {
            ResponseHead head = SendAndReadHead(rest);
            const BodyFraming framing = FramingOf(head);
            if (head.status == 200) {
                // The server sends the whole body instead (RFC 9110 section 13.1.5: the resource changed, or it
                // does not do ranges after all): what arrived is dropped and this body taken from its start.
                if (!restart(head))
                    throw HttpError(HttpFailure::failingStatus, "a whole body where its rest was asked for", 200);
                connection_->ReadBody(framing, progress_, feed);
                return head;
            }
            // Only the rest of the very bytes begun will do; anything else is not the resource.
            if (!ContinuesAt(head, framing, from, basis->length))
                throw HttpError(HttpFailure::failingStatus, "answer to a range: status " + std::to_string(head.status),
                                head.status);
            const std::int64_t length = basis->length;
            connection_->ReadBody(
                framing,
                [this, from, length](std::int64_t proceed, std::int64_t) {
                    if (progress_)
                        progress_(from + proceed, length);
                },
                feed);
            return head;
        } catch (...) {
            if (!IsCut(std::current_exception()) || continuation == kMaxContinuations || !basis || received == 0)
                throw;
        }
    }
}

void HttpClient::ReadResource(const HttpRequest& request, ResponseHead head, const BodySink& sink, bool continued) {
    BodyFraming framing = FramingOf(head);
    const ContentCoding coding =
        continued ? sink.kept->coding : ContentCodingOf(head.Field("Content-Encoding").value_or(""));
    std::optional<ContinuationBasis> basis;
    if (continued)
        basis = sink.kept->basis;
    else if (request.method == "GET")
        basis = ContinuationBasisOf(head, framing);
    // The body's decoded length, when the answer tells it.
    auto decodedLength = [](const std::optional<ContinuationBasis>& basis, const BodyFraming& framing,
                            ContentCoding coding) -> std::int64_t {
        if (coding != ContentCoding::identity)
            return -1;
        if (basis)
            return basis->length;
        return framing.kind == BodyFraming::contentLength ? framing.length : -1;
    };
    if (sink.begin)
        sink.begin(decodedLength(basis, framing, coding));
    auto decoder = std::make_unique<ContentDecoder>(coding);
    // The resource's own body, once it comes, is read to its end: a file under way is finished.
    readingTheResource_ = true;
    std::int64_t received = 0;
    const BodyConsumer feed = [&](std::string_view piece) {
        received += static_cast<std::int64_t>(piece.size());
        if (sink.keeper)
            sink.keeper->Append(piece);
        decoder->Feed(piece, sink.append);
    };
    const auto restart = [&](const ResponseHead& whole) {
        if (!sink.restart || !sink.restart())
            return false;
        const BodyFraming wholeFraming = FramingOf(whole);
        const ContentCoding wholeCoding = ContentCodingOf(whole.Field("Content-Encoding").value_or(""));
        basis = ContinuationBasisOf(whole, wholeFraming);
        received = 0;
        decoder = std::make_unique<ContentDecoder>(wholeCoding);
        if (sink.begin)
            sink.begin(decodedLength(basis, wholeFraming, wholeCoding));
        if (sink.keeper)
            sink.keeper->Begin(basis, wholeCoding);
        if (progress_)
            progress_(0, wholeFraming.kind == BodyFraming::contentLength ? wholeFraming.length : -1);
        return true;
    };
    ProgressHandler progress = progress_;
    if (continued) {
        sink.keeper->Replay(feed);
        const std::int64_t from = received;
        const std::int64_t length = basis->length;
        if (progress_)
            progress_(from, length);
        progress = [this, from, length](std::int64_t proceed, std::int64_t) {
            if (progress_)
                progress_(from + proceed, length);
        };
    } else if (sink.keeper) {
        sink.keeper->Begin(basis, coding);
    }
    bool cut = false;
    try {
        connection_->ReadBody(framing, progress, feed);
    } catch (...) {
        if (!IsCut(std::current_exception()) || !basis || received == 0)
            throw;
        cut = true;
    }
    // Asked outside the handler: a wait inside one would hold the thread's record of the exception being handled
    // while anything else the thread runs meanwhile throws.
    if (cut) {
        try {
            head = ReadRest(request, basis, received, feed, restart);
        } catch (...) {
            if (sink.keeper && basis && received > 0 && IsCut(std::current_exception()))
                sink.keeper->BrokeOff();
            throw;
        }
        framing = FramingOf(head);
    }
    decoder->Finish();
    KeepOrDropConnection(head, framing);
}

void HttpClient::Exchange(HttpRequest request, const BodySink& sink) {
    readingTheResource_ = false;
    try {
        for (int redirects = 0;; ++redirects) {
            ResponseHead head = SendAndReadHead(request);
            HttpConnection& connection = *connection_;
            for (const auto& setCookie : head.Fields("Set-Cookie"))
                cookies_->Store(request.url, setCookie, CookieJar::Clock::now());
            BodyFraming framing = FramingOf(head);

            const int status = head.status;
            const bool redirect = status >= 300 && status <= 399 && status != 304 && status != 305;
            // The rest of a kept body: taken when it is exactly that, and the whole body when the server sends it
            // (a 200); any other answer, a failing one too, is the kept body's end, and the body is asked for whole.
            const bool continued = request.rest &&
                                   ContinuesAt(head, framing, request.rest->from, sink.kept->basis.length) &&
                                   ContentCodingOf(head.Field("Content-Encoding").value_or("")) == sink.kept->coding;
            if (request.rest && !redirect && !continued && status != 200) {
                if (connection.DiscardBody(framing, Progress()))
                    KeepOrDropConnection(head, framing);
                else
                    connection_.reset();
                request.rest.reset();
                continue;
            }
            // We never ask conditionally, for a range or through a proxy, so none of these carries the whole
            // file: 304's empty body or 305's page would be taken for it, 206 would be part of it.
            const bool notTheResource = (status == 206 && !continued) || status == 304 || status == 305;
            if (redirect || notTheResource || status >= 400) {
                // A short body is read (and its progress reported) so that the connection stays in step; a long
                // one, of any length a server cares to send, is left unread with its connection.
                if (connection.DiscardBody(framing, Progress()))
                    KeepOrDropConnection(head, framing);
                else
                    connection_.reset();
                if (status == 401 || status == 407)
                    throw HttpError(HttpFailure::authenticationRequired, "authentication required", status);
                if (status >= 400 || notTheResource)
                    throw HttpError(HttpFailure::failingStatus, "answer status " + std::to_string(status), status);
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
                request.url = std::move(*next);
                continue;
            }

            ReadResource(request, std::move(head), sink, continued);
            return;
        }
    } catch (const std::bad_alloc&) {
        connection_.reset();
        throw HttpError(HttpFailure::outOfMemory, "not enough memory for the answer");
    } catch (const std::length_error&) {
        connection_.reset();
        throw HttpError(HttpFailure::outOfMemory, "answer too large to hold");
    } catch (...) {
        connection_.reset();
        throw;
    }
}
