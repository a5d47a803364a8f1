// The download phase: fetch every queued file, install them together once all have arrived, then hand off to the
// program to run.
#include "app/command_line.h"
#include "app/hand_off.h"
#include "app/row_expectation.h"
#include "app/row_fetches.h"
#include "app/start_watch.h"
#include "app/trusted_keys.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/client/partial_download_get.h"
#include "update/commit/carried_file.h"
#include "update/commit/release_commit.h"
#include "update/commit/release_journal.h"
#include "update/delta/patched_fetch.h"
#include "update/install/file_replacement.h"
#include "update/install/install_name.h"
#include "update/os/full_path.h"
#include "update/report/failure_text.h"
#include "update/resume/partial_download.h"
#include "update/text/ansi_text.h"
#include "update/trust/checked_sink.h"
#include "update/trust/serial_store.h"

#include <memory>
#include <system_error>

void UpdateWorkflow::DownloadUpdates(TMainForm& form) {
    // The query's connection stays for the run's report (see EndRun).
    if (form.ListView1.RowCount() == 0)
        return;
    if (form.CancelMarkerSet()) {
        // Closed before any download began: nothing was fetched, so there is nothing to tell and nothing to start.
        Tally.cancelled = true;
        Application.Terminate();
        return;
    }
    fetches_ = std::make_unique<RowFetches>(*this, form);
    const int count = form.ListView1.RowCount();
    for (int index = 0; index < count; ++index) {
        if (form.CancelMarkerSet())
            break;
        DownloadUpdateItem(index);
        Application.ProcessMessages();
    }
    // Whatever was fetched ahead of a cancel is removed.
    fetches_.reset();
    program_ = FirstArgument(GetCommandLineW());
    Tally.cancelled = form.CancelMarkerSet();
    if (form.CancelMarkerSet() || rowFailed_ || !CommitStagedRows()) {
        // Part of a release is a broken installation: none of it went in, and the program starts as it was.
        CarryStagedRows();
        Application.ShowMessageBox(L"升级未完成,新版本未安装(程序将以原版本启动).", MB_OK | MB_ICONWARNING);
        StartProgramIfFile(program_);
        form.ButtonCloseClick();
        return;
    }
    if (releaseLock_) {
        watched_ = StartProgramIfFile(program_);
        if (!watched_) {
            // Nothing to watch: the release stands as it is.
            AcceptRelease(UpdaterFolder());
            releaseLock_.reset();
        }
    } else {
        StartProgramIfFile(program_);
    }
    form.ButtonCloseClick();
}

bool UpdateWorkflow::CommitStagedRows() {
    const std::string folder = UpdaterFolder();
    std::vector<StagedFile> files;
    try {
        for (StagedRow& row : staged_) {
            std::string path = row.file ? row.file->StageForMove() : row.stagedPath;
            // An empty body wrote nothing, as ever.
            if (!path.empty())
                files.push_back({row.fileName, std::move(path), row.size, row.sha256, row.file.get()});
        }
        if (files.empty())
            return true;
        releaseLock_ = std::make_unique<FolderLock>(folder, kReleaseLockPatience);
        CommitRelease(folder, ReleaseKey, files);
        Tally.installed += static_cast<int>(files.size());
        for (const StagedRow& row : staged_)
            Tally.patched += row.patched ? 1 : 0;
        return true;
    } catch (const ReleaseCommitError& error) {
        releaseLock_.reset();
        ++Tally.failed;
        Tally.notes.push_back("release commit: " + DescribeFailure(std::current_exception()));
        Application.ShowMessageBox(
            AnsiToWide(error.installedPath.empty() ? folder + kJournalName : error.installedPath) + L"新版本获取失败！",
            MB_OK | MB_ICONWARNING);
    } catch (const std::system_error&) {
        releaseLock_.reset();
    }
    for (const StagedFile& file : files) {
        // Closed first: a file staged for its move is still held open when the commit never began.
        if (file.open)
            file.open->CloseStaged();
        DeleteFileW(AnsiToWide(file.stagedPath).c_str());
    }
    staged_.clear();
    return false;
}

void UpdateWorkflow::CarryStagedRows() {
    const std::string folder = UpdaterFolder();
    for (StagedRow& row : staged_) {
        std::string path = row.stagedPath;
        try {
            if (row.file)
                path = row.file->Stage();
            if (!path.empty() && CanCarry(row.fileName, row.expected)) {
                CarryVerifiedFile(folder, row.fileName, row.url, row.expected, path);
                continue;
            }
        } catch (const FileWriteError&) {
            // Not carried: fetched again by the next run.
        }
        if (!path.empty())
            DeleteFileW(AnsiToWide(path).c_str());
    }
    staged_.clear();
}

