// The main window's members that keep the pending-update rows: appending, icons and the version columns' look.
#include <windows.h>

#include "ui/form_layout.h"
#include "ui/mainFormUnit.h"

void TMainForm::AddUpdateItem(const std::string& FileName, const std::string& NewVersion, const std::string& Url,
                              const std::string& CurVersion) {
    // Bound at the first row rather than with the window: the shell is not loaded before anything needs it.
    if (!imageListBound_) {
        InitSystemImageList(SHGFI_SMALLICON);
        imageListBound_ = true;
    }
    ListView1.AppendRow(rowIcons_.IconIndex(updaterFolder_, FileName), FileName, {NewVersion, CurVersion, Url});
}

void TMainForm::InitSystemImageList(UINT sizeFlag) {
    ImageListSmall.Bind(sizeFlag);
    if (ImageListSmall.Handle() != nullptr) {
        ListView1.SetImageList(ImageListSmall.Handle());
    }
}

void TMainForm::ListView1CustomDrawSubItem(int, int SubItem, UINT, CellStyle& Style, bool&) {
    if (SubItem == 1) {
        // Made at the first row drawn, not with the window: the first frame shows no row.
        if (!boldFont_) {
            FontSettings bold = kMainFormLayout.form.font;
            bold.bold = true;
            boldFont_ = CreateLayoutFont(bold, scale_);
        }
        Style.font = boldFont_.get();
        Style.textColor = kBlue;
    } else {
        Style.font = font_.get();
        Style.textColor = kBlack;
    }
}
