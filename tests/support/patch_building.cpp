/*
 * Builds binary patches for tests. Each block's step numbers, diff bytes and extra bytes are
 * encoded, deflated separately and placed after a block head that gives their sizes. An optional
 * damage hook can alter the compressed parts before the sizes are taken.
 */
#include "tests/support/patch_building.h"

#include <zlib.h>

#include "update/crypto/sha256.h"

// compressBound gives a size that compress2 always fits into at level 9; the string is then cut to
// the length zlib reports.
std::string DeflateForPatch(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

std::string EncodePatchSteps(const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>>& numbers) {
    std::string out;
    // Writes 7 bits per byte, low bits first, with the top bit marking that more bytes follow: 300
    // becomes 0xAC 0x02.
    auto put = [&](std::uint64_t value) {
        for (; value >= 0x80; value >>= 7)
            out.push_back(static_cast<char>(value | 0x80));
        out.push_back(static_cast<char>(value));
    };
    for (const auto& [diff, extra, seek] : numbers) {
        put(diff);
        put(extra);
        // Zig-zag maps signed to unsigned so small magnitudes stay short: 0→0, -1→1, 1→2, -3→5.
        // The arithmetic right shift yields all ones for a negative seek.
        put((static_cast<std::uint64_t>(seek) << 1) ^ static_cast<std::uint64_t>(seek >> 63));
    }
    return out;
}

std::string EncodePatch(const PatchHead& head, const std::vector<PatchBlock>& blocks) {
    std::string patch = EncodePatchHead(head);
    for (const PatchBlock& block : blocks) {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> numbers;
        std::string diff, extra;
        for (const PatchStep& step : block.steps) {
            numbers.emplace_back(step.diff.size(), step.extra.size(), step.seek);
            diff += step.diff;
            extra += step.extra;
        }
        // A block's output length is the number of diff bytes plus the number of extra bytes, both
        // counted before compression.
        const auto output = static_cast<std::uint32_t>(diff.size() + extra.size());
        std::string steps = DeflateForPatch(EncodePatchSteps(numbers));
        diff = DeflateForPatch(diff);
        extra = DeflateForPatch(extra);
        // Damage runs before the sizes are written, so the block head describes the altered parts.
        if (block.damage)
            block.damage(steps, diff, extra);
        patch +=
            EncodePatchBlockHead({output, static_cast<std::uint32_t>(steps.size()),
                                  static_cast<std::uint32_t>(diff.size()), static_cast<std::uint32_t>(extra.size())});
        patch += steps + diff + extra;
    }
    return patch;
}

// A single block with a single step that carries `made` whole, so applying it needs no bytes from
// `old`.
std::string PatchMakingWholly(const std::string& old, const std::string& made) {
    return EncodePatch({old.size(), Sha256::Of(old), made.size(), Sha256::Of(made)}, {{{{"", made, 0}}}});
}
