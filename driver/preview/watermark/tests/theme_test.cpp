// Themed controls of the watermark dialogs with the platform's classic-style UxTheme and with a theme
// library that has visual styles on.
#include "watermark/watermark_theme.h"

#include <vkr/testing/machine.h>

#include <gtest/gtest.h>

#include <string>

using namespace watermark;

namespace {

using CountsFn = void (*)(int, int*, int*, int*, WCHAR*);

// One reading of the theme library's running totals, with the state and text it was last asked to
// draw. The totals are never reset here, so tests compare two readings.
struct Counts {
    int opens = 0, closes = 0, lastState = 0;
    WCHAR lastText[8]{};
};

class Themed : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        button = child(u"Button", 16224);
        edit = child(u"Edit", 16218);
        sign = child(u"Button", 16220);
    }
    // Order matters: tests may leave controls themed, so the windows go first, then the library
    // those controls were given, and last the module that library was made from.
    void TearDown() override {
        DestroyWindow(parent);
        ReleaseThemeLibrary(library);
        if (styles)
            FreeLibrary(styles);
    }
    HWND child(const WCHAR* cls, int id) {
        // For a child window the menu argument carries the control's identifier.
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // Has to run before read(), which calls through the counts pointer found here.
    void useStyles() {
        styles = LoadLibraryW(std::u16string(u"").append(vkr::testing::outDir().u16string()).append(u"/Wmtheme.so").c_str());
        ASSERT_NE(styles, nullptr);
        library = CreateThemeLibrary(styles);
        counts = reinterpret_cast<CountsFn>(GetProcAddress(styles, "WmthemeCounts"));
        ASSERT_NE(counts, nullptr);
    }
    // More than a query: the argument also sets whether the library reports themes as active, so
    // read(0) switches them off and the default keeps them on.
    Counts read(int active = 1) {
        Counts c;
        counts(active, &c.opens, &c.closes, &c.lastState, c.lastText);
        return c;
    }
    // Returns the state seen while the pointer is over the button and checks that leaving brings
    // back 1. The messages are sent straight to the window, so no real pointer is needed.
    int hoverAndLeave() {
        SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        const int hot = ThemedControlState(button);
        SendMessageW(button, WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(ThemedControlState(button), 1);
        return hot;
    }
    // Uses the fixture's dc, which is null until the test creates one.
    DRAWITEMSTRUCT item(HWND w, UINT state) {
        DRAWITEMSTRUCT d{};
        d.CtlType = ODT_BUTTON;
        d.hwndItem = w;
        d.hDC = dc;
        d.itemState = state;
        d.rcItem = {0, 0, 40, 20};
        return d;
    }

    // As a member it exists before SetUp creates windows and outlives TearDown.
    vkr::testing::Machine machine;
    HWND parent = nullptr, button = nullptr, edit = nullptr, sign = nullptr;
    HMODULE styles = nullptr;
    ThemeLibrary* library = nullptr;
    CountsFn counts = nullptr;
    HDC dc = nullptr;
};

} // namespace

TEST_F(Themed, ClassicStyleLeavesTheControlsAsTheyWereButKeepsTheirState) {
    // Given no module, the library loads one of its own and marks it as owned.
    library = CreateThemeLibrary(nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->owned, 1);
    EXPECT_NE(library->module, nullptr);
    EXPECT_EQ(LibraryThemeActive(library), 0);
    // Read before theming, so the last line can show that untheming puts the same window procedure
    // back.
    const LONG_PTR original = GetWindowLongPtrW(button, GWLP_WNDPROC);
    ThemeButton(button, library);
    EXPECT_EQ(ThemedControlState(button), 1);
    // With themes inactive neither hovering nor disabling moves the state from 1. It drops to 0
    // only once the control is no longer themed.
    EXPECT_EQ(hoverAndLeave(), 1);
    EnableWindow(button, FALSE);
    EXPECT_EQ(ThemedControlState(button), 1);
    SetWindowTextW(button, u"Turn");
    WCHAR text[16] = {};
    GetWindowTextW(button, text, 16);
    EXPECT_EQ(std::u16string(text), u"Turn");
    UnthemeControl(button);
    EXPECT_EQ(ThemedControlState(button), 0);
    EXPECT_EQ(GetWindowLongPtrW(button, GWLP_WNDPROC), original);
}

// The states seen are 1 at rest, 2 under the pointer and 4 when disabled; enabling the button
// again leads back to 1.
TEST_F(Themed, RotateButtonTurnsHotOnlyWithThemes) {
    useStyles();
    ThemeButton(button, library);
    EXPECT_EQ(LibraryThemeActive(library), 1);
    EXPECT_EQ(hoverAndLeave(), 2);
    EnableWindow(button, FALSE);
    EXPECT_EQ(ThemedControlState(button), 4);
    EnableWindow(button, TRUE);
    EXPECT_EQ(ThemedControlState(button), 1);
    read(0); // themes switched off
    EXPECT_EQ(hoverAndLeave(), 1);
}

TEST_F(Themed, ThemeChangeReopensAllThreeThemes) {
    useStyles();
    ThemeButton(button, library);
    ThemeEditPair(edit, sign, library);
    // Taken after theming, so the first opening of each theme is not counted in the differences.
    const Counts before = read();
    for (HWND w : {button, edit, sign})
        SendMessageW(w, WM_THEMECHANGED, 0, 0);
    const Counts after = read();
    EXPECT_EQ(after.opens - before.opens, 3);
    EXPECT_EQ(after.closes - before.closes, 3);
    UnthemeEditPair(edit, sign);
    UnthemeControl(button);
    // Untheming closes one theme for each of the three controls, so none stays open.
    EXPECT_EQ(read().closes - after.closes, 3);
}

TEST_F(Themed, SignShowsPlusOnlyForATextBeginningWithPlus) {
    useStyles();
    dc = CreateCompatibleDC(nullptr);
    ThemeEditPair(edit, sign, library);
    // Only a leading plus shows as plus; no sign, an empty text and a minus all show as minus.
    for (auto [text, shown] : {std::pair{u"+5", u"+"}, std::pair{u"5", u"-"}, std::pair{u"", u"-"},
                               std::pair{u"-3", u"-"}}) {
        DRAWITEMSTRUCT d = item(sign, 0);
        EXPECT_EQ(DrawThemedSign(&d, text, 1), 1);
        EXPECT_EQ(std::u16string(read().lastText), shown) << std::string(text, text + 2);
    }
    DRAWITEMSTRUCT d = item(sign, 0);
    // With a last argument of 0 the sign is drawn in state 4, the one a disabled button has, even
    // though the text is a plus.
    DrawThemedSign(&d, u"+", 0);
    EXPECT_EQ(read().lastState, 4);

    ThemeButton(button, library);
    // Either the item's selected flag or the separate pressed argument is enough for state 3.
    // Focus alone gives 5, and neither gives 1.
    struct Case {
        UINT itemState;
        int pressed, state;
    } cases[] = {{ODS_SELECTED, 0, 3}, {0, 1, 3}, {ODS_FOCUS, 0, 5}, {0, 0, 1}};
    for (const Case& c : cases) {
        DRAWITEMSTRUCT b = item(button, c.itemState);
        EXPECT_EQ(DrawThemedPushButton(&b, c.pressed), 1);
        EXPECT_EQ(read().lastState, c.state) << c.itemState << "/" << c.pressed;
    }
    DeleteDC(dc);
}
