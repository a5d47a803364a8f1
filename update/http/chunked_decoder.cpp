/*
 * Turns a chunked transfer-coded body back into its data one input piece at a time. All parse
 * state lives in the decoder's members, so a size line, a CRLF or the trailer may be split across
 * any number of Feed calls. Feed runs a state machine: it reads the hex size line with optional
 * extensions, passes that many bytes straight on, checks the line end after them, and after a
 * zero-size chunk skips trailer lines until an empty one. Malformed input throws through
 * Malformed.
 */
#include "update/http/chunked_decoder.h"

#include "update/http/http_error.h"
#include "update/text/hex_digit.h"

#include <algorithm>
#include <limits>

namespace {

[[noreturn]] void Malformed(const char* what) {
    throw HttpError(HttpFailure::malformedAnswer, std::string("chunked body: ") + what);
}

} // namespace

std::size_t ChunkedDecoder::Feed(std::string_view input, const BodyConsumer& data) {
    std::size_t i = 0;
    while (i < input.size() && state_ != State::done) {
        if (state_ == State::data) {
            // Data goes on as one view per call, not byte by byte: take is the smaller of what the
            // chunk still owes and what the input has left.
            auto take = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(input.size() - i)));
            data(input.substr(i, take));
            i += take;
            remaining_ -= static_cast<std::int64_t>(take);
            if (remaining_ == 0)
                state_ = State::dataEnd;
            continue;
        }
        char c = input[i++];
        switch (state_) {
        case State::size:
        case State::extension:
        case State::sizeLineEnd:
            if (++lineBytes_ > kMaxLineBytes)
                Malformed("chunk-size line too long");
            if (state_ == State::size && HexDigitValue(c) >= 0) {
                // The size is signed 64-bit; a 16th significant digit could already overflow it.
                if (remaining_ > (std::numeric_limits<std::int64_t>::max() >> 4))
                    Malformed("chunk size out of range");
                remaining_ = remaining_ * 16 + HexDigitValue(c);
                ++sizeDigits_;
            } else if (c == '\n') {
                if (sizeDigits_ == 0)
                    Malformed("missing chunk size");
                lineBytes_ = 0;
                sizeDigits_ = 0;
                // A size of zero marks the last chunk, so the trailer follows instead of data. For
                // example, "a\r\n" leaves remaining_ at 10 and moves to the data state.
                state_ = remaining_ > 0 ? State::data : State::trailer;
            } else if (state_ == State::sizeLineEnd) {
                Malformed("bytes after CR in chunk-size line");
            } else if (c == '\r') {
                state_ = State::sizeLineEnd;
            } else if (state_ == State::extension) {
                // Chunk extensions carry nothing we use.
            } else if (c == ';' || c == ' ' || c == '\t') {
                if (sizeDigits_ == 0)
                    Malformed("missing chunk size");
                state_ = State::extension;
            } else {
                Malformed("bad character in chunk size");
            }
            break;
        case State::dataEnd:
            // A bare LF is accepted after chunk data as well as CRLF, just as on the size line.
            if (c == '\r')
                state_ = State::dataEndLf;
            else if (c == '\n')
                state_ = State::size;
            else
                Malformed("chunk longer than its size");
            break;
        case State::dataEndLf:
            if (c != '\n')
                Malformed("chunk longer than its size");
            state_ = State::size;
            break;
        case State::trailer:
            if (++trailerBytes_ > kMaxTrailerBytes)
                Malformed("trailer too long");
            if (c == '\n') {
                // trailerLineEmpty_ starts true, so an LF straight after the last-chunk line ends
                // the body. Any byte other than CR marks the line as a field, and that field's LF
                // only resets the flag.
                if (trailerLineEmpty_)
                    state_ = State::done;
                trailerLineEmpty_ = true;
            } else if (c != '\r') {
                trailerLineEmpty_ = false;
            }
            break;
        case State::data:
        case State::done:
            break;
        }
    }
    // When the body ended partway through the input, i stops there, and the remaining bytes are
    // left to the caller.
    return i;
}
