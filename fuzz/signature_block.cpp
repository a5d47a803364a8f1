// The signature block at the end of a query answer, and the verification that follows it with a real key: the
// input is the whole answer body as received.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "update/text/base64.h"
#include "update/trust/manifest_verification.h"
#include "update/trust/signature_block.h"

namespace {

// Test key 1 of tests/fixtures/signing: its id is the one the seed corpus's blocks carry.
const PublicKey& Key() {
    static const PublicKey key =
        ParsePublicKey("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEpnIpEp5cpAzdhnfNc2+rMva5P6Z7LHDGffDB5UqaHXUoHmO67Flyt1PR+"
                       "PZQOE/6g96UKUHlGgW32LAEpAKY1A==")
            .value();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::optional<SignatureBlock> block = FindSignatureBlock(answer);
    if (block) {
        Require(block->signedLength < answer.size() && answer[block->signedLength] == '<',
                "the signed bytes end at the block's \"<\"");
        Require(block->signature.size() == 64 && block->keyId.size() == 16,
                "a block holds a whole key id and signature");
        // Written out again, the block reads back as itself.
        const std::string again =
            std::string(answer.substr(0, block->signedLength)) + SignatureBlockText(block->keyId, block->signature);
        const std::optional<SignatureBlock> reread = FindSignatureBlock(again);
        Require(reread && reread->signedLength == block->signedLength && reread->keyId == block->keyId &&
                    reread->signature == block->signature,
                "a block written out reads back as itself");
    }
    const ManifestVerification verification = VerifyManifestAnswer(answer, {Key()}, 5, 1767225600);
    Require((verification.refusal == ManifestRefusal::None) == (verification.document != nullptr),
            "a document comes out exactly when the answer is accepted");
    Require(block || verification.refusal == ManifestRefusal::NoSignature, "no block, no acceptance");
    return 0;
}
