#pragma once
#include "update/http/http_response.h"

#include <cstdint>
#include <optional>
#include <string>

// What a transfer cut after part of its body needs to ask for the rest of the same bytes: the first answer's
// validator and its body's complete length (as it came off the connection, content-coded).
struct ContinuationBasis {
    // A strong ETag, else a strong Last-Modified: sent back in If-Range. Empty when the answer has no strong
    // validator: then its rest cannot be asked for, only the whole body again.
    std::string validator;
    std::int64_t length = 0;
};

// The basis of a 200 answer that offers byte ranges ("Accept-Ranges: bytes") and states its length
// ("Content-Length"); nothing otherwise. Its validator is a strong ETag that a request line can carry; without any
// ETag, Last-Modified when it is strong (RFC 9110 section 8.8.2.2: at least a second before the answer's Date);
// else none.
std::optional<ContinuationBasis> ContinuationBasisOf(const ResponseHead& head, const BodyFraming& framing);

// True when `head` is a 206 carrying the body from `from` to its end and nothing else: "Content-Range:
// bytes from-(length - 1)/length" with the first answer's complete length, and a "Content-Length" to match.
bool ContinuesAt(const ResponseHead& head, const BodyFraming& framing, std::int64_t from, std::int64_t length);
