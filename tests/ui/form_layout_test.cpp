/*
 * Builds the updater's main form and checks it against fixed numbers: its window class and styles,
 * its size and centring, where each control stands, the list's columns and image list, the
 * messages it posts and handles, how it resizes, and what its close button does. The application
 * is initialised once for the suite, and each test gets a fresh form over its own
 * RecordingWorkflow, so one test's queued messages, click counts or caption changes never reach
 * the next. Win32 calls read back the real windows, so the checks hold for what is on screen
 * rather than for the form's own fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "tests/ui/recording_workflow.h"

namespace {

// Position and size of a window relative to the client area of `parent`.
RECT RectIn(HWND window, HWND parent) {
    // GetWindowRect gives screen coordinates; a RECT is two POINTs in a row, so mapping two points
    // from the screen (null source) turns both corners into `parent`'s client coordinates.
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Width and height are checked rather than right and bottom, so a wrong size and a wrong position
// fail on separate lines.
void ExpectBounds(const RECT& rect, int left, int top, int width, int height) {
    EXPECT_EQ(rect.left, left);
    EXPECT_EQ(rect.top, top);
    EXPECT_EQ(rect.right - rect.left, width);
    EXPECT_EQ(rect.bottom - rect.top, height);
}

// recorder_ is declared before form_, so it is built first and destroyed last; form_ is optional
// so SetUp can build the form after the recorder and a test can destroy it early.
class MainFormTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every form is created after the application has
    // its title.
    static void SetUpTestSuite() {
        Application.Initialize();
        Application.SetTitle(kAppTitle);
    }
    // A form per test means the WM_CHECKUPDATE it posts on creation is queued afresh for each
    // test.
    void SetUp() override { form_.emplace(recorder_, TestProgramFolder()); }
    TMainForm& form() { return *form_; }
    HWND window() { return form_->Handle(); }

    RecordingWorkflow recorder_;
    std::optional<TMainForm> form_;
};

TEST_F(MainFormTest, IsABorderlessToolWindowWithASizingFrameCentredOnTheScreen) {
    wchar_t className[32] = {};
    GetClassNameW(window(), className, 32);
    EXPECT_STREQ(className, L"TMainForm");
    const LONG_PTR style = GetWindowLongPtrW(window(), GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_SYSMENU);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);

    RECT client;
    GetClientRect(window(), &client);
    EXPECT_EQ(client.right, 577);
    EXPECT_EQ(client.bottom, 478);
    RECT outer;
    GetWindowRect(window(), &outer);
    // Integer halving can round the window's centre and the screen's centre differently, hence the
    // tolerance of one pixel.
    EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((outer.top + outer.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

TEST_F(MainFormTest, CaptionAndTitleHoldTheApplicationTitleFromCreation) {
    EXPECT_EQ(form().Caption(), kAppTitle);
    EXPECT_EQ(form().LabelTitle.Caption(), kAppTitle);
    EXPECT_NE(form().ImageAppIcon.Icon(), nullptr);
}

TEST_F(MainFormTest, ControlsStandWhereTheLayoutPutsThem) {
    // The 577 by 32 band spans the whole client width; the close button stands at 577 - 4 - 23 =
    // 550, 4 pixels from the right edge; Panel1 keeps 8 pixels each side (8 + 561 = 569); the list
    // sits inside Panel1 inset by one pixel (1 + 559 = 560); Panel2 starts at 64 + 345 + 8 = 417.
    ExpectBounds(form().RzSeparator1.BoundsRect(), 0, 0, 577, 32);
    ExpectBounds(RectIn(form().ButtonClose.Handle(), window()), 550, 4, 23, 22);
    ExpectBounds(form().ImageAppIcon.BoundsRect(), 0, 0, 32, 32);
    ExpectBounds(RectIn(form().Panel1.Handle(), window()), 8, 64, 561, 345);
    ExpectBounds(RectIn(form().ListView1.Handle(), form().Panel1.Handle()), 1, 1, 559, 343);
    ExpectBounds(RectIn(form().Panel2.Handle(), window()), 8, 417, 561, 32);
    ExpectBounds(RectIn(form().ProgressBar.Handle(), form().Panel2.Handle()), 0, 0, 561, 32);

    struct {
        const char* name;
        const StaticLabel& label;
        int left, top;
        const wchar_t* caption;
    } const labels[] = {
        {"LabelTitle", form().LabelTitle, 38, 10, kAppTitle},
        {"Label2", form().Label2, 8, 48, L"\u6587\u4ef6"},
        {"Label3", form().Label3, 272, 48, L"\u6700\u65b0\u7248\u672c"},
        {"Label4", form().Label4, 416, 48, L"\u5f53\u524d\u7248\u672c"},
        {"Label1", form().Label1, 182, 457, nullptr},
    };
    // Only left and top are checked here; a null caption, as for Label1, skips the caption check.
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.label.BoundsRect().left, l.left);
        EXPECT_EQ(l.label.BoundsRect().top, l.top);
        if (l.caption != nullptr) {
            EXPECT_EQ(l.label.Caption(), l.caption);
        }
    }
    EXPECT_FALSE(form().Label1.Enabled());
    // The footer is sized to its text and reaches the right edge of the client area.
    EXPECT_EQ(form().Label1.BoundsRect().right - form().Label1.BoundsRect().left, 396);
}

TEST_F(MainFormTest, ListHasThreeHeaderlessColumnsFillingItsWidth) {
    const HWND list = form().ListView1.Handle();
    const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(style & LVS_NOCOLUMNHEADER);
    EXPECT_TRUE(style & LVS_SINGLESEL);
    EXPECT_TRUE(style & LVS_EDITLABELS);
    EXPECT_TRUE(style & LVS_SHAREIMAGELISTS);
    EXPECT_FALSE(style & LVS_SHOWSELALWAYS);
    EXPECT_TRUE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
    // The three shown columns fill the list exactly, 259 + 150 + 150 = 559, and a fourth column
    // has width 0.
    EXPECT_EQ(form().ListView1.ColumnWidth(0), 259);
    EXPECT_EQ(form().ListView1.ColumnWidth(1), 150);
    EXPECT_EQ(form().ListView1.ColumnWidth(2), 150);
    EXPECT_EQ(form().ListView1.ColumnWidth(3), 0);

    // Column 0 follows the list's width.
    SetWindowPos(list, nullptr, 0, 0, 459, 343, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(form().ListView1.ColumnWidth(0), 159);
}

TEST_F(MainFormTest, ListUsesTheShellsSystemImageListWithoutOwningIt) {
    // With SHGFI_SYSICONINDEX the call's return value is the handle of the shell's system image
    // list, which the form is expected to use.
    SHFILEINFOA info{};
    const auto system =
        reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    ASSERT_NE(system, nullptr);
    // The list takes it with its first row: the first frame does not load the shell. A file that is there, so no
    // placeholder is made beside the test.
    form().AddUpdateItem("form_layout_test.exe", "1", "u", "1");
    // The same shell list fills both the small and the normal slot of the list view.
    EXPECT_EQ(form().ImageListSmall.Handle(), system);
    const HWND list = form().ListView1.Handle();
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), system);
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_NORMAL, 0)), system);

    // Once the window (and its list) is gone, the shell's list still works.
    form_.reset();
    EXPECT_GT(ImageList_GetImageCount(system), 0);
}

TEST_F(MainFormTest, PostsCheckUpdateOnceWhenCreated) {
    EXPECT_EQ(recorder_.checkUpdateCalls, 0);
    MSG message;
    // PM_NOREMOVE leaves the message queued, and the zero count before it shows the form posts the
    // check rather than calling it during construction.
    ASSERT_TRUE(PeekMessageW(&message, window(), WM_CHECKUPDATE, WM_CHECKUPDATE, PM_NOREMOVE));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(message.lParam, 0);
    Application.ProcessMessages();
    EXPECT_EQ(recorder_.checkUpdateCalls, 1);
    EXPECT_EQ(recorder_.downloadUpdateCalls, 0);

    // Checking posts no download request of its own; the download phase runs only for a
    // WM_DOWNLOADUPDATE sent from outside.
    PostMessageW(window(), WM_DOWNLOADUPDATE, 0, 0);
    Application.ProcessMessages();
    EXPECT_EQ(recorder_.downloadUpdateCalls, 1);
}

// A phase that throws does so inside the window procedure, under the system's DispatchMessage: the exception ends
// there, and the window goes on answering.
TEST_F(MainFormTest, AFailureEscapingAPhaseEndsInsideTheWindowProcedure) {
    // The throw happens when ProcessMessages dispatches the WM_CHECKUPDATE queued at creation.
    recorder_.onCheckUpdate = [](TMainForm&) { throw std::runtime_error("the phase failed"); };
    Application.ProcessMessages();
    EXPECT_EQ(recorder_.checkUpdateCalls, 1);
    ASSERT_TRUE(IsWindow(window()));
    PostMessageW(window(), WM_DOWNLOADUPDATE, 0, 0);
    Application.ProcessMessages();
    EXPECT_EQ(recorder_.downloadUpdateCalls, 1);
}

TEST_F(MainFormTest, WideningTheWindowWidensTheBandAndKeepsTheCloseButtonAtTheCorner) {
    RECT outer;
    GetWindowRect(window(), &outer);
    // Widening by 100 moves only what is anchored right: the band grows to 677 and the close
    // button moves to 677 - 4 - 23 = 650, while both panels and Label1 keep their places.
    SetWindowPos(window(), nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
    ExpectBounds(form().RzSeparator1.BoundsRect(), 0, 0, 677, 32);
    ExpectBounds(RectIn(form().ButtonClose.Handle(), window()), 650, 4, 23, 22);
    ExpectBounds(RectIn(form().Panel1.Handle(), window()), 8, 64, 561, 345);
    ExpectBounds(RectIn(form().Panel2.Handle(), window()), 8, 417, 561, 32);
    EXPECT_EQ(form().Label1.BoundsRect().left, 182);
}

TEST_F(MainFormTest, CloseButtonClickMarksCancelAndRequestsTermination) {
    struct {
        const char* how;
        void (*click)(TMainForm&);
    } const clicks[] = {
        {"from code", [](TMainForm& f) { f.ButtonClose.Click(); }},
        {"BM_CLICK", [](TMainForm& f) { SendMessageW(f.ButtonClose.Handle(), BM_CLICK, 0, 0); }},
        {"mouse press and release on it",
         [](TMainForm& f) {
             // (10, 10) lies inside the 23 by 22 button.
             SendMessageW(f.ButtonClose.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
             SendMessageW(f.ButtonClose.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
         }},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.how);
        // The caption is reset before each click so the CANCEL check proves this click set it.
        form().SetCaption(kAppTitle);
        c.click(form());
        EXPECT_EQ(form().Caption(), L"CANCEL");
        MSG quit;
        // A null window filter finds the thread's WM_QUIT, and PM_REMOVE clears it so the next way
        // of clicking starts with an empty queue.
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }

    // A press released outside the button is no click.
    form().SetCaption(kAppTitle);
    SendMessageW(form().ButtonClose.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    // x = 40 lies past the button's 23-pixel width, so the release falls outside it.
    SendMessageW(form().ButtonClose.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(40, 10));
    EXPECT_EQ(form().Caption(), kAppTitle);
    MSG quit;
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

} // namespace
