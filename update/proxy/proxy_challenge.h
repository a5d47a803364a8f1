#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The challenge of `scheme` (any case) among a 407 answer's "Proxy-Authenticate" values, each of which may list
// several challenges separated by commas: nothing when the scheme is not offered, else the token that follows its
// name (empty when there is none).
std::optional<std::string> ChallengeFor(const std::vector<std::string>& challenges, std::string_view scheme);
