/*
 * Verifies the same P-256 ECDSA signature through Windows CNG. The key's x and y coordinates are
 * packed behind a BCRYPT_ECCKEY_BLOB header and imported as a public blob. The raw r-then-s
 * signature goes to BCryptVerifySignature unchanged, since that is the form CNG takes. A wrong
 * length, a refused key or a non-matching signature gives false, and any other status throws
 * through ThrowBcrypt.
 */
#include "update/trust/public_key.h"

#include "update/crypto/bcrypt_handles.h"

#include <algorithm>
#include <vector>

bool VerifyP256Signature(const PublicKey& key, const Sha256Digest& digest, std::string_view signature) {
    if (signature.size() != 64)
        return false;
    BcryptAlgorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    // The blob is the header, then X, then Y 32 bytes later; the header's key length of 32 states
    // that size.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
    std::copy(key.x.begin(), key.x.end(), blob.begin() + sizeof header);
    std::copy(key.y.begin(), key.y.end(), blob.begin() + sizeof header + 32);
    BcryptKey imported;
    if (BCryptImportKeyPair(algorithm.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported.handle, blob.data(),
                            static_cast<ULONG>(blob.size()), 0) != 0)
        return false; // not a point of the curve
    // The digest and signature are copied into mutable buffers because the API takes non-const
    // byte pointers.
    std::vector<UCHAR> rs(signature.begin(), signature.end());
    Sha256Digest hash = digest;
    const NTSTATUS status =
        BCryptVerifySignature(imported.handle, nullptr, hash.data(), static_cast<ULONG>(hash.size()), rs.data(),
                              static_cast<ULONG>(rs.size()), 0);
    if (status == 0)
        return true;
    if (status == static_cast<NTSTATUS>(0xC000A000L) /* STATUS_INVALID_SIGNATURE */ ||
        status == static_cast<NTSTATUS>(0xC000000DL) /* STATUS_INVALID_PARAMETER: r or s out of range */)
        return false;
    ThrowBcrypt("BCryptVerifySignature", status);
}
