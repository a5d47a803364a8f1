// The download phase: fetch every queued file, replace it atomically, then hand off to the program to run.
#include "app/command_line.h"
#include "app/hand_off.h"
#include "app/row_expectation.h"
#include "app/row_fetches.h"
#include "app/trusted_keys.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/client/partial_download_get.h"
#include "update/delta/patched_fetch.h"
#include "update/install/file_replacement.h"
#include "update/install/install_name.h"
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
    if (form.CancelMarkerSet()) {
        Tally.cancelled = true;
        Application.Terminate();
        return;
    }
    StartProgramIfFile(FirstArgument(GetCommandLineW()));
    form.ButtonCloseClick();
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
    case RowFetch::Outcome::fetched:
        try {
            fetch.file->Commit();
            ++Tally.installed;
            Tally.patched += fetch.patched ? 1 : 0;
        } catch (const FileWriteError&) {
            fetch.failure = std::current_exception();
            failed();
            Application.ShowMessageBox(AnsiToWide(fetch.installedPath) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
        }
        break;
    case RowFetch::Outcome::cancelled:
        // The close button: the loop ends on the cancel marker, with nothing to tell.
        break;
    case RowFetch::Outcome::diskFailed:
        failed();
        Application.ShowMessageBox(AnsiToWide(fetch.installedPath) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
        break;
    case RowFetch::Outcome::failed:
    case RowFetch::Outcome::underWay:
        failed();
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
                NamesSerialStore(folder, installedPath))
                throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
        };
        const ExpectedFile expected = RowExpectation(RowExpectations, fetch.index, !TrustedKeyTexts().empty());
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
        // Checked while it arrives, and as a whole before it can replace the installed file in the row's turn.
        CheckedSink checked(*file, expected);
        // What an earlier run received of this very file is continued, and what this run receives is saved when
        // the transfer breaks off for good.
        PartialDownload partial(folder, fetch.fileName, fetch.url, expected, *file, PartialDownloads);
        GetContinuingSaved(client, fetch.url, checked, partial);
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
