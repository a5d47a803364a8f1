/*
 * Builds and runs the updater's main window. The constructor's LoadForm turns the stored layout
 * into a frame sized for the screen's scale, creates the window and its controls, then FormCreate
 * posts WM_CHECKUPDATE, which runs only when the message loop dispatches it. HandleMessage sends
 * the two private messages to the workflow, sends the close button and every WM_CLOSE to the
 * cancel marker and terminate request, and turns presses outside the controls into the system's
 * move loop. PaintClient draws the band, title, icon and labels onto the form itself, and HitTest
 * judges a point against the same bounds.
 */
#include "ui/mainFormUnit.h"

#include <windowsx.h>

#include "ui/form_layout.h"
#include "ui/window_class.h"

// Set in LoadForm once the window exists; cleared at WM_NCDESTROY only while it still names this
// form.
TMainForm* MainForm = nullptr;

namespace {

// SC_MOVE with 7 in its low bits: the system's move loop, driven by the mouse until the button is released.
constexpr WPARAM kMoveByMouse = 0xF017;

} // namespace

TMainForm::TMainForm(Workflow& workflow, std::string updaterFolder)
    : workflow_(workflow), updaterFolder_(std::move(updaterFolder)) {
    LoadForm();
}

void TMainForm::CreateParams(TCreateParams& params) {
    // A borderless form: a pop-up without caption, system menu or border icons.
    params.Style = WS_POPUP | WS_CLIPCHILDREN;
    // The extended style is reset before the tool-window flag is added, so nothing the caller left
    // in it survives.
    params.ExStyle = 0;
    params.ExStyle |= WS_EX_TOOLWINDOW;
    params.Style |= WS_THICKFRAME;
}

void TMainForm::LoadForm() {
    const MainFormLayout& layout = kMainFormLayout;
    const LayoutScale scale = LayoutScale::OfScreen();
    scale_ = scale;
    font_ = CreateLayoutFont(layout.form.font, scale);
    color_ = layout.form.color;

    TCreateParams params;
    CreateParams(params);
    // The stored size is the client area, and AdjustWindowRectEx grows it by the sizing frame.
    // With a 4-pixel frame, a 400 x 300 client becomes a 408 x 308 window whose left and top are
    // -4.
    RECT rect{0, 0, scale(layout.form.clientWidth), scale(layout.form.clientHeight)};
    AdjustWindowRectEx(&rect, params.Style, FALSE, params.ExStyle);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (layout.form.screenCenter) {
        rect.left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        rect.top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
    }
    window_.reset(CreateOwnedWindow(*this, L"TMainForm", IDC_ARROW, {params.ExStyle, params.Style, rect, nullptr, 0}));
    const HWND window = window_.get();
    MainForm = this;
    Application.SetMainWindow(window);

    // Each panel is created before the control it holds, since the list and the bar take their
    // panel's handle and inner rectangle.
    RzSeparator1.Create(layout.RzSeparator1, scale);
    ButtonClose.Create(layout.ButtonClose, window, scale);
    LabelTitle.Create(layout.LabelTitle, window, font_.get(), layout.form.font.color, scale);
    ImageAppIcon.Create(layout.ImageAppIcon, scale);
    Label1.Create(layout.Label1, window, font_.get(), layout.form.font.color, scale);
    Label2.Create(layout.Label2, window, font_.get(), layout.form.font.color, scale);
    Label3.Create(layout.Label3, window, font_.get(), layout.form.font.color, scale);
    Label4.Create(layout.Label4, window, font_.get(), layout.form.font.color, scale);
    Panel1.Create(layout.Panel1, window, color_, scale);
    ListView1.Create(layout.ListView1, Panel1.Handle(), Panel1.InnerRect(), font_.get(), scale);
    // The list calls this from its custom draw for cells of columns 1 and 2. The list is a member
    // of this form, so the captured pointer lasts as long as the handler.
    ListView1.SetOnCustomDrawSubItem([this](int item, int subItem, UINT state, CellStyle& style, bool& defaultDraw) {
        ListView1CustomDrawSubItem(item, subItem, state, style, defaultDraw);
    });
    Panel2.Create(layout.Panel2, window, color_, scale);
    ProgressBar.Create(layout.ProgressBar, Panel2.Handle(), Panel2.InnerRect(), scale);

    FormCreate();
}

void TMainForm::FormCreate() {
    ImageAppIcon.SetIcon(Application.Icon());
    SetCaption(Application.Title());
    LabelTitle.SetCaption(Application.Title());
    // The posted check cannot start before SetReportView below, because it waits for the message
    // loop.
    PostMessageW(Handle(), WM_CHECKUPDATE, 0, 0);
    ListView1.SetReportView();
}

std::wstring TMainForm::Caption() const {
    // One extra slot holds the terminator. The string is then cut to the count actually copied, so
    // an empty caption gives an empty string.
    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(Handle())) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(Handle(), caption.data(), static_cast<int>(caption.size()))));
    return caption;
}

void TMainForm::SetCaption(std::wstring_view caption) {
    SetWindowTextW(Handle(), std::wstring(caption).c_str());
}

