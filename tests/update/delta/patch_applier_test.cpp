// Applying patches built step by step here, so that every kind of damage can be made exactly: the applier must
// make the new file or refuse, never pass on bytes of a block it has not checked.
#include "update/delta/patch_applier.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "tests/support/patch_building.h"

namespace {

// Serves the old file from memory. Any range reaching past the end throws PatchError. The offset
// is checked before the subtraction so it cannot wrap: with 55 bytes, offset 50 and size 10 fail
// because 10 > 5.
class MemoryOldFile : public OldFileReader {
public:
    explicit MemoryOldFile(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string_view BytesAt(std::uint64_t offset, std::size_t size) override {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw PatchError("past the end");
        return std::string_view(bytes_).substr(offset, size);
    }
    std::string bytes_;
};

struct RecordingSink : DownloadSink {
    void Begin(std::int64_t length) override { begun = length; }
    void Append(std::string_view bytes) override { received.append(bytes); }
    // Starts at a value the test never passes to Begin, so the head test can see that Begin has
    // not run yet.
    std::int64_t begun = -2;
    std::string received;
};

// This is 55 bytes long, and its digits start at offset 45.
const std::string kOld = "The quick brown fox jumps over the lazy dog. 0123456789";
// Made from kOld by the two blocks of GoodBlocks(): "Thf quick", the digits, " CAT".
std::vector<PatchBlock> GoodBlocks() {
    // Zero differences leave the old bytes as they are, so only the third byte changes.
    std::string change(9, '\0');
    change[2] = 1; // 'e' + 1 = 'f'
    return {
        {{{change, "", 36}}, {}},                    // "Thf quick", then on to the digits
        {{{std::string(10, '\0'), " CAT", -10}}, {}} // the digits, " CAT", and back before them
    };
}
// The new file is 9 + 10 + 4 = 23 bytes. The first step reads 9 bytes, and its seek of 36 moves
// from 9 to the digits at 45. The second step reads the 10 digits and seeks back by 10 to 45.
const std::string kNew = "Thf quick0123456789 CAT";

FileIdentity IdentityOf(const std::string& bytes) {
    return {bytes.size(), Sha256::Of(bytes)};
}

// The head pins kOld's size and hash and the size and hash of `made`. A case can falsify any field
// through changeHead, or promise other new bytes through `made`.
std::string Patch(const std::vector<PatchBlock>& blocks, std::function<void(PatchHead&)> changeHead = {},
                  const std::string& made = kNew) {
    PatchHead head{kOld.size(), Sha256::Of(kOld), made.size(), Sha256::Of(made)};
    if (changeHead)
        changeHead(head);
    return EncodePatch(head, blocks);
}

struct Outcome {
    bool made = false;
    std::string received;
};

// The file the caller wants: what the patch's head promises, so that the blocks' own checks are what is tested.
FileIdentity PromisedBy(const std::string& patch) {
    // When the head cannot be decoded, as with junk or a patch cut inside it, the caller falls
    // back to wanting kNew.
    if (const auto head = DecodePatchHead(std::string_view(patch).substr(0, kPatchHeadBytes)))
        return {head->newSize, head->newSha256};
    return IdentityOf(kNew);
}

// Feeds the patch in slices of pieceSize and then calls Finish. A PatchError becomes made ==
// false, but whatever the sink received up to that point is still returned. The identity stays
// kOld's even when `old` differs, so the applier can be lied to.
Outcome Apply(const std::string& patch, const std::string& old = kOld, std::size_t pieceSize = 4096,
              const FileIdentity& identity = IdentityOf(kOld), std::optional<FileIdentity> wanted = std::nullopt) {
    MemoryOldFile file(old);
    RecordingSink sink;
    PatchApplier applier(file, identity, wanted.value_or(PromisedBy(patch)), sink);
    try {
        for (std::size_t at = 0; at < patch.size(); at += pieceSize)
            applier.Append(std::string_view(patch).substr(at, pieceSize));
        applier.Finish();
        return {true, sink.received};
    } catch (const PatchError&) {
        return {false, sink.received};
    }
}

TEST(PatchApplier, MakesTheNewFileHoweverThePatchArrivesInPieces) {
    const std::string patch = Patch(GoodBlocks());
    // Slices of 1 byte split every field, slices of 7 fall across field edges, and the whole patch
    // arrives in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, patch.size()}) {
        const Outcome outcome = Apply(patch, kOld, piece);
        EXPECT_TRUE(outcome.made) << "pieces of " << piece;
        EXPECT_EQ(outcome.received, kNew) << "pieces of " << piece;
    }
}

TEST(PatchApplier, TellsTheOutputTheNewSizeOnceTheHeadIsRead) {
    MemoryOldFile file(kOld);
    RecordingSink sink;
    PatchApplier applier(file, IdentityOf(kOld), IdentityOf(kNew), sink);
    const std::string patch = Patch(GoodBlocks());
    // The head is still one byte short, so Begin must not be called yet. The last byte then brings
    // Begin with 23.
    applier.Append(std::string_view(patch).substr(0, kPatchHeadBytes - 1));
    EXPECT_EQ(sink.begun, -2);
    applier.Append(std::string_view(patch).substr(kPatchHeadBytes - 1, 1));
    EXPECT_EQ(sink.begun, static_cast<std::int64_t>(kNew.size()));
}

TEST(PatchApplier, RefusesEveryDamagedPatchAndPassesOnNoByteOfADamagedBlock) {
    const std::string good = Patch(GoodBlocks());
    auto flipLastByte = [](std::string& stream) { stream.back() ^= 0x55; };
    auto withBlock = [](std::size_t index, std::function<void(PatchBlock&)> change) {
        std::vector<PatchBlock> blocks = GoodBlocks();
        change(blocks[index]);
        return blocks;
    };
    // This is the output of the first block: "Thf quick".
    const std::size_t firstBlockMade = 9;
    struct Case {
        const char* what;
        std::string patch;
        std::string old = kOld;
        std::size_t mostReceived; // bytes that may have left before the refusal: whole blocks checked earlier
    } cases[] = {
        {"not a patch", std::string(200, 'x'), kOld, 0},
        {"another format version",
         [&] {
             std::string p = good;
             p[8] = 2;
             return p;
         }(),
         kOld, 0},
        {"made from another old file", Patch(GoodBlocks(), [](PatchHead& h) { h.oldSha256[0] ^= 1; }), kOld, 0},
        {"made from an old file of another size", Patch(GoodBlocks(), [](PatchHead& h) { ++h.oldSize; }), kOld, 0},
        {"cut inside the head", good.substr(0, 50), kOld, 0},
        {"cut inside a block", good.substr(0, good.size() - 3), kOld, firstBlockMade},
        {"cut after the first block", Patch({GoodBlocks()[0]}), kOld, firstBlockMade},
        {"bytes after the last block", good + "!", kOld, kNew.size()},
        {"a block after the new file is whole", Patch({GoodBlocks()[0], GoodBlocks()[1], GoodBlocks()[1]}), kOld,
         kNew.size()},
        {"steps stream damaged",
         Patch(withBlock(0, [&](PatchBlock& b) { b.damage = [&](auto& s, auto&, auto&) { flipLastByte(s); }; })), kOld,
         0},
        {"differences stream damaged",
         Patch(withBlock(1, [&](PatchBlock& b) { b.damage = [&](auto&, auto& d, auto&) { flipLastByte(d); }; })), kOld,
         firstBlockMade},
        {"extra stream cut",
         Patch(withBlock(1, [&](PatchBlock& b) { b.damage = [](auto&, auto&, auto& e) { e.pop_back(); }; })), kOld,
         firstBlockMade},
        {"steps ask for more differences than the block holds",
         Patch(withBlock(0,
                         [](PatchBlock& b) {
                             b.steps.push_back({"", "", 0});
                             b.damage = [](auto& s, auto&, auto&) {
                                 // The steps stream is swapped for one that is encoded and
                                 // deflated like a real one. So the refusal must come from its
                                 // numbers disagreeing with the block, not from a stream that
                                 // fails to decode.
                                 s = DeflateForPatch(EncodePatchSteps({{20, 0, 72}}));
                             };
                         })),
         kOld, 0},
        {"a step reads past the old file", Patch(withBlock(1, [](PatchBlock& b) { b.steps[0].seek = 100; })), kOld,
         firstBlockMade},
        {"a step moves before the old file", Patch(withBlock(0, [](PatchBlock& b) { b.steps[0].seek = -100; })), kOld,
         0},
        {"a step moves by the most a number holds",
         Patch(withBlock(0, [](PatchBlock& b) { b.steps[0].seek = INT64_MIN; })), kOld, 0},
        {"the new file is named longer than it is made", Patch(GoodBlocks(), {}, kNew + "?"), kOld, kNew.size()},
        {"the new file is named with another hash", Patch(GoodBlocks(), [](PatchHead& h) { h.newSha256[5] ^= 1; }),
         kOld, kNew.size()},
    };
    // Every case must be refused. Anything received must also be a prefix of kNew no longer than
    // the blocks checked before the damage. For example, a patch cut inside the second block may
    // pass on "Thf quick" but none of the digits.
    for (const Case& c : cases) {
        const Outcome outcome = Apply(c.patch, c.old);
        EXPECT_FALSE(outcome.made) << c.what;
        EXPECT_LE(outcome.received.size(), c.mostReceived) << c.what;
        EXPECT_EQ(outcome.received, kNew.substr(0, outcome.received.size())) << c.what;
    }
}

TEST(PatchApplier, APatchForAnotherFileThanTheOneWantedIsRefusedBeforeAnyByte) {
    // The caller wants 24 bytes while the head promises 23, so the refusal comes before any block
    // is read.
    const Outcome outcome = Apply(Patch(GoodBlocks()), kOld, 4096, IdentityOf(kOld), IdentityOf(kNew + "?"));
    EXPECT_FALSE(outcome.made);
    EXPECT_EQ(outcome.received, "");
}

TEST(PatchApplier, AnInstalledFileChangedSinceItsHashWasTakenMakesOtherBytesAndIsRefused) {
    // The identity still claims kOld, so the check on the given identity passes. The blocks then
    // make "TXf quick…", whose hash is not kNew's, so the result is refused.
    std::string changed = kOld;
    changed[1] = 'X';
    EXPECT_FALSE(Apply(Patch(GoodBlocks()), changed, 4096, IdentityOf(kOld)).made);
}

} // namespace
