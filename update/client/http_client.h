#pragma once
#include "update/client/connection_pool.h"
#include "update/http/cookie_jar.h"
#include "update/http/http_connection.h"
#include "update/http/http_error.h"
#include "update/http/http_request.h"
#include "update/net/open_connection.h"
#include "update/proxy/proxy_auth.h"
#include "update/proxy/proxy_server.h"
#include "update/resume/continuation.h"
#include "update/resume/resume_store.h"
#include "update/sink/download_sink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What can be set; everything else is fixed: HTTP/1.1, "Connection: Keep-Alive", "gzip, deflate" accepted and
// decoded, up to 15 redirects followed, cookies held for the client's life (or the jar's), no cache headers, no
// credentials to the origin.
struct HttpClientSettings {
    std::chrono::milliseconds timeout{60000}; // for each wait: connect, ready to send, data to read
    std::string userAgent;
    ConnectionOpener open;        // how connections are made; empty: OpenConnection (TCP, TLS for https)
    ProxyFinder proxyFor{};       // the routes for each request, tried in order; empty: every connection direct
    ProxyAuthStarter proxyAuth{}; // answers a proxy's 407; empty: a 407 fails the request
    // The cookies, shared by clients that act as one (the connections of one phase, side by side); empty: the
    // client's own.
    std::shared_ptr<CookieJar> cookies{};
    // Shared with other clients: a connection left open after an answer waits there idle, a request takes an
    // idle one for its origin and route from there before it opens one, and new TLS connections resume its sessions.
    // Empty: the client holds its one connection for itself, and every TLS handshake is a full one.
    std::shared_ptr<ConnectionPool> pool{};
};

// A blocking HTTP/1.1 client for one thread. Failures throw HttpError; failures of the connection itself
// (refused, reset, timed out) pass through as the transport's NetworkError; a cancel throws RequestCancelled.
// After a failure no connection is left open. A route (proxy or direct) that cannot be reached is followed by the
// next one the finder gave.
//
// http_client.cpp holds the entry points (Post, Get); each of the client's other concerns is a file of its own:
// http_client_routes.cpp (the routes and a new connection over the first one reached), http_client_reuse.cpp (an idle
// connection taken, and after an answer given back or dropped), http_client_send.cpp (the request sent and its head
// read, a proxy's 407 answered, a stale connection tried once more), http_client_redirects.cpp (the answers that are
// not the resource: redirects, refusals, a saved body's end) and http_client_resume.cpp (the resource's body read,
// continued where it broke off).
class HttpClient {
public:
    static constexpr int kMaxRedirects = 15;
    // How often a download cut after part of its body is continued where it broke off, on a new connection, when
    // its answer allows it (see ContinuationBasisOf).
    static constexpr int kMaxContinuations = 3;
    // The most a query answer may hold once decoded: many times a manifest of 100,000 files (about 15 MB), and
    // a bound on what a small gzip body can make us hold.
    static constexpr std::size_t kMaxQueryAnswer = 64 * 1024 * 1024;

