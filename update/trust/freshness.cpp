/*
 * Parses and formats a signed manifest's freshness: a serial and an expiry in the fixed form
 * YYYY-MM-DDTHH:MM:SSZ. The expiry is turned into seconds through days counted from the civil
 * date, and FormatUtcTime runs the same count backwards. ReadFreshness takes child 0 of the
 * document root's child 1 and reads its serial and expires attributes.
 */
#include "update/trust/freshness.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "update/manifest/manifest_document.h"

namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Callers pass only checked digits, at most four, so the value cannot overflow.
int Number(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Counting years from March puts the leap day at the end of the year. Example 1970-01-01: year
    // 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 584388 + 135080 - 719468 = 0.
    year -= month <= 2;
    const int era = year / 400;
    const int yearOfEra = year - era * 400;
    // Maps March to December onto 0 to 9 and January and February onto 10 and 11. The 153/5 step
    // spreads the 30- and 31-day month lengths.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
    // Refusing a leading zero gives each serial one spelling; the digit check already excludes a
    // sign.
    if (!AllDigits(text) || text.front() == '0')
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars refuses values beyond uint64, and the explicit bound keeps the serial within
    // int64.
    if (error != std::errc() || end != text.data() + text.size() || value > INT64_MAX)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    // 0123456789012345678 9
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // The start of each digit field: a 4-digit year, then 2-digit fields.
    for (const std::size_t at : {0, 5, 8, 11, 14, 17})
        if (!AllDigits(text.substr(at, at == 0 ? 4 : 2)))
            return std::nullopt;
    const int year = Number(text.substr(0, 4)), month = Number(text.substr(5, 2)), day = Number(text.substr(8, 2));
    const int hour = Number(text.substr(11, 2)), minute = Number(text.substr(14, 2)),
              second = Number(text.substr(17, 2));
    // Requiring 1970 or later keeps the result non-negative. The month's length refuses dates such
    // as 2023-02-29, and 1900 would never reach the leap rule.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Example: 1970-01-02T00:00:01Z gives 86400 + 1 = 86401.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatUtcTime(std::int64_t seconds) {
    // For the header's non-negative range, / and % split the value into whole days and the time of
    // day. Example: 86401 gives 1 day and 1 second.
    std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    // The inverse of DaysFromCivil.
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Subtracting the leap days of 4-, 100- and 400-year cycles turns the day of the era into its
    // year.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // mp 10 and 11 are January and February, which belong to the next civil year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

std::optional<Freshness> ReadFreshness(const ManifestDocument& document) {
    const ManifestNode* root = document.Child(document.Root(), 1);
    const ManifestNode* release = root ? document.Child(*root, 0) : nullptr;
    // A missing root, a missing child or a non-element child all give nothing.
    if (!release || release->kind != ManifestNodeKind::Element)
        return std::nullopt;
    const std::string_view* serialText = document.Attribute(*release, "serial");
    const std::optional<std::uint64_t> serial = serialText ? ParseSerial(*serialText) : std::nullopt;
    if (!serial)
        return std::nullopt;
    Freshness freshness{*serial, std::nullopt};
    // An absent expires means no expiry; a present but invalid one refuses the whole freshness.
    if (const std::string_view* expiresText = document.Attribute(*release, "expires")) {
        freshness.expires = ParseUtcTime(*expiresText);
        if (!freshness.expires)
            return std::nullopt;
    }
    return freshness;
}
