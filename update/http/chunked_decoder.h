#pragma once
#include "update/sink/body_consumer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decodes the "chunked" transfer coding (RFC 9112 section 7.1) as the bytes come in, in pieces of any size.
// Every size is overflow-checked and every line bounded, so no input can make it allocate or loop.
class ChunkedDecoder {
public:
    static constexpr std::size_t kMaxLineBytes = 4096;     // a chunk-size line with its extensions
    static constexpr std::size_t kMaxTrailerBytes = 65536; // all trailer fields together

    // Consumes bytes from `input`, passing chunk data on to `data`. Returns how many bytes belonged to the
    // body: all of them, unless the body ended inside `input`. Throws HttpError (malformedAnswer).
    std::size_t Feed(std::string_view input, const BodyConsumer& data);
    // True once the last chunk and the trailer have been read.
    bool Done() const { return state_ == State::done; }

private:
    enum class State { size, extension, sizeLineEnd, data, dataEnd, dataEndLf, trailer, done };
    State state_ = State::size;
    std::int64_t remaining_ = 0;
    std::size_t sizeDigits_ = 0;
    std::size_t lineBytes_ = 0;
    std::size_t trailerBytes_ = 0;
    bool trailerLineEmpty_ = true;
};
