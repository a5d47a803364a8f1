#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The signing side of the manifest tool. Messages go to the streams given; results are exit codes (0 done,
// 1 refused, 2 wrong use or input that cannot be read) or values that are missing after a message.

// Writes a new private key to `out` (PEM PKCS#8, created readable by its owner only, never over an existing
// file) and its public key to `out`.pub, one line; prints the public key and its key id.
int MakeKeyPair(const std::filesystem::path& out, std::ostream& report, std::ostream& err);

// How a signed manifest is made fresh: the serial, straight or one above a previous manifest's, and the time it
// stays valid for.
struct FreshnessOptions {
    std::optional<std::uint64_t> serial;
    std::optional<std::filesystem::path> previous;
    std::optional<std::string> expires; // DURATION: N followed by d, h or m; kDefaultExpiry without one
};

// A signed manifest that never expired could be replayed to a client for ever, holding it on that release; re-signed
// daily (publish.sh --resign from cron), one that expires after two weeks stays fresh with days to spare.
inline constexpr const char* kDefaultExpiry = "14d";

// ` serial="S" expires="T"`, for root child 0; nothing after telling `err` why.
std::optional<std::string> FreshnessAttributes(const FreshnessOptions& options, std::ostream& err);

// `text` followed by the signature block made with the PEM private key at `keyFile` and a line feed; nothing
// after telling `err` why.
std::optional<std::string> SignManifest(const std::string& text, const std::filesystem::path& keyFile,
                                        std::ostream& err);

// The manifest `text` without any signature block, with root child 0 (as this tool writes it) carrying
// `attributes` in place of its serial and expiry; nothing after telling `err` why.
std::optional<std::string> Refreshed(std::string_view text, std::string_view attributes, std::ostream& err);

// Whether `text` carries a valid signature by the private key at `keyFile`, or by one of `keys` (base64 texts, or
// files holding one: the key before a rotation), whatever its serial and expiry. Re-signing renews only what such
// a key signed, never what someone wrote into the site since. Tells `err` why not.
bool SignedByKeyOrAnyOf(std::string_view text, const std::filesystem::path& keyFile,
                        const std::vector<std::string>& keys, std::ostream& err);

struct SignatureReport {
    bool refused = false; // such an updater shows the verification box and reads no entry
    bool clean = true;    // and, when not refused, fails no entry for want of a valid size and sha256
};

// Checks `text` as an updater trusting `keys` (base64 texts, or files holding one) would, once it has accepted
// `highestSerial`: the signature, the serial and expiry, and the entries such an updater fails for want of a valid
// size and sha256. Prints what it finds. Names are read in the clients' `codePage`.
SignatureReport CheckSignedManifest(std::string_view text, const std::vector<std::string>& keys,
                                    std::uint64_t highestSerial, unsigned codePage, std::ostream& out,
                                    std::ostream& err);
