/*
 * Parses an answer head into a status, a minor version and ordered name and value fields, and
 * decides how its body is framed. ParseResponseHead splits lines, checks the status line and field
 * names and unfolds continuation lines; ResponseHead's lookups compare names ignoring ASCII case,
 * and Lists splits comma-separated values through ListItems. FramingOf then chooses none, chunked,
 * Content-Length or until-close. Every parse failure throws HttpError malformedAnswer.
 */
#include "update/http/http_response.h"

#include "update/http/http_error.h"
#include "update/text/text.h"

#include <algorithm>
#include <limits>

namespace {

[[noreturn]] void Malformed(const std::string& what) {
    throw HttpError(HttpFailure::malformedAnswer, what);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 9110 section 5.6.2: the characters a field name may hold.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The comma-separated items of list-valued fields, trimmed, empty items dropped; views into `values`.
std::vector<std::string_view> ListItems(const std::vector<std::string>& values) {
    std::vector<std::string_view> items;
    for (const auto& value : values) {
        // A value "gzip, , chunked" gives two items; the views point into `values`, which must
        // outlive the result.
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            auto item = TrimBlanks(rest.substr(0, comma));
            if (!item.empty())
                items.push_back(item);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return items;
}

std::int64_t ParseLength(std::string_view text) {
    // Only plain digits: a sign, a blank or empty text is refused.
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit))
        Malformed("Content-Length is not a number");
    std::int64_t value = 0;
    for (char c : text) {
        // Tested before multiplying: value*10 + digit fits only when value is at most (max -
        // digit)/10. Example: twenty nines fail instead of wrapping.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            Malformed("Content-Length out of range");
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::string> ResponseHead::Field(std::string_view name) const {
    // The first match wins; later values of a repeated field are reached through Fields.
    for (const auto& [fieldName, value] : fields)
        if (EqualsIgnoringAsciiCase(fieldName, name))
            return value;
    return std::nullopt;
}

std::vector<std::string> ResponseHead::Fields(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : fields)
        if (EqualsIgnoringAsciiCase(fieldName, name))
            values.push_back(value);
    return values;
}

bool ResponseHead::Lists(std::string_view name, std::string_view item) const {
    auto values = Fields(name);
    auto items = ListItems(values);
    return std::any_of(items.begin(), items.end(),
                       [item](std::string_view listed) { return EqualsIgnoringAsciiCase(listed, item); });
}

bool ResponseHead::KeepsConnectionOpen(AnswerFrom from) const {
    // HTTP/1.0 proxies still name their own connection in "Proxy-Connection", and Windows' clients honour it; an
    // origin server has no business with it.
    const auto lists = [&](std::string_view item) {
        return Lists("Connection", item) || (from == AnswerFrom::proxy && Lists("Proxy-Connection", item));
    };
    if (lists("close"))
        return false;
    // HTTP/1.1 and later keep the connection unless it is closed; 1.0 keeps it only when
    // keep-alive is listed.
    return minorVersion >= 1 || lists("keep-alive");
}

ResponseHead ParseResponseHead(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto lf = head.find('\n');
        auto line = head.substr(0, lf);
        // Lines ending in CR LF or a bare LF are both accepted.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        head.remove_prefix(lf + 1);
    }
    if (lines.empty())
        Malformed("empty answer head");

    // "HTTP/1.x NNN reason"
    ResponseHead result;
    std::string_view statusLine = lines[0];
    // Accepts "HTTP/1." with one digit, a space and three digits, then either the end or a space
    // and a reason; "HTTP/1.1 200" alone, exactly 12 characters, passes.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || !IsDigit(statusLine[7]) ||
        statusLine[8] != ' ' || !IsDigit(statusLine[9]) || !IsDigit(statusLine[10]) || !IsDigit(statusLine[11]) ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        Malformed("bad status line");
    result.minorVersion = statusLine[7] - '0';
    result.status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
    // Three digits allow 0 to 999; only codes below 100 are refused.
    if (result.status < 100)
        Malformed("bad status code");

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.starts_with(' ') || line.starts_with('\t')) {
            // RFC 9112 section 5.2: obsolete line folding is replaced by a space.
            if (result.fields.empty())
                Malformed("folded line without a field");
            // A folded line joins the last field's value with one space: "X: a" then " b" gives "a
            // b".
            auto& value = result.fields.back().second;
            value += ' ';
            value += TrimBlanks(line);
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            Malformed("header line without a field name");
        auto name = line.substr(0, colon);
        // A blank before the colon is refused (RFC 9112 section 5.1): proxies disagree on what it means.
        if (!std::all_of(name.begin(), name.end(), IsTokenChar))
            Malformed("bad field name");
        // Fields keep their order and duplicates; the value goes through TrimBlanks.
        result.fields.emplace_back(std::string(name), std::string(TrimBlanks(line.substr(colon + 1))));
    }
    return result;
}

BodyFraming FramingOf(const ResponseHead& head) {
    // RFC 9110 section 6.4.1: 204 and 304 answers end with their head whatever their fields say.
    if (head.status == 204 || head.status == 304)
        return {BodyFraming::none, 0, true};

    auto transferCodings = head.Fields("Transfer-Encoding");
    auto codings = ListItems(transferCodings);
    // Only a final chunked coding frames the body as chunked, and it takes precedence over any
    // Content-Length.
    if (!codings.empty() && EqualsIgnoringAsciiCase(codings.back(), "chunked"))
        return {BodyFraming::chunked, 0, true};

    // Several lengths that disagree are a known way to smuggle a second answer past a proxy (RFC 9112 6.3).
    auto lengthFields = head.Fields("Content-Length");
    auto lengths = ListItems(lengthFields);
    // A Content-Length field that holds only commas or blanks.
    if (!lengthFields.empty() && lengths.empty())
        Malformed("empty Content-Length");
    if (!lengths.empty()) {
        // "10, 10" or two fields of 10 give 10; "10, 12" fails.
        std::int64_t length = ParseLength(lengths[0]);
        for (auto other : lengths)
            if (ParseLength(other) != length)
                Malformed("different Content-Length values");
        return {BodyFraming::contentLength, length, true};
    }
    if (head.minorVersion == 0 || (head.status & 0xC8) == 0xC8)
        return {BodyFraming::untilClose, 0, false};
    // No length and no body; delimited is false, so KeepOrDropConnection drops the connection
    // afterwards.
    return {BodyFraming::none, 0, false};
}
