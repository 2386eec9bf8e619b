#include "c_dialog_box.h"
#include "c_label_font.h"
#include "resource_modules.h"
#include "test_module.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr int kLabel = 10;

LOGFONTW fontOf(HFONT font) {
    LOGFONTW lf{};
    if (font)
        GetObjectW(font, sizeof lf, &lf);
    return lf;
}

HFONT currentFont(HWND window) {
    return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
}

// Records what it finds at WM_INITDIALOG and ends with 7 when OK is pressed (or posts quit 2 in the
// loop variant).
template <class Base> class ProbeDialog : public Base {
public:
    using Base::Base;
    void AttachControls(HWND window) override {
        attachFoundObject = GetWindowLongPtrW(window, DWLP_USER) != 0;
        attached = true;
    }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_INITDIALOG) {
            GetWindowRect(window, &placed);
            dialogFont = fontOf(currentFont(window));
            labelFont = fontOf(currentFont(GetDlgItem(window, kLabel)));
            sameFontOnLabel = currentFont(GetDlgItem(window, kLabel)) == currentFont(window);
            initFont = this->m_guiFont;
            ownerEnabled = this->m_owner && IsWindowEnabled(this->m_owner);
            return TRUE;
        }
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
            if (loop)
                PostQuitMessage(2);
            else
                EndDialog(window, 7);
            return TRUE;
        }
        return FALSE;
    }
    bool loop = false;
    bool attached = false;
    bool attachFoundObject = true;
    bool sameFontOnLabel = false;
    bool ownerEnabled = true;
    RECT placed{};
    LOGFONTW dialogFont{}, labelFont{};
    HFONT initFont = nullptr;
};

class DialogBase : public WithTestModule<SetCurrentResourceModule> {
protected:
    // Runs the dialog while the robot waits for it and presses OK.
    template <class Dialog> INT_PTR run(Dialog& dialog, int templateId) {
        std::thread robot([templateId] {
            HWND window = vkr::robot::waitForDialog(templateId);
            if (window)
                vkr::robot::click(GetDlgItem(window, IDOK));
        });
        INT_PTR result = dialog.DoModal();
        robot.join();
        return result;
    }
};

} // namespace

TEST_F(DialogBase, CentredAndReachableOnlyAfterInit) {
    ProbeDialog<CDialogBox> dialog(200, nullptr, nullptr);
    EXPECT_EQ(run(dialog, 200), 7);
    EXPECT_EQ(dialog.module(), module) << "the current resource module was taken";
    EXPECT_TRUE(dialog.attached);
    EXPECT_FALSE(dialog.attachFoundObject) << "the object is stored after AttachControls";
    const int width = dialog.placed.right - dialog.placed.left;
    const int height = dialog.placed.bottom - dialog.placed.top;
    EXPECT_EQ(dialog.placed.left, (1920 - width) / 2) << width;
    EXPECT_EQ(dialog.placed.top, (1080 - height) / 2) << height;
    EXPECT_EQ(width, 300) << "the template is 300 pixels wide at the platform's dialog units";
    EXPECT_EQ(dialog.placed.left, 810);

    // Before WM_INITDIALOG (and for any window without an object) the procedure answers -1.
    HWND stray =
        CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(CDialogBox::StaticDialogProc(stray, WM_USER, 0, 0), -1);
    EXPECT_EQ(CDialogBox::StaticDialogProc2(stray, WM_SETFONT, 0, 0), -1);
    EXPECT_EQ(CDialogBox::StaticDialogProc(stray, WM_DESTROY, 0, 0), 0);
    DestroyWindow(stray);

    ProbeDialog<CDialogBox> none(0, module, nullptr);
    EXPECT_EQ(none.DoModal(), -1) << "template 0";
    SetCurrentResourceModule(nullptr);
    ProbeDialog<CDialogBox> noModule(200, nullptr, nullptr);
    EXPECT_EQ(noModule.DoModal(), -1);
    ProbeDialog<CLoopDialogBox> noModuleLoop(200, nullptr, nullptr);
    EXPECT_EQ(noModuleLoop.DoModal(), -1);
}

