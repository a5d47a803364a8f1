#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "ui/mainFormUnit.h"
#include "ui/workflow.h"

// What the UI tests and their host program give the window in place of the update workflow: the two message
// handlers record their calls, and the check runs an optional action.
class RecordingWorkflow : public Workflow {
public:
    void CheckForUpdates(TMainForm& form) override {
        ++checkUpdateCalls;
        if (onCheckUpdate) {
            onCheckUpdate(form);
        }
    }
    void DownloadUpdates(TMainForm&) override { ++downloadUpdateCalls; }

    int checkUpdateCalls = 0;
    int downloadUpdateCalls = 0;
    std::function<void(TMainForm&)> onCheckUpdate;
};

// The folder of the running test program, with a trailing backslash: the window's updater folder in the tests.
inline std::string TestProgramFolder() {
    char path[MAX_PATH];
    const std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of('\\') + 1);
}

constexpr wchar_t kAppTitle[] = L"Vornik\u5373\u65f6\u901a\u5347\u7ea7";
