// The main window's tree menu, status pane, image buttons and host page inside this process: small menu
// files over recording plug-in doubles, and the VKComm stand-in scripted by machine settings.
#include "c_calibrix_view.h"
#include "c_image_btn.h"
#include "c_main_frame.h"
#include "c_plugin_data_mgr.h"
#include "calibrix_app.h"
#include "host_messages.h"
#include "host_settings.h"
#include "resource.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/machine.h>
#include <vkr/robot.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Serves this thread's messages until the condition holds (ten seconds at most).
template <class F> bool pumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(2);
    }
    return true;
}

constexpr char kLanguage[] = "[MENU_ITEM_STR]\r\nMENU_ITEM_STR_0=Zero\r\nMENU_ITEM_STR_1=One\r\n"
                             "MENU_ITEM_STR_2=Two\r\n[COMMON]\r\nSTR_900_00=From the language file\r\n"
                             "STR_060_00=Apply Settings\r\n";

class Panes : public ::testing::Test {
protected:
    void SetUp() override {
        folder = m.path(u"C:\\Calibrix\\");
        fs::create_directories(folder / "LANG");
        std::ofstream(folder / "LANG" / "0409.DAT", std::ios::binary) << kLanguage;
        SetHostProgramFolder(u"C:\\Calibrix\\");
        // The plug-ins are found by name in System32; each copy is a plug-in of its own.
        const fs::path system = m.path(u"C:\\Windows\\System32\\");
        fs::create_directories(system);
        for (const char* name : {"A", "B", "C", "D"})
            fs::copy_file(vkr::testing::outDir() / "CalibrixMenuStub.so", system / (std::string(name) + ".dll"),
                          fs::copy_options::overwrite_existing);
        fs::copy_file(vkr::testing::outDir() / "CalibrixMenuStubNoUpdate.so", system / "NoUpdate.dll",
                      fs::copy_options::overwrite_existing);
        app = std::make_unique<CCalibrix>();
        HostSharedBlock& b = app->SharedBlock;
        lstrcpynW(b.LanguageFolder, u"C:\\Calibrix\\LANG", 260);
        lstrcpynW(b.ProgramFolder, u"C:\\Calibrix\\", 260);
        lstrcpynW(b.ApplicationModel, u"VK-R2210", 128);
        lstrcpynW(b.TargetPort, u"USB001", 260);
        b.LanguageId = 0x0409;
        b.PluginDataMgr = app->PluginDataMgr.get();
        app->SerialNumber = u"VKR22100001";
        app->FirmwareId = u"XAD30901";
    }
    void TearDown() override {
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        frame = nullptr;
        tmpl.reset();
        app.reset();
    }
    void menuFile(const std::string& text) { std::ofstream(folder / "MENUITEM.DAT", std::ios::binary) << text; }
    CMainFrame* open() {
        tmpl = std::make_unique<CSingleDocTemplate>(IDR_MAINFRAME, RUNTIME_CLASS(CUtlDoc), RUNTIME_CLASS(CMainFrame),
                                                    RUNTIME_CLASS(CUtilDummyView));
        EXPECT_NE(tmpl->OpenDocumentFile(nullptr), nullptr);
        frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd);
        return frame;
    }
    CUtilExpandMenuView* menu() { return frame ? frame->MenuPane() : nullptr; }
    CUtilStatusView* status() { return frame ? frame->StatusPane() : nullptr; }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& i : menu()->Items())
            out.push_back(vkr::toUtf8(std::u16string((LPCWSTR)i->Text)));
        return out;
    }
    std::string calls() { return slurp(m.root() / "log" / "outside" / "MenuStub.log"); }
    void clearCalls() { fs::remove(m.root() / "log" / "outside" / "MenuStub.log"); }

    vkr::testing::Machine m;
    fs::path folder;
    std::unique_ptr<CCalibrix> app;
    std::unique_ptr<CSingleDocTemplate> tmpl;
    CMainFrame* frame = nullptr;
};

struct MenuCase {
    const char* name;
    std::string file;
    std::vector<std::string> texts;
    std::vector<int> levels; // empty: not checked
};

std::string section(const std::string& name, const std::string& keys) {
    return "[MENUITEM_" + name + "]\r\n" + keys + "\r\n";
}

} // namespace

