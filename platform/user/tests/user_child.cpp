// The other process of the cross-process window tests: a hidden window of a class and title from the
// command line that records what reaches it. Usage: user_child <class> <title> [show]; the events named in
// VKR_USER_READY and VKR_USER_POSTED are set when the window exists and when a posted message came.
// `user_child form` runs the test module's form as a modal dialog with a red icon: it writes where its check
// box and Cancel button lie, then, once closed, the answer, the name typed and the check state. `user_child
// box` shows one message box and ends with its answer. `user_child menu` opens one pop-up menu after another
// (an owner-drawn item 30 pixels high first) and writes what each returned. `user_child focus` shows windows
// "One" (which has the focus) and "Two" and writes the activation and focus messages they get. `user_child
// copy` runs the form with its name filled in and selected. `user_child combo` runs it with four kinds in
// its drop-down list: it writes where the list's arrow lies, each CBN_SELCHANGE and, once closed, the kind
// chosen. `user_child tip` shows a green pop-up "Tip" with SetWindowPos alone. `user_child frame` shows a
// window "Frame" with a menu bar and writes each WM_COMMAND it gets.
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

INT_PTR CALLBACK copyProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        SetDlgItemTextW(dlg, 1001, u"Tanaka テスト 名前 ①");
        SetFocus(GetDlgItem(dlg, 1001));
        SendDlgItemMessageW(dlg, 1001, EM_SETSEL, 0, -1);
        std::printf("ready\n");
        std::fflush(stdout);
        return FALSE;
    }
    return formProc(dlg, msg, wp, lp);
}

INT_PTR CALLBACK comboProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    HWND kind = GetDlgItem(dlg, 1003);
    if (msg == WM_INITDIALOG) {
        for (const char16_t* k : {u"Plain", u"Glossy", u"Matte", u"Film"})
            SendMessageW(kind, CB_ADDSTRING, 0, (LPARAM)k);
        SendMessageW(kind, CB_SETCURSEL, 0, 0);
        RECT r;
        GetWindowRect(kind, &r);
        POINT arrow{r.right - 9, r.top + 9};
        ScreenToClient(dlg, &arrow);
        std::printf("arrow %ld %ld\n", (long)arrow.x, (long)arrow.y);
        std::fflush(stdout);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == 1003 && HIWORD(wp) == CBN_SELCHANGE) {
        std::printf("selchange %d\n", (int)SendMessageW(kind, CB_GETCURSEL, 0, 0));
        std::fflush(stdout);
    }
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        std::printf("answer %d kind %d\n", (int)LOWORD(wp), (int)SendMessageW(kind, CB_GETCURSEL, 0, 0));
        std::fflush(stdout);
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK tipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH b = CreateSolidBrush(RGB(0, 192, 0));
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

int tip() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = tipProc;
    wc.lpszClassName = u"TipProbe";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"TipProbe", u"Tip", WS_POPUP | WS_BORDER, 0,
                             0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowPos(h, HWND_TOPMOST, 200, 200, 120, 24, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    return 0;
}

LRESULT CALLBACK frameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) {
        std::printf("command %u\n", (unsigned)LOWORD(wp));
        std::fflush(stdout);
        return 0;
    }
    if (msg == WM_INITMENUPOPUP && GetMenuItemCount((HMENU)wp) == 2)
        EnableMenuItem((HMENU)wp, 22, MF_BYCOMMAND | MF_GRAYED); // as a frame's update handler does
    if (msg == WM_CLOSE)
        PostQuitMessage(0);
    return DefWindowProcW(h, msg, wp, lp);
}

// A window with a menu bar: "&File" (Open 11, Exit 12), "&View" (Zoom > (In 21, Out 22, grayed when
// opened), Next 23), "&Help" (About 31).
int frame() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = frameProc;
    wc.lpszClassName = u"FrameProbe";
    RegisterClassW(&wc);
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), view = CreatePopupMenu(), zoom = CreatePopupMenu(),
          help = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 11, u"&Open");
    AppendMenuW(file, MF_STRING, 12, u"E&xit");
    AppendMenuW(zoom, MF_STRING, 21, u"Zoom &In");
    AppendMenuW(zoom, MF_STRING, 22, u"Zoom &Out");
    AppendMenuW(view, MF_POPUP, (UINT_PTR)zoom, u"&Zoom");
    AppendMenuW(view, MF_STRING, 23, u"&Next Page");
    AppendMenuW(help, MF_STRING, 31, u"&About");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, u"&File");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)view, u"&View");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)help, u"&Help");
    CreateWindowExW(0, u"FrameProbe", u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                    bar, nullptr, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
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
    if (argc == 2 && (std::string(argv[1]) == "copy" || std::string(argv[1]) == "combo")) {
        HMODULE m = LoadLibraryW(u"vkrusertest.dll");
        return m ? (int)DialogBoxParamW(m, MAKEINTRESOURCEW(100), nullptr,
                                        std::string(argv[1]) == "copy" ? copyProc : comboProc, 0)
                 : 6;
    }
    if (argc == 2 && std::string(argv[1]) == "tip")
        return tip();
    if (argc == 2 && std::string(argv[1]) == "frame")
        return frame();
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
