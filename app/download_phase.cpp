// The download phase: fetch every queued file, replace it atomically, then hand off to the program to run.
#include "app/command_line.h"
#include "app/hand_off.h"
#include "ui/ansi_text.h"
#include "ui/mainFormUnit.h"
#include "ui/updater_folder.h"
#include "update/atomic_write.h"
#include "update/download_buffer.h"
#include "update/http_client.h"
#include "update/install_name.h"
#include "update/signing/checked_sink.h"
#include "update/signing/serial_store.h"

#include <system_error>

namespace {

void WriteInstalledFile(const std::string& folder, const std::string& fileName, const std::string& path,
                        const DownloadBuffer& buffer) {
    // The caption can have been edited in place since the check phase: the name is checked again here.
    if (!IsInstallableFileName(fileName) || !ResolvesInsideFolder(folder, path) || NamesSerialStore(folder, path))
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "file name leaves the folder");
    WriteFileAtomically(path, buffer.Pieces());
}

} // namespace

void TMainForm::WMDownloadUpdate() {
    if (ListView1.RowCount() == 0)
        return;
    {
        DownloadBuffer buffer;
        const int count = ListView1.RowCount();
        for (int index = 0; index < count; ++index) {
            if (CancelMarkerSet())
                break;
            DownloadUpdateItem(index, buffer);
            Application.ProcessMessages();
        }
    }
    if (CancelMarkerSet()) {
        Application.Terminate();
        return;
    }
    StartProgramIfFile(FirstArgument(GetCommandLineW()));
    ButtonCloseClick();
}

void TMainForm::DownloadUpdateItem(int index, DownloadBuffer& buffer) {
    const std::string Url = ListView1.RowSubItem(index, 2);
    const std::string FileName = ListView1.RowCaption(index);
    std::string naming = FileName;

    clHttpdl->Close();
    buffer.Clear();
    ProgressBar.SetPartsComplete(0);
    try {
        const ExpectedFile expected =
            static_cast<std::size_t>(index) < RowExpectations.size() ? RowExpectations[index] : ExpectedFile{};
        // Checked while it arrives, and as a whole before it can replace the installed file.
        CheckedSink checked(buffer, expected);
        clHttpdl->Get(Url, checked);
        checked.Finish();
        if (buffer.Size() > 0) {
            const std::string folder = UpdaterFolder();
            const std::string installedPath = folder + FileName;
            naming = installedPath;
            WriteInstalledFile(folder, FileName, installedPath, buffer);
        }
    } catch (...) {
        Application.ShowMessageBox(AnsiToWide(naming) + L"新版本获取失败！", MB_OK | MB_ICONWARNING);
    }
}

void TMainForm::clHttpdlReceiveProgress(void*, std::int64_t proceed, std::int64_t total) {
    // TotalParts first: a changed total resets PartsComplete, which must then take the new count.
    ProgressBar.SetTotalParts(static_cast<std::uint32_t>(total));
    ProgressBar.SetPartsComplete(static_cast<std::uint32_t>(proceed));
    Application.ProcessMessages();
}
