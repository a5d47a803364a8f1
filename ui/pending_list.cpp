/*
 * Wraps a report-view list holding one row per pending update. Create builds it with four columns,
 * the last zero wide, and subclasses it. AppendRow writes the caption and three sub-items, and the
 * Row readers read them back, converting between ANSI and wide text. Notifications reach
 * HandleNotify through the owning window, and custom draw lets a handler restyle the version
 * cells. The object's address sits in the control's user data, so the object must not move while
 * the control exists.
 */
#include "ui/pending_list.h"

#include <stdexcept>

#include "ui/last_error.h"
#include "update/text/ansi_text.h"

namespace {

constexpr int kVisibleColumns = 3;
constexpr int kHiddenColumn = 3; // holds sub-item 2, zero pixels wide

} // namespace

void PendingList::Create(const ListViewSettings& stored, HWND parent, const RECT& rect, HFONT font,
                         const LayoutScale& scale) {
    stored_ = stored;
    font_ = font;
    const INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    // The rows' image list belongs to the shell: LVS_SHAREIMAGELISTS keeps the list from destroying it.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHAREIMAGELISTS;
    // Each stored flag is the inverse of a style bit, so the defaults give no headers, single
    // selection, a selection hidden when unfocused, and editable captions.
    style |= stored.showColumnHeaders ? 0 : LVS_NOCOLUMNHEADER;
    style |= stored.multiSelect ? 0 : LVS_SINGLESEL;
    style |= stored.hideSelection ? 0 : LVS_SHOWSELALWAYS;
    style |= stored.readOnly ? 0 : LVS_EDITLABELS;
    window_ = CreateWindowExW(0, WC_LISTVIEWW, L"", style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) {
        ThrowLastError("CreateWindowEx(SysListView32)");
    }
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (stored.rowSelect) {
        SendMessageW(window_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    }
    // Inserts columns 0 to 3: the first three at their scaled stored widths, the last at 0.
    for (int column = 0; column <= kHiddenColumn; ++column) {
        LVCOLUMNW settings{};
        settings.mask = LVCF_WIDTH | LVCF_SUBITEM;
        settings.cx = column < kVisibleColumns ? scale(stored.columns[column].width) : 0;
        settings.iSubItem = column;
        SendMessageW(window_, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&settings));
    }
    // The user data must hold this object before the procedure is swapped, since SubclassProc
    // reads it for every message from then on.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    originalProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PendingList::SubclassProc)));
    FitAutoSizeColumn();
}

