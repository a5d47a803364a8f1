#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/crypto/sha256.h"
#include "update/install/file_replacement.h"

// A release put in place whole or not at all, in the updater's folder, through its journal (see ReleaseJournal):
// the journal is on the disk before the first rename, each old file is renamed aside and its new file into its name,
// and the journal is marked committed. The old files stay aside until the release is accepted (removed) or taken
// back (renamed into their names again). A run killed anywhere in between leaves the journal for the next run's
// RecoverRelease. `folder` is the updater's folder, ending in a separator, in every function here.

// A checked new file, flushed, waiting under a scratch name in the folder of the file it replaces.
struct StagedFile {
    std::string name;       // relative to the updater's folder
    std::string stagedPath; // full path
    std::int64_t size = 0;
    std::optional<Sha256Digest> sha256; // when its entry pins one
    // Its writer, when it kept the file open for the move (FileReplacement::StageForMove); the commit moves the
    // file through it and closes it, whatever the commit's end.
    FileReplacement* open = nullptr;
};

// A commit that failed and was undone. `installedPath` is the file whose step failed (empty for the journal).
class ReleaseCommitError : public FileWriteError {
public:
    ReleaseCommitError(const FileWriteError& cause, std::string installedPath)
        : FileWriteError(cause), installedPath(std::move(installedPath)) {}
    std::string installedPath;
};

// Puts every staged file in place together. A read-only installed file is refused before anything moves, as
// Windows refuses to replace one. Throws ReleaseCommitError once every file holds its old bytes again (then the
// journal is gone too, unless even the undoing failed, which the next run's RecoverRelease finishes).
void CommitRelease(const std::string& folder, const std::string& release, const std::vector<StagedFile>& files);
// The committed release stays: the old files and the journal are removed. An old file still in use (the running
// updater's own) stays under its scratch name, which the next start removes.
void AcceptRelease(const std::string& folder);
// The committed release is undone: every old file back in its name, the new ones removed, the release added to the
// refused record (kRefusedReleasesName), the journal removed. Throws FileWriteError with the journal left in place.
void TakeBackRelease(const std::string& folder);

// What RecoverRelease found and did.
enum class Recovery {
    none,          // no journal
    rolledForward, // a commit cut short whose new files were all there with their hashes: completed and accepted
    rolledBack,    // a commit cut short with a new file missing or damaged: undone
    accepted,      // a committed release whose watch was cut short: accepted
    takenBack,     // a take-back cut short: finished, the release refused
    unreadable,    // a journal cut short before the first rename, or not one at all: removed, nothing moved
};
// Makes the installation wholly one release again after a run that was killed. Forward when every new file is
// there with the size, and the hash, the journal holds, since then nothing is missing to complete it; back
// otherwise, since the old files are all still there. Throws FileWriteError with the journal left for another try.
Recovery RecoverRelease(const std::string& folder);

// Whether `path` names one of the records the commit writes in `folder`, which no manifest entry may reach.
bool NamesReleaseRecord(const std::string& folder, const std::string& path);
