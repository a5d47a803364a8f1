/*
 * Asks the shell for a path's small system icon index and for the system image list's handle.
 */
#include "ui/shell_icons.h"

SHFILEINFOA GetShellFileInfo(const std::string& path) {
    SHFILEINFOA info{};
    // A zero return means failure.
    if (SHGetFileInfoA(path.c_str(), 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON) == 0) {
        info.iIcon = -1;
    }
    return info;
}

void SystemImageList::Bind(UINT sizeFlag) {
    SHFILEINFOA info{};
    handle_ = reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | sizeFlag));
}
