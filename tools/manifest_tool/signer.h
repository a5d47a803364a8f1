#pragma once
#include <string>
#include <string_view>

// The publisher's half of signing: ECDSA P-256 keys and signatures. Natively through OpenSSL; the Windows build
// of the tool verifies only, and these throw std::runtime_error there.

struct GeneratedKey {
    std::string privatePem;   // PEM PKCS#8
    std::string publicBase64; // base64 of the DER SubjectPublicKeyInfo
};

GeneratedKey GenerateSigningKey();
// The public key (base64 of its DER SubjectPublicKeyInfo) of a PEM private key. Throws std::runtime_error.
std::string PublicKeyOf(const std::string& privatePem);
// The 64-byte signature r then s, each 32 bytes big-endian, over SHA-256 of `bytes`. Throws std::runtime_error.
std::string SignBytes(const std::string& privatePem, std::string_view bytes);
