// The log file settings dialog and its folder group, driven as a user does through the runner.
#include "utility_dialogs.h"

#include "utility/tests/runner_dialog_fixture.h"
#include "vkr/robot.h"

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using vkr::robot::item;

namespace {

// Tests the log file dialog by acting as its user. Each test prepares the dev mode, hands run() a
// lambda that works the controls and ends the dialog with a button, 4717 giving IDOK and 4718
// IDCANCEL, and then judges the result. What the controls show is copied into locals inside the
// lambda, because the windows are gone once run() returns. What was stored is read from the dev
// mode afterwards.
constexpr int kLogDialog = 4700;

class LogDialogTest : public RunnerDialogTest<kLogDialog> {
protected:
    // The edit losing the focus, as the dialog hears it.
    static void leave(HWND d, int id) {
        // The low word carries the control's id, the high word the notification and lParam the
        // control's window, as a real edit sends it. SendMessageW returns after the dialog has
        // handled it, so a test may read the corrected text at once.
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(item(d, id)));
    }
    static void doubleClick(HWND d, int list, int index) {
        // LB_SETCURSEL raises no notification, and LBN_DBLCLK carries no index: the row has to be
        // selected first, or the dialog would open whichever one was current.
        SendMessageW(item(d, list), LB_SETCURSEL, WPARAM(index), 0);
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(list, LBN_DBLCLK), LPARAM(item(d, list)));
    }
};

} // namespace

TEST_F(LogDialogTest, TheSizeKeepsDigitsOnlyAndTheModelLimits) {
    std::u16string typed, low, high;
    DWORD caret = 0;
    const INT_PTR result = run([&](HWND d) {
        // A pasted text: the edit takes digits only from the keyboard.
        SetWindowTextW(item(d, 4705), u"12a4");
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(4705, EN_CHANGE), LPARAM(item(d, 4705)));
        typed = vkr::robot::text(item(d, 4705));
        // EM_GETSEL writes the start of the selection through wParam. With "12a4" cut to "124" the
        // caret belongs at 3, behind the last digit.
        SendMessageW(item(d, 4705), EM_GETSEL, WPARAM(&caret), 0);
        vkr::robot::type(item(d, 4705), u"100");
        // The limits are applied on leaving the edit, not while typing: 100 is raised to 512 and
        // 200000 lowered to 102400.
        leave(d, 4705);
        low = vkr::robot::text(item(d, 4705));
        vkr::robot::type(item(d, 4705), u"200000");
        leave(d, 4705);
        high = vkr::robot::text(item(d, 4705));
        vkr::robot::type(item(d, 4705), u"2048");
        vkr::robot::click(item(d, 4717));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(typed, u"124");
    EXPECT_EQ(caret, 3u) << "the caret at the end";
    EXPECT_EQ(low, u"512");
    EXPECT_EQ(high, u"102400");
    // The edit counts in units of 1024 bytes and the dev mode in bytes: 2048 * 1024 = 2097152.
    EXPECT_EQ(settings->GetDevMode()->pvLogMaxFileSize, 2097152u);
}

TEST_F(LogDialogTest, TheDefaultFolderRadioStoresTheDriversFolder) {
    fs::create_directories(machine.path(u"C:\\logs\\daily"));
    fs::create_directories(machine.path(u"C:\\logs\\locked"));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\logs\\locked", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    DriverDevMode& d = *settings->GetDevMode();
    // The flag is 1 with a folder of the user's own: the dialog opens on C:\logs with its list
    // filled, and choosing the default folder stores 0.
    d.pvLogUseDefaultPath = 1;
    // copy() writes no terminator. The zeros put here first end the string, and the limit of 259
    // leaves the last element zero even for a long path.
    std::fill(std::begin(d.pvLogFilePath), std::end(d.pvLogFilePath), u'\0');
    std::u16string(u"C:\\logs").copy(d.pvLogFilePath, 259);
    WCHAR before[260] = {}, after[260] = {};
    GetCurrentDirectoryW(260, before);
    std::vector<std::u16string> listed;
    std::u16string entered, root, shownDefault;
    bool listVisibleAfterDefault = true;
    const INT_PTR result = run([&](HWND dlg) {
        listed = vkr::robot::items(item(dlg, 4714));
        // Into "daily", then the root item: a bare drive.
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i] == u"daily")
                doubleClick(dlg, 4714, int(i));
        entered = vkr::robot::text(item(dlg, 4713));
        // A single selection is enough for the root, while "daily" needed a double click. The
        // notification is again sent by hand, since setting the selection raises none.
        SendMessageW(item(dlg, 4714), LB_SETCURSEL, 0, 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(4714, LBN_SELCHANGE), LPARAM(item(dlg, 4714)));
        root = vkr::robot::text(item(dlg, 4713));
        vkr::robot::click(item(dlg, 4711));
        listVisibleAfterDefault = vkr::robot::visible(item(dlg, 4714));
        shownDefault = vkr::robot::text(item(dlg, 4713));
        vkr::robot::click(item(dlg, 4717));
    });
    GetCurrentDirectoryW(260, after);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"c:\\", u"logs", u"daily"})) << "no read-only folder";
    EXPECT_EQ(entered, u"c:\\logs\\daily");
    EXPECT_EQ(root, u"c:\\");
    EXPECT_FALSE(listVisibleAfterDefault);
    WCHAR temp[260] = {};
    settings->GetTempFolder(temp);
    EXPECT_EQ(lstrcmpiW(shownDefault.c_str(), temp), 0)
        << vkr::toUtf8(shownDefault) << " " << vkr::toUtf8(temp);
    EXPECT_EQ(d.pvLogUseDefaultPath, 0u);
    // The default folder is stored as a full path too, not left to the flag alone.
    EXPECT_EQ(std::u16string(d.pvLogFilePath), std::u16string(temp));
    EXPECT_EQ(std::u16string(after), std::u16string(before)) << "the process's current directory";
}

