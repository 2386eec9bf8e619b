// Watchtray: the printer's icon in the notification area, one instance per printer (or port).
#include "driver_helper.h"
#include "main_frame.h"
#include "param_file.h"
#include "program_log.h"
#include "program_params.h"

#include <commctrl.h>
#include <strsafe.h>

namespace {

constexpr UINT kByteAlignWindow = 0x2000; // CS_BYTEALIGNWINDOW

CMainFrame* gFrame = nullptr;

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CMainFrame* frame = gFrame;
    if (frame) {
        switch (message) {
        case WM_COMMAND:
            frame->OnCommand(LOWORD(wParam));
            break;
        case WM_MEASUREITEM:
            frame->OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_DRAWITEM:
            frame->OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_TIMER:
            frame->OnTimer(wParam);
            break;
        case kTrayCallbackMessage:
            frame->OnIconNotify(lParam);
            break;
        case kTrayIconChangedMessage: {
            DWORD index = frame->m_iconIndex;
            HKEY key = nullptr;
            if (frame->m_targetKey[0] &&
                RegOpenKeyExW(HKEY_CURRENT_USER, frame->m_targetKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                DWORD type = 0, size = sizeof index;
                RegQueryValueExW(key, u"TrayIconSelected", nullptr, &type, reinterpret_cast<BYTE*>(&index),
                                 &size);
                RegCloseKey(key);
            }
            frame->m_iconIndex = index;
            frame->SetTrayIcon(index, FALSE);
            break;
        }
        case WM_DESTROY: {
            // A maintenance call of the menu ends before the tray does.
            frame->TakeUtyCallForEnd();
            frame->DestroyWindow();
            PostQuitMessage(0);
            break;
        }
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool copyField(WCHAR* out, const CRefString& value) {
    return value.GetLength() < MAX_PATH && SUCCEEDED(StringCchCopyW(out, MAX_PATH, value));
}

int runTray() {
    InitCommonControls();
    CCommandParam param;
    param.m_argument = GetCommandLineW();
    CProgramLog::DebugLogText2(u"CommandLine", param.m_argument);
    param.Parse();
    FillModelID(param);
    if (param.m_driver.IsEmpty() || OpenDriverHelper(2, param.m_driver) != 1)
        return 0;
    if (param.m_model.IsEmpty())
        return 0;
    if (param.m_registryRoot == 2) {
        Sleep(2000);
    } else {
        Sleep(100);
        if (!param.m_r && FindWindowW(kTrayWindowClass, kTrayWindowTitle))
            Sleep(1500);
    }
    const bool known = param.m_printer.IsEmpty() ? !param.m_port.IsEmpty() : FillDriverPort(param) != FALSE;
    if (!known)
        return 0;

    CMainFrame frame;
    WNDCLASSW cls{};
    cls.style = kByteAlignWindow;
    cls.lpfnWndProc = frameProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(INT_PTR(1));
    cls.lpszClassName = kTrayWindowClass;
    RegisterClassW(&cls);
    frame.m_window = CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, WS_MINIMIZE | WS_OVERLAPPEDWINDOW,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                     nullptr, cls.hInstance, nullptr);
    if (!frame.m_window || !copyField(frame.m_model, param.m_model) ||
        !copyField(frame.m_printer, param.m_printer) || !copyField(frame.m_port, param.m_port) ||
        !copyField(frame.m_driver, param.m_driver))
        return 0;
    frame.m_remove = param.m_r;
    frame.m_installing = param.m_i;
    gFrame = &frame;
    const int started = frame.StartUp();
    CProgramLog::DebugLogNumber(u"StartUp", started);
    if (started == 1) {
        ShowWindow(frame.m_window, SW_HIDE);
        UpdateWindow(frame.m_window);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } else {
        if (started == -1) {
            DeleteStartupReg(frame.m_printer, param.m_paramFile);
            param.DeleteParamFile(param.m_paramFile);
            frame.DisableIconReg();
        }
        frame.DestroyWindow();
        ::DestroyWindow(frame.m_window);
    }
    gFrame = nullptr;
    return 0;
}

} // namespace

int main() {
    CProgramLog::Open(ProgramLogKind::Watchtray);
    const int code = runTray();
    if (IsDriverHelperOpen())
        CloseDriverHelper();
    CProgramLog::Close();
    return code;
}
