#include "ui/updater_folder.h"

#include <windows.h>

#include "ui/ansi_text.h"
#include "ui/last_error.h"

std::string UpdaterFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            ThrowLastError("GetModuleFileName");
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Cut in UTF-16: in a double-byte code page the second byte of a character can be 0x5C, a backslash.
    return WideToAnsi(std::wstring_view(path).substr(0, path.find_last_of(L"\\/") + 1));
}
