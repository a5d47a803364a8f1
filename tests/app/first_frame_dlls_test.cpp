#include <gtest/gtest.h>

#include <windows.h>

#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "ui/mainFormUnit.h"

namespace {

// Each test program is a process of its own: what is loaded here was loaded by the making of the workflow and the
// window, as at the updater's start.
TEST(FirstFrame, LeavesTheDllsOfTheLaterPhasesUnloaded) {
    Application.Initialize();
    UpdateWorkflow workflow;
    const TMainForm form(workflow, UpdaterFolder());
    // The network, the proxy's settings and its login, TLS, signatures and the rows' icons.
    for (const wchar_t* dll :
         {L"winhttp.dll", L"ws2_32.dll", L"secur32.dll", L"crypt32.dll", L"bcrypt.dll", L"shell32.dll"}) {
        EXPECT_EQ(GetModuleHandleW(dll), nullptr) << dll;
    }
}

} // namespace