TEST_F(Panes, MenuFilesAsTheirItemsAreKeptDroppedLevelledAndNamed) {
    std::string forty;
    std::vector<std::string> fortyTexts;
    for (int i = 1; i <= 40; ++i) {
        forty += section("NUMBER_" + std::to_string(i), "ITEMID=" + std::to_string(i) +
                                                            "\r\nDEFAULT=Entry " + std::to_string(i));
        fortyTexts.push_back("Entry " + std::to_string(i));
    }
    const MenuCase cases[] = {
        {"an item without ids and plug-in goes; ITEMID 0 with a parent stays",
         section("NONE", "DEFAULT=Nothing") + section("ORPHAN", "PARENTITEMID=5\r\nDEFAULT=Orphan"),
         {"Orphan"},
         {}},
        {"a group without children goes, one naming itself stays, one whose child failed goes",
         section("EMPTY", "ITEMID=1\r\nPARENT=1\r\nDEFAULT=Empty") +
             section("SELF", "ITEMID=2\r\nPARENTITEMID=2\r\nPARENT=1\r\nDEFAULT=Self") +
             section("LOST", "ITEMID=3\r\nPARENT=1\r\nDEFAULT=Lost") +
             section("GONE", "ITEMID=4\r\nPARENTITEMID=3\r\nUSE_DLL_NAME=Missing.dll\r\nDEFAULT=Gone"),
         {"Self"},
         {}},
        {"a child before its parent is at level 1",
         section("EARLY", "ITEMID=3\r\nPARENTITEMID=2\r\nDEFAULT=Early") + section("TOP", "ITEMID=1\r\nDEFAULT=Top") +
             section("MIDDLE", "ITEMID=2\r\nPARENTITEMID=1\r\nDEFAULT=Middle") +
             section("LATE", "ITEMID=4\r\nPARENTITEMID=2\r\nDEFAULT=Late"),
         {"Early", "Top", "Middle", "Late"},
         {1, 0, 1, 2}},
        {"the language key first, then the default, then the numbered list",
         section("KEY", "ITEMID=1\r\nSTRING=STR_900_00\r\nDEFAULT=Unused") +
             section("MISSING", "ITEMID=2\r\nSTRING=STR_901_00\r\nDEFAULT=Default text") +
             section("TWO", "ITEMID=3\r\nDEFAULT=List_2") + section("LETTER", "ITEMID=4\r\nDEFAULT=List_x") +
             section("NINE", "ITEMID=5\r\nDEFAULT=List_9"),
         {"From the language file", "Default text", "Two", "Zero", "List_9"},
         {}},
        {"plug-ins: a whole one stays, one without UpdatePrinter or refusing to start goes",
         section("A", "ITEMID=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=Page A") +
             section("NOUPDATE", "ITEMID=2\r\nUSE_DLL_NAME=NoUpdate.dll\r\nDEFAULT=No update") +
             section("B", "ITEMID=3\r\nUSE_DLL_NAME=B.dll\r\nDEFAULT=Page B"),
         {"Page A"},
         {}},
        {"forty items are read whole", forty, fortyTexts, {}},
    };
    vkr::machine::setSetting("menustub_fail_B", "1");
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearCalls();
        menuFile(c.file);
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(texts(), c.texts);
        if (!c.levels.empty()) {
            std::vector<int> levels;
            for (const auto& i : menu()->Items())
                levels.push_back(i->Level);
            EXPECT_EQ(levels, c.levels);
        }
        const std::string log = calls();
        if (c.file.find("B.dll") != std::string::npos) {
            EXPECT_NE(log.find("B Initialize\nB Finalize\n"), std::string::npos) << "dropped and shut down at once";
            EXPECT_EQ(log.find("NoUpdate Initialize"), std::string::npos) << "never bound";
        }
        frame->DestroyWindow();
        if (c.file.find("A.dll") != std::string::npos) {
            EXPECT_NE(calls().find("A Finalize"), std::string::npos) << "finalised with the menu";
        }
        frame = nullptr;
        tmpl.reset();
    }
}

