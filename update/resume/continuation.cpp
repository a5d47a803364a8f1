#include "update/resume/continuation.h"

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

} // namespace

std::optional<ContinuationBasis> ContinuationBasisOf(const ResponseHead& head, const BodyFraming& framing) {
    if (head.status != 200 || framing.kind != BodyFraming::contentLength || !head.Lists("Accept-Ranges", "bytes"))
        return std::nullopt;
    auto etag = head.Field("ETag");
    if (etag && !etag->starts_with('"'))
        etag.reset();
    const auto validator = etag ? etag : head.Field("Last-Modified");
    // The validator goes back in our If-Range line: one with a control character (a tab among them) could not be
    // sent as it came, and then there is nothing to continue by.
    if (!validator || std::any_of(validator->begin(), validator->end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    return ContinuationBasis{*validator, framing.length};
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
