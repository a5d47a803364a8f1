/*
 * Collects the usable patch offers of one manifest entry by walking its child nodes and keeping
 * each patch element whose from digest, trimmed URL, size and SHA-256 all parse. Other children
 * and incomplete or malformed patch elements are passed over without an error.
 */
#include "update/delta/patch_offer.h"

#include <charconv>

#include "update/manifest/manifest.h"
#include "update/manifest/manifest_document.h"
#include "update/text/text.h"

namespace {

// Accepts only a whole non-negative decimal: "12" gives 12, while "", "12k", "+1" and "-1" give
// nothing.
std::optional<std::int64_t> ParseSize(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::vector<PatchOffer> ReadPatchOffers(const std::shared_ptr<const ManifestDocument>& document, std::int32_t index) {
    const ManifestNode& entry = GetEntryNode(document, index);
    std::vector<PatchOffer> offers;
    // Child returns null past the last child, which ends the loop.
    for (std::size_t child = 0; const ManifestNode* node = document->Child(entry, child); ++child) {
        if (node->kind != ManifestNodeKind::Element || node->name != "patch")
            continue;
        const std::string_view* from = document->Attribute(*node, "from");
        const std::string_view* url = document->Attribute(*node, "url");
        const std::string_view* size = document->Attribute(*node, "size");
        const std::string_view* sha256 = document->Attribute(*node, "sha256");
        if (!from || !url || !size || !sha256)
            continue;
        PatchOffer offer;
        const std::optional<Sha256Digest> fromDigest = ParseSha256Hex(*from);
        offer.url = TrimControl(*url);
        offer.patch.size = ParseSize(*size);
        offer.patch.sha256 = ParseSha256Hex(*sha256);
        // The offer is kept only when every value parsed; from is set last, once all checks have
        // passed.
        if (fromDigest && !offer.url.empty() && offer.patch.Pinned()) {
            offer.from = *fromDigest;
            offers.push_back(std::move(offer));
        }
    }
    return offers;
}