void PendingList::SetImageList(HIMAGELIST images) {
    SendMessageW(window_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    SendMessageW(window_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
}

void PendingList::SetReportView() {
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    // Every view bit is cleared before LVS_REPORT is set, so whichever view was set before gives
    // way to report view.
    SetWindowLongPtrW(window_, GWL_STYLE, (style & ~static_cast<LONG_PTR>(LVS_TYPEMASK)) | LVS_REPORT);
}

void PendingList::FitAutoSizeColumn() {
    RECT client;
    GetClientRect(window_, &client);
    for (int column = 0; column < kVisibleColumns; ++column) {
        if (!stored_.columns[column].autoSize) {
            continue;
        }
        // An auto-size column gets the client width less the other two visible columns, clamped at
        // 0. With a client 400 wide and others of 120 and 80, it gets 200; if the others sum to
        // 450, it gets 0.
        int width = client.right;
        for (int other = 0; other < kVisibleColumns; ++other) {
            width -= other == column ? 0 : ColumnWidth(other);
        }
        SendMessageW(window_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width > 0 ? width : 0, 0));
    }
}

void PendingList::AppendRow(int imageIndex, const std::string& caption, const std::array<std::string, 3>& subItems) {
    std::wstring text = AnsiToWide(caption);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = RowCount();
    item.iImage = imageIndex;
    item.pszText = text.data();
    const int row = static_cast<int>(SendMessageW(window_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) {
        throw std::runtime_error("the list refused a row");
    }
    for (int index = 0; index < 3; ++index) {
        std::wstring value = AnsiToWide(subItems[index]);
        LVITEMW subItem{};
        // Sub-items 0, 1 and 2 go to columns 1, 2 and 3, so the third lands in the zero-width
        // column.
        subItem.iSubItem = index + 1;
        subItem.pszText = value.data();
        SendMessageW(window_, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&subItem));
    }
}

PendingList::RedrawHold::RedrawHold(const PendingList& list) : window_(list.window_) {
    SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
}

PendingList::RedrawHold::~RedrawHold() {
    // The list's own handling of TRUE brings its scroll bar up to date; the redraw is then asked for as the
    // message's documentation says, the frame (the scroll bar) included.
    SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(window_, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

int PendingList::RowCount() const {
    return static_cast<int>(SendMessageW(window_, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring PendingList::ItemText(int row, int column) const {
    // The buffer starts at 256 and doubles while the copied text could have been cut at the
    // terminator. A 300-character text returns 255 from 256, so the buffer grows to 512, where 300
    // fits.
    std::wstring buffer(256, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto length =
            static_cast<size_t>(SendMessageW(window_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)));
        if (length + 1 < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string PendingList::RowCaption(int row) const {
    return WideToAnsi(ItemText(row, 0));
}

std::string PendingList::RowSubItem(int row, int subItem) const {
    // Sub-items count from 0 here but from column 1 in the control, since column 0 is the caption.
    return WideToAnsi(ItemText(row, subItem + 1));
}

int PendingList::RowImage(int row) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(window_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

int PendingList::ColumnWidth(int column) const {
    return static_cast<int>(SendMessageW(window_, LVM_GETCOLUMNWIDTH, column, 0));
}

std::optional<LRESULT> PendingList::HandleNotify(const NMHDR& header) {
    if (header.hwndFrom != window_) {
        return std::nullopt;
    }
    switch (header.code) {
    case NM_CUSTOMDRAW:
        return CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
    case LVN_BEGINLABELEDITW:
        // TRUE from LVN_BEGINLABELEDIT cancels the edit, so a read-only list never enters editing.
        return stored_.readOnly ? TRUE : FALSE;
    case LVN_ENDLABELEDITW:
        // A non-null text is the user's accepted edit; TRUE makes it the row's caption.
        return reinterpret_cast<const NMLVDISPINFOW&>(header).item.pszText != nullptr ? TRUE : FALSE;
    default:
        return std::nullopt;
    }
}

LRESULT PendingList::CustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    // Asks for a notification per item, then per sub-item, so each cell reaches the sub-item stage
    // below. Other stages draw as usual.
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        break;
    default:
        return CDRF_DODEFAULT;
    }
    // Every cell starts from the list's own font: a font chosen for one cell must not carry over to the next.
    CellStyle style{font_, draw.clrText};
    bool defaultDraw = true;
    // Only columns 1 and 2 go to the handler; the caption and the hidden column keep the list's
    // style.
    const bool versionColumn = draw.iSubItem == 1 || draw.iSubItem == 2;
    if (versionColumn && onCustomDrawSubItem_) {
        onCustomDrawSubItem_(static_cast<int>(draw.nmcd.dwItemSpec), draw.iSubItem, draw.nmcd.uItemState, style,
                             defaultDraw);
    }
    SelectObject(draw.nmcd.hdc, style.font);
    draw.clrText = style.textColor;
    // CDRF_NEWFONT makes the control use the font and colour just set. CDRF_SKIPDEFAULT leaves the
    // cell undrawn by the control.
    return defaultDraw ? CDRF_NEWFONT : CDRF_SKIPDEFAULT;
}

void PendingList::PaintBuffered() {
    PaintWindowBuffered(window_, [this](HDC dc, const RECT& client) {
        SetBkColor(dc, static_cast<COLORREF>(SendMessageW(window_, LVM_GETBKCOLOR, 0, 0)));
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
        // The list control paints into a given device context instead of the screen.
        CallWindowProcW(originalProc_, window_, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    });
}

LRESULT CALLBACK PendingList::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    auto* list = reinterpret_cast<PendingList*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_ERASEBKGND:
        return 1; // the buffered paint fills the background
    case WM_PAINT:
        // A WM_PAINT carrying a DC is PaintBuffered's own call into the control, so it passes
        // straight through. Only the system's WM_PAINT, with wParam 0, is buffered, which keeps
        // the buffered paint from calling itself.
        if (wParam == 0) {
            list->PaintBuffered();
            return 0;
        }
        break;
    case WM_KEYDOWN:
        // Ctrl+Num+ would widen every column to its content, the hidden one too.
        if (wParam == VK_ADD && GetKeyState(VK_CONTROL) < 0) {
            return 0;
        }
        break;
    case WM_SIZE: {
        // The control lays itself out for the new size first; only then is the auto-size column
        // refitted to the new client width.
        const LRESULT result = CallWindowProcW(list->originalProc_, window, message, wParam, lParam);
        list->FitAutoSizeColumn();
        return result;
    }
    default:
        break;
    }
    return CallWindowProcW(list->originalProc_, window, message, wParam, lParam);
}
