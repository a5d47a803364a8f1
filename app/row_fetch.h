#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/crypto/sha256.h"
#include "update/delta/patched_fetch.h"
#include "update/install/file_replacement.h"
#include "update/trust/expected_file.h"

// One row's fetch, from when it begins, perhaps ahead of the row's turn, until the row's turn is over: its file,
// fetched and checked in a scratch file beside the installed one, is handed to the release commit in that turn.
struct RowFetch {
    enum class Outcome { underWay, fetched, cancelled, diskFailed, failed };

    int index = 0;
    // The row's caption and URL when the fetch began: a row edited since is fetched again in its turn.
    std::string fileName;
    std::string url;
    std::string installedPath; // set once the updater's folder is known
    Outcome outcome = Outcome::underWay;
    std::unique_ptr<FileReplacement> file; // when fetched: the checked file, waiting for its turn
    std::string stagedPath;                // or, in its place, the file an earlier run carried (see CarriedFiles)
    std::int64_t size = 0;                 // when fetched: the file's bytes
    std::optional<Sha256Digest> sha256;    // and their SHA-256, when the entry pins one
    ExpectedFile expected;                 // what its entry says the file is
    bool patched = false;                  // the file was made by a patch
    std::optional<PatchFallback> patchFellBack;
    std::exception_ptr failure; // what failed the fetch, for the run's lines
    // The progress of its answer, for the bar in the row's turn; also called to start the bar over.
    std::function<void(std::int64_t proceed, std::int64_t total)> progress;
    std::int64_t proceed = 0;
    std::int64_t total = 0;
    // The phase ends before the row's turn: the fetch ends at its next wait and what it fetched is removed.
    bool stopped = false;
    // Waits for a Windows event while the other fetches and the window go on (see WaitPolicy::park); throws
    // RequestCancelled once the fetch is stopped.
    std::function<void(void* event, std::chrono::steady_clock::time_point deadline)> park;
};
