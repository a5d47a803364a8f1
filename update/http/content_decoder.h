#pragma once
#include "update/sink/body_consumer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class ContentCoding { identity, gzip, deflate };

// The coding named by a "Content-Encoding" value: gzip when it holds "gzip" in any case of letters, else
// deflate when it holds "deflate" (we advertise both), else identity: the body is passed on as received.
ContentCoding ContentCodingOf(std::string_view contentEncoding);

// Undoes a content coding through zlib as the coded bytes come in. gzip may hold several members (RFC 1952);
// deflate may come with its zlib wrapper (RFC 1950) or raw (RFC 1951), as servers send both.
class ContentDecoder {
public:
    // A coded body decodes to at most this many bytes: more than any installed file holds, far less than a body
    // made to decode without end (a "bomb") would fill a disk with.
    static constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{4} << 30;

    explicit ContentDecoder(ContentCoding coding, std::uint64_t maxDecodedBytes = kMaxDecodedBytes);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes the next coded piece, passing decoded bytes on to `out`. Throws HttpError (badContent, also when the
    // decoded bytes would pass the bound; outOfMemory).
    void Feed(std::string_view coded, const BodyConsumer& out);
    // Checks that the coded body did not stop inside its coding. An empty body is fine. Throws HttpError
    // (badContent).
    void Finish();

private:
    void Start(bool zlibWrapped);
    void Inflate(std::string_view coded, const BodyConsumer& out);

    struct Stream;
    ContentCoding coding_;
    std::unique_ptr<Stream> stream_;
    std::string pending_;            // the first byte of a deflate body, until the second tells which form it has
    std::unique_ptr<char[]> output_; // made with the stream, left as allocated
    std::uint64_t maxDecodedBytes_;
    std::uint64_t decodedBytes_ = 0;
    bool sawInput_ = false;
    bool ended_ = false;
};
