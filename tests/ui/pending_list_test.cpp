/*
 * Tests how TMainForm's AddUpdateItem fills the pending list: the order of each row's sub-items,
 * ANSI text, shell icons, placeholder files for missing files, label editing and drawing. Each
 * test gets a fresh form, built in SetUp from a RecordingWorkflow and the test program's folder.
 * Names handed out through Path are recorded and removed in TearDown once the form is gone.
 * Expected icons come from GetShellFileInfo on real files, and drawing is checked by painting the
 * list into a bitmap with ListPicture. RegisteredType and OwnedHandle tie registry keys and
 * process handles to a test's scope.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/ui/recording_workflow.h"
#include "update/text/ansi_text.h"

namespace {

bool Exists(const std::string& path) {
    // Any result other than INVALID_FILE_ATTRIBUTES counts, so a folder at the path also exists.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteTestFile(const std::string& path, const std::string& content) {
    // CREATE_ALWAYS replaces a file already there, so a test can give a name new content.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadTestFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // This text is one no test writes, so a missing file fails a comparison with the expected
        // content rather than matching an empty file.
        return "<missing>";
    }
    // One read of at most 4096 bytes, trimmed to the count read; the test files hold a few bytes.
    std::string content(4096, '\0');
    DWORD read = 0;
    ::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    content.resize(read);
    return content;
}

// Each test works on names of its own inside the updater folder (the test program's folder).
class PendingListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once, before the first fixture builds a form.
        Application.Initialize();
        Application.SetTitle(kAppTitle);
    }
    void SetUp() override {
        folder_ = TestProgramFolder();
        form_.emplace(recorder_, folder_);
    }
    void TearDown() override {
        // The form is destroyed before any recorded name is deleted.
        form_.reset();
        for (const std::string& name : made_) {
            const std::string path = folder_ + name;
            // Each name is tried both as a file and as an empty folder; whichever call does not
            // match simply fails, as does either call for a name never created.
            DeleteFileA(path.c_str());
            RemoveDirectoryA(path.c_str());
        }
    }
    std::string Path(const std::string& name) {
        // The name is recorded even if the test never creates it, so cleanup also covers anything
        // the code under test leaves there.
        made_.push_back(name);
        return folder_ + name;
    }
    TMainForm& form() { return *form_; }
    PendingList& list() { return form_->ListView1; }

    std::string folder_;
    std::vector<std::string> made_;
    // Declared before form_, so it is destroyed after the form that was built with it.
    RecordingWorkflow recorder_;
    std::optional<TMainForm> form_;
};

TEST_F(PendingListTest, RowStoresItsValuesInSubItemOrderNotArgumentOrder) {
    // The arguments run file name, new version, URL, current version; the sub-items hold new
    // version, current version, URL.
    form().AddUpdateItem("plainname", "1.0.0.2", "http://h/x.dll", "1.0.0.1");
    ASSERT_EQ(list().RowCount(), 1);
    EXPECT_EQ(list().RowCaption(0), "plainname");
    EXPECT_EQ(list().RowSubItem(0, 0), "1.0.0.2");
    EXPECT_EQ(list().RowSubItem(0, 1), "1.0.0.1");
    EXPECT_EQ(list().RowSubItem(0, 2), "http://h/x.dll");
}

TEST_F(PendingListTest, RowsKeepTheirOrderAndAnsiTextRoundTrips) {
    // "升级" in the Chinese ANSI code page the tests run under.
    const std::string chinese = WideToAnsi(L"\u5347\u7ea7");
    form().AddUpdateItem("a", "1", "u1", "");
    form().AddUpdateItem("b", "2", "u2", "0.9");
    // A repeated caption makes a new row rather than replacing row 0.
    form().AddUpdateItem("a", "3", chinese + "/u3", chinese);
    ASSERT_EQ(list().RowCount(), 3);
    EXPECT_EQ(list().RowCaption(0), "a");
    EXPECT_EQ(list().RowCaption(1), "b");
    EXPECT_EQ(list().RowCaption(2), "a");
    // An empty current version is stored as an empty sub-item.
    EXPECT_EQ(list().RowSubItem(0, 1), "");
    EXPECT_EQ(list().RowSubItem(2, 1), chinese);
    EXPECT_EQ(list().RowSubItem(2, 2), chinese + "/u3");
}

TEST_F(PendingListTest, MissingFileGetsItsIconFromAPlaceholderThatIsRemovedAgain) {
    // A library's icon comes from its type, a program's from the file itself: the shell is asked while the
    // placeholder is held open, and must still answer as for a file that is there.
    for (const std::string extension : {".dll", ".exe"}) {
        SCOPED_TRACE(extension);
        const std::string name = "pending_missing_plugin" + extension;
        const std::string path = Path(name);
        ASSERT_FALSE(Exists(path));
        // Rows pile up across the two extensions, so the new row's index is the count before the
        // add.
        const int row = list().RowCount();
        form().AddUpdateItem(name, "1.0.0.2", "u", "");
        // A placeholder may exist while the icon is asked for, but none remains once the row is
        // added.
        EXPECT_FALSE(Exists(path));
        ASSERT_EQ(list().RowCount(), row + 1);

        // The icon the shell gives for such a file where it exists.
        const std::string probe = Path("pending_icon_probe" + extension);
        // The probe is made only after the row was added, so the row's icon cannot have come from
        // it.
        WriteTestFile(probe, "MZ");
        EXPECT_EQ(list().RowImage(row), GetShellFileInfo(probe).iIcon);
        EXPECT_GE(list().RowImage(row), 0);
    }
}

// A process's handles, closed with it.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    HANDLE get() const { return handle_; }
    // Lets a call that returns a handle through a pointer write it straight into this owner.
    HANDLE* out() { return &handle_; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            // Nulling the handle means a second reset, or the destructor after a reset, closes
            // nothing.
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_;
};

// A process killed while it holds a placeholder (as a check phase can be, between the placeholder's creation and
// the shell's answer) leaves no file: an empty file there would pass for an installed file without a version.
TEST_F(PendingListTest, PlaceholderOfAKilledProcessIsGone) {
    const std::string path = Path("pending_killed_holder.dll");
    // The pipe is inheritable so the child can receive the write end as its standard output.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    OwnedHandle readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0));
    // Only the write end goes to the child; the read end stays with the test.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    // Both paths are quoted so that spaces in the test folder survive the command line.
    std::string command = "\"" + folder_ + "placeholder_holder.exe\" \"" + path + "\"";
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        << GetLastError();
    const OwnedHandle process(started.hProcess), thread(started.hThread);
    // With the parent's write end closed, the child holds the only one, so if the child exits
    // without writing, ReadFile fails instead of blocking.
    writeEnd.reset();

    char ready = 0;
    DWORD read = 0;
    // The holder writes its one byte only once the placeholder exists.
    ASSERT_TRUE(ReadFile(readEnd.get(), &ready, 1, &read, nullptr) && read == 1) << "the holder made no placeholder";
    EXPECT_TRUE(Exists(path));
    TerminateProcess(process.get(), 1);
    // Waits up to 10 seconds for the process to end, so all its handles are closed before the
    // check.
    ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
    // The process did no cleanup of its own, yet the file is gone.
    EXPECT_FALSE(Exists(path));
}

TEST_F(PendingListTest, ExistingFileIsAskedAboutAsItIsAndLeftUntouched) {
    const std::string path = Path("pending_present_client.exe");
    WriteTestFile(path, "installed bytes");
    form().AddUpdateItem("pending_present_client.exe", "2.0.0.0", "u", "1.0.0.0");
    EXPECT_EQ(ReadTestFile(path), "installed bytes");
    ASSERT_EQ(list().RowCount(), 1);
    // The row's icon is the shell's answer for the installed file itself.
    EXPECT_EQ(list().RowImage(0), GetShellFileInfo(path).iIcon);
}

TEST_F(PendingListTest, NameWithoutDotCreatesNothingEvenWhenSuchAFileExists) {
    const std::string present = Path("pending_readme");
    WriteTestFile(present, "keep");
    const std::string absent = Path("pending_noext");
    form().AddUpdateItem("pending_readme", "1", "u", "");
    form().AddUpdateItem("pending_noext", "1", "u", "");
    EXPECT_EQ(ReadTestFile(present), "keep");
    EXPECT_FALSE(Exists(absent));
    ASSERT_EQ(list().RowCount(), 2);
    // Only the name whose file exists is checked; its icon equals the shell's answer for an empty
    // path.
    EXPECT_EQ(list().RowImage(0), GetShellFileInfo("").iIcon);
}

// A type's icon is asked once a run, but a file whose placeholder cannot be made must still fail as the first of
// its type would: the rows before each case make the same folder's and the same types' icons known already.
TEST_F(PendingListTest, PlaceholderThatCannotBeCreatedFailsWithoutARowOrAFile) {
    const std::string folder = Path("pending_data.d");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    // Recorded without being created, so cleanup removes anything the failing add leaves.
    Path("pending_no_such_skins");
    Path("pending_known.dll");
    Path("pending_known.d");
    // These two rows make the .dll and .d icons and this folder known before the failing cases
    // run.
    form().AddUpdateItem("pending_known.dll", "1", "u", "");
    form().AddUpdateItem("pending_known.d", "1", "u", "");
    struct {
        const char* name;
        const char* fileName;
    } const cases[] = {
        {"subfolder missing", "pending_no_such_skins\\x.dll"},
        {"folder at the path", "pending_data.d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure throws std::system_error and adds no row beyond the two made first.
        EXPECT_THROW(form().AddUpdateItem(c.fileName, "1", "u", ""), std::system_error);
        EXPECT_EQ(list().RowCount(), 2);
    }
    EXPECT_FALSE(Exists(folder_ + "pending_no_such_skins"));
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    // The folder that stood at the path is still a folder after the failed add.
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

// A file type of the test's own in the registry: `.EXT` of the class `EXT-file`, whose DefaultIcon is `icon` (none
// when empty), with an icon handler when asked; removed again at scope end.
class RegisteredType {
public:
    RegisteredType(std::string extension, const std::string& icon, bool iconHandler = false)
        : extension_(std::move(extension)), class_(extension_.substr(1) + "-file") {
        Set(extension_, class_);
        if (!icon.empty()) {
            Set(class_ + "\\DefaultIcon", icon);
        }
        if (iconHandler) {
            // The tests only need this key to be present; its value is not used by them.
            Set(class_ + "\\shellex\\IconHandler", "{00000000-0000-0000-0000-000000000001}");
        }
    }
    RegisteredType(const RegisteredType&) = delete;
    RegisteredType& operator=(const RegisteredType&) = delete;
    ~RegisteredType() {
        // Both trees go, including DefaultIcon and shellex beneath the class.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, extension_.c_str());
        RegDeleteTreeA(HKEY_CLASSES_ROOT, class_.c_str());
    }

private:
    static void Set(const std::string& key, const std::string& value) {
        // The length counts the terminating null, which REG_SZ data includes.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                  static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS)
            << key;
    }

    std::string extension_;
    std::string class_;
};

TEST(TypeIconIsPerFileTest, TheTypesIconLiesInTheFileWhenItsDefaultIconIsTheFileOrItHasAHandler) {
    struct {
        const char* name;
        const char* icon;
        bool iconHandler;
        bool perFile;
    } const cases[] = {
        {"the file itself", "%1", false, true},
        {"the file itself, quoted", "\"%1\"", false, true},
        {"an icon of a library", "%SystemRoot%\\system32\\shell32.dll,-154", false, false},
        {"an icon handler", "", true, true},
        {"no icon named", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is registered for one case and removed when the loop body ends, so no case sees
        // another's keys.
        const RegisteredType type(".pendingtype", c.icon, c.iconHandler);
        EXPECT_EQ(TypeIconIsPerFile(".pendingtype"), c.perFile);
    }
    // A type with no registry entry is not per-file.
    EXPECT_FALSE(TypeIconIsPerFile(".pending-unregistered"));
}

// Most types are drawn with one icon, asked once; a type whose icon lies in each file (programs, on Windows)
// must not give every such row the first one's answer.
TEST_F(PendingListTest, FilesOfAPerFileTypeKeepTheirOwnIconsWhileOtherTypesShareOne) {
    const RegisteredType perFile(".pendingicon", "%1");
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string withIcon = Path("pending_with.pendingicon");
    // A copy of the test program carries that program's icon, while the two-byte file below has
    // none, so the shell gives them different icons.
    ASSERT_TRUE(CopyFileA(self, withIcon.c_str(), FALSE));
    const std::string withoutIcon = Path("pending_without.pendingicon");
    WriteTestFile(withoutIcon, "MZ");
    ASSERT_NE(GetShellFileInfo(withIcon).iIcon, GetShellFileInfo(withoutIcon).iIcon) << "no icon told them apart";
    const std::string library = Path("pending_present.dll");
    WriteTestFile(library, "MZ");
    // The absent name is in upper case, yet its row is expected to get the same icon as the
    // present .dll.
    Path("pending_absent.DLL");

    form().AddUpdateItem("pending_with.pendingicon", "2", "u", "1");
    form().AddUpdateItem("pending_without.pendingicon", "2", "u", "1");
    form().AddUpdateItem("pending_present.dll", "2", "u", "1");
    form().AddUpdateItem("pending_absent.DLL", "2", "u", "");
    ASSERT_EQ(list().RowCount(), 4);
    EXPECT_EQ(list().RowImage(0), GetShellFileInfo(withIcon).iIcon);
    EXPECT_EQ(list().RowImage(1), GetShellFileInfo(withoutIcon).iIcon);
    EXPECT_EQ(list().RowImage(2), GetShellFileInfo(library).iIcon);
    EXPECT_EQ(list().RowImage(3), GetShellFileInfo(library).iIcon);
}

// The shell is not loaded for the first frame: the list gets the system image list with its first row.
TEST_F(PendingListTest, ImageListIsBoundAtTheFirstRow) {
    // Zero means no small image list is bound before the first row.
    EXPECT_EQ(SendMessageW(list().Handle(), LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
    form().AddUpdateItem("pending_first", "1", "u", "");
    EXPECT_NE(SendMessageW(list().Handle(), LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
}

TEST_F(PendingListTest, EditedCaptionBecomesTheRowsFileName) {
    form().AddUpdateItem("first", "1", "u1", "");
    form().AddUpdateItem("second", "1", "u2", "");
    // The window is shown and the list focused before LVM_EDITLABELW, which edits a label only
    // while the list has the focus.
    ShowWindow(form().Handle(), SW_SHOW);
    SetFocus(list().Handle());
    const auto edit = reinterpret_cast<HWND>(SendMessageW(list().Handle(), LVM_EDITLABELW, 1, 0));
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, L"other.dll");
    // Enter ends the edit and commits the new text.
    SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(list().RowCount(), 2);
    EXPECT_EQ(list().RowCaption(1), "other.dll");
    // Only the caption changes; the URL and the other row stay as they were.
    EXPECT_EQ(list().RowSubItem(1, 2), "u2");
    EXPECT_EQ(list().RowCaption(0), "first");
}

// Paints the list into a bitmap, as the screen would show it, and counts the pixels of `color` in a rectangle.
class ListPicture {
public:
    explicit ListPicture(HWND list) {
        GetClientRect(list, &client_);
        WindowDc screen(nullptr);
        dc_.reset(CreateCompatibleDC(screen.get()));
        // The bitmap matches the list's client size and the screen's format.
        bitmap_.reset(CreateCompatibleBitmap(screen.get(), client_.right, client_.bottom));
        SelectObject(dc_.get(), bitmap_.get());
        // PRF_ERASEBKGND paints the background too, so pixels no text covers hold the list's
        // background colour.
        SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_.get()), PRF_CLIENT | PRF_ERASEBKGND);
    }
    int Count(const RECT& area, COLORREF color) const {
        int count = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                count += GetPixel(dc_.get(), x, y) == color ? 1 : 0;
            }
        }
        return count;
    }
    // Row by row from the top, width times height entries, so two pictures compare pixel for
    // pixel.
    std::vector<COLORREF> Pixels() const {
        std::vector<COLORREF> pixels;
        for (int y = 0; y < client_.bottom; ++y) {
            for (int x = 0; x < client_.right; ++x) {
                pixels.push_back(GetPixel(dc_.get(), x, y));
            }
        }
        return pixels;
    }

private:
    RECT client_{};
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
};

TEST_F(PendingListTest, NewVersionIsDrawnBoldBlueAndCurrentVersionRegularBlack) {
    // Both versions get the same text so that only their style differs.
    form().AddUpdateItem("x", "1.0.0.2", "u", "1.0.0.2");
    RECT row;
    // LVM_GETITEMRECT reads the wanted part of the item from left on input.
    row.left = LVIR_BOUNDS;
    SendMessageW(list().Handle(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    const int column0 = list().ColumnWidth(0);
    // Two 150-pixel slices from the right edge of column 0 are taken as the new-version and
    // current-version columns.
    const RECT newVersion{column0, row.top, column0 + 150, row.bottom};
    const RECT curVersion{column0 + 150, row.top, column0 + 300, row.bottom};

    ListPicture picture(list().Handle());
    const int blueInNew = picture.Count(newVersion, RGB(0, 0, 255));
    const int blackInCur = picture.Count(curVersion, RGB(0, 0, 0));
    EXPECT_GT(blueInNew, 0);
    EXPECT_EQ(picture.Count(newVersion, RGB(0, 0, 0)), 0);
    EXPECT_GT(blackInCur, 0);
    EXPECT_EQ(picture.Count(curVersion, RGB(0, 0, 255)), 0);
    // The same text, bold in one column and regular in the other: bold lays down more ink.
    EXPECT_GT(blueInNew, blackInCur);
}

TEST_F(PendingListTest, RowsAppendedUnderARedrawHoldLookAsRowsAppendedOneByOne) {
    // More rows than the list shows, so that its scroll bar must follow them too.
    const auto appendRows = [this] {
        for (int i = 0; i < 300; ++i) {
            const std::string number = std::to_string(i);
            // Odd rows get a current version and even rows none, so both kinds of row appear.
            form().AddUpdateItem("held_" + number + ".dll", "1.0.0." + number, "u", i % 2 != 0 ? "1.0.0.0" : "");
        }
    };
    struct Look {
        std::vector<COLORREF> top, bottom;
        SCROLLINFO scroll{};
    };
    const auto look = [this] {
        Look seen;
        seen.scroll.cbSize = sizeof(seen.scroll);
        seen.scroll.fMask = SIF_ALL;
        GetScrollInfo(list().Handle(), SB_VERT, &seen.scroll);
        seen.top = ListPicture(list().Handle()).Pixels();
        SendMessageW(list().Handle(), LVM_ENSUREVISIBLE, list().RowCount() - 1, FALSE);
        seen.bottom = ListPicture(list().Handle()).Pixels();
        return seen;
    };
    appendRows();
    const Look oneByOne = look();
    // A new form gives an empty list for the held pass.
    form_.emplace(recorder_, folder_);
    {
        // Rows are appended while the hold lives; it is released at the block's end, before the
        // second look.
        const PendingList::RedrawHold hold(list());
        appendRows();
    }
    const Look held = look();
    EXPECT_EQ(list().RowCount(), 300);
    EXPECT_EQ(held.scroll.nMax, oneByOne.scroll.nMax);
    EXPECT_EQ(held.scroll.nPage, oneByOne.scroll.nPage);
    // The rows overflow the list, so the scroll range is wider than a page.
    EXPECT_GT(oneByOne.scroll.nMax, static_cast<int>(oneByOne.scroll.nPage));
    EXPECT_TRUE(held.top == oneByOne.top);
    EXPECT_TRUE(held.bottom == oneByOne.bottom);
    // Scrolling to the last row changed the picture, so the bottom comparison sees rows the top
    // one did not.
    EXPECT_FALSE(held.top == held.bottom);
}

TEST_F(PendingListTest, VersionColumnsUseTheWindowsFontFace) {
    CellStyle style;
    bool defaultDraw = true;
    for (int subItem : {1, 2}) {
        SCOPED_TRACE(subItem);
        // The handler is called directly for row 0 with sub-items 1 and 2, the new and current
        // versions.
        form().ListView1CustomDrawSubItem(0, subItem, 0, style, defaultDraw);
        LOGFONTW font{};
        GetObjectW(style.font, sizeof(font), &font);
        // The face name is given by its code points.
        EXPECT_STREQ(font.lfFaceName, L"\u5b8b\u4f53");
        // A negative height asks for a character height of 12 logical units.
        EXPECT_EQ(font.lfHeight, -12);
        EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);
        EXPECT_EQ(font.lfWeight, subItem == 1 ? FW_BOLD : FW_NORMAL);
        EXPECT_EQ(style.textColor, subItem == 1 ? RGB(0, 0, 255) : RGB(0, 0, 0));
        // The handler leaves default drawing on, so the list still draws the text with the style
        // set here.
        EXPECT_TRUE(defaultDraw);
    }
}

} // namespace
