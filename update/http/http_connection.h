#pragma once
#include "update/http/http_response.h"
#include "update/net/byte_stream.h"
#include "update/sink/body_consumer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// Called after every block of an answer body read from the connection (and once at the end when no block was
// read): the body bytes received so far, as they came off the connection, and the body's length or -1.
using ProgressHandler = std::function<void(std::int64_t proceed, std::int64_t total)>;

// One connection to a server, with the bytes read ahead of what has been parsed. Reads answer heads and
// bodies; every size it accepts is bounded.
class HttpConnection {
public:
    static constexpr std::size_t kMaxHeadBytes = 128 * 1024;
    // Interim answers (1xx) ahead of the final one; a bound keeps a server from holding us with an endless stream.
    static constexpr int kMaxInterimAnswers = 16;
    // Reads start at kFirstReadBytes and grow towards kReadBytes while they fill the buffer: a large body is read
    // in large blocks, and a small answer costs no large allocation.
    static constexpr std::size_t kFirstReadBytes = 64 * 1024;
    static constexpr std::size_t kReadBytes = 256 * 1024;
    // A body nobody wants (a redirect's, a failing answer's) is read to its end only to keep the connection for a
    // next request, and only when it ends within this many bytes: past that a new connection is cheaper.
    static constexpr std::int64_t kMaxDiscardedBody = 64 * 1024;

    explicit HttpConnection(std::unique_ptr<ByteStream> stream);

    // Makes every later wait on the connection behave as `policy` says (see ByteStream::SetWaitPolicy).
    void SetWaitPolicy(const WaitPolicy& policy) { stream_->SetWaitPolicy(policy); }
    // Sends bytes. Throws NetworkError.
    void Send(std::string_view bytes);
    // Reads the next answer head (blank lines before it skipped). Throws HttpError (malformedAnswer,
    // truncatedAnswer) or NetworkError.
    ResponseHead ReadHead();
    // Reads answer heads until the final one (status 200 or above), skipping interim answers, which carry no
    // body. Throws what ReadHead throws, and HttpError malformedAnswer after kMaxInterimAnswers interim answers.
    ResponseHead ReadFinalHead();
    // Reads a body framed as given, passing its bytes (still content-coded, without chunk framing) to
    // `consume` and reporting progress. Throws HttpError (malformedAnswer, truncatedAnswer) or NetworkError,
    // and whatever `consume` or `progress` throw.
    void ReadBody(const BodyFraming& framing, const ProgressHandler& progress, const BodyConsumer& consume);
    // Reads and drops a body framed as given, reporting progress, and returns true, when it ends within
    // kMaxDiscardedBody bytes as they come off the connection. Returns false, having read at most a block beyond
    // that, for a longer body or one that runs until the connection closes: the connection then carries nothing
    // more. Throws what ReadBody throws.
    bool DiscardBody(const BodyFraming& framing, const ProgressHandler& progress);
    // True when nothing is left over from the last answer, so a next request can go on this connection.
    bool AtAnswerBoundary() const { return begin_ == end_; }
    // True when the connection has received nothing since its last answer, not even its end: bytes that arrive on
    // an idle connection answer no request of ours (a copy sent twice, a 408 before a close), and a request sent
    // on it would take them for its own answer.
    bool StillIdle() { return AtAnswerBoundary() && !stream_->HasUnreadInput(); }
    // Every byte read from the connection so far.
    std::uint64_t BytesReceived() const { return received_; }

private:
    std::string_view Buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
    // Reads more into the buffer behind what it holds; returns the count (0 at the end of the stream).
    std::size_t ReadMore();
    // Moves the unread bytes into a buffer four times as large (at most kReadBytes).
    void Grow();

    std::unique_ptr<ByteStream> stream_;
    // Left as allocated: only bytes read into it are ever looked at, so a connection costs no zero-filling.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = kFirstReadBytes;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t received_ = 0;
};
