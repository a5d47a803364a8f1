#pragma once
#include "update/sink/download_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A failure of the disk rather than of the transfer: the temporary file could not be made, written or flushed,
// or the target could not be replaced. Carries the system's error code.
class FileWriteError : public std::system_error {
public:
    using std::system_error::system_error;
};

// Streams a body into a temporary file beside the target (ANSI path) as it arrives, and puts it in place of the
// target in one step on Commit, so memory does not grow with the file and the target is either untouched or
// wholly replaced. The temporary file is made with the first byte (an empty body leaves no trace) and is removed
// when the object goes without a successful Commit. The first file made in a folder by this process clears that
// folder of what earlier runs left behind (see RemoveLeftoverFiles).
class FileReplacement : public DownloadSink {
public:
    // A large file is flushed in slices of this size while it arrives, so that the flush before the replacement
    // waits for one slice at most rather than for the whole file: the program started after the last file does
    // not wait for the disk to take hundreds of megabytes.
    static constexpr std::uint64_t kFlushSliceBytes = 16 << 20;

    // `beforeCreate`, when set, runs once just before the temporary file is made, and may throw to refuse it.
    explicit FileReplacement(std::string target, std::function<void()> beforeCreate = {});
    ~FileReplacement() override;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Nothing to prepare: the temporary file waits for the first byte.
    void Begin(std::int64_t) override {}
    // Writes the bytes behind those already written. Throws FileWriteError.
    void Append(std::string_view bytes) override;
    // Empties the temporary file, for a body that starts over. Throws FileWriteError.
    bool Restart() override;
    // Makes the temporary file now, even if no byte follows (a replacement by an empty file).
    void Open();
    // Flushes the temporary file and puts it in place of the target; nothing when it was never made. Not for a
    // running executable, which Windows will not let be replaced (the release commit renames it aside instead).
    // Throws FileWriteError, and then the target is as it was.
    void Commit();
    // Commit, to `path` in the target's folder instead of the target: what arrived is kept under another name.
    void CommitAs(std::string path);
    // Flushes what was written since the last flush, so that a commit of many files later waits for none of them.
    // Throws FileWriteError.
    void Flush();
    // Flushes the temporary file and gives it up, for a commit of many files that moves it by name: it is closed,
    // no longer removed by this object, and its full path returned (empty when it was never made). Throws
    // FileWriteError, and then the file is removed as without a Commit.
    std::string Stage();
    // Stage, but on Windows the file stays open for MoveStaged, which then spares opening its name again (under
    // Wine each open is a request to the server; on Windows one more pass through any file-system filter). Until
    // MoveStaged, CloseStaged or the object's end nothing else can open the file, so whoever goes on by its name
    // closes it first.
    std::string StageForMove();
    // Moves the staged file to `to` in its folder, which must hold no such name; through the handle StageForMove
    // kept, which is closed after. Throws FileWriteError, and then the file is still staged.
    void MoveStaged(const std::string& to);
    // Closes the handle StageForMove kept, if it is still open.
    void CloseStaged();
    // No flushing in slices: for a file that is most often thrown away, whose bytes need reach the disk only when
    // it is committed.
    void FlushOnlyOnCommit() { flushInSlices_ = false; }

private:
    // Per system: the temporary file made beside the target; bytes written to it whole; what it holds flushed to
    // the disk; emptied. Each throws FileWriteError.
    void CreateTemporary();
    void WriteTemporary(std::string_view bytes);
    void FlushTemporary();
    void EmptyTemporary();

    struct Temporary;
    std::string target_;
    std::function<void()> beforeCreate_;
    std::unique_ptr<Temporary> temporary_;
    std::uint64_t unflushed_ = 0;
    bool flushInSlices_ = true;
};

// Removes the files this program's earlier runs left in `folder` (a path ending in a separator): temporary
// files of a transfer that never finished and executables moved aside by a self-update. Only names of exactly
// that shape are touched (see IsLeftoverName); a file still in use stays, and no failure is reported.
void RemoveLeftoverFiles(const std::string& folder);
// Removes the plain files in `folder` (a path ending in a separator) whose names, all ASCII and beginning with
// "~upd", `remove` picks; a file still in use stays, and no failure is reported.
void RemoveScratchFilesWhere(const std::string& folder, const std::function<bool(std::string_view name)>& remove);
// Of the files in `folder` that `isKind` recognises, each "~upd" + the NameDigits of an installed name + a suffix,
// removes those whose digits name none of `claimed`, and returns the names of those that stay.
std::set<std::string, std::less<>>
RemoveUnclaimedScratchFiles(const std::string& folder, const std::vector<std::string>& claimed,
                            const std::function<bool(std::string_view name)>& isKind);
// RemoveLeftoverFiles the first time this process names `folder` (in any spelling that resolves to it), nothing
// after: the start-up clearing of the updater's folder and the first file made there share one scan.
void RemoveLeftoverFilesOnce(const std::string& folder);