TEST_F(DialogBase, LoopDialogEndsWithItsQuitCode) {
    HWND owner =
        CreateWindowExW(0, u"STATIC", u"owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ProbeDialog<CLoopDialogBox> dialog(200, nullptr, owner);
    dialog.loop = true;
    EXPECT_EQ(run(dialog, 200), 2);
    EXPECT_FALSE(dialog.ownerEnabled) << "the owner is disabled while the loop runs";
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dialog.window())) << "the loop destroys its dialog";

    ProbeDialog<CLoopDialogBox> missing(299, nullptr, owner);
    EXPECT_EQ(missing.DoModal(), -1) << "a template that is not there";
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

TEST_F(DialogBase, GuiFontOnDoubleByteSystems) {
    machine.setSetting("acp", "932");
    LOGFONTW gui = fontOf(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    struct Case {
        int templateId;
        bool replaced;
        LONG height;
        const char16_t* face;
    };
    const Case cases[] = {
        {200, true, gui.lfHeight, gui.lfFaceName},
        {201, true, -MulDiv(9, dpi, 72), gui.lfFaceName},
        {202, true, gui.lfHeight, gui.lfFaceName},
        {203, false, 0, u"Arial"},
    };
    for (const Case& c : cases) {
        ProbeDialog<CDialogBox> dialog(UINT(c.templateId), nullptr, nullptr);
        EXPECT_EQ(run(dialog, c.templateId), 7);
        EXPECT_EQ(dialog.initFont != nullptr, c.replaced) << c.templateId;
        EXPECT_EQ(std::u16string(dialog.dialogFont.lfFaceName), c.face) << c.templateId;
        if (c.replaced) {
            EXPECT_EQ(dialog.dialogFont.lfHeight, c.height) << c.templateId;
            EXPECT_TRUE(dialog.sameFontOnLabel) << "every child gets the GUI font";
        }
        EXPECT_EQ(dialog.guiFont(), nullptr) << "the font goes with the window";
    }

    machine.setSetting("acp", "1252");
    ProbeDialog<CDialogBox> western(200, nullptr, nullptr);
    EXPECT_EQ(run(western, 200), 7);
    EXPECT_EQ(western.initFont, nullptr);
    EXPECT_EQ(std::u16string(western.dialogFont.lfFaceName), u"MS Sans Serif");
}

TEST_F(DialogBase, WindowTextAndLabelFonts) {
    HWND parent =
        CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND label =
        CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 0, 0, 100, 20, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(label, nullptr);
    CWindowText control(label);
    for (size_t n : {0u, 63u, 64u, 200u}) {
        std::u16string text(n, u'q');
        SetWindowTextW(label, text.c_str());
        CRefString read(u"stale");
        CWindowText::GetText(&control, read);
        EXPECT_EQ(std::u16string(read.GetString()), text) << n;
    }

    CFontHolder none;
    EXPECT_EQ(CLabelFont::Apply(&none), 0);
    CFontHolder bold(label, TRUE);
    EXPECT_EQ(CLabelFont::Apply(&bold), 1);
    ASSERT_NE(bold.m_font, nullptr);
    HFONT first = bold.m_font;
    EXPECT_EQ(CLabelFont::Apply(&bold), 1);
    EXPECT_EQ(bold.m_font, first) << "created once";
    EXPECT_EQ(currentFont(label), first);
    HDC dc = GetDC(parent);
    LOGFONTW lf = fontOf(first);
    EXPECT_EQ(lf.lfHeight, -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72));
    ReleaseDC(parent, dc);
    EXPECT_EQ(lf.lfWeight, FW_HEAVY);
    EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Sans Serif");

    CColorLabel colour;
    EXPECT_EQ(colour.m_pointSize, 9);
    EXPECT_EQ(colour.m_textColor, GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(colour.m_backColor, GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(colour.m_backColorIndex, 15);
    EXPECT_EQ(std::u16string(colour.m_faceName.GetString()), u"MS Sans Serif");
    EXPECT_EQ(colour.m_underline, FALSE);
    DestroyWindow(parent);
}
