// The current-settings window (2960): a modeless window beside the property sheet that shows the settings
// summary, with its "always show" check box and Close. The sheet's loop does not know it, so a message
// hook of the sheet's thread gives it its keys and lets it follow the sheet.
#pragma once

#include "pages/c_com_dlg.h"

#include <atomic>
#include <vector>

class CSettingSummary;

inline constexpr int kCurrentSettingsTemplate = 2960;
inline constexpr DWORD kShowCurrentSettingsBit = 0x20;
// The window's own notice by wParam: 0 repaints the summary, 1 places the window, 2 registers the page in
// lParam.
inline constexpr UINT CurrentSettingsNotify = WM_USER;

// One thread's hook: the page told to follow, the hook and the window. A slot belongs to the thread whose
// id it holds; 0 is free.
struct DialogHookSlot {
    std::atomic<DWORD> thread{0};
    HWND page = nullptr;
    HHOOK hook = nullptr;
    HWND dialog = nullptr;
};
inline constexpr int kDialogHookSlotCount = 16;

// The slot of the thread, claimed by an atomic exchange of its id when the thread has none; -1 when all
// slots are taken.
int ClaimDialogHookSlot(DWORD thread);
// The thread's slot, -1 without one.
int FindDialogHookSlot(DWORD thread);
void ReleaseDialogHookSlot(DWORD thread);
// 1 when the current thread's hook is installed.
int InstallDialogMessageHook(HWND page, HWND dialog);
// Unhooks the current thread and frees its slot.
void RemoveDialogMessageHook();
LRESULT CALLBACK DialogMessageHookProc(int code, WPARAM wp, LPARAM lp);

// Creates the sheet's window into the page state's record, shown when the DEVMODE asks for it, and hooks
// the thread. Null when the record, the language module or the window is missing.
HWND CreateCurrentSettingsWindow(HWND page, PageState* state);

class CDlgCurrentSetting final : public CComDlg {
public:
    void OnInitDialog(HWND window, PageState* state) override;
    void OnActivate(WPARAM wp, LPARAM lp) override;
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // Beside the sheet, on the side that has room, the sheet's top and height.
    void Place();
    void Close();
    void RegisterPage(HWND page);
    void OnCheck();
    void ShowCheck();
    void Paint();

    std::vector<HWND> pages;
    int preferLeft = 1;
    // Made at the first paint; its palette lives as long as the window.
    CSettingSummary* summary = nullptr;
};
