// The tray-icon program's one window object: its hidden window, the printer's icon in the notification
// area, the tray menu, the two timers and the clean-up after a deleted printer.
#pragma once

#include "command_param.h"
#include "ut_call.h"

#include <shellapi.h>
#include <windows.h>

#include <cstddef>

constexpr const WCHAR* kTrayWindowClass = u"TrayIconWClass";
constexpr const WCHAR* kTrayWindowTitle = u"WLN3 TrayIcon";
constexpr UINT kTrayCallbackMessage = 1124;
constexpr UINT kTrayIconChangedMessage = 1224;
constexpr UINT kStatusWindowCommand = 900;
constexpr UINT kPreferencesCommand = 901;
constexpr UINT kTrayMenuId = 801;
constexpr UINT kFirstTrayIcon = 700;
constexpr int kTrayIconCount = 3;
constexpr UINT_PTR kPrinterCheckTimer = 2;
constexpr UINT_PTR kMaskCheckTimer = 4;
constexpr UINT kMaskCheckPeriod = 3000;
constexpr UINT kFirstExtraCommand = 920;
constexpr UINT kLastExtraCommand = 998;
constexpr UINT kFirstPlainProgramCommand = 950;
constexpr int kExtraItems = int(kLastExtraCommand - kFirstExtraCommand + 1);
constexpr const WCHAR* kRunKey = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The registration's size: every field up to the balloon icon.
constexpr DWORD kNotifyDataSize = 968;
static_assert(offsetof(NOTIFYICONDATAW, hBalloonIcon) == kNotifyDataSize);

enum TrayText { kCaptionText, kStatusFailedText, kPreferencesFailedText, kNoMemoryText, kNoFileText };

class CMainFrame {
public:
    CMainFrame();
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    BOOL Create();
    // 1 run, 0 end quietly, -1 end and remove the start-up entry.
    int StartUp();
    BOOL DuplicationChk();
    int SethWindow();
    BOOL DisableIconReg();
    BOOL LoadRegSet();
    BOOL LoadResDll(const WCHAR* path);
    BOOL SetTrayIcon(DWORD index, BOOL adding);
    BOOL StartWLNExe(const WCHAR* path, BOOL preferences);
    BOOL StartExe(WCHAR* commandLine);
    BOOL ChkDelPrn();
    void OnTimer(UINT_PTR id);
    void OnIconNotify(LPARAM mouse);
    void OnCommand(UINT command);
    // The clean-up of the end, run once.
    void DestroyWindow();
    BOOL CheckUtyCall() const { return m_utyCall.CheckUtyCall(); }
    void TakeUtyCallForEnd() { m_utyCall.TakeForEnd(); }

    // The driver's extra menu entries.
    BOOL AddExMenu(HMENU menu);
    void OnUniAux(UINT command);
    void OnMeasureItem(MEASUREITEMSTRUCT* item);
    void OnDrawItem(const DRAWITEMSTRUCT* item);
    BOOL GetDepExeName(WCHAR* out);
    BOOL IsEnableInkOrder();
    BOOL IsInkOrderMenu(UINT command, const WCHAR* depName);
    BOOL GetDriverUpdateExeName(WCHAR* outName, WCHAR* outFolder, size_t size);
    BOOL IsDriverUpdateMenu(UINT command, const WCHAR* exeName);
    BOOL IsDriverUpdateItem(UINT command);

    const WCHAR* EntryName() const { return m_printer[0] ? m_printer : m_port; }

    WCHAR m_port[MAX_PATH] = {};
    WCHAR m_model[MAX_PATH] = {};
    WCHAR m_printer[MAX_PATH] = {};
    WCHAR m_driver[MAX_PATH] = {};
    WCHAR m_targetKey[MAX_PATH] = {};
    WCHAR m_texts[5][MAX_PATH] = {};
    HANDLE m_windowMap = nullptr;
    BOOL m_remove = FALSE;
    BOOL m_installing = FALSE;
    DWORD m_iconIndex = 0;
    HICON m_icons[kTrayIconCount] = {};
    NOTIFYICONDATAW m_notify{};
    HMODULE m_resources = nullptr;
    HMODULE m_pictures = nullptr;
    BOOL m_separatePictures = FALSE;
    WCHAR m_resourcePath[MAX_PATH] = {};
    WCHAR m_profile[MAX_PATH] = {};
    HWND m_window = nullptr;
    HMENU m_menu = nullptr;
    HMENU m_trayMenu = nullptr;
    struct ExtraItem {
        int command = 0;
        HBITMAP bitmap = nullptr;
        WCHAR text[MAX_PATH] = {};
    };
    ExtraItem m_extra[kExtraItems];
    CUtyCall m_utyCall;
    DWORD m_checkPeriod = 0;
    UINT_PTR m_checkTimer = 0;
    UINT_PTR m_maskTimer = 0;

private:
    void ShowText(TrayText text);
    // A value of the driver key's "Menu" subkey from the setup script; empty when absent.
    CRefString MenuValue(const WCHAR* name) const;
    CRefString MenuValue(UINT command) const;
    BOOL m_iconAdded = FALSE;
    BOOL m_destroyed = FALSE;
};

// The Run value of the printer (or, without printer, the first one naming the parameter file) goes.
void DeleteStartupReg(const WCHAR* printer, const WCHAR* file);
// Deletes the parameter file that the Run value of the entry names after "/F", when it is one.
void DelOldIconRegFile(HKEY root, const WCHAR* key, const WCHAR* entry);
