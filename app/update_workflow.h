#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/mainFormUnit.h"
#include "ui/workflow.h"
#include "update/client/http_client.h"
#include "update/commit/carried_file.h"
#include "update/delta/installed_hashes.h"
#include "update/delta/patch_offer.h"
#include "update/os/folder_lock.h"
#include "update/os/handles_win.h"
#include "update/report/line_meter.h"
#include "update/report/run_report.h"
#include "update/resume/partial_download.h"
#include "update/trust/expected_file.h"

struct ManifestDocument;
class RowFetches;
struct RowFetch;

// The update workflow the main window runs on its two private messages: the check phase fills the window's list
// and the download phase works through it. It holds what lives from one phase to the next beside the list: the
// download client and what each row's download must be. Everything runs on the GUI thread.
class UpdateWorkflow final : public Workflow {
public:
    // Each network wait of a download, and of the fetches ahead of it.
    static constexpr std::chrono::milliseconds kDownloadTimeout{15000};

    UpdateWorkflow();
    ~UpdateWorkflow();

    // The check phase (check_phase.cpp): settle, ask the update service, queue every file to replace.
    void CheckForUpdates(TMainForm& form) override;
    // The download phase (download_phase.cpp): fetch every queued file, install them together when every row
    // arrived (see CommitRelease), then start the program named by the first argument.
    void DownloadUpdates(TMainForm& form) override;
    // After the window is gone (start_watch_phase.cpp): the program started after a newly installed release is
    // watched; the release is accepted, or taken back when the program crashes within the watch.
    void FinishStartWatch();

    // Row `index`'s turn: its file, fetched now or ahead of its turn, waits for the release commit; a failure shows
    // its box, the phase goes on, and the release is not installed.
    void DownloadUpdateItem(int index);
    // Fetches a row's file on `client` into a checked scratch file, for its turn; never throws (see
    // RowFetch::outcome). Runs as one of the fetches side by side (see RowFetches).
    void FetchRow(RowFetch& fetch, HttpClient& client);
    // The run is over and its window gone: its lines are added to the log and its report sent to the update
    // service (run_end.cpp), then the idle connections are closed. Never throws.
    void EndRun();
    // A release taken back by the start watch: its own report and lines, after the one EndRun sent. Never throws.
    void ReportTakeBack(bool restored);
    // The download's progress: the bar follows the row in turn.
    void clHttpdlReceiveProgress(TMainForm& form, void* sender, std::int64_t proceed, std::int64_t total);
    // The update query with the window's pump and warning box (update_query_window.cpp); in a build with keys,
    // the answer verified, UpdateInfoRefused set when it fails.
    std::shared_ptr<const ManifestDocument> QueryUpdateList(const std::string& url,
                                                            const std::vector<std::string>& names,
                                                            const std::vector<std::string>& values);

    // Set by QueryUpdateList when the build holds keys and the answer failed verification.
    bool UpdateInfoRefused = false;
    // What the offered release is refused by if its program crashes (see RefusedReleaseKey); set by the check phase.
    std::string ReleaseKey;
    // What each pending-update row's download must be, by row index; filled by the check phase.
    std::vector<ExpectedFile> RowExpectations;
    // The patches each row's entry offers, by row index; filled by the check phase beside RowExpectations.
    std::vector<std::vector<PatchOffer>> RowPatchOffers;
    // The installed files of the rows that a patch may make, hashed apart from the check phase on.
    InstalledHashes InstalledFileHashes;
    // What earlier runs saved of downloads, as the check phase left it in the folder.
    PartialDownloadFiles PartialDownloads;
    // What earlier runs carried of releases they could not install, as the check phase left it in the folder.
    CarriedFiles Carried;
    // What the run did, for its report and its lines in the run log; the MAC as the query sent it, the release and the
    // verified serial of the manifest the check phase read.
    RunTally Tally;
    std::string RunMac;
    std::string RunRelease;
    std::string RunSerial;
    // What every connection of the run receives, the report's own held to its time.
    const std::shared_ptr<LineMeter> Line = std::make_shared<LineMeter>();
    // The connections and TLS sessions the query leaves for the downloads and the report, closed when the run ends.
    const std::shared_ptr<ConnectionPool> Connections = std::make_shared<ConnectionPool>();
    HttpClient clHttpdl;

private:
    // A row's file fetched and checked, waiting in its scratch file for the release commit.
    struct StagedRow {
        std::string fileName;
        std::wstring key; // its installed path, full and in one case
        std::unique_ptr<FileReplacement> file;
        std::string stagedPath; // in place of `file`, for a file an earlier run carried
        std::string url;
        ExpectedFile expected;
        std::int64_t size = 0;
        std::optional<Sha256Digest> sha256;
        bool patched = false;
    };
    // Puts every staged row's file in place together; false, after the boxes, when nothing was installed.
    bool CommitStagedRows();
    // The release is not installed: what was checked against a pin is carried to the next run, the rest removed.
    void CarryStagedRows();
    RunReport ReportOf(RunOutcome outcome) const;
    void LogAndSend(const RunReport& report, const std::vector<std::string>& notes);

    std::unique_ptr<RowFetches> fetches_; // during the download phase
    std::vector<StagedRow> staged_;
    bool rowFailed_ = false;
    // From the release commit to the end of its watch: other runs wait for it at their start.
    std::unique_ptr<FolderLock> releaseLock_;
    UniqueKernelHandle watched_;
    std::wstring program_;
    // Taken at the start: a self-update replaces the file, not the code that runs.
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::string updaterVersion_;
};
