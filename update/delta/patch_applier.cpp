#include "update/delta/patch_applier.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// A step is at most three 10-byte numbers; a block needs no more steps than it has bytes, and one seek may stand
// between each of them and the next.
constexpr std::size_t kMaxStepBytes = 2 * 30 * std::size_t{kPatchBlockBytes};

// Decodes one whole zlib stream of at most `limit` bytes into `buffer`, which only grows and is kept from block to
// block: a fresh megabyte for each stream, or even clearing one, cost as much as decoding it. Returns the bytes made,
// at the start of `buffer`.
std::string_view Inflate(std::string_view coded, std::size_t limit, std::string& buffer) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw PatchError("zlib cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.total_out == std::min(buffer.size(), limit)) {
            if (buffer.size() >= limit) {
                status = Z_BUF_ERROR;
                break;
            }
            buffer.resize(std::min(limit, std::max<std::size_t>(buffer.size() * 2, 64 * 1024)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(std::min(buffer.size(), limit) - stream.total_out);
        status = inflate(&stream, Z_FINISH);
        if (status == Z_BUF_ERROR && stream.avail_out == 0)
            status = Z_OK; // only out of room: grow and go on
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    const std::size_t made = stream.total_out;
    inflateEnd(&stream);
    if (!whole)
        throw PatchError("a stream of the patch does not decode");
    return std::string_view(buffer.data(), made);
}

// Takes one LEB128 number of at most 64 bits from the front of `bytes`.
std::uint64_t TakeNumber(std::string_view& bytes) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        if (shift == 63 && byte > 1)
            break;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            return value;
    }
    throw PatchError("a step of the patch is damaged");
}

std::int64_t FromZigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

struct Step {
    std::uint64_t diffLength, extraLength;
    std::int64_t seek;
};

Step TakeStep(std::string_view& bytes) {
    Step step{TakeNumber(bytes), TakeNumber(bytes), 0};
    step.seek = FromZigzag(TakeNumber(bytes));
    return step;
}

} // namespace

// The buffers of an applier, which only grow: the bytes received and not yet applied (at most a head, or one block
// with its head), the block's three streams decoded, and the new bytes it makes.
struct PatchApplierBuffers {
    std::string pending, steps, diff, extra, block;
    std::vector<std::string> hashed; // blocks the result's hash is done with (see Sha256Apart)

    std::size_t Capacity() const {
        std::size_t bytes =
            pending.capacity() + steps.capacity() + diff.capacity() + extra.capacity() + block.capacity();
        for (const auto& buffer : hashed)
            bytes += buffer.capacity();
        return bytes;
    }
};

namespace {

// Buffers that appliers left, for the next ones: under Wine freed memory goes back to the system and each megabyte
// taken afresh costs 4 to 8 ms, a few megabytes an applier, which was a tenth of the time of patching three files
// of 3 to 12 MB. As many are kept as appliers ever lived at once, none above the size of ordinary blocks and of the
// blocks the result's hash holds.
constexpr std::size_t kMaxSpareBufferBytes = (8 << 20) + Sha256Apart::kMaxQueuedBytes + kPatchBlockBytes;

struct SpareBuffers {
    std::mutex mutex;
    std::vector<std::unique_ptr<PatchApplierBuffers>> sets;
};

SpareBuffers& Spares() {
    static SpareBuffers spares;
    return spares;
}

std::unique_ptr<PatchApplierBuffers> TakeBuffers() {
    SpareBuffers& spares = Spares();
    const std::lock_guard lock(spares.mutex);
    if (spares.sets.empty())
        return std::make_unique<PatchApplierBuffers>();
    auto buffers = std::move(spares.sets.back());
    spares.sets.pop_back();
    buffers->pending.clear();
    return buffers;
}

} // namespace

PatchApplier::PatchApplier(OldFileReader& old, const FileIdentity& oldFile, const FileIdentity& newFile,
                           DownloadSink& output)
    : old_(old), oldFile_(oldFile), newFile_(newFile), output_(output), buffers_(TakeBuffers()),
      madeHash_(std::in_place, buffers_->hashed) {}

PatchApplier::~PatchApplier() {
    // The hash's thread gives its buffers back to ours: it must have ended before ours go to the spares.
    madeHash_.reset();
    if (buffers_->Capacity() > kMaxSpareBufferBytes)
        return;
    SpareBuffers& spares = Spares();
    const std::lock_guard lock(spares.mutex);
    spares.sets.push_back(std::move(buffers_));
}

