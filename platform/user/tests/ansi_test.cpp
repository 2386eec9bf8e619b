// ANSI windows: text-carrying messages reach an ANSI procedure in the ANSI code page (1252 here) from
// wide senders, and ANSI callers' text reaches wide windows as UTF-16.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AnsiSeen {
    std::string createName, setText;
    std::vector<unsigned> chars;
};
AnsiSeen* gAnsiSeen = nullptr;

LRESULT CALLBACK ansiRecordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (gAnsiSeen) {
        if (msg == WM_CREATE)
            gAnsiSeen->createName = reinterpret_cast<const CREATESTRUCTA*>(lp)->lpszName;
        if (msg == WM_SETTEXT)
            gAnsiSeen->setText = reinterpret_cast<LPCSTR>(lp);
        if (msg == WM_CHAR)
            gAnsiSeen->chars.push_back(unsigned(wp));
    }
    return DefWindowProcA(h, msg, wp, lp);
}

WNDPROC gWideOriginal = nullptr;
LRESULT CALLBACK ansiSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (gAnsiSeen && msg == WM_SETTEXT)
        gAnsiSeen->setText = reinterpret_cast<LPCSTR>(lp);
    return CallWindowProcA(gWideOriginal, h, msg, wp, lp);
}

class AnsiWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gAnsiSeen = &ansiSeen;
        WNDCLASSA wc{};
        wc.lpfnWndProc = ansiRecordingProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = "VkrAnsiTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override {
        for (HWND h : made)
            DestroyWindow(h);
        UnregisterClassA("VkrAnsiTest", GetModuleHandleW(nullptr));
        gAnsiSeen = nullptr;
    }
    HWND make(HWND h) {
        made.push_back(h);
        return h;
    }
    AnsiSeen ansiSeen;
    std::vector<HWND> made;
};

TEST_F(AnsiWindowTest, WideSendersReachTheAnsiProcedureInTheCodePage) {
    HWND h = make(CreateWindowExW(0, u"VkrAnsiTest", u"Gr\u00fc\u00dfe", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                                  nullptr, nullptr, nullptr));
    ASSERT_TRUE(h);
    EXPECT_FALSE(IsWindowUnicode(h));
    EXPECT_EQ(ansiSeen.createName, "Gr\xfc\xdf"
                                   "e");
    WCHAR text[16] = {};
    EXPECT_EQ(GetWindowTextW(h, text, 16), 5);
    EXPECT_EQ(std::u16string(text), u"Gr\u00fc\u00dfe");

    ASSERT_TRUE(SetWindowTextW(h, u"\u20ac 5"));
    EXPECT_EQ(ansiSeen.setText, "\x80 5"); // the euro sign is 0x80 in 1252
    EXPECT_EQ(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0), 3);
    // A wide buffer too small for the text gets what fits, terminated.
    EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 2, reinterpret_cast<LPARAM>(text)), 1);
    EXPECT_EQ(std::u16string(text), u"\u20ac");

    SendMessageW(h, WM_CHAR, u'\u00e9', 0);
    SendMessageA(h, WM_CHAR, 0xe8, 0);
    EXPECT_EQ(ansiSeen.chars, (std::vector<unsigned>{0xe9, 0xe8}));
}

TEST_F(AnsiWindowTest, AnsiCallersReachWideWindowsAsUtf16) {
    HWND h = make(CreateWindowExA(0, "STATIC", "Ma\xdf", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                  nullptr, nullptr));
    ASSERT_TRUE(h);
    EXPECT_TRUE(IsWindowUnicode(h));
    WCHAR wide[8] = {};
    GetWindowTextW(h, wide, 8);
    EXPECT_EQ(std::u16string(wide), u"Ma\u00df");
    char ansi[8] = {};
    EXPECT_EQ(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0), 3);
    EXPECT_EQ(SendMessageA(h, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(ansi)), 3);
    EXPECT_STREQ(ansi, "Ma\xdf");

    // An ANSI subclass of the wide window sees ANSI text and hands it on to the wide procedure as UTF-16.
    gWideOriginal = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ansiSubclass)));
    EXPECT_FALSE(IsWindowUnicode(h));
    SetWindowTextW(h, u"caf\u00e9");
    EXPECT_EQ(ansiSeen.setText, "caf\xe9");
    GetWindowTextW(h, wide, 8);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gWideOriginal));
}

} // namespace