TEST_F(Panes, TheMenuSettingsTheTreeAndItsFont) {
    menuFile("[SETTINGS]\r\nDEFALT_FONT_SIZE=8\r\nEXPAND=1\r\n" + section("G1", "ITEMID=1\r\nPARENT=1\r\nDEFAULT=Group") +
             section("P1", "ITEMID=11\r\nPARENTITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=Page A") +
             section("P2", "ITEMID=12\r\nPARENTITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=C.dll\r\nDEFAULT=Page C"));
    ASSERT_NE(open(), nullptr);
    const int32_t* indents = menu()->Indents();
    EXPECT_EQ(std::vector<int32_t>(indents, indents + 5), (std::vector<int32_t>{6, 12, 24, 24, 24}));
    LOGFONTW lf{};
    ASSERT_TRUE(::GetObjectW(menu()->TreeFont(), sizeof lf, &lf));
    HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(lf.lfHeight, -MulDiv(120, ::GetDeviceCaps(screen, LOGPIXELSY), 720)) << "8 points and 4";
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(menu()->ItemWidth(), 300) << "the band's width";
    EXPECT_EQ(frame->m_menuWidth, 300);
    // The tree holds the group with its two pages, the first page entered.
    HWND tree = menu()->m_hWnd;
    EXPECT_EQ(vkr::robot::items(tree), (std::vector<std::u16string>{u"Group", u"Page A", u"Page C"}));
    EXPECT_EQ(vkr::robot::selection(tree), 1);
    EXPECT_EQ(menu()->SelectedIndex(), 1);
    EXPECT_NE(calls().find("A ChangeMenuState 2"), std::string::npos);
    // The window's picture shows the rows drawn over the pane: the selected one on the band.
    vkr::robot::Image picture = vkr::robot::picture(tree);
    ASSERT_FALSE(picture.pixels.empty());
    CRect row;
    ASSERT_TRUE(TreeView_GetItemRect(tree, menu()->TreeItemOf(1), &row, FALSE));
    EXPECT_NE(picture.at(2, row.top + row.Height() / 2), 0xFFFFFFu) << "the band, not a bare control";
}

// Leaving a page whose plug-in refuses keeps the old row; F6 and Shift+F6 move over the selectable items;
// the close box asks the page too.
TEST_F(Panes, SelectionLeavesAndEntersPagesAndARefusingPageStays) {
    menuFile(section("FIRST", "ITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=First") +
             section("GROUP", "ITEMID=2\r\nDEFAULT=Not selectable") +
             section("SECOND", "ITEMID=3\r\nSELECTING=1\r\nUSE_DLL_NAME=C.dll\r\nDEFAULT=Second") +
             section("THIRD", "ITEMID=4\r\nSELECTING=1\r\nUSE_DLL_NAME=D.dll\r\nDEFAULT=Third"));
    ASSERT_NE(open(), nullptr);
    HWND tree = menu()->m_hWnd;
    ASSERT_EQ(menu()->SelectedIndex(), 0);
    clearCalls();
    EXPECT_TRUE(vkr::robot::selectText(tree, u"Not selectable"));
    EXPECT_EQ(menu()->SelectedIndex(), 0) << "an item without a page changes nothing";
    EXPECT_TRUE(vkr::robot::selectText(tree, u"Second"));
    EXPECT_EQ(menu()->SelectedIndex(), 2);
    EXPECT_EQ(calls(), "A ChangeMenuState 1\nC ChangeMenuState 2\n");

    vkr::machine::setSetting("menustub_leave_C", "-5");
    clearCalls();
    EXPECT_TRUE(vkr::robot::selectText(tree, u"Third"));
    EXPECT_EQ(menu()->SelectedIndex(), 2);
    EXPECT_EQ(vkr::robot::selection(tree), 2) << "the old row is selected again";
    EXPECT_EQ(calls(), "C ChangeMenuState 1\n") << "the new page is not entered";

    // F6 goes on to the next selectable item; Shift+F6 goes back, never to the first of the list.
    vkr::machine::setSetting("menustub_leave_C", "0");
    menu()->SelectNextItem(false);
    EXPECT_EQ(menu()->SelectedIndex(), 3);
    menu()->SelectNextItem(false);
    EXPECT_EQ(menu()->SelectedIndex(), 3) << "nothing after the last";
    menu()->SelectNextItem(true);
    EXPECT_EQ(menu()->SelectedIndex(), 2);
    menu()->SelectNextItem(true);
    EXPECT_EQ(menu()->SelectedIndex(), 2) << "the first item is not reached backwards";
    // The keys themselves, as the frame sees them before they are dispatched.
    MSG f6{frame->m_hWnd, WM_KEYDOWN, VK_F6, 1, 0, {}};
    frame->PreTranslateMessage(&f6);
    EXPECT_EQ(menu()->SelectedIndex(), 3);
    vkr::robot::keyDown(frame->m_hWnd, VK_SHIFT);
    frame->PreTranslateMessage(&f6);
    vkr::robot::keyUp(frame->m_hWnd, VK_SHIFT);
    EXPECT_EQ(menu()->SelectedIndex(), 2) << "Shift+F6";

    // The close box: a page that refuses keeps the window.
    vkr::machine::setSetting("menustub_leave_C", "-5");
    ::SendMessageW(frame->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(frame->m_hWnd));
    vkr::machine::setSetting("menustub_leave_C", "0");
}

