#include "update/resume/continuation.h"

#include "update/http/cookie_date.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// A decimal number that takes the whole of `text`.
std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A file replaced within the second of its Last-Modified keeps that date: only a date at least a second before
// the answer was made tells one version from another (RFC 9110 section 8.8.2.2). nginx compares If-Range dates
// exactly, so a weak one would splice two files of the same length.
bool IsStrongDate(const ResponseHead& head) {
    const auto modified = head.Field("Last-Modified");
    const auto date = head.Field("Date");
    if (!modified || !date)
        return false;
    const auto modifiedAt = ParseCookieDate(*modified);
    const auto answeredAt = ParseCookieDate(*date);
    return modifiedAt && answeredAt && *answeredAt - *modifiedAt >= std::chrono::seconds(1);
}

} // namespace

std::optional<ContinuationBasis> ContinuationBasisOf(const ResponseHead& head, const BodyFraming& framing) {
    if (head.status != 200 || framing.kind != BodyFraming::contentLength || !head.Lists("Accept-Ranges", "bytes"))
        return std::nullopt;
    ContinuationBasis basis{std::string(), framing.length};
    const auto etag = head.Field("ETag");
    std::optional<std::string> validator;
    if (etag) {
        if (etag->starts_with('"'))
            validator = etag;
    } else if (IsStrongDate(head)) {
        validator = head.Field("Last-Modified");
    }
    // The validator goes back in our If-Range line: one with a control character (a tab among them) could not be
    // sent as it came, and then there is nothing to continue by.
    if (validator && std::none_of(validator->begin(), validator->end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        basis.validator = std::move(*validator);
    return basis;
}

bool ContinuesAt(const ResponseHead& head, const BodyFraming& framing, std::int64_t from, std::int64_t length) {
    if (head.status != 206 || framing.kind != BodyFraming::contentLength || framing.length != length - from)
        return false;
    const std::string field = head.Field("Content-Range").value_or("");
    std::string_view range = field;
    if (!range.starts_with("bytes "))
        return false;
    range.remove_prefix(6);
    const auto dash = range.find('-');
    const auto slash = range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    return Number(range.substr(0, dash)) == from && Number(range.substr(dash + 1, slash - dash - 1)) == length - 1 &&
           Number(range.substr(slash + 1)) == length;
}
