#include "app/dll_search.h"
#include "app/recovery_at_start.h"
#include "app/update_workflow.h"
#include "app/updater_folder.h"
#include "ui/mainFormUnit.h"

#include <windows.h>

#include <memory>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictDllSearchToSystem32();
    try {
        const std::string folder = UpdaterFolder();
        Application.Initialize();
        Application.SetTitle(L"Vornik即时通升级");
        if (!RecoverAtStart(folder))
            return 0;
        // The workflow first and gone last: the window calls it until the window is gone.
        UpdateWorkflow workflow;
        auto form = std::make_unique<TMainForm>(workflow, folder);
        Application.Run();
        // The user sees the run end here; its report and its lines in the run log come after, unseen and unwaited for.
        form.reset();
        workflow.EndRun();
        // What is left is the watch of a newly installed release, which shows nothing unless the release is taken
        // back.
        workflow.FinishStartWatch();
    } catch (...) {
        // Nothing is shown or logged for a failure of the program itself; the exit code is always 0.
    }
    return 0;
}