TEST_F(Panes, SaveModeLeavesOutTheHiddenItemsWithoutLoadingThem) {
    app->RunMode = kRunSaveToFile;
    menuFile(section("SHOWN", "ITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=C.dll\r\nDEFAULT=Shown") +
             section("HIDDEN", "ITEMID=2\r\nSELECTING=1\r\nHIDEBACKUPMODE=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=Hidden"));
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(texts(), std::vector<std::string>{"Shown"});
    EXPECT_EQ(calls().find("A Initialize"), std::string::npos);
    CWnd* apply = status()->ApplyButton();
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(vkr::robot::text(apply->m_hWnd), u"Saving the settings");
    vkr::robot::answerNextMessageBox(IDNO);
    vkr::robot::clearMessageBoxes();
    clearCalls();
    ::SendMessageW(status()->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_APPLY_SETTINGS, BN_CLICKED), (LPARAM)apply->m_hWnd);
    auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The printer settings will be saved. Are you sure?");
    EXPECT_EQ(calls(), "C InitializeUpdatePrinter\n") << "No: the page is not written";
    vkr::robot::answerNextMessageBox(IDYES);
    clearCalls();
    ::SendMessageW(status()->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_APPLY_SETTINGS, BN_CLICKED), (LPARAM)apply->m_hWnd);
    EXPECT_EQ(calls(), "C InitializeUpdatePrinter\nC UpdatePrinter\n");
}

// The held codes stay until their condition is over; 0 and the near-end codes reopen the port.
TEST_F(Panes, StatusCodesAndThePortReopened) {
    ASSERT_TRUE(app->VKComm.bound());
    menuFile(section("ONE", "ITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=One"));
    ASSERT_NE(open(), nullptr);
    CUtilStatusView* pane = status();
    ASSERT_NE(pane, nullptr);
    auto current = [&] {
        int code = -99;
        ::SendMessageW(frame->m_hWnd, UWM_STATUS_GET, 0, (LPARAM)&code);
        return code;
    };
    EXPECT_EQ(current(), -1);
    struct Step {
        int32_t code, expected;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{12, 12}, {7, 7}},            // a lower ordinary code shows over the held one
        {{12, 12}, {0, 12}, {100, 0}}, // 0 never overrides a held code; 100 returns to the last ordinary
        {{4, 4}, {25, -1}},            // above 21 is unknown
    };
    for (const auto& steps : sequences)
        for (const Step& s : steps) {
            ::SendMessageW(pane->m_hWnd, CUtilStatusView::UWM_STATUS_NOTIFY, (WPARAM)s.code, (LPARAM)pane);
            EXPECT_EQ(current(), s.expected) << "after " << s.code;
        }
    pane->m_lastOrdinary = 3;
    pane->m_status = 3;
    ::SendMessageW(pane->m_hWnd, CUtilStatusView::UWM_STATUS_NOTIFY, 3, (LPARAM)pane);
    EXPECT_EQ(current(), 3) << "a repeated code is ignored";

    // The reopen: Open 1 failing once is tried again after a second.
    const fs::path log = m.root() / "log" / "outside" / "VKComm.log";
    pane->m_held = 100;
    for (int32_t code : {0, 18, 19, 20, 21}) {
        SCOPED_TRACE(code);
        fs::remove(log);
        vkr::machine::setSetting("vkcomm_open_fail", code == 0 ? "1" : "0");
        pane->m_lastOrdinary = -1;
        ::SendMessageW(pane->m_hWnd, CUtilStatusView::UWM_STATUS_NOTIFY, (WPARAM)code, (LPARAM)pane);
        const std::string expected = code == 0 ? "Initialize\nClose\nOpen 1\nOpen 1\nClose\nOpen 0\n"
                                               : "Initialize\nClose\nOpen 1\nClose\nOpen 0\n";
        EXPECT_EQ(slurp(log), expected);
        pane->m_held = 100;
    }
    // The stand-in's own thread reports through the callback the frame registered.
    ::SendMessageW(pane->m_hWnd, UWM_STATUS_RESET, 0, 0);
    ::SendMessageW(pane->m_hWnd, CUtilStatusView::UWM_STATUS_NOTIFY, 7, (LPARAM)pane);
    EXPECT_NE(current(), 7) << "tracking stopped";
    pane->m_tracking = 1;
    vkr::machine::setSetting("vkcomm_status", "12,7");
    reinterpret_cast<PFN_VKC_RegisterStatusProc>(app->VKComm.RegisterStatusProc)(&CUtilStatusView::StatusProc, pane);
    EXPECT_TRUE(pumpUntil([&] { return current() == 7; })) << current();
}

