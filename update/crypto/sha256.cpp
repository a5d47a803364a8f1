/*
 * Hashes a whole buffer in one call and turns digests into lower-case hexadecimal text and back.
 */
#include "update/crypto/sha256.h"

#include "update/text/hex_digit.h"

Sha256Digest Sha256::Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

std::string ToHex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // High half first: the byte 0xA7 gives "a7".
        text.push_back(kDigits[static_cast<unsigned char>(byte) >> 4]);
        text.push_back(kDigits[static_cast<unsigned char>(byte) & 0xF]);
    }
    return text;
}

std::string ToHex(const Sha256Digest& digest) {
    return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
    if (text.size() != 64)
        return std::nullopt;
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Byte i comes from digits 2i and 2i+1, so 64 digits fill all 32 bytes; a negative value
        // marks a non-hex character.
        const int high = HexDigitValue(text[2 * i]), low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}
