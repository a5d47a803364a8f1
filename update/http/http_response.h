#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Who sent an answer over the connection it came on: the origin server, or the proxy the connection goes to (its
// 407s, and what it forwards for plain http).
enum class AnswerFrom { origin, proxy };

// An answer's status line and header fields.
struct ResponseHead {
    int minorVersion = 1; // HTTP/1.minorVersion
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields; // in order, values without surrounding blanks

    // The value of the first field of that name (any case of letters), or nothing.
    std::optional<std::string> Field(std::string_view name) const;
    // Every value of the fields of that name, in order.
    std::vector<std::string> Fields(std::string_view name) const;
    // True when a list-valued field of that name holds `item` (any case of letters).
    bool Lists(std::string_view name, std::string_view item) const;
    // True when the server keeps the connection open after this answer: for HTTP/1.1 unless a "Connection" field
    // lists "close"; for HTTP/1.0 only when one lists "keep-alive" and none "close". From a proxy,
    // "Proxy-Connection" counts as "Connection" does.
    bool KeepsConnectionOpen(AnswerFrom from) const;
};

// Parses a head: the status line and the field lines, each ending in LF or CR LF, without the empty line that
// ends the head. Folded lines join the field before them. Throws HttpError (malformedAnswer).
ResponseHead ParseResponseHead(std::string_view head);

// How an answer's body ends.
struct BodyFraming {
    enum Kind { none, contentLength, chunked, untilClose } kind = none;
    std::int64_t length = 0; // for contentLength
    // True when the body's end is known without the connection closing (so the connection can be used again).
    bool delimited = true;
};

// The framing of an answer's body: none for 204 and 304; "chunked" when it is the last transfer coding; else
// "Content-Length"; else until the connection closes for HTTP/1.0 and for HTTP/1.1 statuses whose value AND 0xC8
// is 0xC8; else an empty body. Throws HttpError (malformedAnswer) for a "Content-Length" that is not one decimal
// number in the signed 64-bit range, or several different ones.
BodyFraming FramingOf(const ResponseHead& head);
