/*
 * Turns the difference between an old and a new file into a patch: a head with both sizes and
 * SHA-256 hashes, then blocks that each rebuild a fixed share of the new file. MakePatch walks the
 * diff's steps and hands each step, with its own slices of the diff and extra bytes, to
 * BlockWriter. BlockWriter cuts the steps at block ends and keeps three streams per block: the
 * step numbers, the difference bytes and the extra bytes. Each stream is deflated on its own
 * behind a block head. Flush must be called once after the last step, or the final partial block
 * is lost.
 */
#include "tools/manifest_tool/patch_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "tools/manifest_tool/binary_diff.h"
#include "update/crypto/sha256.h"
#include "update/delta/patch_format.h"

namespace {

// Codes in one call: the output is sized by deflateBound, so Z_FINISH can end the stream in a
// single pass. Any status but Z_STREAM_END throws.
std::string Deflate(std::string_view bytes) {
    z_stream stream{};
    // The largest window and memory level: the differences are long runs of zeros between short changes.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("zlib cannot code a block of the patch");
    return out;
}

// Seven bits per byte, low bits first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void PutNumber(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        out.push_back(static_cast<char>(value | 0x80));
    out.push_back(static_cast<char>(value));
}

// Maps signed to unsigned so that small magnitudes stay short when coded: 0→0, -1→1, 1→2, -2→3.
// `value >> 63` is all ones for a negative value and zero otherwise.
std::uint64_t ToZigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// Gathers steps into blocks of kPatchBlockBytes of the new file, cutting a step that crosses a block's end: the
// part before the end moves the old position by nothing, the rest goes on in the next block.
class BlockWriter {
public:
    explicit BlockWriter(std::string& out) : out_(out) {}

    // Runs at least once, so a step with no bytes still records its seek. With 10 bytes of room
    // left, a step of 6 diff and 8 extra bytes is cut into two pieces. The first piece writes 6, 4
    // and seek 0, and fills the block. The second piece writes 0, 4 and the step's seek in the
    // next block.
    void Add(const DiffStep& step, std::string_view diff, std::string_view extra) {
        std::uint64_t diffLeft = step.diffLength, extraLeft = step.extraLength;
        do {
            std::uint64_t room = kPatchBlockBytes - made_;
            const std::uint64_t diffNow = std::min(diffLeft, room);
            room -= diffNow;
            const std::uint64_t extraNow = std::min(extraLeft, room);
            diffLeft -= diffNow;
            extraLeft -= extraNow;
            const bool last = diffLeft == 0 && extraLeft == 0;
            PutNumber(steps_, diffNow);
            PutNumber(steps_, extraNow);
            PutNumber(steps_, ToZigzag(last ? step.seek : 0));
            // diffLeft has already dropped by diffNow, so this is the offset of the piece within
            // the step's bytes.
            diff_.append(diff.substr(step.diffLength - diffLeft - diffNow, diffNow));
            extra_.append(extra.substr(step.extraLength - extraLeft - extraNow, extraNow));
            made_ += diffNow + extraNow;
            // A block that is exactly full is flushed at once, so the next piece starts with the
            // whole kPatchBlockBytes of room.
            if (made_ == kPatchBlockBytes)
                Flush();
        } while (diffLeft != 0 || extraLeft != 0);
    }

    // With nothing gathered, it writes nothing. Otherwise it writes the head (new bytes made, then
    // the three coded sizes), followed by steps, diff and extra in that order, and resets for the
    // next block.
    void Flush() {
        if (made_ == 0)
            return;
        const std::string steps = Deflate(steps_), diff = Deflate(diff_), extra = Deflate(extra_);
        PatchBlockHead head{static_cast<std::uint32_t>(made_), static_cast<std::uint32_t>(steps.size()),
                            static_cast<std::uint32_t>(diff.size()), static_cast<std::uint32_t>(extra.size())};
        if (head.CodedBytes() > kPatchMaxCodedBlockBytes)
            throw std::length_error("a block of the patch codes larger than a reader takes");
        out_ += EncodePatchBlockHead(head);
        out_ += steps;
        out_ += diff;
        out_ += extra;
        steps_.clear();
        diff_.clear();
        extra_.clear();
        made_ = 0;
    }

private:
    // The patch being built; it must outlive the writer.
    std::string& out_;
    std::string steps_, diff_, extra_;
    // Bytes of the new file covered by the current block; never above kPatchBlockBytes.
    std::uint64_t made_ = 0;
};

} // namespace

std::string MakePatch(std::string_view oldFile, std::string_view newFile) {
    const BinaryDiff difference = DiffFiles(oldFile, newFile);
    std::string patch = EncodePatchHead({oldFile.size(), Sha256::Of(oldFile), newFile.size(), Sha256::Of(newFile)});
    BlockWriter blocks(patch);
    // Steps consume difference.diff and difference.extra in order, so running offsets cut out each
    // step's slice.
    std::size_t diffAt = 0, extraAt = 0;
    for (const DiffStep& step : difference.steps) {
        blocks.Add(step, std::string_view(difference.diff).substr(diffAt, step.diffLength),
                   std::string_view(difference.extra).substr(extraAt, step.extraLength));
        diffAt += step.diffLength;
        extraAt += step.extraLength;
    }
    // Writes the last, partial block.
    blocks.Flush();
    return patch;
}
