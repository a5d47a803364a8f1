// Shows the main window without the update workflow, for looking at it from another process.
//
//   ui_host [row FILE NEW URL CUR]... [progress TOTAL PARTS] [box]
//
// Each "row" is appended with AddUpdateItem (arguments in its order), "progress" sets the bar's counts, "box"
// shows the up-to-date message box once the window is up and clicks the close button after it. The program ends
// when the close button is clicked, exit code 0; 2 on a bad command line.
#include <cwchar>
#include <string>

#include "tests/ui/recording_workflow.h"
#include "update/text/ansi_text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Application.Initialize();
    Application.SetTitle(kAppTitle);
    RecordingWorkflow recorder;
    TMainForm form(recorder, TestProgramFolder());

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool box = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring word = argv[i];
        if (word == L"row" && i + 4 < argc) {
            form.AddUpdateItem(WideToAnsi(argv[i + 1]), WideToAnsi(argv[i + 2]), WideToAnsi(argv[i + 3]),
                               WideToAnsi(argv[i + 4]));
            i += 4;
        } else if (word == L"progress" && i + 2 < argc) {
            form.ProgressBar.SetTotalParts(static_cast<std::uint32_t>(std::wcstoul(argv[i + 1], nullptr, 10)));
            form.ProgressBar.SetPartsComplete(static_cast<std::uint32_t>(std::wcstoul(argv[i + 2], nullptr, 10)));
            i += 2;
        } else if (word == L"box") {
            box = true;
        } else {
            LocalFree(argv);
            return 2;
        }
    }
    LocalFree(argv);

    if (box) {
        recorder.onCheckUpdate = [](TMainForm& f) {
            Application.ShowMessageBox(std::wstring_view(L"\u60a8\u4f7f\u7528\u7684\u7248\u672c\u662f\u6700\u65b0"
                                                         L"\u7684\uff0c\u65e0\u9700\u5347\u7ea7\u3002"),
                                       MB_OK | MB_ICONINFORMATION);
            f.ButtonClose.Click();
        };
    }
    Application.Run();
    return 0;
}
