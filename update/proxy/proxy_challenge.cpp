#include "update/proxy/proxy_challenge.h"

#include <algorithm>

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

} // namespace

std::optional<std::string> ChallengeFor(const std::vector<std::string>& challenges, std::string_view scheme) {
    for (std::string_view value : challenges) {
        // Negotiate and NTLM tokens are base64 and hold no comma; a comma inside another scheme's quoted
        // parameters only makes a part that names no scheme we look for.
        while (!value.empty()) {
            const std::size_t comma = std::min(value.find(','), value.size());
            const std::string_view part = Trim(value.substr(0, comma));
            value.remove_prefix(std::min(comma + 1, value.size()));
            const std::size_t blank = std::min(part.find(' '), part.size());
            if (EqualsNoCase(part.substr(0, blank), scheme))
                return std::string(Trim(part.substr(blank)));
        }
    }
    return std::nullopt;
}
