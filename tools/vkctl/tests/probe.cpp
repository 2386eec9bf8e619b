// The program the machine-tool tests run inside the machine. Its first argument names what it does:
//   args CODE ...      writes its command line to standard error and exits with CODE
//   hang               never ends
//   dialog             shows the form dialog 4700, whose Cancel asks first; prints the result and the name
//                      typed
//   tray               shows two tray icons and answers their clicks (see trayProc); a double click shows
//                      a notice on the icon
//   docprops QUEUE     shows the queue's document properties; prints the default paper, the answer and
//                      the paper chosen
#include <windows.h>

#include <shellapi.h>
#include <winspool.h>

#include "vkr/win/ddiui.h"

#include "vkr/unicode.h"

#include <cstdio>
#include <string>

namespace {

std::string narrow(const std::u16string& s) {
    return vkr::toUtf8(s);
}

INT_PTR CALLBACK formProc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) {
        for (const char16_t* s : {u"Roll", u"Sheet", u"Fan-fold"})
            SendDlgItemMessageW(h, 4704, LB_ADDSTRING, 0, (LPARAM)s);
        return TRUE;
    }
    // Cancel asks first; only a "Yes" ends the dialog.
    if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL &&
        MessageBoxW(h, u"Discard the form?", u"Probe Form", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        WCHAR name[64] = {};
        GetDlgItemTextW(h, 4702, name, 64);
        std::printf("name=%s\n", narrow(name).c_str());
        EndDialog(h, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

constexpr UINT kTrayMessage = WM_APP + 7;

void say(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

HICON pixelIcon() {
    // A 16 by 16 icon drawn here: its identity is its pixels.
    BYTE colour[16 * 16 * 4], mask[16 * 16 / 8] = {};
    for (int i = 0; i < 16 * 16; ++i) {
        colour[i * 4] = (BYTE)(i * 3);
        colour[i * 4 + 1] = 0x40;
        colour[i * 4 + 2] = 0xC0;
        colour[i * 4 + 3] = 0;
    }
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = CreateBitmap(16, 16, 1, 32, colour);
    ii.hbmMask = CreateBitmap(16, 16, 1, 1, mask);
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return icon;
}

void setIcon(HWND h, DWORD message, UINT id, HICON icon, const char16_t* tip) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = h;
    nid.uID = id;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = icon;
    std::u16string t(tip);
    t.copy(nid.szTip, 127);
    Shell_NotifyIconW(message, &nid);
}

LRESULT CALLBACK trayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kTrayMessage) {
        UINT event = (UINT)lp, id = (UINT)wp;
        if (event == WM_LBUTTONUP)
            say("left " + std::to_string(id) +
                " ctrl=" + std::to_string((GetKeyState(VK_CONTROL) & 0x8000) != 0) +
                " shift=" + std::to_string((GetKeyState(VK_SHIFT) & 0x8000) != 0) +
                " async-ctrl=" + std::to_string((GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0));
        if (event == WM_LBUTTONDBLCLK) {
            NOTIFYICONDATAW nid{};
            nid.cbSize = sizeof nid;
            nid.hWnd = h;
            nid.uID = id;
            nid.uFlags = NIF_INFO;
            nid.dwInfoFlags = NIIF_WARNING;
            std::u16string(u"Paper out").copy(nid.szInfoTitle, 63);
            std::u16string(u"The printer is out of paper.").copy(nid.szInfo, 255);
            say("notice " + std::to_string(id) + " " + std::to_string(Shell_NotifyIconW(NIM_MODIFY, &nid)));
        }
        if (event == NIN_BALLOONSHOW || event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONTIMEOUT)
            say(std::string(event == NIN_BALLOONSHOW        ? "balloon shown "
                            : event == NIN_BALLOONUSERCLICK ? "balloon clicked "
                                                            : "balloon gone ") +
                std::to_string(id));
        if (event == WM_RBUTTONUP) {
            HMENU menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, 100, u"Swap icon");
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING | MF_GRAYED, 101, u"Pause");
            AppendMenuW(menu, MF_STRING, 102, u"Quit");
            SetMenuDefaultItem(menu, 100, FALSE);
            SetForegroundWindow(h);
            TrackPopupMenu(menu, TPM_RIGHTBUTTON, 0, 0, 0, h, nullptr);
            DestroyMenu(menu);
        }
        return 0;
    }
    if (msg == WM_COMMAND) {
        say("command " + std::to_string(LOWORD(wp)));
        if (LOWORD(wp) == 100)
            setIcon(h, NIM_MODIFY, 1, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(921)),
                    u"Swapped");
        if (LOWORD(wp) == 102)
            PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

int tray() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = trayProc;
    wc.lpszClassName = u"ProbeTray";
    RegisterClassExW(&wc);
    HWND h = CreateWindowExW(0, u"ProbeTray", u"Probe Tray", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    setIcon(h, NIM_ADD, 1, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(920)), u"Probe one");
    setIcon(h, NIM_ADD, 2, pixelIcon(), u"Probe two");
    say("tray ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    // Ends without taking its icons away: the notification area must see them go with the process.
    return 0;
}

int docprops(const std::u16string& queue) {
    HANDLE printer = nullptr;
    std::u16string name = queue;
    if (!OpenPrinterW(name.data(), &printer, nullptr))
        return 3;
    LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    if (size <= 0)
        return 4;
    std::string defaults(size, '\0'), out(size, '\0');
    auto* in = reinterpret_cast<DEVMODEW*>(defaults.data());
    if (DocumentPropertiesW(nullptr, printer, name.data(), in, nullptr, DM_OUT_BUFFER) != IDOK)
        return 5;
    out = defaults; // the driver fills as much of the output as its header says
    auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
    std::printf("default paper=%d\n", in->dmPaperSize);
    LONG answer = DocumentPropertiesW(nullptr, printer, name.data(), dm, in,
                                      DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER);
    std::printf("answer=%ld paper=%d width=%d length=%d form=%s\n", (long)answer, dm->dmPaperSize,
                dm->dmPaperWidth, dm->dmPaperLength, narrow(dm->dmFormName).c_str());
    ClosePrinter(printer);
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::u16string what = argc > 1 ? argv[1] : u"";
    if (what == u"args") {
        std::fprintf(stderr, "line=[%s]\n", narrow(GetCommandLineW()).c_str());
        return argc > 2 ? std::atoi(narrow(argv[2]).c_str()) : 0;
    }
    if (what == u"hang") {
        for (;;)
            Sleep(1000);
    }
    if (what == u"dialog") {
        INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(4700), nullptr, formProc, 0);
        std::printf("result=%d\n", (int)r);
        return 0;
    }
    if (what == u"tray")
        return tray();
    if (what == u"docprops" && argc > 2)
        return docprops(argv[2]);
    return 2;
}
