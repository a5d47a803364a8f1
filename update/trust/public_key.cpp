#include "update/trust/public_key.h"

#include <algorithm>
#include <stdexcept>

#include "update/text/base64.h"

namespace {

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING (no unused bits) 04 X Y }: with a
// named curve and an uncompressed point, DER leaves exactly one encoding, so a fixed prefix is the whole parse.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t kSpkiLength = sizeof kSpkiPrefix + 64;

} // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view base64) {
    std::optional<std::string> der = DecodeBase64(base64);
    if (!der || der->size() != kSpkiLength ||
        !std::equal(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der->begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        return std::nullopt;
    PublicKey key;
    const char* point = der->data() + sizeof kSpkiPrefix;
    std::copy(point, point + 32, key.x.begin());
    std::copy(point + 32, point + 64, key.y.begin());
    key.id = ToHex(Sha256::Of(*der)).substr(0, 16);
    key.der = std::move(*der);
    return key;
}

std::vector<PublicKey> ParsePublicKeys(const std::vector<std::string>& base64Keys) {
    std::vector<PublicKey> keys;
    for (const std::string& text : base64Keys) {
        std::optional<PublicKey> key = ParsePublicKey(text);
        if (!key)
            throw std::invalid_argument("not a P-256 public key (base64 of its DER SubjectPublicKeyInfo): " + text);
        keys.push_back(std::move(*key));
    }
    return keys;
}
