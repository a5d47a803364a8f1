#include "update/client/http_client.h"

#include "update/http/content_decoder.h"
#include "update/resume/continuation.h"

#include <exception>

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
        // Without a strong validator the rest could be another version's (RFC 9110 section 13.1.5): the whole
        // body is asked for again.
        rest.rest.reset();
        if (!basis->validator.empty())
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
            if (!rest.rest || !ContinuesAt(head, framing, from, basis->length))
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
        continued ? sink.saved->coding : ContentCodingOf(head.Field("Content-Encoding").value_or(""));
    std::optional<ContinuationBasis> basis;
    if (continued)
        basis = sink.saved->basis;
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
        if (sink.store)
            sink.store->Append(piece);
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
        if (sink.store)
            sink.store->Begin(basis, wholeCoding);
        if (progress_)
            progress_(0, wholeFraming.kind == BodyFraming::contentLength ? wholeFraming.length : -1);
        return true;
    };
    ProgressHandler progress = progress_;
    if (continued) {
        sink.store->Replay(feed);
        const std::int64_t from = received;
        const std::int64_t length = basis->length;
        if (progress_)
            progress_(from, length);
        progress = [this, from, length](std::int64_t proceed, std::int64_t) {
            if (progress_)
                progress_(from + proceed, length);
        };
    } else if (sink.store) {
        sink.store->Begin(basis, coding);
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
            if (sink.store && basis && received > 0 && IsCut(std::current_exception()))
                sink.store->BrokeOff();
            throw;
        }
        framing = FramingOf(head);
    }
    decoder->Finish();
    ReuseOrDropConnection(head, framing);
}
