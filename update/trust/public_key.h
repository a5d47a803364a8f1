#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/crypto/sha256.h"

// An ECDSA P-256 public key as publishers write it: the base64 of its DER SubjectPublicKeyInfo (the body of
// what `openssl pkey -pubout` prints, on one line).
struct PublicKey {
    std::string der; // the SubjectPublicKeyInfo
    std::string id;  // the first 16 lower-case hex digits of SHA-256 of `der`
    std::array<std::uint8_t, 32> x{}, y{};
};

// Nothing when the text is not strict base64 of the one DER form of an uncompressed P-256 key. Whether the
// point lies on the curve is left to the system's import, when a signature is checked with the key.
std::optional<PublicKey> ParsePublicKey(std::string_view base64);
// The keys of a build setting or a command line; throws std::invalid_argument naming the first unusable one.
std::vector<PublicKey> ParsePublicKeys(const std::vector<std::string>& base64Keys);

// Whether `signature` (64 bytes: r then s, each 32 bytes big-endian) is a valid ECDSA signature by `key` over
// `digest`, the SHA-256 of the signed bytes. False for a malformed signature or a key the system refuses
// (such as a point off the curve). Throws std::runtime_error only when the system cannot verify at all.
bool VerifyP256Signature(const PublicKey& key, const Sha256Digest& digest, std::string_view signature);
