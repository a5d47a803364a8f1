#pragma once
#include <windows.h>

#include <commctrl.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ui/layout_types.h"

// Stored settings of the list: column widths (an auto-sized column takes the client width the others leave).
struct ListColumnSettings {
    int width = 0;
    bool autoSize = false;
};
struct ListViewSettings {
    std::array<ListColumnSettings, 3> columns;
    bool showColumnHeaders = false;
    bool rowSelect = true;
    bool multiSelect = false;
    bool hideSelection = true;
    bool readOnly = false;
};

// What a handler may change before the list draws a cell; both start as the list's own style.
struct CellStyle {
    HFONT font = nullptr;
    COLORREF textColor = 0;
};
// Raised before a cell of column 1 or 2 is drawn: item (row), sub-item (column number), the row's draw state
// (CDIS_*), the style to change and whether the list still draws the cell itself.
using CustomDrawSubItemHandler =
    std::function<void(int item, int subItem, UINT state, CellStyle& style, bool& defaultDraw)>;

// A report-view SysListView32 without column headers whose rows are pending updates: caption, image and three
// sub-items. Text is engine text in the ANSI code page. The third sub-item has no visible column: it lives in a
// zero-width fourth column, so that the control stays the only store of the rows. Painting is double-buffered.
class PendingList {
public:
    void Create(const ListViewSettings& stored, HWND parent, const RECT& rect, HFONT font, const LayoutScale& scale);
    // Uses `images` (not owned, never destroyed by the list) for the small and large row images; null: none.
    void SetImageList(HIMAGELIST images);
    void SetReportView();
    void SetOnCustomDrawSubItem(CustomDrawSubItemHandler handler) { onCustomDrawSubItem_ = std::move(handler); }

    // Appends a row at the end with the given image index, caption and sub-items 0, 1 and 2, in that order.
    // Throws std::runtime_error when the control refuses the row.
    void AppendRow(int imageIndex, const std::string& caption, const std::array<std::string, 3>& subItems);

    // While it lives, rows appended are not drawn; the list draws once when it goes. A shown list otherwise redraws
    // itself and its scroll bar for every row appended (under Wine about 8 ms a row, most of a long list's cost).
    class RedrawHold {
    public:
        explicit RedrawHold(const PendingList& list);
        ~RedrawHold();
        RedrawHold(const RedrawHold&) = delete;
        RedrawHold& operator=(const RedrawHold&) = delete;

    private:
        HWND window_;
    };

    int RowCount() const;
    std::string RowCaption(int row) const;
    // Sub-item 0, 1 or 2 of `row`.
    std::string RowSubItem(int row, int subItem) const;
    int RowImage(int row) const;
    int ColumnWidth(int column) const;

    HWND Handle() const { return window_; }
    // The list's own notifications (custom draw, caption editing), forwarded by whichever window receives them.
    std::optional<LRESULT> HandleNotify(const NMHDR& header);

private:
    // noexcept: below it are drawing calls and the list's own procedure, whose notifications reach our windows
    // through their procedures, each of which catches.
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    LRESULT CustomDraw(NMLVCUSTOMDRAW& draw);
    void FitAutoSizeColumn();
    void PaintBuffered();
    std::wstring ItemText(int row, int column) const;

    ListViewSettings stored_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    WNDPROC originalProc_ = nullptr;
    CustomDrawSubItemHandler onCustomDrawSubItem_;
};
