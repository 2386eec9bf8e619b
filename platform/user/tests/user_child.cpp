// The other process of the cross-process window tests: a hidden window of a class and title from the
// command line that records what reaches it. Usage: user_child <class> <title> [show]; the events named in
// VKR_USER_READY and VKR_USER_POSTED are set when the window exists and when a posted message came.
// `user_child form` runs the test module's form as a modal dialog with a red icon: it writes where its check
// box and Cancel button lie, then, once closed, the answer, the name typed and the check state. `user_child
// box` shows one message box and ends with its answer. `user_child menu` opens one pop-up menu after another
// (an owner-drawn item 30 pixels high first) and writes what each returned. `user_child focus` shows windows
// "One" (which has the focus) and "Two" and writes the activation and focus messages they get.
#include <windows.h>

#include "vkr/unicode.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

WPARAM gPosted = 0;

HANDLE openEvent(const char* var) {
    const char* name = std::getenv(var);
    return name ? OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, vkr::toUtf16(name).c_str()) : nullptr;
}

LRESULT CALLBACK probeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_USER + 1:
        gPosted = wp;
        SetEvent(openEvent("VKR_USER_POSTED"));
        return 0;
    case WM_USER + 2:
        return (LRESULT)gPosted;
    case WM_USER + 3:
        ExitProcess(3);
    case WM_USER + 4:
        return RegisterWindowMessageW(u"VKR.Probe");
    case WM_USER + 5:
        return IsWindowVisible(h);
    case WM_COPYDATA: {
        // FNV-1a over the block, mixed with its length and tag, so that the sender can check every byte.
        auto* cds = (const COPYDATASTRUCT*)lp;
        uint32_t hash = 2166136261u;
        for (DWORD i = 0; i < cds->cbData; ++i)
            hash = (hash ^ ((const uint8_t*)cds->lpData)[i]) * 16777619u;
        return (LRESULT)(hash ^ (cds->cbData << 20) ^ (uint32_t)cds->dwData);
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void centreOf(HWND dlg, int id, const char* name) {
    RECT r;
    GetWindowRect(GetDlgItem(dlg, id), &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(dlg, &p);
    std::printf("%s %ld %ld\n", name, (long)p.x, (long)p.y);
}

// A 32-pixel icon, opaque red.
HICON redIcon() {
    std::vector<uint32_t> px(32 * 32, 0xFFFF0000);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = CreateBitmap(32, 32, 1, 32, px.data());
    std::vector<uint8_t> mask(32 * 32 / 8, 0);
    ii.hbmMask = CreateBitmap(32, 32, 1, 1, mask.data());
    return CreateIconIndirect(&ii);
}

INT_PTR CALLBACK formProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SendMessageW(dlg, WM_SETICON, ICON_BIG, (LPARAM)redIcon());
        centreOf(dlg, 1002, "agree");
        centreOf(dlg, IDCANCEL, "cancel");
        std::fflush(stdout);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        WCHAR name[128] = {};
        GetDlgItemTextW(dlg, 1001, name, 128);
        std::printf("answer %d name %s agree %u\n", (int)LOWORD(wp), vkr::toUtf8(name).c_str(),
                    (unsigned)IsDlgButtonChecked(dlg, 1002));
        std::fflush(stdout);
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

// The menu's owner draws its item red, blue while it is hot.
LRESULT CALLBACK menuOwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MEASUREITEM) {
        auto* m = (MEASUREITEMSTRUCT*)lp;
        m->itemWidth = 120;
        m->itemHeight = 30;
        return TRUE;
    }
    if (msg == WM_DRAWITEM) {
        auto* d = (DRAWITEMSTRUCT*)lp;
        HBRUSH b = CreateSolidBrush((d->itemState & ODS_SELECTED) ? RGB(0, 0, 255) : RGB(255, 0, 0));
        FillRect(d->hDC, &d->rcItem, b);
        DeleteObject(b);
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK focusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    const char* what = msg == WM_ACTIVATE    ? (LOWORD(wp) ? "active" : "inactive")
                       : msg == WM_SETFOCUS  ? "setfocus"
                       : msg == WM_KILLFOCUS ? "killfocus"
                                             : nullptr;
    if (what) {
        WCHAR title[16] = {};
        GetWindowTextW(h, title, 16);
        std::printf("%s %s\n", what, vkr::toUtf8(title).c_str());
        std::fflush(stdout);
    }
    if (msg == WM_CLOSE)
        PostQuitMessage(0);
    return DefWindowProcW(h, msg, wp, lp);
}

int focus() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = focusProc;
    wc.lpszClassName = u"FocusProbe";
    RegisterClassW(&wc);
    HWND one = CreateWindowExW(0, u"FocusProbe", u"One", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    CreateWindowExW(0, u"FocusProbe", u"Two", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 10, 200, 100, nullptr,
                    nullptr, nullptr, nullptr);
    SetFocus(one);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    return 0;
}

int menus() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = menuOwnerProc;
    wc.lpszClassName = u"MenuOwner";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, u"MenuOwner", u"Menu owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_OWNERDRAW, 14, nullptr);
    AppendMenuW(menu, MF_STRING, 11, u"&Open");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 12, u"&Head cleaning\tCtrl+H");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 13, u"&Disabled");
    for (POINT at : {POINT{100, 100}, POINT{100, 100}, POINT{100, 100}, POINT{100, 100}, POINT{100, 100},
                     POINT{1020, 760}}) {
        std::printf("chose %d\n", (int)TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, owner, nullptr));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "form") {
        HMODULE m = LoadLibraryW(u"vkrusertest.dll");
        return m ? (int)DialogBoxParamW(m, MAKEINTRESOURCEW(100), nullptr, formProc, 0) : 6;
    }
    if (argc == 2 && std::string(argv[1]) == "focus")
        return focus();
    if (argc == 2 && std::string(argv[1]) == "menu")
        return menus();
    if (argc == 2 && std::string(argv[1]) == "box")
        return MessageBoxW(nullptr, u"Could not find the required files. Please reinstall.", u"Calibrix",
                           MB_OKCANCEL | MB_ICONERROR);
    if (argc < 3)
        return 2;
    auto cls = vkr::toUtf16(argv[1]), title = vkr::toUtf16(argv[2]);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = probeProc;
    wc.lpszClassName = cls.c_str();
    if (!RegisterClassExW(&wc))
        return 4;
    // "show" and "hide" show or hide the window as a program's WinMain does; "thread" shows it from a
    // thread of its own.
    const std::string how = argc > 3 ? argv[3] : "";
    int result = 0;
    auto run = [&] {
        HWND h = CreateWindowExW(0, cls.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        if (!h) {
            result = 5;
            return;
        }
        if (how == "show" || how == "thread")
            ShowWindow(h, SW_SHOWNORMAL);
        else if (how == "hide")
            ShowWindow(h, SW_HIDE);
        SetEvent(openEvent("VKR_USER_READY"));
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
    };
    if (how == "thread")
        std::thread(run).join();
    else
        run();
    return result;
    return 0;
}
