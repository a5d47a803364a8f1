#include "app/dll_search.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "ui/mainFormUnit.h"
#include "update/install/file_replacement.h"

#include <windows.h>

#include <memory>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictDllSearchToSystem32();
    try {
        const std::string folder = UpdaterFolder();
        // What an earlier run left beside the updater: the executable a self-update moved aside, the temporary
        // file of a run that was killed.
        RemoveLeftoverFilesOnce(folder);
        Application.Initialize();
        Application.SetTitle(L"Vornik即时通升级");
        // The workflow first and gone last: the window calls it until the window is gone.
        UpdateWorkflow workflow;
        auto form = std::make_unique<TMainForm>(workflow, folder);
        Application.Run();
        // The user sees the run end here; its report and its lines in the run log come after, unseen and unwaited for.
        form.reset();
        workflow.EndRun();
    } catch (...) {
        // Nothing is shown or logged for a failure of the program itself; the exit code is always 0.
    }
    return 0;
}
