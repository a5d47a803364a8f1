/*
 * Holds FileReplacement's system-independent steps: the temporary file is made on the first
 * non-empty Append or an explicit Open, and flushed every kFlushSliceBytes unless
 * FlushOnlyOnCommit was called.
 */
#include "update/install/file_replacement.h"

#include "update/install/leftover_name.h"

void FileReplacement::Open() {
    // A second Open returns here, so beforeCreate_ does not run again.
    if (temporary_)
        return;
    if (beforeCreate_)
        beforeCreate_();
    CreateTemporary();
}

void FileReplacement::Append(std::string_view bytes) {
    if (bytes.empty())
        return;
    Open();
    WriteTemporary(bytes);
    unflushed_ += bytes.size();
    if (flushInSlices_ && unflushed_ >= kFlushSliceBytes) {
        FlushTemporary();
        unflushed_ = 0;
    }
}

// Keeps the same temporary file and only empties it; with none made yet there is nothing to empty.
bool FileReplacement::Restart() {
    if (temporary_)
        EmptyTemporary();
    unflushed_ = 0;
    return true;
}

void FileReplacement::Flush() {
    if (!temporary_ || unflushed_ == 0)
        return;
    FlushTemporary();
    unflushed_ = 0;
}

void FileReplacement::CommitAs(std::string path) {
    target_ = std::move(path);
    Commit();
}

std::set<std::string, std::less<>>
RemoveUnclaimedScratchFiles(const std::string& folder, const std::vector<std::string>& claimed,
                            const std::function<bool(std::string_view name)>& isKind) {
    constexpr std::string_view kPrefix = "~upd";
    std::set<std::string, std::less<>> stems;
    for (const std::string& name : claimed)
        stems.insert(std::string(kPrefix) + NameDigits(name));
    std::set<std::string, std::less<>> staying;
    RemoveScratchFilesWhere(folder, [&](std::string_view name) {
        if (!isKind(name))
            return false;
        // Only the prefix and the sixteen characters after it are compared with the stems; a
        // recognised file naming no claimed file is removed, the rest are returned.
        if (!stems.contains(name.substr(0, kPrefix.size() + 16)))
            return true;
        staying.emplace(name);
        return false;
    });
    return staying;
}
