#pragma once
#include "update/body_consumer.h"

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
    explicit ContentDecoder(ContentCoding coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes the next coded piece, passing decoded bytes on to `out`. Throws HttpError (badContent,
    // outOfMemory).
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
    bool sawInput_ = false;
    bool ended_ = false;
};
