#include "app/updater_folder.h"

#include <windows.h>

#include "ui/last_error.h"
#include "update/os/full_path.h"
#include "update/text/ansi_text.h"

std::string UpdaterFolder() {
    const std::wstring path = ExecutablePathName();
    if (path.empty()) {
        ThrowLastError("GetModuleFileName");
    }
    // Cut in UTF-16: in a double-byte code page the second byte of a character can be 0x5C, a backslash.
    return WideToAnsi(std::wstring_view(path).substr(0, path.find_last_of(L"\\/") + 1));
}
