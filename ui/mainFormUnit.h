#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/application.h"
#include "ui/close_button.h"
#include "ui/header_band.h"
#include "ui/icon_image.h"
#include "ui/panel.h"
#include "ui/pending_list.h"
#include "ui/progress_bar.h"
#include "ui/shell_icons.h"
#include "ui/static_label.h"
#include "update/trust/expected_file.h"

class HttpClient;
struct ManifestDocument;

// Private messages the main window posts to its own handle, both parameters 0.
constexpr UINT WM_CHECKUPDATE = WM_USER + 1;
constexpr UINT WM_DOWNLOADUPDATE = WM_USER + 2;

enum class MouseButton { Left, Right, Middle };

// Window-creation parameters, as CreateParams receives and adjusts them.
struct TCreateParams {
    DWORD Style = 0;
    DWORD ExStyle = 0;
};

// The updater's main window: a borderless tool window with a sizing frame, built from its stored layout.
//
// Split of the definitions: ui/ defines the window, its controls and the list operations; app/ defines the
// constructor (it creates clHttpdl, whose type only app/ sees complete, then calls LoadForm()), the destructor,
// and the workflow members WMCheckUpdate, WMDownloadUpdate, DownloadUpdateItem, clHttpdlReceiveProgress and
// QueryUpdateList (which runs the engine's HttpPostForm with the window's pump and warning box).
class TMainForm {
public:
    TMainForm();
    ~TMainForm();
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
    std::unique_ptr<HttpClient> clHttpdl;
    StaticLabel Label1;
    StaticLabel Label2;
    StaticLabel Label3;
    StaticLabel Label4;

    // Window creation: sets the icon, the caption and the title, posts WM_CHECKUPDATE, binds the image list.
    void FormCreate();
    // Adds WS_EX_TOOLWINDOW and WS_THICKFRAME to the parameters of a borderless window.
    static void CreateParams(TCreateParams& params);
    // A left press on the band or the bare background moves the window (returns when the button is released).
    void RzSeparator1MouseDown(MouseButton Button);
    // Sets the caption to "CANCEL" (the cancel marker) and makes the terminate request.
    void ButtonCloseClick();
    // Whether the caption holds the cancel marker.
    bool CancelMarkerSet() const { return Caption() == L"CANCEL"; }

    // Appends one pending-update row. For a name with a ".", the icon is the shell's for the installed path;
    // a missing file is stood in for a moment by an empty placeholder file. Throws std::system_error when the
    // placeholder cannot be created; then no row is added and no file is left.
    void AddUpdateItem(const std::string& FileName, const std::string& NewVersion, const std::string& Url,
                       const std::string& CurVersion);
    // Binds ImageListSmall to the shell's system image list of `sizeFlag` icons and gives it to the list.
    void InitSystemImageList(UINT sizeFlag);
    // Column 1 (NewVersion) bold blue, column 2 (CurVersion) regular black, both in the window's font face.
    void ListView1CustomDrawSubItem(int Item, int SubItem, UINT State, CellStyle& Style, bool& DefaultDraw);

    // Set by QueryUpdateList when the build holds keys and the answer failed verification (app/).
    bool UpdateInfoRefused = false;
    // What each pending-update row's download must be, by row index; filled by the check phase (app/).
    std::vector<ExpectedFile> RowExpectations;

    // Defined in app/.
    void WMCheckUpdate();
    void WMDownloadUpdate();
    void DownloadUpdateItem(int index);
    void clHttpdlReceiveProgress(void* sender, std::int64_t proceed, std::int64_t total);
    std::shared_ptr<const ManifestDocument> QueryUpdateList(const std::string& url,
                                                            const std::vector<std::string>& names,
                                                            const std::vector<std::string>& values);

    // The window procedure's entry.
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    enum class PressTarget { Background, Band, Control };

    // Creates the window and its controls from the stored layout, then runs FormCreate. Throws std::system_error.
    void LoadForm();
    void PaintClient(HDC dc) const;
    PressTarget HitTest(POINT point) const;
    void MouseDown(MouseButton button, LPARAM lParam);

    UniqueFont font_;
    UniqueFont boldFont_;
    COLORREF color_ = 0;
    UniqueWindow window_; // last: the window and its children go before the objects they use
};

// The main window while it exists.
extern TMainForm* MainForm;
