// After the hand-off of a newly installed release: its program watched for a crash at start, and the release
// accepted or taken back.
#include "app/hand_off.h"
#include "app/start_watch.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "update/commit/release_commit.h"

void UpdateWorkflow::FinishStartWatch() {
    if (!watched_)
        return;
    const StartVerdict verdict = WatchStart(watched_.get(), kStartWatch);
    watched_.reset();
    const std::string folder = UpdaterFolder();
    if (verdict == StartVerdict::accepted) {
        AcceptRelease(folder);
        releaseLock_.reset();
        return;
    }
    bool restored = true;
    try {
        TakeBackRelease(folder);
    } catch (const FileWriteError&) {
        // The journal stays, marked: the next run finishes the take-back before anything else.
        restored = false;
    }
    releaseLock_.reset();
    // The report goes once the user has been told and the program restarted, so that it delays neither.
    if (!restored) {
        Application.ShowMessageBox(L"新版本启动失败,操作失败(请重新运行升级程序以恢复原版本).", MB_OK | MB_ICONWARNING);
        ReportTakeBack(false);
        return;
    }
    Application.ShowMessageBox(L"新版本启动失败,已恢复原版本(程序将以原版本启动).", MB_OK | MB_ICONWARNING);
    StartProgramIfFile(program_);
    ReportTakeBack(true);
}
