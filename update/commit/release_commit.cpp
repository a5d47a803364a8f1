#include "update/commit/release_commit.h"

#include "update/commit/commit_files.h"
#include "update/commit/refused_releases.h"
#include "update/commit/release_journal.h"
#include "update/install/leftover_name.h"

#include <optional>

namespace {

struct Paths {
    std::string target;
    std::string staged;
    std::string aside;
    std::string folder; // the target's own
};

Paths PathsOf(const std::string& folder, const JournalEntry& entry) {
    Paths paths;
    paths.target = folder + entry.name;
    paths.folder = paths.target.substr(0, paths.target.find_last_of("\\/") + 1);
    paths.staged = paths.folder + entry.staged;
    paths.aside = paths.folder + entry.aside;
    return paths;
}

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

// A file that must leave its name and may be in use: removed, or else renamed to a scratch name the next start
// removes.
void Displace(const Paths& paths) {
    if (RemoveCommitFile(paths.target))
        return;
    RenameCommitFile(paths.target, paths.folder + NewLeftoverName(LeftoverKind::movedAside));
}

// The old bytes back under their name, which is empty now. A rename that is refused leaves them a copy, so that the
// name is never left without a file: the updater's own name least of all, or no run could finish the work.
void Restore(const Paths& paths) {
    try {
        RenameCommitFile(paths.aside, paths.target);
    } catch (const FileWriteError&) {
        CopyCommitFile(paths.aside, paths.target);
    }
}

void Place(const Paths& paths, const JournalEntry& entry, FileReplacement* open = nullptr) {
    if (entry.hadOld && CommitFileExists(paths.target))
        RenameCommitFile(paths.target, paths.aside);
    if (open)
        open->MoveStaged(paths.target);
    else
        RenameCommitFile(paths.staged, paths.target);
}

// The undoing and the caller's clean-up go by name, which a file still held open would refuse.
void CloseStagedFiles(const std::vector<StagedFile>& files) {
    for (const StagedFile& file : files)
        if (file.open)
            file.open->CloseStaged();
}

class StagedFilesClosed {
public:
    explicit StagedFilesClosed(const std::vector<StagedFile>& files) : files_(files) {}
    StagedFilesClosed(const StagedFilesClosed&) = delete;
    StagedFilesClosed& operator=(const StagedFilesClosed&) = delete;
    ~StagedFilesClosed() { CloseStagedFiles(files_); }

private:
    const std::vector<StagedFile>& files_;
};

// Each entry back to its old bytes, from whatever step the commit or a take-back reached. Throws FileWriteError.
void RollBack(const std::string& folder, const ReleaseJournal& journal) {
    // Reverse iterators rather than a reversed view: clang 14, which builds the fuzz targets, cannot compile
    // libstdc++ 12's views.
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        const JournalEntry& entry = *it;
        const Paths paths = PathsOf(folder, entry);
        if (CommitFileExists(paths.staged)) {
            // The new file never took the name; a kill between the two renames left the name empty.
            if (entry.hadOld && !CommitFileExists(paths.target) && CommitFileExists(paths.aside))
                Restore(paths);
            RemoveCommitFile(paths.staged);
        } else if (!entry.hadOld) {
            if (CommitFileExists(paths.target))
                Displace(paths);
        } else if (CommitFileExists(paths.aside)) {
            if (CommitFileExists(paths.target))
                Displace(paths);
            Restore(paths);
        }
    }
}

// Every new file where the journal says, with its size and hash: under its scratch name or, once moved, under its
// own. A file was flushed before the journal was written, so a kill cannot have cut it; the hash, where the
// manifest pinned one, proves the bytes too.
bool EveryNewFilePresent(const std::string& folder, const ReleaseJournal& journal) {
    for (const JournalEntry& entry : journal.entries) {
        const Paths paths = PathsOf(folder, entry);
        const std::string& path = CommitFileExists(paths.staged) ? paths.staged : paths.target;
        if (CommitFileSize(path) != entry.size || (entry.sha256 && HashOfCommitFile(path) != entry.sha256))
            return false;
    }
    return true;
}

void Accept(const std::string& folder, const ReleaseJournal& journal) {
    for (const JournalEntry& entry : journal.entries)
        if (entry.hadOld)
            RemoveCommitFile(PathsOf(folder, entry).aside);
    RemoveCommitFile(folder + kJournalName);
}

