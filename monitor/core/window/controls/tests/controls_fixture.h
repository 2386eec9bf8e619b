// A machine with the controls' test module, the English language module and the bitmap module loaded,
// and a host window whose green background shows wherever a control leaves it.
#pragma once

#include "resource_modules.h"

#include "vkr/clock.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

inline constexpr COLORREF kHostGreen = RGB(0, 160, 0);

// Robot pixels are 0x00RRGGBB; COLORREF is 0x00BBGGRR.
inline uint32_t rgbOf(COLORREF c) {
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

inline void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// What the host window was sent: WM_COMMAND and WM_HSCROLL with their arguments.
struct HostMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
inline std::vector<HostMessage>& hostMessages() {
    static std::vector<HostMessage> messages;
    return messages;
}
inline LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_HSCROLL)
        hostMessages().push_back({message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

class ControlsTest : public ::testing::Test {
protected:
    static HMODULE load(const char* name) {
        std::u16string path = vkr::toUtf16((vkr::testing::outDir() / name).string());
        return LoadLibraryW(path.c_str());
    }
    void SetUp() override {
        tests = load("Watchctltestres.so");
        language = load("WatchresE.so");
        bitmaps = load("Watchbmp.so");
        ASSERT_TRUE(tests && language && bitmaps);
        SetCurrentStringModule(language);
        SetCurrentResourceModule(language);
        SetBitmapModule(bitmaps);
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = hostProc;
            wc.lpszClassName = u"ControlsHost";
            wc.hbrBackground = CreateSolidBrush(kHostGreen);
            registered = RegisterClassW(&wc) != 0;
        }
        host = CreateWindowExW(0, u"ControlsHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        hostMessages().clear();
    }
    void TearDown() override {
        if (vkr::clock::isVirtual())
            vkr::clock::setVirtual(false);
        DestroyWindow(host);
        pump();
        SetBitmapModule(nullptr);
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        for (HMODULE m : {tests, language, bitmaps})
            if (m)
                FreeLibrary(m);
    }
    HWND child(const WCHAR* cls, int x, int y, int w, int h, int id = 0) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE, x, y, w, h, host,
                               reinterpret_cast<HMENU>(intptr_t(id)), tests, nullptr);
    }

    vkr::testing::Machine machine;
    HMODULE tests = nullptr, language = nullptr, bitmaps = nullptr;
    HWND host = nullptr;
};
