/*
 * Verifies a P-256 ECDSA signature over a SHA-256 digest through OpenSSL. The key arrives as DER
 * public-key bytes that d2i_PUBKEY parses. The raw 64-byte r-then-s signature is re-encoded as DER
 * before EVP_PKEY_verify checks it. A wrong-length signature or an unparsable key gives false,
 * while a failing OpenSSL call throws std::runtime_error.
 */
#include "update/trust/public_key.h"

#include "update/crypto/openssl_handles.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace {

// OpenSSL verifies the DER form of a signature; the wire carries r and s raw.
std::string DerSignature(std::string_view signature) {
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    SignaturePtr sig(ECDSA_SIG_new());
    // Each half is read as a 32-byte big-endian integer. Only VerifyP256Signature calls this,
    // after checking the size is 64, so raw + 64 is the end of the input.
    BignumPtr r(BN_bin2bn(raw, 32, nullptr));
    BignumPtr s(BN_bin2bn(raw + 32, 32, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
        throw std::runtime_error("cannot build an ECDSA signature");
    // The signature owns them now.
    r.release();
    s.release();
    // The first call with a null output only measures the encoding. The second writes into a
    // buffer of that size and moves `out` past it, which is why a separate pointer is passed.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        throw std::runtime_error("i2d_ECDSA_SIG failed");
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

} // namespace

bool VerifyP256Signature(const PublicKey& key, const Sha256Digest& digest, std::string_view signature) {
    if (signature.size() != 64)
        return false;
    // d2i_PUBKEY advances the pointer it is given, so a copy is used.
    const auto* in = reinterpret_cast<const unsigned char*>(key.der.data());
    KeyPtr pkey(d2i_PUBKEY(nullptr, &in, static_cast<long>(key.der.size())));
    if (!pkey)
        return false; // not a point of the curve
    KeyContextPtr context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1)
        throw std::runtime_error("EVP_PKEY_verify_init failed");
    const std::string der = DerSignature(signature);
    // Only a result of exactly 1 counts: 0 for a mismatch and a negative value for an error both
    // give false.
    return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data(),
                           digest.size()) == 1;
}
