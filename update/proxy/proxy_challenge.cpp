#include "update/proxy/proxy_challenge.h"

#include "update/text/text.h"

#include <algorithm>

std::optional<std::string> ChallengeFor(const std::vector<std::string>& challenges, std::string_view scheme) {
    for (std::string_view value : challenges) {
        // Negotiate and NTLM tokens are base64 and hold no comma; a comma inside another scheme's quoted
        // parameters only makes a part that names no scheme we look for.
        while (!value.empty()) {
            const std::size_t comma = std::min(value.find(','), value.size());
            const std::string_view part = TrimBlanks(value.substr(0, comma));
            value.remove_prefix(std::min(comma + 1, value.size()));
            const std::size_t blank = std::min(part.find(' '), part.size());
            if (EqualsIgnoringAsciiCase(part.substr(0, blank), scheme))
                return std::string(TrimBlanks(part.substr(blank)));
        }
    }
    return std::nullopt;
}
