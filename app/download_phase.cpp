// The download phase: fetch every queued file, replace it atomically, then hand off to the program to run.
#include "app/command_line.h"
#include "app/hand_off.h"
#include "app/row_expectation.h"
#include "app/trusted_keys.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/delta/patched_fetch.h"
#include "update/install/file_replacement.h"
#include "update/install/install_name.h"
#include "update/install/kept_partial.h"
#include "update/text/ansi_text.h"
#include "update/trust/checked_sink.h"
#include "update/trust/serial_store.h"

#include <system_error>

namespace {

// Every pump is a round trip to the window system, which after every block of a fast download costs more than
// the block. Messages are not left waiting for it: the network waits dispatch them as they arrive.
constexpr auto kProgressPumpInterval = std::chrono::milliseconds(10);

} // namespace

void UpdateWorkflow::DownloadUpdates(TMainForm& form) {
    if (form.ListView1.RowCount() == 0)
        return;
    clHttpdl.SetProgressHandler([this, &form](std::int64_t proceed, std::int64_t total) {
        clHttpdlReceiveProgress(form, &clHttpdl, proceed, total);
    });
    // The close button ends the client's waits up to a file's own body, which a download under way finishes.
    clHttpdl.SetCancelCheck([&form] { return form.CancelMarkerSet(); });
    const int count = form.ListView1.RowCount();
    for (int index = 0; index < count; ++index) {
        if (form.CancelMarkerSet())
            break;
        DownloadUpdateItem(form, index);
        Application.ProcessMessages();
    }
    clHttpdl.Close();
    if (form.CancelMarkerSet()) {
        Application.Terminate();
        return;
    }
    StartProgramIfFile(FirstArgument(GetCommandLineW()));
    form.ButtonCloseClick();
}

void UpdateWorkflow::DownloadUpdateItem(TMainForm& form, int index) {
    const std::string Url = form.ListView1.RowSubItem(index, 2);
    const std::string FileName = form.ListView1.RowCaption(index);
    std::string installedPath;

    // The connection the last row left open is used again: a row costs no new connection, or handshake, while
    // the server keeps it.
    form.ProgressBar.SetPartsComplete(0);
    try {
        const std::string folder = UpdaterFolder();
        installedPath = folder + FileName;
        // The caption can have been edited in place since the check phase: the name is checked again, before
        // anything is written beside the installed file.
        const auto nameCheck = [&] {
            if (!IsInstallableFileName(FileName) || !ResolvesInsideFolder(folder, installedPath) ||
                NamesSerialStore(folder, installedPath))
                throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
        };
        const ExpectedFile expected = RowExpectation(RowExpectations, index, !TrustedKeyTexts().empty());
        if (static_cast<std::size_t>(index) < RowPatchOffers.size() && !RowPatchOffers[index].empty()) {
            // A patch made from the installed file, when one is offered; the whole file below when it fails.
            FileReplacement patched(installedPath, nameCheck);
            if (FetchByPatch(clHttpdl, installedPath, expected, RowPatchOffers[index], patched)) {
                patched.Commit();
                return;
            }
            form.ProgressBar.SetPartsComplete(0);
        }
        FileReplacement file(installedPath, nameCheck);
        // Checked while it arrives, and as a whole before it can replace the installed file.
        CheckedSink checked(file, expected);
        // What an earlier run received of this very file is continued, and what this run receives is kept when
        // the transfer breaks off for good.
        KeptPartial kept(folder, FileName, Url, expected, file);
        clHttpdl.Get(Url, checked, &kept);
        checked.Finish();
        file.Commit();
    } catch (const RequestCancelled&) {
        // The close button: the loop ends on the cancel marker, with nothing to tell.
    } catch (const FileWriteError&) {
        // Whatever failed the row, the next one starts on a connection of its own.
        clHttpdl.Close();
        Application.ShowMessageBox(AnsiToWide(installedPath) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
    } catch (...) {
        clHttpdl.Close();
        Application.ShowMessageBox(AnsiToWide(FileName) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
    }
}

void UpdateWorkflow::clHttpdlReceiveProgress(TMainForm& form, void*, std::int64_t proceed, std::int64_t total) {
    // TotalParts first: a changed total resets PartsComplete, which must then take the new count.
    form.ProgressBar.SetTotalParts(static_cast<std::uint32_t>(total));
    form.ProgressBar.SetPartsComplete(static_cast<std::uint32_t>(proceed));
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgressPump_ >= kProgressPumpInterval) {
        lastProgressPump_ = now;
        Application.ProcessMessages();
    }
}
