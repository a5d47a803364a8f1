#include "app/start_watch.h"

bool IsCrashStatus(DWORD status) {
    return (status & 0x80000000u) != 0;
}

StartVerdict WatchStart(HANDLE process, std::chrono::milliseconds watch) {
    // Nothing to pump: the window is gone, and the updater shows nothing while it watches.
    if (WaitForSingleObject(process, static_cast<DWORD>(watch.count())) != WAIT_OBJECT_0)
        return StartVerdict::accepted;
    DWORD status = 0;
    if (!GetExitCodeProcess(process, &status))
        return StartVerdict::accepted;
    return IsCrashStatus(status) ? StartVerdict::crashed : StartVerdict::accepted;
}
