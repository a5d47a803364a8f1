#pragma once
// The main window's chief header under the name its callers know; main_form.cpp implements it.
#include <windows.h>

#include <string>
#include <string_view>

#include "ui/application.h"
#include "ui/close_button.h"
#include "ui/header_band.h"
#include "ui/icon_image.h"
#include "ui/panel.h"
#include "ui/pending_list.h"
#include "ui/progress_bar.h"
#include "ui/row_icons.h"
#include "ui/shell_icons.h"
#include "ui/static_label.h"
#include "ui/workflow.h"

// Private messages the main window posts to its own handle, both parameters 0.
constexpr UINT WM_CHECKUPDATE = WM_USER + 1;
constexpr UINT WM_DOWNLOADUPDATE = WM_USER + 2;

enum class MouseButton { Left, Right, Middle };

// Window-creation parameters, as CreateParams receives and adjusts them.
struct TCreateParams {
    DWORD Style = 0;
    DWORD ExStyle = 0;
};

// The updater's main window: a borderless tool window with a sizing frame, built from its stored layout. What
// an update does is the workflow's: the window hands it its two private messages and keeps the rows, the bar and
// the cancel marker the workflow works with.
class TMainForm {
public:
    // Creates the window (throws std::system_error when it cannot), which posts WM_CHECKUPDATE to itself.
    // `updaterFolder` ends in a backslash and is where the rows' files are installed; `workflow` must outlive
    // the window.
    TMainForm(Workflow& workflow, std::string updaterFolder);
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    HWND Handle() const { return window_.get(); }
    std::wstring Caption() const;
    void SetCaption(std::wstring_view caption);

    // Components, in declaration order.
    HeaderBand RzSeparator1;
    CloseButton ButtonClose;
    StaticLabel LabelTitle;
    IconImage ImageAppIcon;
    SystemImageList ImageListSmall;
    Panel Panel1;
    PendingList ListView1;
    Panel Panel2;
    GradientProgressBar ProgressBar;
    StaticLabel Label1;
    StaticLabel Label2;
    StaticLabel Label3;
    StaticLabel Label4;

    // Window creation: sets the icon, the caption and the title, posts WM_CHECKUPDATE. The image list is bound
    // at the first row.
    void FormCreate();
    // Adds WS_EX_TOOLWINDOW and WS_THICKFRAME to the parameters of a borderless window.
    static void CreateParams(TCreateParams& params);
    // A left press on the band or the bare background moves the window (returns when the button is released).
    void RzSeparator1MouseDown(MouseButton Button);
    // Sets the caption to "CANCEL" (the cancel marker) and makes the terminate request.
    void ButtonCloseClick();
    // Whether the caption holds the cancel marker.
    bool CancelMarkerSet() const { return Caption() == L"CANCEL"; }

    // Appends one pending-update row. For a name with a ".", the icon is the shell's for the installed path,
    // asked once per type (RowIcons); a missing file's type is asked at an empty placeholder file, which no end
    // of the process leaves behind. Throws std::system_error when the placeholder cannot be created; then no row
    // is added and no file is left.
    void AddUpdateItem(const std::string& FileName, const std::string& NewVersion, const std::string& Url,
                       const std::string& CurVersion);
    // Binds ImageListSmall to the shell's system image list of `sizeFlag` icons and gives it to the list.
    void InitSystemImageList(UINT sizeFlag);
    // Column 1 (NewVersion) bold blue, column 2 (CurVersion) regular black, both in the window's font face.
    void ListView1CustomDrawSubItem(int Item, int SubItem, UINT State, CellStyle& Style, bool& DefaultDraw);

    // The handlers of the two private messages: each runs its phase of the workflow.
    void WMCheckUpdate() { workflow_.CheckForUpdates(*this); }
    void WMDownloadUpdate() { workflow_.DownloadUpdates(*this); }

    // The window procedure's entry.
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    enum class PressTarget { Background, Band, Control };

    // Creates the window and its controls from the stored layout, then runs FormCreate. Throws std::system_error.
    void LoadForm();
    void PaintClient(HDC dc) const;
    PressTarget HitTest(POINT point) const;
    void MouseDown(MouseButton button, LPARAM lParam);

    Workflow& workflow_;
    std::string updaterFolder_;
    RowIcons rowIcons_;
    bool imageListBound_ = false;
    LayoutScale scale_;
    UniqueFont font_;
    UniqueFont boldFont_; // made when a row is first drawn
    COLORREF color_ = 0;
    UniqueWindow window_; // last: the window and its children go before the objects they use
};

// The main window while it exists.
extern TMainForm* MainForm;
