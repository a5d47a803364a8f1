#pragma once
#include "update/http/url.h"

#include <cstdint>
#include <optional>
#include <string>

// Asks for the rest of a body from byte `from` on, as long as the resource still has `validator`.
struct ByteRangeFrom {
    std::int64_t from = 0;
    std::string validator;
};

// One request as it goes on the wire.
struct HttpRequest {
    std::string method; // "GET" or "POST"
    Url url;
    std::optional<std::string> formBody; // present: sent with "Content-Length" and the form content type
    std::optional<ByteRangeFrom> rest;   // present: sent as "Range" and "If-Range"
};

// How the request line names its target: the path and query for the origin server itself, the whole URL for a
// proxy that forwards plain http.
enum class RequestForm { origin, absolute };

// The request's bytes: request line, then "Accept", ["Content-Length", "Content-Type"], "Accept-Encoding",
// "Host", "User-Agent", "Connection", ["Range", "If-Range" for the rest of a body], ["Cookie" when `cookie` is not
// empty], ["Proxy-Authorization" when `proxyAuthorization` is not empty: for the proxy only, which takes it off], an
// empty line, then the body. Throws std::invalid_argument when the user agent, the cookie or the proxy's credentials
// hold a control character.
std::string FormatRequest(const HttpRequest& request, const std::string& userAgent, const std::string& cookie,
                          RequestForm form = RequestForm::origin, const std::string& proxyAuthorization = {});
