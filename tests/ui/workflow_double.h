#pragma once
#include <functional>

#include "ui/mainFormUnit.h"

// Stand-in for the members of TMainForm that app/ defines, linked only into the UI tests and their host
// program: the two message handlers record their calls and run an optional action.
struct WorkflowRecorder {
    int checkUpdateCalls = 0;
    int downloadUpdateCalls = 0;
    std::function<void(TMainForm&)> onCheckUpdate;
};

extern WorkflowRecorder Recorder;

constexpr wchar_t kAppTitle[] = L"Vornik\u5373\u65f6\u901a\u5347\u7ea7";
