/*
 * Makes random scratch names, recognises them by their exact shape, and derives stable 16-digit
 * names for one installed file from a hash of its name.
 */
#include "update/install/leftover_name.h"

#include "update/crypto/sha256.h"

#include <algorithm>
#include <random>

namespace {

constexpr std::string_view kPrefix = "~upd";
constexpr std::size_t kDigits = 16;

} // namespace

std::string NewLeftoverName(LeftoverKind kind) {
    // Uniqueness comes from creating the file exclusively; the random part only makes a clash unlikely.
    static std::mt19937_64 generator{std::random_device{}()};
    // One 64-bit value gives exactly 16 hex digits, written lowest nibble first.
    std::uint64_t value = generator();
    std::string name(kPrefix);
    for (std::size_t i = 0; i < kDigits; ++i, value >>= 4)
        name += "0123456789abcdef"[value & 0xF];
    name += kind == LeftoverKind::temporary ? ".tmp" : ".old";
    return name;
}

bool IsLeftoverName(std::string_view fileName) {
    // The name must be exactly 24 characters: 4 for the prefix, 16 digits and 4 for the suffix.
    // Upper-case hex digits fail the check below, so only names this code makes match.
    if (fileName.size() != kPrefix.size() + kDigits + 4 || !fileName.starts_with(kPrefix))
        return false;
    std::string_view digits = fileName.substr(kPrefix.size(), kDigits);
    std::string_view suffix = fileName.substr(kPrefix.size() + kDigits);
    bool hex = std::all_of(digits.begin(), digits.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && (suffix == ".tmp" || suffix == ".old");
}

// Only ASCII letters are folded to lower case, so "A.EXE" and "a.exe" give the same digits while
// other bytes stay as they are.
std::string NameDigits(std::string_view fileName) {
    std::string folded(fileName);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const Sha256Digest digest = Sha256::Of(folded);
    // Hex-encodes the first kDigits / 2 = 8 bytes of the SHA-256 digest.
    return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), kDigits / 2));
}
