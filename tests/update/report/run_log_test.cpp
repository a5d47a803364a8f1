/*
 * Tests the updater's run log: FormatRunLines turns one RunReport and its notes into a head line
 * plus indented note lines, NewestRuns chooses which whole runs to keep for a given room and
 * bound, and AppendRunLines adds a run to the log file while holding it under its byte bound. A
 * run starts at a head line and runs through the note lines that follow it. Note lines begin with
 * a space, which is how RunHeads counts runs.
 */
#include "tests/support/scratch_folder.h"
#include "update/report/run_log.h"

#include <gtest/gtest.h>

namespace {

// A fixed report. Only the outcome varies between tests, and the expected text in the first test
// spells out these counts and versions.
RunReport Report(RunOutcome outcome) {
    RunReport report;
    report.mac = "00-1A-2B-3C-4D-5E";
    report.release = "2.4.1";
    report.outcome = outcome;
    report.files = 2;
    report.failed = 1;
    report.bytes = 4096;
    report.ms = 1200;
    report.updater = "1.0.0.0";
    return report;
}

// The first line of every run, oldest first.
std::vector<std::string> RunHeads(const std::string& log) {
    std::vector<std::string> heads;
    // Splits on CRLF only. A non-empty line that does not start with a space begins a run. When no
    // CRLF follows, npos makes substr take the rest of the log and moves `at` to the end.
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        const std::string line = log.substr(at, end - at);
        if (!line.empty() && line[0] != ' ')
            heads.push_back(line);
        at = end == std::string::npos ? log.size() : end + 2;
    }
    return heads;
}

class RunLog : public ScratchFolderTest {};

} // namespace

TEST(FormatRunLines, HoldsTheOutcomeTheCountsAndTheNotesButNeverTheMac) {
    const std::string lines =
        FormatRunLines(Report(RunOutcome::failed), "C:\\Vornik\\",
                       {"failed: core.dll: answer: failing status (status 404)", "patch fell back: a.dll"}, 0);
    // A timestamp argument of 0 prints as the epoch. The serial, which the report leaves unset,
    // prints as "-". The folder line comes first among the two-space-indented lines, then one line
    // per note in the given order.
    EXPECT_EQ(lines, "1970-01-01T00:00:00Z failed: queued 2, failed 1, patched 0, 4096 bytes received, 1200 ms; "
                     "release 2.4.1, serial -, updater 1.0.0.0\r\n"
                     "  folder C:\\Vornik\\\r\n"
                     "  failed: core.dll: answer: failing status (status 404)\r\n"
                     "  patch fell back: a.dll\r\n");
    EXPECT_EQ(lines.find("00-1A-2B-3C-4D-5E"), std::string::npos);
}

// A file name or an error's text with a line break must not forge a run of its own.
TEST(FormatRunLines, KeepsEveryTextOnItsLine) {
    RunReport report = Report(RunOutcome::installed);
    report.release = "1\r\n2026-01-01T00:00:00Z installed";
    const std::string lines =
        FormatRunLines(report, "C:\\x\n", {"failed: a\r\n2026-01-01T00:00:00Z uptodate", std::string(5000, 'n')}, 0);
    // The release, folder and first note hide CR, LF and text that looks like a head, yet only one
    // head line comes out. The first LF in the output is the second byte of a CRLF.
    EXPECT_EQ(RunHeads(lines).size(), 1u);
    EXPECT_EQ(lines.find('\n'), lines.find("\r\n") + 1);
    // The 5000-byte note must be cut, so the whole output stays well under twice the note bound.
    EXPECT_LT(lines.size(), 2 * kMaxNoteBytes + 300);
}

TEST(FormatRunLines, ListsAtMostSoManyNotes) {
    const std::vector<std::string> notes(kMaxRunNotes + 7, "failed: x.dll: network: reset");
    const std::string lines = FormatRunLines(Report(RunOutcome::failed), "C:\\", notes, 0);
    // kMaxRunNotes + 7 notes: the surplus is summed up on one note line counting the 7 left out.
    EXPECT_NE(lines.find("\r\n  and 7 more\r\n"), std::string::npos);
}

TEST(NewestRuns, DropsWholeRunsOldestFirst) {
    // The runs here take 18 bytes (A with its note), 8 (B) and 20 (C), 46 in all. Each case keeps
    // the newest runs so that what stays plus room fits maxBytes. Room 1 allows at most 45, so A
    // goes and 28 bytes remain. Room 19 allows at most 27, so B goes too and 20 remain.
    const std::string log = "A head\r\n  a note\r\nB head\r\nC head\r\n  c1\r\n  c2\r\n";
    struct {
        std::size_t room, maxBytes;
        std::string left;
    } cases[] = {
        {0, log.size(), log},
        {1, log.size(), "B head\r\nC head\r\n  c1\r\n  c2\r\n"},
        {19, log.size(), "C head\r\n  c1\r\n  c2\r\n"},
        {log.size(), log.size(), ""},
        {0, 1000, log},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewestRuns(log, c.room, c.maxBytes), c.left) << c.room << " in " << c.maxBytes;
}

TEST_F(RunLog, AppendsEachRunAndDropsTheOldestPastTheBound) {
    const std::string path = PathOf("updater.log");
    const std::size_t maxBytes = 4096;
    std::vector<std::string> runs;
    // Forty runs overflow the 4096-byte bound, so the later appends must drop old runs; the last
    // check shows that some were dropped.
    for (int run = 0; run < 40; ++run) {
        runs.push_back(FormatRunLines(Report(RunOutcome::installed), "C:\\Vornik\\", {"run " + std::to_string(run)},
                                      1'700'000'000 + run));
        AppendRunLines(path, runs.back(), maxBytes);
        const std::string log = Read(path);
        ASSERT_LE(log.size(), maxBytes) << "after run " << run;
        // What is there is the newest runs, whole and in order, ending with this one.
        std::string newest;
        // Rebuilds the expected log as the longest tail of whole formatted runs, newest first,
        // that fits the log's actual size. Equality shows that no run was cut partway and that the
        // order held.
        for (auto r = runs.rbegin(); r != runs.rend() && newest.size() + r->size() <= log.size(); ++r)
            newest.insert(0, *r);
        ASSERT_EQ(log, newest) << "after run " << run;
    }
    EXPECT_LT(RunHeads(Read(path)).size(), runs.size());
}