TEST_F(Panes, ImageButtonsChooseTheirBitmapsAndClickOnAStatic) {
    menuFile(section("ONE", "ITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=One"));
    ASSERT_NE(open(), nullptr);
    CUtilStatusView* pane = status();
    CImageTextBtn& apply = pane->m_apply;
    CRect before;
    apply.GetWindowRect(&before);
    EXPECT_EQ(before.Size(), CSize(108, 36)) << "sized to its bitmap";
    EXPECT_EQ(apply.SetBitmaps(0, IDB_HELP_PRESSED, 0, 0, 0), 0);
    CRect after;
    apply.GetWindowRect(&after);
    EXPECT_EQ(after.Size(), before.Size());
    EXPECT_EQ(apply.BitmapFor(0), apply.m_normal);
    apply.m_hover = true;
    EXPECT_EQ(apply.BitmapFor(ODS_DISABLED), apply.m_disabled) << "disabled wins over hover";
    EXPECT_EQ(apply.BitmapFor(ODS_SELECTED), apply.m_pressed);
    apply.m_hover = false;
    EXPECT_EQ(apply.BitmapFor(ODS_FOCUS), apply.m_focus);
    apply.m_toggleMode = 1;
    ::SendMessageW(pane->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_APPLY_SETTINGS, BN_CLICKED), (LPARAM)apply.m_hWnd);
    EXPECT_EQ(apply.m_toggleState, 1);
    EXPECT_EQ(apply.BitmapFor(0), apply.m_pressed) << "the pressed bitmap stays while toggled";
    apply.m_toggleMode = 0;
    apply.m_toggleState = 0;

    // A button with only a normal bitmap draws it in every state.
    CImageBtn only;
    ASSERT_TRUE(only.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 10, 10), pane, 3001));
    ASSERT_EQ(only.SetBitmaps(IDB_HELP_NORMAL, 0, 0, 0, 0), 1);
    only.m_hover = true;
    for (UINT state : {0u, (UINT)ODS_DISABLED, (UINT)ODS_SELECTED, (UINT)ODS_FOCUS})
        EXPECT_EQ(only.BitmapFor(state), only.m_normal) << state;

    // The disabled caption is grey: its pixels appear only then.
    auto darkest = [&](bool enabled) {
        apply.EnableWindow(enabled);
        HDC mem = ::CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 108, -36, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(mem, bitmap);
        apply.DrawButtonFace(mem, 108, enabled ? 0 : ODS_DISABLED);
        int dark = 255;
        for (int y = 20; y < 36; ++y)
            for (int x = 0; x < 108; ++x) {
                const COLORREF c = ::GetPixel(mem, x, y);
                dark = std::min<int>(dark, std::max({GetRValue(c), GetGValue(c), GetBValue(c)}));
            }
        ::SelectObject(mem, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(mem);
        return dark;
    };
    EXPECT_LT(darkest(true), 60) << "black text";
    const int grey = GetRValue(::GetSysColor(COLOR_GRAYTEXT));
    EXPECT_GE(darkest(false), grey - 10) << "nothing darker than the grey text";
    EXPECT_LE(darkest(false), grey + 10);
    apply.EnableWindow(TRUE);

    // The pane's picture shows the button's bitmap over the pane.
    vkr::robot::Image picture = vkr::robot::picture(pane->m_hWnd);
    CRect at;
    apply.GetWindowRect(&at);
    pane->ScreenToClient(&at);
    ASSERT_FALSE(picture.pixels.empty());
    const uint32_t edge = picture.at(at.left, at.top + at.Height() / 2);
    EXPECT_TRUE(edge == 0x7A95B8u || edge == 0x2A6AC8u) << std::hex << edge << ": the bitmap's frame";
}

