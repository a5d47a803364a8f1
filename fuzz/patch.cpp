// A patch's blocks applied against a fixed old file: the applier must make at most the new size it was promised,
// refuse damage without reading outside the old file, and make the same bytes however the patch is cut into
// pieces. The head is written here from the first four bytes (the new size, at most 1 MiB), so that every input
// reaches the blocks.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "update/delta/patch_applier.h"

namespace {

const std::string& OldFile() {
    static const std::string bytes = [] {
        std::string made(4096, '\0');
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<char>(i * 131 + (i >> 7));
        return made;
    }();
    return bytes;
}

class FixedOldFile : public OldFileReader {
public:
    std::string_view BytesAt(std::uint64_t offset, std::size_t size) override {
        Require(offset <= OldFile().size() && size <= OldFile().size() - offset, "reads inside the old file");
        return std::string_view(OldFile()).substr(offset, size);
    }
};

struct Collected : DownloadSink {
    void Begin(std::int64_t) override {}
    void Append(std::string_view bytes) override { made.append(bytes); }
    std::string made;
};

// What applying `patch` in two pieces cut at `cut` makes, and whether it was accepted.
std::pair<std::string, bool> Apply(const std::string& patch, std::size_t cut, std::uint32_t newSize) {
    FixedOldFile old;
    Collected output;
    PatchApplier applier(old, {OldFile().size(), Sha256::Of(OldFile())}, {newSize, Sha256Digest{}}, output);
    try {
        applier.Append(std::string_view(patch).substr(0, cut));
        applier.Append(std::string_view(patch).substr(cut));
        applier.Finish();
        return {output.made, true};
    } catch (const PatchError&) {
        return {output.made, false};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    const std::uint32_t newSize = (data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24) % (1u << 20);
    const std::size_t cut = data[4];
    const std::string blocks(reinterpret_cast<const char*>(data) + 5, size - 5);
    const std::string patch =
        EncodePatchHead({OldFile().size(), Sha256::Of(OldFile()), newSize, Sha256Digest{}}) + blocks;

    const auto [whole, wholeAccepted] = Apply(patch, patch.size(), newSize);
    const auto [pieces, piecesAccepted] = Apply(patch, std::min(patch.size(), kPatchHeadBytes + cut), newSize);
    Require(whole.size() <= newSize, "makes at most the promised size");
    Require(!wholeAccepted, "a made-up hash is never met");
    Require(whole == pieces && wholeAccepted == piecesAccepted, "the same bytes however the patch is cut");
    return 0;
}