    explicit HttpClient(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called from the network waits when window messages arrive; applies to connections opened from now on.
    void SetDispatch(std::function<void()> dispatch);
    // Set when the client is one task among several on its thread (see WaitPolicy::park); applies to connections
    // opened from now on, and its waits then see the cancel check as a dispatched wait does.
    void SetPark(std::function<void(void* event, std::chrono::steady_clock::time_point deadline)> park);
    // Called with the progress of every answer body read, redirects and failing answers included.
    void SetProgressHandler(ProgressHandler progress);
    // Asked after window messages were dispatched during a network wait and after every block of a body read,
    // until the final answer's body begins (which is read to its end); when it says yes, the request ends with
    // RequestCancelled.
    void SetCancelCheck(std::function<bool()> cancelled);

    // Posts a form (see EncodeFormBody) and returns the final answer's body, decoded. Throws
    // std::out_of_range, before any network activity, when values has fewer entries than names.
    std::string PostForm(const std::string& url, const std::vector<std::string>& names,
                         const std::vector<std::string>& values);
    // Posts an encoded form body and returns the final answer's body, decoded. A body that decodes to more than
    // kMaxQueryAnswer bytes fails with HttpFailure::outOfMemory.
    std::string Post(const std::string& url, std::string formBody);
    // Passes the final answer's body, decoded, to `into` (see DownloadSink). On failure `into` may have had part
    // of it. A body larger than a sink can hold fails with HttpFailure::outOfMemory. A body whose connection
    // breaks after part of it is continued from where it broke off (up to kMaxContinuations times) when its
    // answer allowed that: `into` receives every byte once, in order, unless the server answers a continuation
    // with the whole body (a 200): then `into` starts over (DownloadSink::Restart) and takes that body whole. An
    // answer that offered ranges without a strong validator is asked for whole again in the same way.
    // With a `store`, what it saved is continued first: the request asks for its rest, and when the server sends
    // exactly that, `into` receives the saved bytes decoded and then the rest; a 200 is taken whole; any other
    // answer is dropped and the body is asked for again whole. The store is told of every coded byte, and of a
    // transfer cut for good. A failing answer (400 or above) to a request that went without a cookie the jar has
    // taken for its URL since is asked once more, with it.
    void Get(const std::string& url, DownloadSink& into, ResumeStore* store = nullptr);
    // Closes the open connection, if any. A client with a pool holds none between requests: its idle connections
    // are the pool's to close.
    void Close();
    // The client's cookies, for a client that is to act as one with it (see HttpClientSettings::cookies).
    std::shared_ptr<CookieJar> Cookies() const { return cookies_; }

private:
    struct BodySink {
        std::function<void(std::int64_t length)> begin; // may be empty
        BodyConsumer append;
        std::function<bool()> restart{};   // may be empty: the body cannot start over
        ResumeStore* store = nullptr;      // may be null
        std::optional<SavedStart> saved{}; // what the store had when the request was made
    };
    void Exchange(HttpRequest request, const BodySink& sink);
    // Reads the resource's own body, whose head is `head`, into `sink`, continuing it when it is cut; `continued`:
    // the answer is the rest of the body the store saved.
    void ReadResource(const HttpRequest& request, ResponseHead head, const BodySink& sink, bool continued);
    WaitPolicy Policy() const;
    ProgressHandler Progress() const;
    void ThrowIfCancelled() const;
    std::vector<ProxyRoute> RoutesFor(const Url& url) const;
    bool HasConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes) const;
    // True when an idle connection (this client's, or one from the pool) that received nothing while idle (see
    // HttpConnection::StillIdle) is now connection_ for `url` over one of `routes`.
    bool TakeIdleConnection(const Url& url, const std::vector<ProxyRoute>& routes);
    // An idle connection when there is one, else a new one.
    HttpConnection& ConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes);
    HttpConnection& NewConnectionFor(const Url& url, const std::vector<ProxyRoute>& routes);
    ResponseHead SendAndReadHead(const HttpRequest& request);
    void ReuseOrDropConnection(const ResponseHead& head, const BodyFraming& framing);
    // Asks for the body's rest from `received` on, feeding it on, until it is whole or the continuations are
    // spent; returns the head of the answer that completed it. A 200 starts the body over through `restart` (false:
    // it cannot), which also sets `basis` and `received` for that body.
    ResponseHead ReadRest(const HttpRequest& request, std::optional<ContinuationBasis>& basis, std::int64_t& received,
                          const BodyConsumer& feed, const std::function<bool(const ResponseHead&)>& restart);

    HttpClientSettings settings_;
    std::function<void()> dispatch_;
    std::function<void(void*, std::chrono::steady_clock::time_point)> park_;
    ProgressHandler progress_;
    std::function<bool()> cancelled_;
    bool readingTheResource_ = false; // the final answer's body: no longer cancelled
    std::shared_ptr<CookieJar> cookies_;
    std::string sentCookie_;                     // the Cookie line of the last request sent
    std::unique_ptr<HttpConnection> connection_; // open only between answers that left it usable
    Url connectedTo_;
    ProxyRoute connectedVia_; // a tunnel or a proxy connection serves only the origin it was made for
};
