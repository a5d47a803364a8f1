/*
 * Implements Sha256 through an OpenSSL EVP digest context owned by State and freed with it.
 */
#include "update/crypto/sha256.h"

#include "update/crypto/openssl_handles.h"

#include <stdexcept>

struct Sha256::State {
    MdContextPtr context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // EVP_MD_CTX_new can return null, which is refused here before any Update.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_DigestInit_ex(SHA-256) failed");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("EVP_DigestUpdate failed");
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // SHA-256 must report exactly 32 bytes written.
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("EVP_DigestFinal_ex failed");
    return digest;
}
