#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "update/crypto/sha256.h"

struct ManifestDocument;

// What a manifest entry says its file is, from its optional attributes "size" (decimal byte count of the file as
// written, after content decoding) and "sha256" (64 hex digits of the same bytes).
struct ExpectedFile {
    std::optional<std::int64_t> size;
    std::optional<Sha256Digest> sha256;
    // The download must fail before any request: an attribute holds no valid value, or, for an updater with
    // keys, the entry does not pin its file with both.
    bool refused = false;

    bool Pinned() const { return size && sha256; }
};

// Reads the entry at `index` of the entry list. Throws ManifestError as GetEntryAttr does for a missing position
// or index; a missing attribute is simply absent.
ExpectedFile ReadExpectedFile(const std::shared_ptr<const ManifestDocument>& document, std::int32_t index);