void UpdateWorkflow::DownloadUpdateItem(int index) {
    RowFetch& fetch = fetches_->AwaitTurn(index);
    if (fetch.patchFellBack)
        Tally.notes.push_back(
            "patch fell back to the whole file: " + fetch.fileName + ": " + fetch.patchFellBack->why +
            (fetch.patchFellBack->failure ? ": " + DescribeFailure(fetch.patchFellBack->failure) : std::string()));
    const auto failed = [this, &fetch] {
        ++Tally.failed;
        Tally.notes.push_back("failed: " + fetch.fileName + ": " + DescribeFailure(fetch.failure));
    };
    switch (fetch.outcome) {
    case RowFetch::Outcome::fetched: {
        // On the disk in the row's turn, while later rows still arrive: the commit after the last row then waits
        // for no flush. 324 files flushed at the commit held the program's start 0.8 s after the last byte.
        if (fetch.file) {
            try {
                fetch.file->Flush();
            } catch (const FileWriteError&) {
                fetch.failure = std::current_exception();
                failed();
                rowFailed_ = true;
                Application.ShowMessageBox(AnsiToWide(fetch.installedPath) + L"新版本获取失败！",
                                           MB_OK | MB_ICONWARNING);
                break;
            }
        }
        // A later row naming the same file wins, as when each row was written in its turn.
        std::wstring key = FullPathName(AnsiToWide(fetch.installedPath));
        CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
        std::erase_if(staged_, [&key](const StagedRow& row) { return row.key == key; });
        staged_.push_back({fetch.fileName, std::move(key), std::move(fetch.file), std::move(fetch.stagedPath),
                           fetch.url, fetch.expected, fetch.size, fetch.sha256, fetch.patched});
        break;
    }
    case RowFetch::Outcome::cancelled:
        // The close button: the loop ends on the cancel marker, and the phase's end tells.
        break;
    case RowFetch::Outcome::diskFailed:
        failed();
        rowFailed_ = true;
        Application.ShowMessageBox(AnsiToWide(fetch.installedPath) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
        break;
    case RowFetch::Outcome::failed:
    case RowFetch::Outcome::underWay:
        failed();
        rowFailed_ = true;
        Application.ShowMessageBox(AnsiToWide(fetch.fileName) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
        break;
    }
    fetches_->EndTurn(index);
}

void UpdateWorkflow::FetchRow(RowFetch& fetch, HttpClient& client) {
    try {
        const std::string folder = UpdaterFolder();
        fetch.installedPath = folder + fetch.fileName;
        // The caption can have been edited in place since the check phase: the name is checked again, before
        // anything is written beside the installed file.
        const auto nameCheck = [folder, fileName = fetch.fileName, installedPath = fetch.installedPath] {
            if (!IsInstallableFileName(fileName) || !ResolvesInsideFolder(folder, installedPath) ||
                NamesSerialStore(folder, installedPath) || NamesReleaseRecord(folder, installedPath))
                throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
        };
        const ExpectedFile expected = RowExpectation(RowExpectations, fetch.index, !TrustedKeyTexts().empty());
        fetch.expected = expected;
        if (CanCarry(fetch.fileName, expected)) {
            nameCheck();
            // What an earlier run fetched and checked for this very entry, when that release was not installed.
            if (std::optional<std::string> carried =
                    TakeCarriedFile(folder, fetch.fileName, fetch.url, expected, Carried)) {
                fetch.stagedPath = std::move(*carried);
                fetch.size = *expected.size;
                fetch.sha256 = expected.sha256;
                fetch.progress(*expected.size, *expected.size);
                fetch.outcome = RowFetch::Outcome::fetched;
                return;
            }
        }
        const auto row = static_cast<std::size_t>(fetch.index);
        if (row < RowPatchOffers.size() && !RowPatchOffers[row].empty()) {
            // A patch made from the installed file, when one is offered; the whole file below when it fails.
            auto patched = std::make_unique<FileReplacement>(fetch.installedPath, nameCheck);
            const auto hashOfInstalled = [this, &fetch] {
                return InstalledFileHashes.Get(fetch.installedPath, fetch.park);
            };
            PatchFallback fellBack;
            if (FetchByPatch(client, fetch.installedPath, expected, RowPatchOffers[row], *patched, hashOfInstalled,
                             &fellBack)) {
                // Only a pinned file is patched, and the result was checked against its pin.
                fetch.size = *expected.size;
                fetch.sha256 = expected.sha256;
                fetch.file = std::move(patched);
                fetch.patched = true;
                fetch.outcome = RowFetch::Outcome::fetched;
                return;
            }
            if (!fellBack.why.empty())
                fetch.patchFellBack = std::move(fellBack);
            fetch.progress(0, fetch.total);
        }
        auto file = std::make_unique<FileReplacement>(fetch.installedPath, nameCheck);
        // Checked while it arrives, and as a whole before it can go into the release commit.
        CheckedSink checked(*file, expected);
        // What an earlier run received of this very file is continued, and what this run receives is saved when
        // the transfer breaks off for good.
        PartialDownload partial(folder, fetch.fileName, fetch.url, expected, *file, PartialDownloads);
        GetContinuingSaved(client, fetch.url, checked, partial);
        // Checked whole by now: against the pin, when the entry has one.
        fetch.sha256 = expected.sha256;
        fetch.size = checked.Received();
        fetch.file = std::move(file);
        fetch.outcome = RowFetch::Outcome::fetched;
    } catch (const RequestCancelled&) {
        fetch.outcome = RowFetch::Outcome::cancelled;
    } catch (const FileWriteError&) {
        // Whatever failed the row, the lane's next row starts on a connection of its own.
        client.Close();
        fetch.failure = std::current_exception();
        fetch.outcome = RowFetch::Outcome::diskFailed;
    } catch (...) {
        client.Close();
        fetch.failure = std::current_exception();
        fetch.outcome = RowFetch::Outcome::failed;
    }
}

void UpdateWorkflow::clHttpdlReceiveProgress(TMainForm& form, void*, std::int64_t proceed, std::int64_t total) {
    // TotalParts first: a changed total resets PartsComplete, which must then take the new count.
    form.ProgressBar.SetTotalParts(static_cast<std::uint32_t>(total));
    form.ProgressBar.SetPartsComplete(static_cast<std::uint32_t>(proceed));
}
