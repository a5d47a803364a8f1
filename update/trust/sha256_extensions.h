#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "update/trust/sha256.h"

// SHA-256 by the x86-64 processor's SHA extensions, written here rather than asked of the system because of what
// it was measured to cost: under Wine, BCrypt hashes at about 170 MB/s, and an update hashes every byte it fetches,
// and before a patch the installed file too, which made the hash half the time of a patched file. These
// instructions hash at well over 1 GB/s, as the system's own implementation does on Windows where the processor has
// them. Used only where Available() says so; the standard's vectors and OpenSSL check it in sha256_test.
class Sha256Extensions {
public:
    // Whether this processor has the SHA extensions and the SSE4.1 and SSSE3 instructions used beside them.
    static bool Available();

    void Update(std::string_view bytes);
    // The digest of everything given; the object is spent afterwards.
    Sha256Digest Finish();

private:
    void Compress(const unsigned char* blocks, std::size_t count);

    std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> pending_{}; // the start of a block not yet whole
    std::size_t pendingBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
};
