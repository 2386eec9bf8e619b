// Context help of one property sheet: the page or dialog topic in the main help window (Help button,
// PSN_HELP), a control's topic in a small pop-up window near the cursor (F1, or the one-item menu of a
// right click). Every call into HTML Help holds the help mutex that all processes showing driver help share.
#pragma once

#include "help_tables.h"

#include <windows.h>
#include <htmlhelp.h>

class CContextHelp {
public:
    explicit CContextHelp(const WCHAR* helpFile);
    ~CContextHelp();
    CContextHelp(const CContextHelp&) = delete;
    CContextHelp& operator=(const CContextHelp&) = delete;

    // Help is offered only with a help file.
    bool Enabled() const { return ready_ && helpFile_; }
    bool HtmlHelpInstalled() const { return htmlHelpInstalled_ != 0; }
    const WCHAR* HelpFile() const { return helpFile_; }
    void SetMenuText(const WCHAR* text);
    const WCHAR* MenuText() const { return menuText_; }

    void ShowHelpTopic(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType);
    // command: HELP_WM_HELP (control = the item of HELPINFO) or HELP_CONTEXTMENU (control = the dialog).
    void ShowContextHelp(HWND owner, HWND control, const WCHAR* helpFile, UINT command, const HelpPair* table);
    void CloseHelperMenu();
    void CloseHelpWindows();

    static int DialogTopic(int dialogId, int variant);
    static const HelpPair* DialogHelpTable(int dialogId);

    HWND MainWindow() const { return mainWindow_; }
    HWND PopupWindow() const { return popupWindow_; }
    HWND DummyWindow() const { return dummyWindow_; }

private:
    HWND callHtmlHelp(HWND owner, const WCHAR* address, UINT command, DWORD_PTR data);
    void DisplayTopic(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType, int kind);
    void ShowTopicInWindow(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType, int kind);
    void DefineWindowType(HWND owner, const WCHAR* helpFile, const WCHAR* windowType);

    int ready_ = 0;
    int htmlHelpInstalled_ = 0;
    int firstDisplayPending_ = 0;
    DWORD processId_ = 0;
    WCHAR menuText_[260] = {};
    HANDLE mutex_ = nullptr;
    HWND mainWindow_ = nullptr;
    HWND popupWindow_ = nullptr;
    HWND dummyWindow_ = nullptr;
    WCHAR* helpFile_ = nullptr;
};
