#include "update/client/http_client.h"

#include "update/http/content_decoder.h"
#include "update/resume/continuation.h"

#include <new>
#include <stdexcept>

void HttpClient::Exchange(HttpRequest request, const BodySink& sink) {
    readingTheResource_ = false;
    bool askedWithNewCookies = false;
    try {
        for (int redirects = 0;; ++redirects) {
            ResponseHead head = SendAndReadHead(request);
            HttpConnection& connection = *connection_;
            for (const auto& setCookie : head.Fields("Set-Cookie"))
                cookies_->Store(request.url, setCookie, CookieJar::Clock::now());
            BodyFraming framing = FramingOf(head);

            const int status = head.status;
            const bool redirect = status >= 300 && status <= 399 && status != 304 && status != 305;
            // The rest of a saved body: taken when it is exactly that, and the whole body when the server sends it
            // (a 200); any other answer, a failing one too, is the saved body's end, and the body is asked for whole.
            const bool continued = request.rest &&
                                   ContinuesAt(head, framing, request.rest->from, sink.saved->basis.length) &&
                                   ContentCodingOf(head.Field("Content-Encoding").value_or("")) == sink.saved->coding;
            if (request.rest && !redirect && !continued && status != 200) {
                if (connection.DiscardBody(framing, Progress()))
                    ReuseOrDropConnection(head, framing);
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
                    ReuseOrDropConnection(head, framing);
                else
                    connection_.reset();
                // Clients side by side share the jar: this request may have gone out before another's answer set
                // the cookie its server wants. Asked once more with it, as it would have been one file at a time.
                if (status >= 400 && request.method == "GET" && !askedWithNewCookies &&
                    cookies_->HeaderFor(request.url, CookieJar::Clock::now()) != sentCookie_) {
                    askedWithNewCookies = true;
                    continue;
                }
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
    } catch (const RequestCancelled&) {
        connection_.reset();
        if (sink.store)
            sink.store->Cancelled();
        throw;
    } catch (...) {
        connection_.reset();
        throw;
    }
}