void PatchApplier::Append(std::string_view bytes) {
    buffers_->pending.append(bytes);
    if (!head_ && buffers_->pending.size() >= kPatchHeadBytes)
        TakeHead();
    while (head_ && buffers_->pending.size() >= kPatchBlockHeadBytes) {
        const std::optional<PatchBlockHead> block =
            DecodePatchBlockHead(std::string_view(buffers_->pending).substr(0, kPatchBlockHeadBytes));
        if (!block || block->outputBytes > head_->newSize - made_)
            throw PatchError("a block of the patch is damaged");
        const std::size_t whole = kPatchBlockHeadBytes + block->CodedBytes();
        if (buffers_->pending.size() < whole)
            return;
        ApplyBlock(*block, std::string_view(buffers_->pending).substr(kPatchBlockHeadBytes, block->CodedBytes()));
        buffers_->pending.erase(0, whole);
    }
}

void PatchApplier::TakeHead() {
    head_ = DecodePatchHead(std::string_view(buffers_->pending).substr(0, kPatchHeadBytes));
    if (!head_)
        throw PatchError("not a patch of this format");
    if (head_->oldSize != oldFile_.size || head_->oldSha256 != oldFile_.sha256)
        throw PatchError("the patch is made from another file");
    if (head_->newSize != newFile_.size || head_->newSha256 != newFile_.sha256)
        throw PatchError("the patch makes another file than the one wanted");
    buffers_->pending.erase(0, kPatchHeadBytes);
    output_.Begin(
        static_cast<std::int64_t>(std::min<std::uint64_t>(head_->newSize, std::numeric_limits<std::int64_t>::max())));
}

void PatchApplier::ApplyBlock(const PatchBlockHead& block, std::string_view coded) {
    const std::string_view steps = Inflate(coded.substr(0, block.stepsBytes), kMaxStepBytes, buffers_->steps);
    const std::string_view diff =
        Inflate(coded.substr(block.stepsBytes, block.diffBytes), block.outputBytes, buffers_->diff);
    const std::string_view extra =
        Inflate(coded.substr(block.stepsBytes + block.diffBytes, block.extraBytes), block.outputBytes, buffers_->extra);

    // Every step is checked against the block before any byte of it leaves, so that a damaged block reaches
    // nothing downstream; the steps are read again to make the block, rather than held.
    std::uint64_t diffTotal = 0, extraTotal = 0, position = oldPosition_;
    for (std::string_view rest = steps; !rest.empty();) {
        const Step step = TakeStep(rest);
        if (step.diffLength > diff.size() - diffTotal || step.extraLength > extra.size() - extraTotal ||
            position > oldFile_.size || step.diffLength > oldFile_.size - position)
            throw PatchError("a step of the patch leaves its block or the old file");
        diffTotal += step.diffLength;
        extraTotal += step.extraLength;
        position += step.diffLength;
        // Unsigned arithmetic: the move is taken modulo 2^64 and must land inside the old file.
        const std::uint64_t moved = position + static_cast<std::uint64_t>(step.seek);
        if (moved > oldFile_.size || (step.seek < 0) != (moved < position))
            throw PatchError("a step of the patch leaves the old file");
        position = moved;
    }
    if (diffTotal != diff.size() || extraTotal != extra.size() || diffTotal + extraTotal != block.outputBytes)
        throw PatchError("a block of the patch does not add up");

    // The block is made whole before it leaves: one hash update and one write a block rather than one a step,
    // where a step is often a few dozen bytes and each write a system call.
    buffers_->block.resize(block.outputBytes);
    char* out = buffers_->block.data();
    std::size_t diffAt = 0, extraAt = 0;
    for (std::string_view rest = steps; !rest.empty();) {
        const Step step = TakeStep(rest);
        const auto diffLength = static_cast<std::size_t>(step.diffLength);
        const char* old = old_.BytesAt(oldPosition_, diffLength).data();
        const char* add = diff.data() + diffAt;
        for (std::size_t i = 0; i < diffLength; ++i)
            out[i] = static_cast<char>(old[i] + add[i]);
        out += diffLength;
        diffAt += diffLength;
        oldPosition_ += step.diffLength;
        out = std::copy_n(extra.data() + extraAt, static_cast<std::size_t>(step.extraLength), out);
        extraAt += step.extraLength;
        oldPosition_ += static_cast<std::uint64_t>(step.seek);
    }
    Emit(buffers_->block);
}

void PatchApplier::Emit(std::string& block) {
    if (block.empty())
        return;
    made_ += block.size();
    output_.Append(block);
    madeHash_->Take(block);
}

void PatchApplier::Finish() {
    if (!head_ || !buffers_->pending.empty() || made_ != head_->newSize)
        throw PatchError("the patch ended early or went on after its last block");
    if (madeHash_->Finish() != head_->newSha256)
        throw PatchError("the patch made other bytes than it names");
}
