// The dialog base with a dialog that changes three settings, the decimal helpers, the integer array and
// the themed controls.
#include "pages/c_com_prop_sheet.h"
#include "pages/c_ux_theme.h"
#include "ui_fixture.h"

#include "vkr/robot.h"
#include "vkr/theme_fills.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each button changes one setting of the sheet's settings object.
class ThreeSettings final : public CComDlg {
public:
    ~ThreeSettings() = default;
    bool Command(WPARAM wp, LPARAM) {
        DEVMODEW& dm = pageState->settings->GetDevMode()->dmPublic;
        switch (LOWORD(wp)) {
        case 4601:
            dm.dmCopies = short(dm.dmCopies + 2);
            return true;
        case 4602:
            dm.dmOrientation = short(dm.dmOrientation == 1 ? 2 : 1);
            return true;
        case 4603:
            dm.dmScale = short(dm.dmScale + 7);
            return true;
        }
        return false;
    }
};

class DialogBase : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        useLanguageModule("Pagetest");
        bind();
    }
    std::vector<BYTE> devMode() const {
        const auto* p = reinterpret_cast<const BYTE*>(settings->GetDevMode());
        return std::vector<BYTE>(p, p + kSnapshotSize);
    }
    // Runs dialog 4600, pressing the three buttons and then ending it the given way.
    INT_PTR run(const std::function<void(HWND)>& end) {
        std::atomic<bool> done{false};
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(4600);
            ASSERT_NE(dialog, nullptr);
            for (int id : {4601, 4602, 4603})
                EXPECT_TRUE(vkr::robot::click(vkr::robot::item(dialog, id)));
            end(dialog);
            done = true;
        });
        INT_PTR result = resources->DialogBoxParamW(4600, nullptr, ComDialogProc<ThreeSettings, 4600>,
                                                    reinterpret_cast<LPARAM>(&state));
        // The robot's last input lands after the dialog has ended: keep this thread's queue going.
        while (!done) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            Sleep(1);
        }
        robot.join();
        return result;
    }
};

TEST_F(DialogBase, CancelAndEscPutTheSettingsBackAndOkKeepsThem) {
    const std::vector<BYTE> before = devMode();
    EXPECT_EQ(run([](HWND d) { vkr::robot::click(vkr::robot::item(d, IDCANCEL)); }), IDCANCEL);
    EXPECT_EQ(devMode(), before) << "Cancel";
    EXPECT_EQ(run([](HWND d) { vkr::robot::key(d, VK_ESCAPE); }), IDCANCEL);
    EXPECT_EQ(devMode(), before) << "Esc";
    const DEVMODEW old = settings->GetDevMode()->dmPublic;
    EXPECT_EQ(run([](HWND d) { vkr::robot::click(vkr::robot::item(d, IDOK)); }), IDOK);
    const DEVMODEW& now = settings->GetDevMode()->dmPublic;
    EXPECT_EQ(now.dmCopies, old.dmCopies + 2);
    EXPECT_NE(now.dmOrientation, old.dmOrientation);
    EXPECT_EQ(now.dmScale, old.dmScale + 7);
}

