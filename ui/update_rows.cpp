// The main window's members that keep the pending-update rows: appending, icons and the version columns' look.
#include <windows.h>

#include "ui/last_error.h"
#include "ui/mainFormUnit.h"
#include "ui/updater_folder.h"

namespace {

bool IsExistingFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An empty file made at a missing file's path so that the shell can be asked for that path's icon; it is
// deleted when the object goes.
class PlaceholderFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit PlaceholderFile(std::string path) : path_(std::move(path)) {
        // CREATE_NEW, not CREATE_ALWAYS: a file that appeared since the caller looked must not be emptied and
        // then deleted as if it were ours.
        HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ThrowLastError("CreateFile(placeholder)");
        }
        CloseHandle(file);
    }
    PlaceholderFile(const PlaceholderFile&) = delete;
    PlaceholderFile& operator=(const PlaceholderFile&) = delete;
    ~PlaceholderFile() { DeleteFileA(path_.c_str()); }

private:
    std::string path_;
};

SHFILEINFOA ShellInfoForInstalledPath(const std::string& path) {
    if (IsExistingFile(path)) {
        return GetShellFileInfo(path);
    }
    PlaceholderFile placeholder(path);
    return GetShellFileInfo(path);
}

} // namespace

void TMainForm::AddUpdateItem(const std::string& FileName, const std::string& NewVersion, const std::string& Url,
                              const std::string& CurVersion) {
    const SHFILEINFOA info = FileName.find('.') != std::string::npos
                                 ? ShellInfoForInstalledPath(UpdaterFolder() + FileName)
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
