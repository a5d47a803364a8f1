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
    std::optional<std::string> expires; // DURATION: N followed by d, h or m
};

// ` serial="S"` and, with an expiry, ` expires="T"`, for root child 0; nothing after telling `err` why.
std::optional<std::string> FreshnessAttributes(const FreshnessOptions& options, std::ostream& err);

// `text` followed by the signature block made with the PEM private key at `keyFile` and a line feed; nothing
// after telling `err` why.
std::optional<std::string> SignManifest(const std::string& text, const std::filesystem::path& keyFile,
                                        std::ostream& err);

// The manifest `text` without any signature block, with root child 0 (as this tool writes it) carrying
// `attributes` in place of its serial and expiry; nothing after telling `err` why.
std::optional<std::string> Refreshed(std::string_view text, std::string_view attributes, std::ostream& err);

// Checks `text` as an updater trusting `keys` (base64 texts, or files holding one) would on its first run: the
// signature, the serial and expiry, and the entries such an updater fails for want of a valid size and sha256.
// Prints what it finds; returns false when such an updater would refuse anything.
// Names are read in the clients' `codePage`.
bool CheckSignedManifest(std::string_view text, const std::vector<std::string>& keys, unsigned codePage,
                         std::ostream& out, std::ostream& err);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