std::optional<ReleaseJournal> ReadJournal(const std::string& folder) {
    const std::optional<std::string> text = ReadCommitFile(folder + kJournalName);
    return text ? ParseJournal(*text) : std::nullopt;
}

} // namespace

void CommitRelease(const std::string& folder, const std::string& release, const std::vector<StagedFile>& files) {
    const StagedFilesClosed closed(files);
    ReleaseJournal journal;
    journal.release = release;
    std::vector<std::string> targets;
    for (const StagedFile& file : files)
        targets.push_back(folder + CommitLongName(folder, file.name));
    const std::vector<InstalledFile> installed = StatesOfInstalledFiles(targets);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (installed[i] == InstalledFile::readOnly)
            throw ReleaseCommitError(
                FileWriteError(std::make_error_code(std::errc::permission_denied), "replace read-only file"),
                targets[i]);
        journal.entries.push_back({targets[i].substr(folder.size()), BaseName(files[i].stagedPath),
                                   NewLeftoverName(LeftoverKind::movedAside), installed[i] != InstalledFile::missing,
                                   files[i].size, files[i].sha256});
    }
    const std::string journalPath = folder + kJournalName;
    try {
        // A journal cut short by a kill reads as none, which is right: nothing has moved yet.
        WriteCommitFile(journalPath, JournalText(journal));
    } catch (const FileWriteError& error) {
        RemoveCommitFile(journalPath);
        throw ReleaseCommitError(error, {});
    }
    std::string failed;
    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const JournalEntry& entry = journal.entries[i];
            failed = folder + entry.name;
            Place(PathsOf(folder, entry), entry, files[i].open);
        }
        failed.clear();
        AppendToCommitFile(journalPath, JournalMark(JournalStage::committed));
    } catch (const FileWriteError& error) {
        CloseStagedFiles(files);
        try {
            RollBack(folder, journal);
            RemoveCommitFile(journalPath);
        } catch (const FileWriteError&) {
            // The journal stays: the next run's recovery finishes what this one could not.
        }
        throw ReleaseCommitError(error, failed);
    }
}

void AcceptRelease(const std::string& folder) {
    if (const std::optional<ReleaseJournal> journal = ReadJournal(folder))
        Accept(folder, *journal);
}

void TakeBackRelease(const std::string& folder) {
    const std::optional<ReleaseJournal> journal = ReadJournal(folder);
    if (!journal)
        return;
    const std::string journalPath = folder + kJournalName;
    // Marked first: a run killed half-way finishes the take-back rather than rolling the release forward again.
    AppendToCommitFile(journalPath, JournalMark(JournalStage::takingBack));
    RollBack(folder, *journal);
    RefuseRelease(folder + kRefusedReleasesName, journal->release);
    RemoveCommitFile(journalPath);
}

Recovery RecoverRelease(const std::string& folder) {
    const std::string journalPath = folder + kJournalName;
    const std::optional<std::string> text = ReadCommitFile(journalPath);
    if (!text)
        return Recovery::none;
    const std::optional<ReleaseJournal> journal = ParseJournal(*text);
    if (!journal) {
        RemoveCommitFile(journalPath);
        return Recovery::unreadable;
    }
    switch (journal->stage) {
    case JournalStage::begun:
        if (EveryNewFilePresent(folder, *journal)) {
            for (const JournalEntry& entry : journal->entries) {
                const Paths paths = PathsOf(folder, entry);
                if (CommitFileExists(paths.staged))
                    Place(paths, entry);
            }
            Accept(folder, *journal);
            return Recovery::rolledForward;
        }
        RollBack(folder, *journal);
        RemoveCommitFile(journalPath);
        return Recovery::rolledBack;
    case JournalStage::committed:
        Accept(folder, *journal);
        return Recovery::accepted;
    case JournalStage::takingBack:
        RollBack(folder, *journal);
        RefuseRelease(folder + kRefusedReleasesName, journal->release);
        RemoveCommitFile(journalPath);
        return Recovery::takenBack;
    }
    return Recovery::none;
}

bool NamesReleaseRecord(const std::string& folder, const std::string& path) {
    return NamesCommitRecord(folder, kJournalName, path) || NamesCommitRecord(folder, kRefusedReleasesName, path);
}
