/*
 * Signs for the publisher with OpenSSL ECDSA on P-256. GenerateSigningKey makes a key, writes it
 * as unencrypted PKCS#8 PEM and returns it with its public key. PublicKeyOf and SignBytes read a
 * stored PEM through ReadPrivateKey, which takes only a named-curve P-256 key. PublicDer gives the
 * DER SubjectPublicKeyInfo that both public-key paths encode as base64. SignBytes turns OpenSSL's
 * DER signature into 64 bytes, r then s.
 */
#include "tools/manifest_tool/signer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "update/crypto/openssl_handles.h"
#include "update/text/base64.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(what);
}

// The BIO keeps its data, so the bytes are copied out before the BIO is released.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Only a key on the named curve P-256: other 256-bit curves (secp256k1) and P-256 written with explicit parameters
// make public keys that no updater can take, since it reads the named-curve form alone.
KeyPtr ReadPrivateKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Zeroed so that the name read back ends in a NUL. "prime256v1" is OpenSSL's name for P-256.
    char group[32] = {};
    std::size_t length = 0;
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1 ||
        std::string_view(group) != "prime256v1")
        Fail("not a P-256 key");
    return key;
}

std::string PublicDer(EVP_PKEY* key) {
    // The first call, with no buffer, returns the length; the second writes the bytes and moves
    // `out` past them.
    const int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0)
        Fail("i2d_PUBKEY failed");
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_PUBKEY(key, &out);
    return der;
}

} // namespace

GeneratedKey GenerateSigningKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("cannot make a P-256 key");
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Null cipher and password: the PEM is written unencrypted.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write the private key");
    return {BioText(bio.get()), EncodeBase64(PublicDer(key.get()))};
}

std::string PublicKeyOf(const std::string& privatePem) {
    return EncodeBase64(PublicDer(ReadPrivateKey(privatePem).get()));
}

std::string SignBytes(const std::string& privatePem, std::string_view bytes) {
    const KeyPtr key = ReadPrivateKey(privatePem);
    MdContextPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // This first call only sizes the buffer. The second sets `length` to the signature's real
    // size, which d2i_ECDSA_SIG then reads.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1)
        Fail("cannot sign");
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        Fail("cannot sign");
    // OpenSSL writes DER; the signature block carries r and s raw.
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    SignaturePtr signature(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
    if (!signature)
        Fail("cannot read the signature");
    std::string raw(64, '\0');
    // Left-pads each part with zeros to 32 bytes, so an r of 31 bytes gets one leading zero. A
    // part longer than 32 bytes does not return 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), reinterpret_cast<unsigned char*>(raw.data()), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) != 32)
        Fail("a signature part does not fit 32 bytes");
    return raw;
}
