#pragma once
#include "update/report/run_report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The run's own record, a small text log on the machine for support: one record per run, oldest first. A record
// is a first line (the time, the outcome, the counts, the release) and lines indented by two spaces (the folder,
// then each note); so a record begins at every line that does not begin with a blank.
inline constexpr std::size_t kMaxRunLogBytes = 256 * 1024;
// A run with thousands of failed rows still leaves room for the runs before it.
inline constexpr std::size_t kMaxRecordNotes = 100;
inline constexpr std::size_t kMaxNoteBytes = 400;

// The record of one run (ANSI text, CR LF lines), at `unixTime` (seconds since 1970 UTC), of the installation in
// `folder`. Holds every field of `report` but its MAC, which never goes into the log; control characters in the
// texts become blanks, so that no text can begin a record of its own. At most kMaxRecordNotes notes, each cut to
// kMaxNoteBytes.
std::string FormatRunRecord(const RunReport& report, std::string_view folder, const std::vector<std::string>& notes,
                            std::int64_t unixTime);

// Adds `record` at the end of the log at `path` (ANSI) with one write, so that a kill leaves the log with the
// record whole or without it. When the log would then pass `maxBytes`, its oldest records are dropped and the rest
// with the new one written to a new file that replaces the log in one step. Throws std::system_error.
void AppendRunRecord(const std::string& path, std::string_view record, std::size_t maxBytes = kMaxRunLogBytes);

// What stays of the log `text` when `room` bytes are wanted beside it within `maxBytes`: its newest whole records.
std::string_view NewestRecords(std::string_view text, std::size_t room, std::size_t maxBytes);
