/*
 * Builds release keys and keeps the refused ones in a text record of one key per newline-ended
 * line. A key comes from a serial or from a SHA-256 over each entry's fields. Lookup is by
 * whole-line match, a key is added only once, and each addition rewrites the whole record through
 * an atomic write.
 */
#include "update/commit/refused_releases.h"

#include "update/commit/commit_files.h"
#include "update/install/atomic_write.h"
#include "update/install/file_replacement.h"

namespace {

// Each field with its length in front, so that no text of one field can pass for a border between two.
void AddField(Sha256& hash, std::string_view field) {
    // Example: ("a","b") hashes as "1:a1:b" and ("ab","") as "2:ab0:", so the two never give the
    // same stream.
    const std::string length = std::to_string(field.size()) + ":";
    hash.Update(length);
    hash.Update(field);
}

bool Holds(std::string_view record, std::string_view key) {
    while (!record.empty()) {
        const std::size_t end = record.find('\n');
        // A last line with no newline is not matched. RefuseRelease ends every key it writes with
        // one.
        if (end == std::string_view::npos)
            return false;
        if (record.substr(0, end) == key)
            return true;
        record.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

std::string SignedReleaseKey(std::string_view serial) {
    return "serial:" + std::string(serial);
}

void UnsignedReleaseKey::Add(std::string_view fileName, std::optional<std::int64_t> size,
                             const std::optional<Sha256Digest>& sha256, std::string_view version,
                             std::string_view url) {
    AddField(hash_, fileName);
    AddField(hash_, size ? std::to_string(*size) : std::string());
    AddField(hash_, sha256 ? ToHex(*sha256) : std::string());
    // A pinned entry contributes empty version and URL fields, so its key stays the same when only
    // those two change.
    const bool pinned = size || sha256;
    AddField(hash_, pinned ? std::string_view() : version);
    AddField(hash_, pinned ? std::string_view() : url);
}

std::string UnsignedReleaseKey::Finish() {
    return "files:" + ToHex(hash_.Finish());
}

bool IsReleaseRefused(const std::string& path, std::string_view key) {
    try {
        const std::optional<std::string> record = ReadCommitFile(path);
        return record && Holds(*record, key);
    } catch (const FileWriteError&) {
        // A record that cannot be read refuses nothing: a release it held that crashes again is taken back again.
        return false;
    }
}

void RefuseRelease(const std::string& path, std::string_view key) {
    std::string record = ReadCommitFile(path).value_or(std::string());
    if (Holds(record, key))
        return;
    // A cut last line is closed first so that the new key does not join onto it.
    if (!record.empty() && !record.ends_with('\n'))
        record += '\n';
    record += std::string(key) + "\n";
    const std::string_view pieces[] = {record};
    WriteFileAtomically(path, pieces);
}
