// URL parsing and the resolution of a redirect's "Location" against the URL that answered. The input is a base
// URL, a line break, and a Location value; every URL that comes out must be one a request can carry safely.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "update/http/url.h"

namespace {

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// What a request is made of, checked for every URL either function returns.
void CheckUsable(const Url& url) {
    Require(!url.host.empty() && !HasControl(url.host), "a host is there and holds no control character");
    Require(url.port != 0, "a port is never 0");
    Require(!HasControl(url.pathAndQuery) && url.pathAndQuery.find('#') == std::string::npos,
            "a path holds no control character and no fragment");
    Require(url.pathAndQuery.empty() || url.pathAndQuery[0] == '/' || url.pathAndQuery[0] == '?',
            "a path starts the request target");
    const std::string target = RequestTarget(url);
    Require(!target.empty() && target[0] == '/' && target.find(' ') == std::string::npos && !HasControl(target),
            "the request target is one token");
    const std::string hostHeader = HostHeaderValue(url);
    Require(!HasControl(hostHeader) && hostHeader.find(' ') == std::string::npos, "the Host value is one token");

    // Written out again, the URL reads back as the same one.
    const std::string written = (url.https ? "https://" : "http://") +
                                (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" +
                                std::to_string(url.port) + url.pathAndQuery;
    // The whole URL a proxy is asked for is one token and names the same server and target.
    const std::string absolute = AbsoluteUrl(url);
    Require(!HasControl(absolute) && absolute.find(' ') == std::string::npos, "the absolute URL is one token");
    const auto named = ParseUrl(absolute);
    Require(named && SameOrigin(*named, url) && named->host == url.host && RequestTarget(*named) == target,
            "the absolute URL reads back as the same server and target");

    const auto again = ParseUrl(written);
    Require(again && again->https == url.https && again->host == url.host && again->port == url.port &&
                again->pathAndQuery == url.pathAndQuery,
            "a parsed URL written out parses to itself");
}

// A Location with a scheme of its own ("http://...") or a network path ("//host/...").
bool NamesAServer(std::string_view location) {
    if (location.starts_with("//"))
        return true;
    const std::size_t colon = location.find(':');
    const std::string_view scheme = location.substr(0, colon);
    const bool isScheme = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                          std::all_of(scheme.begin(), scheme.end(), [](char c) {
                              return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                          });
    return colon != std::string_view::npos && isScheme;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    const std::string_view baseText = input.substr(0, lineEnd);
    const std::string_view location = input.substr(std::min(lineEnd + 1, input.size()));

    const auto parsed = ParseUrl(baseText);
    if (parsed)
        CheckUsable(*parsed);
    const Url base = parsed ? *parsed : *ParseUrl("http://update.vornik.example/update/");

    const auto resolved = ResolveLocation(base, location);
    if (!resolved)
        return 0;
    CheckUsable(*resolved);
    Require(NamesAServer(location) || SameOrigin(*resolved, base), "a relative Location stays on the answering server");
    return 0;
}
