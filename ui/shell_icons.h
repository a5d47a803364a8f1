#pragma once
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

// The shell's file information for `path` with the flags SHGFI_SYSICONINDEX | SHGFI_SMALLICON: iIcon is the
// path's index in the small system image list. When the shell knows nothing of the path, iIcon is -1 (no icon).
SHFILEINFOA GetShellFileInfo(const std::string& path);

// A reference to the shell's system image list: the shell owns it, so it is never changed or destroyed here.
class SystemImageList {
public:
    // Binds to the system list of the icon size `sizeFlag` (SHGFI_SMALLICON or SHGFI_LARGEICON); the handle stays
    // null when the shell gives none.
    void Bind(UINT sizeFlag);
    HIMAGELIST Handle() const { return handle_; }

private:
    HIMAGELIST handle_ = nullptr;
};
