#include "app/dll_search.h"
#include "ui/mainFormUnit.h"
#include "ui/updater_folder.h"
#include "update/install/file_replacement.h"

#include <windows.h>

#include <memory>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictDllSearchToSystem32();
    try {
        // What an earlier run left beside the updater: the executable a self-update moved aside, the temporary
        // file of a run that was killed.
        RemoveLeftoverFilesOnce(UpdaterFolder());
        Application.Initialize();
        Application.SetTitle(L"Vornik即时通升级");
        auto form = std::make_unique<TMainForm>();
        Application.Run();
    } catch (...) {
        // Nothing is shown or logged for a failure of the program itself; the exit code is always 0.
    }
    return 0;
}