TEST(DecimalText, FormatParseCheckAndClean) {
    enum Op { Format, Parse, Valid, Clean };
    struct Case {
        Op op;
        const char16_t* text; // input (Parse, Valid, Clean) or expected output (Format)
        int value;            // Format's input, Parse's output, Valid's and Clean's answer
        int exponent;
        const char16_t* cleaned;
    };
    const Case cases[] = {
        {Format, u"123.4", 1234, -1, nullptr},
        {Format, u"0.05", 5, -2, nullptr},
        {Format, u"7", 7, 0, nullptr},
        {Format, u"-1.5", -15, -1, nullptr},
        {Parse, u"12.34", 123, -1, nullptr}, // 123.4 + 5/9 = 123.955...
        {Parse, u"12.35", 124, -1, nullptr},
        {Parse, u"12.3", 123, -1, nullptr},
        {Parse, u"-12.34", -123, -1, nullptr}, // the sign applies to the rounded magnitude
        {Parse, u"1.5", 150, -2, nullptr},
        {Parse, u"7", 7, 0, nullptr},
        {Valid, u"", 0, 0, nullptr},
        {Valid, u"1.2.3", 0, 0, nullptr},
        {Valid, u"1a", 0, 0, nullptr},
        {Valid, u"-1", 0, 0, nullptr},
        {Valid, u"12", 1, 0, nullptr},
        {Valid, u".5", 1, 0, nullptr},
        {Valid, u"5.", 1, 0, nullptr},
        {Clean, u"1ab2", 1, 0, u"12"},
        {Clean, u"1.2.3", 1, 0, u"1.23"},
        {Clean, u"12.5", 0, 0, u"12.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.text));
        if (c.op == Format) {
            WCHAR out[260] = {};
            FormatScaledNumber(c.value, out, c.exponent);
            EXPECT_EQ(std::u16string(out), c.text);
        } else if (c.op == Parse) {
            int32_t out = 99;
            ParseScaledNumber(c.text, &out, c.exponent);
            EXPECT_EQ(out, c.value);
        } else if (c.op == Valid) {
            EXPECT_EQ(IsValidDecimalText(c.text), c.value);
        } else {
            WCHAR text[260] = {};
            std::memcpy(text, c.text, (std::u16string(c.text).size() + 1) * 2);
            EXPECT_EQ(CleanDecimalText(text, 260), c.value);
            EXPECT_EQ(std::u16string(text), c.cleaned);
        }
    }
    WCHAR tiny[1] = {u'x'};
    EXPECT_FALSE(CleanDecimalText(tiny, 1));
    EXPECT_EQ(tiny[0], u'x');
}

TEST(IntArray, AddAndInsert) {
    CIntArray a;
    EXPECT_EQ(a.InsertAt(5, 1), 0) << "beyond the end";
    EXPECT_EQ(a.InsertAt(5, 0), 1);
    EXPECT_EQ(a.Add(7), 1);
    EXPECT_EQ(a.InsertAt(6, 1), 1);
    EXPECT_EQ(a.InsertAt(8, 3), 1);
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(std::vector<int32_t>(a.items, a.items + a.count), (std::vector<int32_t>{5, 6, 7, 8}));
}

// A themed owner-drawn button in a window of this thread; the robot's pointer goes onto and off it.
class ThemedButtons : public ::testing::Test {
protected:
    void open() {
        WNDCLASSW plain{};
        plain.lpfnWndProc = DefWindowProcW;
        plain.lpszClassName = u"ThemedButtonsParent";
        RegisterClassW(&plain);
        parent = CreateWindowExW(0, u"ThemedButtonsParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        button = CreateWindowExW(0, u"Button", u"Go", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 60, 24, parent,
                                 reinterpret_cast<HMENU>(4604), nullptr, nullptr);
        theme = std::make_unique<CUxTheme>(nullptr);
        SubclassThemedButton(button, theme.get());
    }
    void TearDown() override {
        if (button)
            UnsubclassThemedButton(button);
        if (parent)
            DestroyWindow(parent);
    }
    // The colour a draw of the button leaves, as COLORREF.
    COLORREF drawn(BOOL pressed, UINT itemState, int* answer = nullptr) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 60, 24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, 60, 24, WHITENESS);
        DRAWITEMSTRUCT item{ODT_BUTTON, 4604, 0, ODA_DRAWENTIRE, itemState, button, dc, RECT{0, 0, 60, 24}, 0};
        const int drew = DrawThemedButton(&item, pressed);
        if (answer)
            *answer = drew;
        const COLORREF colour = GetPixel(dc, 30, 12);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        return colour;
    }
    vkr::testing::Machine machine;
    HWND parent = nullptr, button = nullptr;
    std::unique_ptr<CUxTheme> theme;
};

TEST_F(ThemedButtons, HotOnEnterNormalOnLeavePressedAndDisabled) {
    machine.setSetting("uxtheme", "active");
    open();
    ASSERT_NE(theme->Module(), nullptr);
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonNormal);
    ASSERT_TRUE(vkr::robot::moveTo(button, POINT{5, 5}));
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonHot);
    ASSERT_TRUE(vkr::robot::moveTo(parent, POINT{150, 80}));
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonNormal);
    int answer = 0;
    EXPECT_EQ(drawn(TRUE, 0, &answer), vkr::theme::stateFill(kButtonPressed));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonNormal) << "a pressed draw stores nothing";
    EXPECT_EQ(drawn(FALSE, ODS_FOCUS), vkr::theme::stateFill(kButtonDefaulted));
    EXPECT_EQ(drawn(FALSE, 0), vkr::theme::stateFill(kButtonNormal));

    EnableWindow(button, FALSE);
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonDisabled);
    vkr::robot::moveTo(button, POINT{5, 5});
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonDisabled);
    EXPECT_EQ(drawn(FALSE, ODS_FOCUS), vkr::theme::stateFill(kButtonDisabled));
    EXPECT_EQ(drawn(TRUE, ODS_SELECTED), vkr::theme::stateFill(kButtonDisabled));
    EnableWindow(button, TRUE);
    EXPECT_EQ(ThemedButtonStoredState(button), kButtonNormal);
}

