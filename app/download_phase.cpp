// The download phase: fetch every queued file, replace it atomically, then hand off to the program to run.
#include "app/command_line.h"
#include "app/hand_off.h"
#include "ui/mainFormUnit.h"
#include "ui/updater_folder.h"
#include "update/http/http_client.h"
#include "update/install/file_replacement.h"
#include "update/install/install_name.h"
#include "update/text/ansi_text.h"
#include "update/trust/checked_sink.h"
#include "update/trust/serial_store.h"

#include <chrono>
#include <system_error>

namespace {

// Every pump is a round trip to the window system, which after every block of a fast download costs more than
// the block. Messages are not left waiting for it: the network waits dispatch them as they arrive.
constexpr auto kProgressPumpInterval = std::chrono::milliseconds(10);
std::chrono::steady_clock::time_point lastProgressPump;

} // namespace

void TMainForm::WMDownloadUpdate() {
    if (ListView1.RowCount() == 0)
        return;
    const int count = ListView1.RowCount();
    for (int index = 0; index < count; ++index) {
        if (CancelMarkerSet())
            break;
        DownloadUpdateItem(index);
        Application.ProcessMessages();
    }
    if (CancelMarkerSet()) {
        Application.Terminate();
        return;
    }
    StartProgramIfFile(FirstArgument(GetCommandLineW()));
    ButtonCloseClick();
}

void TMainForm::DownloadUpdateItem(int index) {
    const std::string Url = ListView1.RowSubItem(index, 2);
    const std::string FileName = ListView1.RowCaption(index);
    std::string installedPath;

    clHttpdl->Close();
    ProgressBar.SetPartsComplete(0);
    try {
        const std::string folder = UpdaterFolder();
        installedPath = folder + FileName;
        // The caption can have been edited in place since the check phase: the name is checked again, before
        // anything is written beside the installed file.
        FileReplacement file(installedPath, [&] {
            if (!IsInstallableFileName(FileName) || !ResolvesInsideFolder(folder, installedPath) ||
                NamesSerialStore(folder, installedPath))
                throw FileWriteError(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
        });
        const ExpectedFile expected =
            static_cast<std::size_t>(index) < RowExpectations.size() ? RowExpectations[index] : ExpectedFile{};
        // Checked while it arrives, and as a whole before it can replace the installed file.
        CheckedSink checked(file, expected);
        clHttpdl->Get(Url, checked);
        checked.Finish();
        file.Commit();
    } catch (const RequestCancelled&) {
        // The close button: the loop ends on the cancel marker, with nothing to tell.
    } catch (const FileWriteError&) {
        Application.ShowMessageBox(AnsiToWide(installedPath) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
    } catch (...) {
        Application.ShowMessageBox(AnsiToWide(FileName) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
    }
}

void TMainForm::clHttpdlReceiveProgress(void*, std::int64_t proceed, std::int64_t total) {
    // TotalParts first: a changed total resets PartsComplete, which must then take the new count.
    ProgressBar.SetTotalParts(static_cast<std::uint32_t>(total));
    ProgressBar.SetPartsComplete(static_cast<std::uint32_t>(proceed));
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgressPump >= kProgressPumpInterval) {
        lastProgressPump = now;
        Application.ProcessMessages();
    }
}
