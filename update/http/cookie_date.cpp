/*
 * Parses cookie expiry dates the RFC 6265 way. The text is split at delimiter bytes into tokens,
 * and each token fills the first still-missing field it fits, tried in the order time, day, month,
 * year. A missing field, an impossible date or an out-of-range time gives nullopt. Two-digit years
 * are widened, and results are clamped to the span the system clock can hold.
 */
#include "update/http/cookie_date.h"

#include <array>
#include <vector>

namespace {

bool IsDelimiter(unsigned char c) {
    // Tab and the printable punctuation ranges are delimiters, but ':' (0x3A), letters and digits
    // are not, so "12:30:00" stays one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1 to maxDigits digits at the front of text; returns how many were read (0 when none or too many).
std::size_t ReadNumber(std::string_view text, std::size_t maxDigits, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && IsDigit(text[n])) {
        // A run longer than maxDigits fails as a whole: "123" read as a 2-digit day returns 0
        // rather than 12.
        if (++n > maxDigits)
            return 0;
        value = value * 10 + (text[n - 1] - '0');
    }
    return n;
}

bool ParseTime(std::string_view token, int& hour, int& minute, int& second) {
    for (int* field : {&hour, &minute, &second}) {
        auto n = ReadNumber(token, 2, *field);
        if (n == 0)
            return false;
        token.remove_prefix(n);
        if (field != &second) {
            if (token.empty() || token[0] != ':')
                return false;
            token.remove_prefix(1);
        }
    }
    // Letters may follow the seconds, so "08:49:37GMT" parses. Too many digits were already
    // refused by ReadNumber.
    return token.empty() || !IsDigit(token[0]);
}

int MonthOf(std::string_view token) {
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3)
        return 0;
    std::string lower;
    // Only the first three letters count, so "September" and "Sept" both give 9.
    for (char c : token.substr(0, 3))
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i])
            return static_cast<int>(i) + 1;
    return 0;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // Running i up to text.size() closes the last token, and empty runs between adjacent
    // delimiters are skipped.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsDelimiter(static_cast<unsigned char>(text[i]))) {
            if (i > start)
                tokens.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }

    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    for (auto token : tokens) {
        int value = 0;
        std::size_t digits = 0;
        // For "Wed, 09 Jun 2021 10:18:14 GMT", "Wed" and "GMT" fit nothing. "09" becomes the day
        // because day is tried before year. "2021" has too many digits for a day, so it becomes
        // the year.
        if (!haveTime && ParseTime(token, hour, minute, second)) {
            haveTime = true;
        } else if (!haveDay && (digits = ReadNumber(token, 2, value)) > 0 &&
                   (digits == token.size() || !IsDigit(token[digits]))) {
            haveDay = true;
            day = value;
        } else if (!haveMonth && (month = MonthOf(token)) > 0) {
            haveMonth = true;
        } else if (!haveYear && (digits = ReadNumber(token, 4, value)) >= 2 &&
                   (digits == token.size() || !IsDigit(token[digits]))) {
            haveYear = true;
            year = value;
        }
    }
    if (!(haveTime && haveDay && haveMonth && haveYear))
        return std::nullopt;
    // 70 to 99 become 1970 to 1999 and 0 to 69 become 2000 to 2069, so 21 gives 2021. Values from
    // 100 to 1600 stay as they are and are rejected below.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year <= 69)
        year += 2000;
    using namespace std::chrono;
    year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}};
    if (year < 1601 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits (about 1678 to 2261): dates outside are clamped, which keeps
    // their meaning for a cookie (long gone, or for ever).
    if (year < 1970)
        return system_clock::time_point{};
    if (year > 2200)
        date = year_month_day{std::chrono::year{2200}, January, std::chrono::day{1}};
    // The date is turned into midnight UTC of that day, and the time of day is added to it.
    return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}
