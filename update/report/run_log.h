#pragma once
#include "update/report/run_report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The run log, a small text log on the machine for support: each run's lines, oldest first. A run's lines are
// a first line (the time, the outcome, the counts, the release) and lines indented by two spaces (the folder,
// then each note); so a run's lines begin at every line that does not begin with a blank.
inline constexpr std::size_t kMaxRunLogBytes = 256 * 1024;
// A run with thousands of failed rows still leaves room for the runs before it.
inline constexpr std::size_t kMaxRunNotes = 100;
inline constexpr std::size_t kMaxNoteBytes = 400;

// The lines of one run (ANSI text, CR LF lines), at `unixTime` (seconds since 1970 UTC), of the installation in
// `folder`. Holds every field of `report` but its MAC, which never goes into the log; control characters in the
// texts become blanks, so that no text can begin a run's lines of its own. At most kMaxRunNotes notes, each cut to
// kMaxNoteBytes.
std::string FormatRunLines(const RunReport& report, std::string_view folder, const std::vector<std::string>& notes,
                           std::int64_t unixTime);

// Adds `lines` at the end of the log at `path` (ANSI) with one write, so that a kill leaves the log with the
// lines whole or without them. When the log would then pass `maxBytes`, its oldest runs are dropped and the rest
// with the new one written to a new file that replaces the log in one step. Throws std::system_error.
void AppendRunLines(const std::string& path, std::string_view lines, std::size_t maxBytes = kMaxRunLogBytes);

// What stays of the log `text` when `room` bytes are wanted beside it within `maxBytes`: the newest runs' lines, whole.
std::string_view NewestRuns(std::string_view text, std::size_t room, std::size_t maxBytes);
