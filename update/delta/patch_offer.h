#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "update/trust/expected_file.h"

struct ManifestDocument;

// A patch a manifest entry offers: `<patch from=".." url=".." size=".." sha256=".."/>` inside the entry's element,
// one per earlier file it can be made from. The updater's positional reading looks only at an entry's attributes,
// so updaters that know nothing of patches read the same entries.
struct PatchOffer {
    Sha256Digest from;  // the SHA-256 of the installed file the patch is made from
    std::string url;    // as written, trimmed like the entry's own URL
    ExpectedFile patch; // the patch file's own size and SHA-256, both present
};

// The offers of the entry at `index` that can be used: `patch` elements with a `from` of 64 hexadecimal digits, a
// URL, and both pins of the patch; any other child is passed over. Throws ManifestError as GetEntryAttr does for a
// missing position or index.
std::vector<PatchOffer> ReadPatchOffers(const std::shared_ptr<const ManifestDocument>& document, std::int32_t index);
