#include "app/recovery_at_start.h"

#include "app/start_watch.h"
#include "ui/application.h"
#include "update/commit/release_commit.h"
#include "update/install/file_replacement.h"
#include "update/os/folder_lock.h"

bool RecoverAtStart(const std::string& folder) {
    try {
        // A program that starts its updater at every launch starts one during the watch: that run waits here until
        // the watch has accepted or taken back the release, so it neither installs over the watch nor finds the
        // watched release's journal unfinished.
        FolderLock lock(folder, kReleaseLockPatience);
        RecoverRelease(folder);
        // What an earlier run left beside the updater: the executable a self-update moved aside, the temporary
        // file of a run that was killed. After the recovery, which may still need such files.
        RemoveLeftoverFilesOnce(folder);
        return true;
    } catch (const FileWriteError&) {
        Application.ShowMessageBox(L"无法完成上次的升级,操作失败(请检查文件是否被其他程序占用).",
                                   MB_OK | MB_ICONWARNING);
    } catch (const std::system_error&) {
        Application.ShowMessageBox(L"另一个升级程序正在运行,操作失败(请稍后再试).", MB_OK | MB_ICONWARNING);
    }
    return false;
}
