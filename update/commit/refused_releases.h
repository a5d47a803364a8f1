#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/crypto/sha256.h"

// The releases this installation took back because their program crashed at start, stored beside the serial floor
// (kSerialStoreName) so that they travel with the installation: one key a line. A refused release is not installed
// again; the service offering another (another key) ends that.
inline constexpr const char* kRefusedReleasesName = "updater.refused";

// The key of a release a signed manifest offers: its serial (decimal). The signature binds the serial to exactly these
// entries, and a publisher cannot offer other files without signing a new, higher serial.
std::string SignedReleaseKey(std::string_view serial);

// The key of a release an unsigned manifest offers: a digest over every entry's file name, size and sha256 as the
// manifest states them, and, for an entry that pins neither, its version and URL, the only things that tell its
// file apart. Unsigned manifests carry no serial, and anyone can serve the same entries under another one.
class UnsignedReleaseKey {
public:
    void Add(std::string_view fileName, std::optional<std::int64_t> size, const std::optional<Sha256Digest>& sha256,
             std::string_view version, std::string_view url);
    std::string Finish();

private:
    Sha256 hash_;
};

// Whether the record at `path` (ANSI) holds `key`. A record that cannot be read refuses nothing.
bool IsReleaseRefused(const std::string& path, std::string_view key);
// Adds `key` to the record at `path`, replacing it atomically. Throws std::system_error.
void RefuseRelease(const std::string& path, std::string_view key);
