#pragma once
#include "update/http/http_response.h"

#include <cstdint>
#include <optional>
#include <string>

// What a transfer cut after part of its body needs to ask for the rest of the same bytes: the first answer's
// validator and its body's complete length (as it came off the connection, content-coded).
struct ContinuationBasis {
    std::string validator; // a strong ETag, else Last-Modified: sent back in If-Range
    std::int64_t length = 0;
};

// The basis of a 200 answer that offers byte ranges ("Accept-Ranges: bytes"), states its length
// ("Content-Length") and names a validator; nothing otherwise. A weak ETag does not do for If-Range.
std::optional<ContinuationBasis> ContinuationBasisOf(const ResponseHead& head, const BodyFraming& framing);

// True when `head` is a 206 carrying the body from `from` to its end and nothing else: "Content-Range:
// bytes from-(length - 1)/length" with the first answer's complete length, and a "Content-Length" to match.
bool ContinuesAt(const ResponseHead& head, const BodyFraming& framing, std::int64_t from, std::int64_t length);
