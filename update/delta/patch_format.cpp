/*
 * Writes and reads the patch head and the block heads as fixed-size little-endian records. Each
 * encoder writes its fields in the order its decoder takes them back, so each pair must change
 * together. The decoders check the exact length first, which keeps every read in TakeLittleEndian
 * and TakeDigest inside the bytes.
 */
#include "update/delta/patch_format.h"

#include <algorithm>

namespace {

// Least significant byte first: the uint32_t 0x01020304 is written as 04 03 02 01.
template <typename T> void PutLittleEndian(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// Needs at least sizeof(T) bytes in front; the decoders' exact-length checks provide them.
template <typename T> T TakeLittleEndian(std::string_view& bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    bytes.remove_prefix(sizeof(T));
    return static_cast<T>(value);
}

void PutDigest(std::string& out, const Sha256Digest& digest) {
    out.append(digest.begin(), digest.end());
}

Sha256Digest TakeDigest(std::string_view& bytes) {
    Sha256Digest digest;
    std::copy_n(bytes.begin(), digest.size(), digest.begin());
    bytes.remove_prefix(digest.size());
    return digest;
}

} // namespace

std::string EncodePatchHead(const PatchHead& head) {
    std::string out(kPatchMagic);
    // kPatchFormatVersion is a uint32_t, so it takes the 4 bytes the head's length counts for it.
    PutLittleEndian(out, kPatchFormatVersion);
    PutLittleEndian(out, head.oldSize);
    PutDigest(out, head.oldSha256);
    PutLittleEndian(out, head.newSize);
    PutDigest(out, head.newSha256);
    return out;
}

std::optional<PatchHead> DecodePatchHead(std::string_view bytes) {
    // The exact length, 92 bytes, keeps every field read below in range.
    if (bytes.size() != kPatchHeadBytes || !bytes.starts_with(kPatchMagic))
        return std::nullopt;
    bytes.remove_prefix(kPatchMagic.size());
    if (TakeLittleEndian<std::uint32_t>(bytes) != kPatchFormatVersion)
        return std::nullopt;
    PatchHead head;
    head.oldSize = TakeLittleEndian<std::uint64_t>(bytes);
    head.oldSha256 = TakeDigest(bytes);
    head.newSize = TakeLittleEndian<std::uint64_t>(bytes);
    head.newSha256 = TakeDigest(bytes);
    return head;
}

std::string EncodePatchBlockHead(const PatchBlockHead& head) {
    std::string out;
    PutLittleEndian(out, head.outputBytes);
    PutLittleEndian(out, head.stepsBytes);
    PutLittleEndian(out, head.diffBytes);
    PutLittleEndian(out, head.extraBytes);
    return out;
}

std::optional<PatchBlockHead> DecodePatchBlockHead(std::string_view bytes) {
    if (bytes.size() != kPatchBlockHeadBytes)
        return std::nullopt;
    PatchBlockHead head;
    head.outputBytes = TakeLittleEndian<std::uint32_t>(bytes);
    head.stepsBytes = TakeLittleEndian<std::uint32_t>(bytes);
    head.diffBytes = TakeLittleEndian<std::uint32_t>(bytes);
    head.extraBytes = TakeLittleEndian<std::uint32_t>(bytes);
    // CodedBytes sums in 64 bits, so three lengths near 4 GiB each cannot wrap around and slip
    // under the limit; an empty block is refused too.
    if (head.outputBytes == 0 || head.outputBytes > kPatchBlockBytes || head.CodedBytes() > kPatchMaxCodedBlockBytes)
        return std::nullopt;
    return head;
}
