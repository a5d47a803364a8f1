/*
 * Checks a signed query answer step by step, and each step refuses with its own reason. It locates
 * the trailing signature block, checks the signature over the bytes before it with a trusted key
 * of the same id, and parses those bytes as the updater would. It then reads the freshness and
 * holds the serial and expiry against highestSerial and now. Refuse records the reason and detail
 * and drops the document, so only an accepted answer carries one.
 */
#include "update/trust/manifest_verification.h"

#include "update/manifest/answer_lines.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_document.h"
#include "update/text/text.h"
#include "update/trust/signature_block.h"

namespace {

ManifestVerification Refuse(ManifestVerification verification, ManifestRefusal refusal, std::string detail) {
    verification.refusal = refusal;
    verification.detail = std::move(detail);
    // keyId and freshness stay for reporting; only the document goes.
    verification.document.reset();
    return verification;
}

} // namespace

ManifestVerification VerifyManifestAnswer(std::string_view answer, const std::vector<PublicKey>& keys,
                                          std::uint64_t highestSerial, std::int64_t now,
                                          std::optional<unsigned> codePage) {
    ManifestVerification verification;
    const std::optional<SignatureBlock> block = FindSignatureBlock(answer);
    if (!block)
        return Refuse(std::move(verification), ManifestRefusal::NoSignature, "no signature block ends the answer");
    // Recorded before any check, so every later refusal still names the key.
    verification.keyId = block->keyId;

    // Only the bytes before the block are hashed and parsed; anything outside them cannot change
    // the document.
    const std::string_view signedBytes = answer.substr(0, block->signedLength);
    const Sha256Digest digest = Sha256::Of(signedBytes);
    bool known = false, valid = false;
    // Several keys may share an id; one that verifies is enough. known keeps UnknownKey apart from
    // BadSignature.
    for (const PublicKey& key : keys) {
        if (key.id != block->keyId)
            continue;
        known = true;
        if (VerifyP256Signature(key, digest, block->signature)) {
            valid = true;
            break;
        }
    }
    if (!known)
        return Refuse(std::move(verification), ManifestRefusal::UnknownKey,
                      "signed by key " + block->keyId + ", which is not a trusted key");
    if (!valid)
        return Refuse(std::move(verification), ManifestRefusal::BadSignature,
                      "the signature by key " + block->keyId + " does not match the signed bytes");

    // Any exception from joining lines, converting text or parsing becomes NotParsed.
    try {
        const std::string lines = JoinAnswerLines(signedBytes);
        verification.document = ParseManifest(codePage ? Utf8ToCodePage(lines, *codePage) : Utf8ToAnsi(lines));
    } catch (const std::exception& e) {
        return Refuse(std::move(verification), ManifestRefusal::NotParsed,
                      std::string("the signed bytes do not parse as a manifest: ") + e.what());
    }
    verification.freshness = ReadFreshness(*verification.document);
    if (!verification.freshness)
        return Refuse(std::move(verification), ManifestRefusal::NoFreshness,
                      "root child 0 is not an element with a serial (1 to 2^63-1) and, if any, a valid expiry");
    const Freshness& freshness = *verification.freshness;
    // An equal serial passes, so the same answer fetched again is accepted; only a lower one
    // counts as a replay.
    if (freshness.serial < highestSerial)
        return Refuse(std::move(verification), ManifestRefusal::Replayed,
                      "serial " + std::to_string(freshness.serial) + " is lower than serial " +
                          std::to_string(highestSerial) + ", accepted before");
    // An expiry equal to now still passes; only one strictly before now is refused.
    if (freshness.expires && *freshness.expires < now)
        return Refuse(std::move(verification), ManifestRefusal::Expired,
                      "expired at " + FormatUtcTime(*freshness.expires));
    return verification;
}
