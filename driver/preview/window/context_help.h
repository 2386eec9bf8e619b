// The preview's help object: topics of the job's compiled HTML help file in window types of its own,
// what's-this help for dialog controls (F1, or a one-item menu on a right click), and the help windows it
// opened closed again when the preview ends. Every call into the HTML help control holds a mutex that
// all processes showing driver help share.
#pragma once

#include "watermark/watermark_help.h"

#include <windows.h>

#include <cstdint>
#include <string>

class ContextHelp {
public:
    ContextHelp();
    ~ContextHelp();
    ContextHelp(const ContextHelp&) = delete;
    ContextHelp& operator=(const ContextHelp&) = delete;

    // A null owner is the desktop; a null or empty type is "OXHelpType1".
    HWND ShowTopic(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType);
    // command 12: help for the control `target`; 10: the context menu of the dialog `target`. `table`
    // holds (control, topic) pairs ending with control 0. Without the help control the window under the
    // pointer is answered; 0 when nothing is shown.
    HWND ShowContextHelp(HWND owner, HWND target, const WCHAR* file, int command, const int32_t* table);
    void SetMenuText(const WCHAR* text);
    int32_t IsAvailable() const { return enabled_; }
    // The table the watermark dialogs call back through; null when its block could not be had.
    watermark::HelpCallbackTable* FillHelpCallbackTable();
    // Frees the table, asks the helper program's window of this process to close its help, and closes
    // the topic windows.
    void Close();

    // HtmlHelpW of the HTML help control, bound once per process; null when it cannot be.
    static HWND CallHtmlHelp(HWND caller, const WCHAR* file, UINT command, DWORD_PTR data);
    // The module the control is loaded from: the registered file when it lies directly in the system
    // folder, else hhctrl.ocx there.
    static std::u16string HelpControlPath(const std::u16string& registered, const std::u16string& systemFolder);

    bool htmlHelpAvailable() const { return htmlHelp_ != 0; }
    const WCHAR* menuText() const { return menuText_; }
    HWND topicWindow(int slot) const { return slot >= 1 && slot <= 3 ? windows_[slot - 1] : nullptr; }

    // Pop-up placement: at the pointer, flipped left or up where it would leave the screen; otherwise the
    // screen's top-right corner.
    static RECT PlacePopupRect(int screenWidth, int screenHeight, int x, int y, int w, int h, bool atPointer);

private:
    HWND CallHtmlHelpLocked(HWND owner, const WCHAR* address, UINT command, DWORD_PTR data);
    void DisplayTopic(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType, int slot);
    void ShowTopicInType(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType, int slot);
    void DefineWindowType(HWND owner, const WCHAR* file, const WCHAR* name);
    void CloseHelperWindow();
    void closeHelpWindows();

    int32_t enabled_ = 0;
    int32_t htmlHelp_ = 0;
    int32_t placeholderPending_ = 0;
    HGLOBAL table_ = nullptr;
    WCHAR menuText_[260] = {};
    HANDLE mutex_ = nullptr;
    HWND windows_[3] = {};
    bool closed_ = false;
};
