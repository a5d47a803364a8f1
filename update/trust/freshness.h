#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct ManifestDocument;

// How fresh a signed manifest is: the attributes "serial" and "expires" of root child 0, an element older
// updaters never read.
struct Freshness {
    std::uint64_t serial = 0;            // 1 to 2^63-1
    std::optional<std::int64_t> expires; // seconds since 1970-01-01 UTC
};

// Decimal digits without sign or leading zero, 1 to 2^63-1; anything else gives nothing.
std::optional<std::uint64_t> ParseSerial(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ", a real UTC date and time (years 1970 to 9999), as seconds since 1970-01-01; anything
// else gives nothing.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
// The same form for seconds since 1970-01-01 (0 to the end of 9999).
std::string FormatUtcTime(std::int64_t seconds);

// The freshness of `document`: nothing when root child 0 is not an element with a valid "serial", or carries an
// "expires" that is not a valid time.
std::optional<Freshness> ReadFreshness(const ManifestDocument& document);