void TMainForm::ButtonCloseClick() {
    // The marker is set before the terminate request, so it is in place whenever that request is
    // acted on.
    SetCaption(L"CANCEL");
    Application.Terminate();
}

void TMainForm::RzSeparator1MouseDown(MouseButton Button) {
    if (Button != MouseButton::Left) {
        return;
    }
    // Any mouse capture is released so the system's move loop can take the mouse; SendMessageW
    // returns only when that loop ends.
    ReleaseCapture();
    SendMessageW(Handle(), WM_SYSCOMMAND, kMoveByMouse, 0);
}

TMainForm::PressTarget TMainForm::HitTest(POINT point) const {
    // Topmost first: the controls painted last lie over the earlier ones. A disabled label lets presses through.
    for (const StaticLabel* label : {&Label4, &Label3, &Label2, &Label1}) {
        if (label->Enabled() && PtInRect(&label->BoundsRect(), point)) {
            return PressTarget::Control;
        }
    }
    // The icon counts whether or not it is enabled, the title only when enabled. Any other point
    // is the band if it lies inside the band's bounds, else the background.
    if (PtInRect(&ImageAppIcon.BoundsRect(), point) ||
        (LabelTitle.Enabled() && PtInRect(&LabelTitle.BoundsRect(), point))) {
        return PressTarget::Control;
    }
    return PtInRect(&RzSeparator1.BoundsRect(), point) ? PressTarget::Band : PressTarget::Background;
}

void TMainForm::MouseDown(MouseButton button, LPARAM lParam) {
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // Band and background alike start a move; presses on a label, the title or the icon do not.
    if (HitTest(point) != PressTarget::Control) {
        RzSeparator1MouseDown(button);
    }
}

void TMainForm::PaintClient(HDC dc) const {
    RECT client;
    GetClientRect(Handle(), &client);
    SetBkColor(dc, ResolveColor(color_));
    // ETO_OPAQUE with no text fills the client rectangle in the form's colour, which is why
    // WM_ERASEBKGND erases nothing.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    RzSeparator1.Paint(dc);
    LabelTitle.Paint(dc);
    ImageAppIcon.Paint(dc);
    Label1.Paint(dc);
    Label2.Paint(dc);
    Label3.Paint(dc);
    Label4.Paint(dc);
}

LRESULT TMainForm::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CHECKUPDATE:
        WMCheckUpdate();
        return 0;
    case WM_DOWNLOADUPDATE:
        WMDownloadUpdate();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kButtonCloseId && HIWORD(wParam) == BN_CLICKED) {
            ButtonCloseClick();
            return 0;
        }
        break;
    case WM_NOTIFY:
        // The list's notifications arrive through Panel1, which forwards them. No result means the
        // list passed on it, and the default procedure answers.
        if (const auto result = ListView1.HandleNotify(*reinterpret_cast<const NMHDR*>(lParam))) {
            return *result;
        }
        break;
    case WM_LBUTTONDOWN:
        MouseDown(MouseButton::Left, lParam);
        return 0;
    case WM_RBUTTONDOWN:
        MouseDown(MouseButton::Right, lParam);
        return 0;
    case WM_MBUTTONDOWN:
        MouseDown(MouseButton::Middle, lParam);
        return 0;
    case WM_SETCURSOR:
        // This applies only over this window's own client area. Returning TRUE keeps the default
        // procedure from putting the class cursor back.
        if (reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) == HTCLIENT) {
            POINT point;
            GetCursorPos(&point);
            ScreenToClient(window, &point);
            const bool band = HitTest(point) == PressTarget::Band;
            SetCursor(LoadCursorW(nullptr, band ? RzSeparator1.Cursor() : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_SIZE:
        RzSeparator1.ParentResized(LOWORD(lParam));
        ButtonClose.ParentResized(LOWORD(lParam), HIWORD(lParam));
        // No erase is asked for, because PaintClient fills the whole client area itself.
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_SYSCOMMAND:
        // Windows runs the mouse-driven move loop for SC_MOVE with any non-zero low bits; Wine's loop moves
        // the window only for the caption hit-test code, so that is the one the default handling gets.
        if ((wParam & 0xFFF0) == SC_MOVE && (wParam & 0x000F) != 0) {
            return DefWindowProcW(window, message, SC_MOVE | HTCAPTION, lParam);
        }
        break;
    case WM_CLOSE:
        // Alt+F4, Close on the taskbar button and a posted WM_CLOSE are the user's close as much as the close
        // button is: the cancel marker must be set too, since a network wait's pump takes the quit request.
        ButtonCloseClick();
        return 0;
    case WM_ENTERIDLE:
        // A box this window owns has nothing to dispatch: the work behind it goes on meanwhile.
        if (wParam == MSGF_DIALOGBOX) {
            Application.BoxIdle();
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PRINTCLIENT:
        PaintClient(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_PAINT: {
        PaintWindowBuffered(window, [this](HDC dc, const RECT&) { PaintClient(dc); });
        return 0;
    }
    case WM_NCDESTROY:
        // This is the window's last message, and the application is told of it before the global
        // is cleared.
        Application.WindowDestroyed(window);
        if (MainForm == this) {
            MainForm = nullptr;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
