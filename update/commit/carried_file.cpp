/*
 * Keeps a checked file of a release that was not installed, together with a record of the entry it
 * passed, and hands it back to a later run whose entry matches. CarryVerifiedFile writes the pair
 * and TakeCarriedFile consumes it. RemoveUnclaimedCarriedFiles sweeps out the carried files for
 * names the claimed list does not hold and returns those that stay, and TakeCarriedFile consults
 * that set instead of the disk.
 */
#include "update/commit/carried_file.h"

#include "update/commit/commit_files.h"
#include "update/install/file_replacement.h"
#include "update/install/leftover_name.h"

#include <algorithm>

namespace {

constexpr std::string_view kPrefix = "~upd";
constexpr std::size_t kDigits = 16;

std::string Stem(std::string_view fileName) {
    return std::string(kPrefix) + NameDigits(fileName);
}

// Dereferences both optionals, so size and sha256 must both be set. In TakeCarriedFile the
// CanCarry test before it short-circuits first.
std::string Record(const std::string& fileName, const std::string& url, const ExpectedFile& expected) {
    return "vornik verified file 1\n" + fileName + "\n" + url + "\n" + std::to_string(*expected.size) + "\n" +
           ToHex(*expected.sha256) + "\n";
}

bool IsCarriedName(std::string_view name) {
    // Example: "~upd" plus 16 lowercase hex digits plus ".ver" makes 24 characters. Any other
    // length, any uppercase digit or any other suffix is not treated as carried.
    if (name.size() != kPrefix.size() + kDigits + 4 || !name.starts_with(kPrefix))
        return false;
    const std::string_view digits = name.substr(kPrefix.size(), kDigits);
    const std::string_view suffix = name.substr(kPrefix.size() + kDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           (suffix == ".ver" || suffix == ".vrc");
}

} // namespace

bool CanCarry(std::string_view fileName, const ExpectedFile& expected) {
    return expected.Pinned() && !expected.refused && fileName.find_first_of("\\/") == std::string_view::npos;
}

void CarryVerifiedFile(const std::string& folder, const std::string& fileName, const std::string& url,
                       const ExpectedFile& expected, const std::string& stagedPath) {
    const std::string stem = folder + Stem(fileName);
    try {
        // The record goes first, and only a record whose bytes are there and pass counts.
        RemoveCommitFile(stem + ".vrc");
        RemoveCommitFile(stem + ".ver");
        // The bytes move before the record is written. A kill between the two leaves bytes with no
        // record, which TakeCarriedFile ignores because it looks only for the ".vrc".
        RenameCommitFile(stagedPath, stem + ".ver");
        WriteCommitFile(stem + ".vrc", Record(fileName, url, expected));
    } catch (const FileWriteError&) {
        // Any failure drops the staged bytes and both halves, so no partial pair stays.
        // RemoveCommitFile reports by its return value, so this handler does not throw.
        RemoveCommitFile(stagedPath);
        RemoveCommitFile(stem + ".ver");
        RemoveCommitFile(stem + ".vrc");
    }
}

std::optional<std::string> TakeCarriedFile(const std::string& folder, const std::string& fileName,
                                           const std::string& url, const ExpectedFile& expected,
                                           CarriedFiles& present) {
    const std::string name = Stem(fileName);
    if (!present.contains(name + ".vrc"))
        return std::nullopt;
    const std::string stem = folder + name;
    // Erased before the check, because below both files are removed or moved whatever the outcome.
    present.erase(name + ".vrc");
    present.erase(name + ".ver");
    bool same = false;
    try {
        same = CanCarry(fileName, expected) && ReadCommitFile(stem + ".vrc") == Record(fileName, url, expected) &&
               HashOfCommitFile(stem + ".ver") == expected.sha256;
    } catch (const FileWriteError&) {
        // A record that cannot be read proves nothing: the file is fetched again.
    }
    // The record goes in every case, before the bytes move, so bytes never stand without their
    // record to be taken later.
    RemoveCommitFile(stem + ".vrc");
    if (same) {
        const std::string staged = folder + NewLeftoverName(LeftoverKind::temporary);
        try {
            RenameCommitFile(stem + ".ver", staged);
            return staged;
        } catch (const FileWriteError&) {
        }
    }
    // Reached on a mismatch or a failed rename: the bytes go and the file is fetched again.
    RemoveCommitFile(stem + ".ver");
    return std::nullopt;
}

CarriedFiles RemoveUnclaimedCarriedFiles(const std::string& folder, const std::vector<std::string>& claimed) {
    return RemoveUnclaimedScratchFiles(folder, claimed, IsCarriedName);
}
