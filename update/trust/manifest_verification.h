#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/trust/freshness.h"
#include "update/trust/public_key.h"

struct ManifestDocument;

// Why an updater with keys refuses a query answer.
enum class ManifestRefusal {
    None,
    NoSignature,  // the answer does not end in a well-formed signature block
    UnknownKey,   // signed by a key the build does not hold
    BadSignature, // the signature does not match the signed bytes
    NotParsed,    // the signed bytes are not a manifest
    NoFreshness,  // root child 0 carries no valid serial, or an invalid expiry
    Replayed,     // the serial is lower than one this installation accepted before
    Expired,      // the expiry is in the past
};

struct ManifestVerification {
    ManifestRefusal refusal = ManifestRefusal::None;
    std::string detail; // what was refused, in English: for the publisher's tool and tests, never for the user
    std::string keyId;  // of the signature block, once read
    std::optional<Freshness> freshness;
    std::shared_ptr<const ManifestDocument> document; // the signed bytes parsed as the updater parses an answer;
                                                      // set only when accepted
};

// Checks a query answer (the body as received, content coding undone) as an updater with `keys` does: a
// signature block by one of the keys over the bytes before it, those bytes a manifest whose root child 0 holds a
// serial not below `highestSerial` and no expiry before `now` (seconds since 1970-01-01 UTC). The document is
// parsed from the signed bytes alone (answer lines joined, UTF-8 to the ANSI code page, or to `codePage` when
// given, as the publisher's tool does for its clients). Throws only when the system cannot hash or verify at all.
ManifestVerification VerifyManifestAnswer(std::string_view answer, const std::vector<PublicKey>& keys,
                                          std::uint64_t highestSerial, std::int64_t now,
                                          std::optional<unsigned> codePage = std::nullopt);