namespace {

int gCommands = 0, gDoubleClicks = 0;

LRESULT CALLBACK ownerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND)
        ++(HIWORD(wp) == 5 ? gDoubleClicks : gCommands);
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

TEST_F(Panes, AnImageButtonOnAStaticClicksOnlyWhenReleasedInside) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"ImageButtonOwner";
    wc.lpfnWndProc = ownerProc;
    RegisterClassExW(&wc);
    HWND owner = ::CreateWindowExW(0, u"ImageButtonOwner", u"", WS_OVERLAPPED, 0, 0, 200, 200, nullptr, nullptr,
                                   nullptr, nullptr);
    HWND face = ::CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 40, 20, owner,
                                  (HMENU)77, nullptr, nullptr);
    CImageBtn button;
    ASSERT_TRUE(button.SubclassWindow(face));
    ASSERT_TRUE(button.OnStatic());
    gCommands = gDoubleClicks = 0;
    auto settle = [] { pumpUntil([] { return true; }); MSG msg; while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg); };
    ::SendMessageW(face, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(face, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 100));
    EXPECT_EQ(button.m_pressedInside, 0);
    ::SendMessageW(face, WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
    settle();
    EXPECT_EQ(gCommands + gDoubleClicks, 0) << "released outside";
    ::SendMessageW(face, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(face, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    settle();
    EXPECT_EQ(gDoubleClicks, 1);
    EXPECT_EQ(gCommands, 0);
    ::SendMessageW(face, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(face, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    settle();
    EXPECT_EQ(gCommands, 1) << "a single click reaches the owner too";
    button.UnsubclassWindow();
    ::DestroyWindow(owner);
}

TEST_F(Panes, TheHostPageStoresItsRecordAndTheStatusLines) {
    menuFile(section("ONE", "ITEMID=1\r\nSELECTING=1\r\nUSE_DLL_NAME=A.dll\r\nDEFAULT=One"));
    ASSERT_NE(open(), nullptr);
    CPluginDataMgr& store = *app->PluginDataMgr;
    const int32_t at = store.FindIndex(kHostPagePluginId);
    ASSERT_GE(at, 0);
    EXPECT_EQ(store.Entries()[(size_t)at].size, 976u);
    PrinterInformationRecord record;
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(store.GetData(kHostPagePluginId, &record, sizeof record), 0);
    EXPECT_EQ(record.header.magic, kPluginDataMagic);
    EXPECT_EQ(record.header.id, kHostPagePluginId);
    EXPECT_EQ(record.header.dataSize, 976u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_TRUE(std::all_of(bytes + 32, bytes + 976, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(status()->m_ctrl.SetDefaltDataToPluginDataMgr(65538), -1);
    // The page lives hidden in the main window and answers its view information.
    ASSERT_EQ(status()->m_ctrl.Views().size(), 1u);
    int32_t info[3] = {};
    EXPECT_EQ(status()->m_ctrl.Views()[0]->GetViewInfo(info), 1);
    EXPECT_EQ(std::vector<int32_t>(info, info + 3), (std::vector<int32_t>{100, 20, 1000}));
    EXPECT_EQ(status()->m_ctrl.Views()[0]->GetViewInfo(nullptr), 0);
    // The status lines: the model text, the port and what the start read from the printer.
    EXPECT_EQ(vkr::robot::text(status()->m_model.m_hWnd), u"Model Name: VK-R2210");
    EXPECT_EQ(vkr::robot::text(status()->m_port.m_hWnd), u"Port: USB001");
    EXPECT_EQ(vkr::robot::text(status()->m_serial.m_hWnd), u"Serial Number: VKR22100001");
    EXPECT_EQ(vkr::robot::text(status()->m_firmware.m_hWnd), u"Firmware Version: XAD30901");
}
