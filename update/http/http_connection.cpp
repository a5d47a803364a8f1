/*
 * Reads HTTP answers from a byte stream through one buffer holding bytes read ahead of parsing,
 * between begin_ and end_. ReadHead looks for the end of a head in the buffer, refilling it
 * through ReadMore, and leaves any body bytes behind; ReadBody takes those first, then reads the
 * rest in blocks straight into the buffer, handing them to a consumer and reporting progress. Grow
 * quadruples the buffer up to kReadBytes. received_ counts every byte off the stream, which lets
 * the client tell a silent close from an answer.
 */
#include "update/http/http_connection.h"

#include "update/http/chunked_decoder.h"
#include "update/http/http_error.h"

#include <algorithm>
#include <cstring>

namespace {

[[noreturn]] void Truncated(const char* what) {
    throw HttpError(HttpFailure::truncatedAnswer, what);
}

} // namespace

HttpConnection::HttpConnection(std::unique_ptr<ByteStream> stream)
    : stream_(std::move(stream)), buffer_(std::make_unique_for_overwrite<char[]>(kFirstReadBytes)) {}

void HttpConnection::Send(std::string_view bytes) {
    stream_->WriteAll(bytes);
}

void HttpConnection::Grow() {
    // From kFirstReadBytes of 64 KiB, one step gives min(256 KiB, 256 KiB) = 256 KiB, so the
    // buffer grows at most once.
    const std::size_t capacity = std::min(capacity_ * 4, kReadBytes);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

std::size_t HttpConnection::ReadMore() {
    // With everything parsed the buffer starts over at the front; with a full tail, unread bytes
    // move to the front, and only when they fill the whole buffer does Grow run.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (end_ == capacity_) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_)
        Grow();
    // ReadSome gives 0 at the end of the stream; callers decide whether that is truncation.
    std::size_t count = stream_->ReadSome(buffer_.get() + end_, capacity_ - end_);
    end_ += count;
    received_ += count;
    return count;
}

ResponseHead HttpConnection::ReadHead() {
    // Bytes left over from an earlier read count as part of this head when choosing the truncation
    // message.
    bool receivedAny = begin_ != end_;
    std::size_t skipped = 0;
    std::size_t scanned = 0;
    while (true) {
        // Tolerate stray line breaks ahead of the status line (RFC 9112 section 2.2).
        while (begin_ < end_ && (buffer_[begin_] == '\r' || buffer_[begin_] == '\n')) {
            ++begin_;
            // Positions scanned so far shift as begin_ moves, so the search starts over; skipped
            // bounds the run of leading breaks.
            scanned = 0;
            if (++skipped > kMaxHeadBytes)
                throw HttpError(HttpFailure::malformedAnswer, "answer head too long");
        }
        auto data = Buffered();
        // The head ends with an empty line: LF LF or LF CR LF.
        for (auto lf = data.find('\n', scanned >= 2 ? scanned - 2 : 0); lf != std::string_view::npos;
             lf = data.find('\n', lf + 1)) {
            std::size_t after = 0;
            if (lf + 1 < data.size() && data[lf + 1] == '\n')
                after = lf + 2;
            else if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n')
                after = lf + 3;
            if (after != 0) {
                // The parser gets the head up to the first LF of the empty line; after moves
                // begin_ past the empty line onto the body.
                auto head = ParseResponseHead(data.substr(0, lf));
                begin_ += after;
                return head;
            }
        }
        scanned = data.size();
        // A head longer than kMaxHeadBytes with no end found fails rather than reading on.
        if (data.size() > kMaxHeadBytes)
            throw HttpError(HttpFailure::malformedAnswer, "answer head too long");
        if (ReadMore() == 0)
            Truncated(receivedAny ? "connection closed inside the answer head" : "connection closed without an answer");
        receivedAny = true;
    }
}

ResponseHead HttpConnection::ReadFinalHead() {
    for (int interim = 0; interim <= kMaxInterimAnswers; ++interim) {
        ResponseHead head = ReadHead();
        if (head.status >= 200)
            return head;
    }
    throw HttpError(HttpFailure::malformedAnswer, "too many interim answers");
}

void HttpConnection::ReadBody(const BodyFraming& framing, const ProgressHandler& progress,
                              const BodyConsumer& consume) {
    if (framing.kind == BodyFraming::none)
        return;
    // total is the stated length for Content-Length framing, -1 for chunked and until-close
    // bodies.
    const std::int64_t total = framing.kind == BodyFraming::contentLength ? framing.length : -1;
    std::int64_t received = 0;
    bool reported = false;
    auto afterBlock = [&](std::size_t count) {
        received += static_cast<std::int64_t>(count);
        if (progress)
            progress(received, total);
        reported = true;
    };
    // Every read below starts on an empty buffer: what came with the head is taken first.
    auto readBlock = [&](std::size_t most) {
        // The last read filled the buffer: the body comes faster than the buffer takes it.
        const bool filled = end_ == capacity_;
        begin_ = end_ = 0;
        if (filled && capacity_ < kReadBytes)
            Grow();
        // Reading at most `most` keeps a Content-Length body from pulling in bytes of the next
        // answer.
        end_ = stream_->ReadSome(buffer_.get(), std::min(most, capacity_));
        received_ += end_;
        return end_;
    };

    switch (framing.kind) {
    case BodyFraming::contentLength: {
        std::int64_t remaining = framing.length;
        // Only up to the stated length is taken from what came with the head. Example: length 10
        // with 25 bytes buffered consumes 10 and leaves 15 for the next answer.
        auto early = Buffered().substr(
            0, static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(end_ - begin_))));
        begin_ += early.size();
        received = static_cast<std::int64_t>(early.size());
        remaining -= received;
        if (!early.empty())
            consume(early);
        while (remaining > 0) {
            std::size_t count = readBlock(
                static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kReadBytes))));
            if (count == 0)
                Truncated("connection closed inside the body");
            // The block counts as consumed, so the buffer is empty for the next readBlock.
            begin_ = end_;
            remaining -= static_cast<std::int64_t>(count);
            consume(std::string_view(buffer_.get(), count));
            afterBlock(count);
        }
        // A body that came entirely with the head gets one final report, its length over its
        // length.
        if (!reported && progress)
            progress(framing.length, framing.length);
        break;
    }
    case BodyFraming::chunked: {
        ChunkedDecoder decoder;
        // received counts bytes as they came off the connection, chunk framing included.
        received = static_cast<std::int64_t>(end_ - begin_);
        // Feed returns how many bytes it used; bytes past the last chunk stay buffered.
        begin_ += decoder.Feed(Buffered(), consume);
        while (!decoder.Done()) {
            std::size_t count = readBlock(kReadBytes);
            if (count == 0)
                Truncated("connection closed inside the chunked body");
            begin_ += decoder.Feed(Buffered(), consume);
            afterBlock(count);
        }
        if (!reported && progress)
            progress(received, -1);
        break;
    }
    case BodyFraming::untilClose: {
        // Everything buffered is body, and a read of 0 is the normal end here rather than
        // truncation.
        received = static_cast<std::int64_t>(end_ - begin_);
        if (begin_ != end_)
            consume(Buffered());
        begin_ = end_;
        while (std::size_t count = readBlock(kReadBytes)) {
            begin_ = end_;
            consume(std::string_view(buffer_.get(), count));
            afterBlock(count);
        }
        if (!reported && progress)
            progress(-1, -1);
        break;
    }
    case BodyFraming::none:
        break;
    }
}

bool HttpConnection::DiscardBody(const BodyFraming& framing, const ProgressHandler& progress) {
    // An until-close body ends only with the connection, and a stated length over the bound is
    // refused without reading anything.
    if (framing.kind == BodyFraming::untilClose ||
        (framing.kind == BodyFraming::contentLength && framing.length > kMaxDiscardedBody))
        return false;
    struct TooLong {};
    try {
        ReadBody(
            framing,
            [&](std::int64_t proceed, std::int64_t total) {
                if (progress)
                    progress(proceed, total);
                // Throwing from progress stops ReadBody after the block that crossed the bound;
                // TooLong is local to this function and caught just below.
                if (proceed > kMaxDiscardedBody)
                    throw TooLong{};
            },
            [](std::string_view) {});
    } catch (const TooLong&) {
        return false;
    }
    return true;
}
