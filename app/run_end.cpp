// The run's end: its lines in the log on the machine, its report to the update service.
#include "app/client_settings.h"
#include "app/run_log_path.h"
#include "app/system_time.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/report/report_sender.h"
#include "update/report/run_log.h"

#include <build_settings.h>

RunReport UpdateWorkflow::ReportOf(RunOutcome outcome) const {
    RunReport report;
    report.mac = RunMac;
    report.release = RunRelease;
    report.serial = RunSerial;
    report.outcome = outcome;
    report.files = Tally.queued;
    report.failed = Tally.failed;
    report.patched = Tally.patched;
    report.bytes = Line->Received();
    report.ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    report.updater = updaterVersion_;
    return report;
}

void UpdateWorkflow::LogAndSend(const RunReport& report, const std::vector<std::string>& notes) {
    try {
        // Written before the report goes: a kill while it waits for the service leaves the run's lines whole.
        AppendRunLines(RunLogPath(), FormatRunLines(report, UpdaterFolder(), notes, UnixTimeNow()));
    } catch (...) {
        // Lines that cannot be written changes nothing for the user or the report.
    }
    SendRunReport(build_settings::kUpdateUrl, report, UpdaterClientSettings(kReportTime, Connections, Line), *Line);
    Connections->Close();
}

void UpdateWorkflow::EndRun() {
    LogAndSend(ReportOf(DecideOutcome(Tally)), Tally.notes);
}

void UpdateWorkflow::ReportTakeBack(bool restored) {
    LogAndSend(ReportOf(RunOutcome::takenback),
               {restored ? "the program crashed at start; the previous release was restored"
                         : "the program crashed at start; restoring the previous release failed, the next run "
                           "finishes it"});
}
