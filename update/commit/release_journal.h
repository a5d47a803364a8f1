#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/crypto/sha256.h"

// The record of a release being put in place, in the updater's folder (kJournalName) from before the first
// rename until the release is accepted or taken back, so that a run that finds it can make the installation
// wholly one release again (see RecoverRelease).
inline constexpr const char* kJournalName = "updater.journal";

// One installed name of the release. `name` is relative to the updater's folder ("\" separators, ANSI); `staged`
// (the new bytes, until they take the name) and `aside` (the old bytes, from when they give it up until the
// release is accepted) are scratch names in the same folder as `name`. The new bytes' size, and their SHA-256 when
// the manifest pinned one (the download checked it then).
struct JournalEntry {
    std::string name;
    std::string staged;
    std::string aside;
    bool hadOld = false;
    std::int64_t size = 0;
    std::optional<Sha256Digest> sha256;

    bool operator==(const JournalEntry&) const = default;
};

// How far the release got. `begun`: the list is on the disk and renames may have started; `committed`: every new
// file holds its name; `takingBack`: the release is being undone after its program crashed.
enum class JournalStage { begun, committed, takingBack };

struct ReleaseJournal {
    // What the release is refused by if its program crashes (see RefusedReleaseKey).
    std::string release;
    std::vector<JournalEntry> entries;
    JournalStage stage = JournalStage::begun;
};

// The journal as first written: the release and the entries, stage `begun`.
std::string JournalText(const ReleaseJournal& journal);
// The line appended to the journal when it reaches `stage` (committed or takingBack).
std::string JournalMark(JournalStage stage);
// The journal a file holds. Only whole lines count, so a mark cut short by a kill is as if never written. Nothing
// for a text that is not a whole journal or names anything outside its own shape: a name that could leave the
// folder, scratch names not of the updater's own shape.
std::optional<ReleaseJournal> ParseJournal(std::string_view text);
