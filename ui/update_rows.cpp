// The main window's members that keep the pending-update rows: appending, icons and the version columns' look.
#include <windows.h>

#include "ui/mainFormUnit.h"
#include "ui/placeholder_file.h"

namespace {

bool IsExistingFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

SHFILEINFOA ShellInfoForInstalledPath(const std::string& path) {
    if (IsExistingFile(path)) {
        return GetShellFileInfo(path);
    }
    // Asked while the placeholder is held open: the system removes it when the handle closes.
    const PlaceholderFile placeholder(path);
    return GetShellFileInfo(path);
}

} // namespace

void TMainForm::AddUpdateItem(const std::string& FileName, const std::string& NewVersion, const std::string& Url,
                              const std::string& CurVersion) {
    const SHFILEINFOA info = FileName.find('.') != std::string::npos
                                 ? ShellInfoForInstalledPath(updaterFolder_ + FileName)
                                 : GetShellFileInfo("");
    ListView1.AppendRow(info.iIcon, FileName, {NewVersion, CurVersion, Url});
}

void TMainForm::InitSystemImageList(UINT sizeFlag) {
    ImageListSmall.Bind(sizeFlag);
    if (ImageListSmall.Handle() != nullptr) {
        ListView1.SetImageList(ImageListSmall.Handle());
    }
}

void TMainForm::ListView1CustomDrawSubItem(int, int SubItem, UINT, CellStyle& Style, bool&) {
    if (SubItem == 1) {
        Style.font = boldFont_.get();
        Style.textColor = kBlue;
    } else {
        Style.font = font_.get();
        Style.textColor = kBlack;
    }
}
