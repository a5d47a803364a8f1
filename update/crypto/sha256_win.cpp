/*
 * Implements Sha256 through BCrypt: State opens the SHA-256 provider, then a hash object is
 * created on it. Members are destroyed in reverse order, so the hash goes before its provider.
 */
#include "update/crypto/sha256.h"

#include "update/crypto/bcrypt_handles.h"

struct Sha256::State {
    BcryptAlgorithm algorithm{BCRYPT_SHA256_ALGORITHM};
    BcryptHash hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Without a caller buffer BCrypt keeps the hash object itself (Windows 7 and later).
    const NTSTATUS status = BCryptCreateHash(state_->algorithm.handle, &state_->hash.handle, nullptr, 0, nullptr, 0, 0);
    if (status != 0)
        ThrowBcrypt("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    while (!bytes.empty()) {
        // BCryptHashData takes a ULONG length, so a larger view goes in pieces of at most 2^30
        // bytes: 3 GiB takes three calls.
        const ULONG piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
        const NTSTATUS status =
            BCryptHashData(state_->hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
        if (status != 0)
            ThrowBcrypt("BCryptHashData", status);
        bytes.remove_prefix(piece);
    }
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    const NTSTATUS status = BCryptFinishHash(state_->hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (status != 0)
        ThrowBcrypt("BCryptFinishHash", status);
    return digest;
}
