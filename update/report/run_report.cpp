/*
 * Gives each outcome its word and picks a run's outcome from its tally. It also derives the report
 * URL from the query URL and lays out the report's form fields.
 */
#include "update/report/run_report.h"

#include "update/http/url.h"

std::string_view OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::uptodate:
        return "uptodate";
    case RunOutcome::installed:
        return "installed";
    case RunOutcome::failed:
        return "failed";
    case RunOutcome::cancelled:
        return "cancelled";
    case RunOutcome::takenback:
        return "takenback";
    case RunOutcome::refused:
        return "refused";
    }
    // A value outside the enum falls back to the word "failed".
    return "failed";
}

RunOutcome DecideOutcome(const RunTally& tally) {
    // The order of the checks sets precedence: a failure first, then refusal, then an empty queue,
    // then cancel.
    if (tally.noManifest || tally.failed > 0)
        return RunOutcome::failed;
    if (tally.refused)
        return RunOutcome::refused;
    if (tally.queued == 0)
        return tally.entriesUnreadable ? RunOutcome::failed : RunOutcome::uptodate;
    if (tally.cancelled)
        return RunOutcome::cancelled;
    // Rows queued and none failed, yet fewer installed: the window was closed with rows it never reached.
    return tally.installed == tally.queued ? RunOutcome::installed : RunOutcome::cancelled;
}

std::optional<std::string> ReportUrl(std::string_view queryUrl) {
    const std::optional<Url> url = ParseUrl(queryUrl);
    if (!url)
        return std::nullopt;
    Url report = *url;
    const std::string path = url->Path();
    const std::size_t folderEnd = path.rfind('/');
    // Example: path "/update/query" has its last '/' at 7, giving "/update/report"; a path without
    // '/' gives "/report".
    report.pathAndQuery = (folderEnd == std::string::npos ? "/" : path.substr(0, folderEnd + 1)) + "report";
    return AbsoluteUrl(report);
}

FormFields ReportFields(const RunReport& report) {
    // Names and values pair by index, so a field must be added at the same place in both lists.
    return {{"mac", "release", "serial", "outcome", "files", "failed", "patched", "bytes", "ms", "updater"},
            {report.mac, report.release, report.serial, std::string(OutcomeWord(report.outcome)),
             std::to_string(report.files), std::to_string(report.failed), std::to_string(report.patched),
             std::to_string(report.bytes), std::to_string(report.ms), report.updater}};
}
