/*
 * Encodes and strictly decodes standard padded Base64. Both directions go through a 256-entry
 * table built at compile time, which maps each alphabet character to its six-bit value and every
 * other byte to -1.
 */
#include "update/text/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 256> kValues = MakeValues();

} // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Padding is looked for only at the end, and an '=' anywhere else maps to -1 and fails the
    // decode; the size here is a nonzero multiple of four, so text[size - 2] exists.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const bool pad = last && j >= 4 - padding;
            const std::int8_t value = pad ? 0 : kValues[static_cast<unsigned char>(text[i + j])];
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        const std::size_t count = last ? 3 - padding : 3;
        // Bits below the last byte must be zero: otherwise several texts would decode to the same bytes.
        if (count < 3 && (group & ((1u << (8 * (3 - count))) - 1)) != 0)
            return std::nullopt;
        for (std::size_t j = 0; j < count; ++j)
            bytes.push_back(static_cast<char>(group >> (16 - 8 * j) & 0xFF));
    }
    return bytes;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // For a last group of one byte, j <= count writes two characters and then two '='; for two
        // bytes, it writes three characters and then one '='.
        for (std::size_t j = 0; j < 4; ++j)
            text.push_back(j <= count ? kAlphabet[group >> (18 - 6 * j) & 0x3F] : '=');
    }
    return text;
}
