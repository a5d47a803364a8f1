#pragma once
#include <stdexcept>
#include <string>

// Why an HTTP exchange failed, for callers and tests that need more than "it failed".
enum class HttpFailure {
    badUrl,                 // not an absolute http or https URL we can send
    malformedAnswer,        // status line, header, length or chunk framing that does not parse or is out of bounds
    truncatedAnswer,        // the connection ended before the answer did
    badContent,             // a gzip or deflate body that does not decode
    outOfMemory,            // the body does not fit into memory, or is larger than the client holds
    failingStatus,          // a status of 400 or above, or 206, 304 or 305: an answer that is not the resource
    authenticationRequired, // 401 or 407: no credentials are configured
    tooManyRedirects,
    badRedirect, // a redirect without a Location we can follow
};

// A failed HTTP exchange, other than a failure of the connection itself (which arrives as NetworkError).
class HttpError : public std::runtime_error {
public:
    HttpError(HttpFailure failure, const std::string& what, int status = 0)
        : std::runtime_error(what), failure_(failure), status_(status) {}
    HttpFailure failure() const { return failure_; }
    // The answer's status code for failingStatus and authenticationRequired, else 0.
    int status() const { return status_; }

private:
    HttpFailure failure_;
    int status_;
};

// A request the user asked to stop: the client's cancel check said so during a wait or between blocks of a body.
class RequestCancelled : public std::runtime_error {
public:
    RequestCancelled() : std::runtime_error("cancelled") {}
};