TEST_F(ThemedButtons, WithoutAThemeOrWithoutUxThemeTheButtonStaysPlain) {
    for (const char* setting : {"inactive", "missing"}) {
        SCOPED_TRACE(setting);
        machine.setSetting("uxtheme", setting);
        open();
        EXPECT_EQ(theme->Module() != nullptr, std::string(setting) == "inactive");
        EXPECT_EQ(theme->IsThemeActive(), 0);
        vkr::robot::moveTo(button, POINT{5, 5});
        EXPECT_EQ(ThemedButtonStoredState(button), kButtonNormal);
        int answer = 1;
        drawn(TRUE, 0, &answer);
        EXPECT_EQ(answer, 0);
        TearDown();
        button = parent = nullptr;
    }
}

TEST(ComboBoxes, SelectByDataAndItemData) {
    HWND parent =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 80, parent,
                    reinterpret_cast<HMENU>(21), nullptr, nullptr);
    COXComboBox combo(parent, 21);
    ASSERT_NE(combo.window, nullptr);
    for (const char16_t* text : {u"Plain", u"Glossy"})
        SendMessageW(combo.window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_NE(combo.SetItemData(0, 2000), CB_ERR);
    EXPECT_NE(combo.SetItemData(1, 2001), CB_ERR);
    EXPECT_EQ(combo.SetItemData(1, -1), -1);
    EXPECT_EQ(SendMessageW(combo.window, CB_GETITEMDATA, 1, 0), 2001) << "-1 is never sent";
    EXPECT_EQ(combo.SelectByData(2001), 1);
    EXPECT_EQ(combo.GetSelData(), 2001);
    EXPECT_EQ(combo.SelectByData(2005), -1);
    EXPECT_EQ(SendMessageW(combo.window, CB_GETCURSEL, 0, 0), 1) << "the selection is kept";
    WCHAR text[64] = {};
    combo.GetSelText(text);
    EXPECT_EQ(std::u16string(text), u"Glossy");
    DestroyWindow(parent);
}

} // namespace

namespace {

// Favourites with and without colour matching, whose profiles are not installed.
class FavoriteProfiles : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
    }
    // Its id: a new favourite goes first, moving the others down.
    DWORD addFavorite(const char16_t* name, uint32_t icmMode) {
        auto r = std::make_unique<FavoriteRecord>();
        settings->SnapshotUserSetting(r.get());
        r->devMode.pvIcmMode = icmMode;
        // The first kind's profiles, neither of them installed.
        r->devMode.pvIcmFlags = 8;
        std::memcpy(r->devMode.pvProfileName1, u"Gone.icc", 18);
        std::memcpy(r->devMode.pvProfileName4, u"Gone.icc", 18);
        DWORD id = 0;
        EXPECT_EQ(settings->AddFavorite(name, u"", r.get(), &id, 0), CUcf::kAddStored);
        return id;
    }
};

TEST_F(FavoriteProfiles, AMissingProfileOfAFavoriteShowsTheIcmErrorOnce) {
    const DWORD withId = addFavorite(u"With profile", 1), withoutId = addFavorite(u"Without", 0);
    const int withProfile = settings->FindFavoriteById(withId), without = settings->FindFavoriteById(withoutId);
    ASSERT_GE(withProfile, 0);
    ASSERT_GE(without, 0);
    CCtrlGroup group;
    group.Bind(nullptr, &state);
    EXPECT_EQ(group.CheckIcmProfileForFavorite(without), 0);
    EXPECT_TRUE(vkr::robot::messageBoxes().empty());
    EXPECT_EQ(group.CheckIcmProfileForFavorite(withProfile), 1);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ICM");
    EXPECT_EQ(boxes[0].text,
              u"Selected ICC/ICM profile is not available.\nThe driver will select the color preset setting.");

    // Without a resource holder there is nothing to show and nothing is checked.
    PageState bare{};
    bare.settings = settings;
    EXPECT_EQ(CCtrlGroup().Bind(nullptr, &bare)->CheckIcmProfileForFavorite(withProfile), 0);
    EXPECT_EQ(vkr::robot::messageBoxes().size(), 1u);
}

} // namespace