// The folder group draws each item's picture at its indent; the pure blue of the picture shows the
// item's background, plain or highlighted.
TEST_F(LogDialogTest, TheFolderPicturesAreDrawnOverTheItemsBackground) {
    fs::create_directories(machine.path(u"C:\\logs\\daily"));
    DriverDevMode& d = *settings->GetDevMode();
    d.pvLogUseDefaultPath = 1;
    std::fill(std::begin(d.pvLogFilePath), std::end(d.pvLogFilePath), u'\0');
    std::u16string(u"C:\\logs").copy(d.pvLogFilePath, 259);
    struct Case {
        int control, index, bitmap, indent;
    } cases[] = {
        {4714, 0, 11, 4},  // the root, on the path
        {4714, 1, 12, 8},  // the current folder, selected
        {4714, 2, 10, 12}, // a subfolder
        {4715, 0, 3, 0},   // the fixed drive, selected
    };
    const INT_PTR result = run([&](HWND dlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bitmap);
            HWND control = item(dlg, c.control);
            RECT client{};
            GetClientRect(control, &client);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = client.right;
            // A negative height makes the bitmap top-down, so that row 0 is the top row.
            info.bmiHeader.biHeight = -client.bottom;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            void* bits = nullptr;
            HBITMAP canvas = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            ASSERT_NE(canvas, nullptr);
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ oldCanvas = SelectObject(dc, canvas);
            vkr::robot::drawItem(control, c.index, dc);
            // The item's own selection decides which background to expect. List box and combo box
            // have different messages for asking.
            const bool selected =
                c.index == int(SendMessageW(control, c.control == 4714 ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
            const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
            HBITMAP picture = resources->LoadBitmap(c.bitmap);
            ASSERT_NE(picture, nullptr);
            BITMAP size{};
            GetObjectW(picture, sizeof size, &size);
            HDC source = CreateCompatibleDC(nullptr);
            HGDIOBJ oldSource = SelectObject(source, picture);
            int drawn = 0, wrong = 0;
            for (int y = 0; y < size.bmHeight; ++y)
                for (int x = 0; x < size.bmWidth; ++x) {
                    const COLORREF want = GetPixel(source, x, y);
                    const COLORREF got = GetPixel(dc, c.indent + x, y);
                    drawn += want != RGB(0, 0, 255);
                    // Blue pixels must have become the background and the others must match the
                    // picture exactly. Counting the mismatches gives one failure for each picture
                    // instead of one for each pixel.
                    wrong += got != (want == RGB(0, 0, 255) ? background : want);
                }
            EXPECT_GT(drawn, 20) << "a picture, not only its blue";
            EXPECT_EQ(wrong, 0);
            // GDI does not delete a bitmap that is still selected into a device context, so the
            // old one goes back first.
            SelectObject(source, oldSource);
            DeleteDC(source);
            DeleteObject(picture);
            SelectObject(dc, oldCanvas);
            DeleteDC(dc);
            DeleteObject(canvas);
        }
        vkr::robot::click(item(dlg, 4718));
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(LogDialogTest, CancelLeavesTheLogSettings) {
    // A copy, not a pointer: a change the dialog made to the live block would otherwise show on
    // both sides of the comparison.
    const DriverDevMode before = *settings->GetDevMode();
    const INT_PTR result = run([](HWND d) {
        vkr::robot::click(item(d, 4702));
        // 4096 lies within the limits of 512 to 102400, so it is Cancel that keeps it out, not a
        // correction.
        vkr::robot::type(item(d, 4705), u"4096");
        vkr::robot::click(item(d, 4718));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(settings->GetDevMode()->pvLogEnable, before.pvLogEnable);
    EXPECT_EQ(settings->GetDevMode()->pvLogMaxFileSize, before.pvLogMaxFileSize);
}
