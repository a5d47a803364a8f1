#pragma once
#include <chrono>
#include <optional>
#include <string_view>

// Parses a cookie's "Expires" date the lenient way browsers do (RFC 6265 section 5.1.1): the first time,
// day, month name and year found among the tokens, whatever their order. Returns nothing for an invalid date.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);
