/*
 * Sets up the client and serves as its entry point. The constructor fills in a cookie jar and an
 * opener when the settings give none. The setters keep the hooks that Policy and Progress wrap, so
 * each network wait and body block also checks for a cancel. Post and Get parse the URL, build a
 * request and a body sink, and hand both to Exchange; Post gathers the answer in a bounded string,
 * while Get feeds a DownloadSink.
 */
#include "update/client/http_client.h"

#include "update/http/form_encoding.h"
#include "update/net/open_connection.h"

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
    // Once the final answer's body has begun, a cancel is ignored and the body is read to its end.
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
        // Written as a subtraction so the sum cannot overflow; for example, with 60 MB held, a 5
        // MB piece throws, and Exchange turns the length_error into outOfMemory.
        if (piece.size() > kMaxQueryAnswer - answer.size())
            throw std::length_error("query answer beyond its bound");
        answer.append(piece);
    };
    Exchange(HttpRequest{"POST", *parsed, std::move(formBody), std::nullopt}, BodySink{nullptr, append});
    return answer;
}

void HttpClient::Get(const std::string& url, DownloadSink& into, ResumeStore* store) {
    auto parsed = ParseUrl(url);
    if (!parsed)
        throw HttpError(HttpFailure::badUrl, "not an http or https URL");
    BodySink sink{[&into](std::int64_t length) { into.Begin(length); },
                  [&into](std::string_view piece) { into.Append(piece); }, [&into] { return into.Restart(); }, store};
    HttpRequest request{"GET", *parsed, std::nullopt, std::nullopt};
    if (store)
        sink.saved = store->Saved();
    // The request asks for the rest from the saved byte count, under the saved validator.
    if (sink.saved)
        request.rest = ByteRangeFrom{sink.saved->received, sink.saved->basis.validator};
    Exchange(std::move(request), sink);
}
