/*
 * Computes SHA-256 with the x86 SHA instructions. Update gathers input into 64-byte blocks, hands
 * whole blocks to CompressBlocks and keeps up to 63 leftover bytes in pending_. Finish feeds the
 * standard padding back through Update, then reads the eight state words out big-endian. The state
 * persists in state_ between calls, so Update may run any number of times before one Finish.
 * Available() must be checked first, because CompressBlocks executes SHA, SSE4.1 and SSSE3
 * instructions unconditionally.
 */
#include "update/trust/sha256_extensions.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

namespace {

// SHA-256's 64 round constants, loaded four at a time to match each group of four rounds.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The 64 rounds over whole blocks. The instructions keep the eight working words as two vectors ordered
// (A, B, E, F) and (C, D, G, H), high word first; each rnds2 does two rounds, and the message schedule is made four
// words at a time: W[t..t+3] = msg2(msg1(W[t-16..], W[t-12..]) + W[t-7..t-4], W[t-4..t-1]).
__attribute__((target("sha,sse4.1,ssse3"))) void CompressBlocks(std::uint32_t* state, const unsigned char* blocks,
                                                                std::size_t count) {
    // The shuffle mask reverses the bytes inside each 32-bit word, since message words are
    // big-endian and x86 loads are little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // state_ holds A to H in order, so the loads give lanes (D,C,B,A) and (H,G,F,E), high first.
    // These shuffles, the alignr and the blend rearrange them into the (A,B,E,F) and (C,D,G,H)
    // vectors.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        // Kept so the block's result can be added to the state it started from, as the compression
        // function requires.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        // Each of the 16 groups makes four rounds from four message words. w is a ring of the last
        // 16 words, so w[group % 4] holds the oldest four, and the new ones overwrite them.
        for (int group = 0; group < 16; ++group) {
            __m128i& words = w[group % 4];
            // The first four groups take the block's own 16 words, byte-swapped.
            if (group < 4)
                words =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteSwap);
            else
                words = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) % 4]),
                                                           _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4)),
                                             w[(group + 3) % 4]);
            __m128i scheduled =
                _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            // After two rounds the old (A,B,E,F) are exactly the new (C,D,G,H). The result
            // therefore goes into cdgh and the two variables swap roles, then the second call
            // swaps them back. Shuffle 0x0E moves the two upper scheduled words down, because
            // rnds2 uses only the low two.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, scheduled);
            scheduled = _mm_shuffle_epi32(scheduled, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, scheduled);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // This reverses the opening rearrangement so state_ again holds A to H in order.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

} // namespace

// CPUID leaf 1 reports SSSE3 and SSE4.1 in ECX, and leaf 7 subleaf 0 reports SHA in EBX.
// __get_cpuid_count fails when the highest leaf is below 7, which reads as unavailable.
bool Sha256Extensions::Available() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sse = (ecx & bit_SSE4_1) && (ecx & bit_SSSE3);
    return sse && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
}

void Sha256Extensions::Compress(const unsigned char* blocks, std::size_t count) {
    CompressBlocks(state_.data(), blocks, count);
}

void Sha256Extensions::Update(std::string_view bytes) {
    // The count is taken before buffering. Finish reads it before its padding passes through here,
    // so the padding never enters the encoded length.
    totalBytes_ += bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // A partial block is topped up first. Example: with 60 bytes pending and 10 arriving, 4
    // complete the block and it is compressed, then the remaining 6 become the new pending bytes.
    if (pendingBytes_ > 0) {
        const std::size_t taken = std::min(size, pending_.size() - pendingBytes_);
        std::copy_n(data, taken, pending_.data() + pendingBytes_);
        pendingBytes_ += taken;
        data += taken;
        size -= taken;
        if (pendingBytes_ < pending_.size())
            return;
        Compress(pending_.data(), 1);
        pendingBytes_ = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes, and only the tail under 64
    // bytes is copied. A count of 0 leaves the state unchanged.
    Compress(data, size / 64);
    pendingBytes_ = size % 64;
    std::copy_n(data + size - pendingBytes_, pendingBytes_, pending_.data());
}

Sha256Digest Sha256Extensions::Finish() {
    // The padding: one bit, zeros up to 8 bytes short of a block's end, then the message's length in bits.
    const std::uint64_t bits = totalBytes_ * 8;
    unsigned char tail[72] = {0x80};
    // zeros covers the 0x80 byte and the zero bytes, so pending plus zeros ends 8 bytes short of a
    // block. Example: 10 pending bytes give 46, and 10 + 46 + 8 = 64. With 60 pending, 60 + 60 + 8
    // = 128, which is two blocks. With 56 pending, the tail reaches the array's full 72 bytes.
    const std::size_t zeros = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
    // The length is written most significant byte first.
    for (int i = 0; i < 8; ++i)
        tail[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Update(std::string_view(reinterpret_cast<const char*>(tail), zeros + 8));
    Sha256Digest digest{};
    for (std::size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}
