// Context help of the preference dialogs: a topic table per dialog, HTML Help pop-ups in a window
// type of the dialog's own placed at the cursor, and WinHelp for help files that are not ".chm".
#pragma once

#include "c_ref_string.h"

#include <windows.h>
#include <htmlhelp.h>

#include <vector>

struct PrefsHelpTopic {
    int id;
    DWORD topic;
};

class CPrefsHelp {
public:
    static constexpr UINT kCmdHelpItem = 243, kStrHelpItem = 244;

    CPrefsHelp(std::vector<PrefsHelpTopic> topics, const WCHAR* windowType) : m_topics(std::move(topics)), m_windowType(windowType) {}
    CPrefsHelp(const CPrefsHelp&) = delete;
    CPrefsHelp& operator=(const CPrefsHelp&) = delete;
    ~CPrefsHelp() { End(); }

    void AddTopics(const std::vector<PrefsHelpTopic>& topics);
    // HTML Help started; the help file's window type asked for a ".chm".
    void Begin(HWND dialog, const WCHAR* helpFile);
    void End();
    // The Help button: the topic in the help file's own window.
    void ShowContext(DWORD topic);
    // The topic in the dialog's pop-up window type.
    void ShowPopup(DWORD topic);
    void OnHelpInfo(const HELPINFO* info);
    // areas: frames whose inside stands for a topic.
    void OnContextMenu(HWND window, int x, int y, const std::vector<PrefsHelpTopic>& areas, HMODULE resources);
    DWORD TopicOf(int id) const;
    const CRefString& file() const { return m_file; }

private:
    BOOL IsChm() const;
    const DWORD* Pairs();

    std::vector<PrefsHelpTopic> m_topics;
    std::vector<DWORD> m_pairs;
    const WCHAR* m_windowType;
    CRefString m_file;
    HWND m_dialog = nullptr;
    DWORD_PTR m_cookie = 0;
    BOOL m_started = FALSE;
};

// The language resource module (else the message box "Cannot link Resource Dll", FALSE) made the
// current one, and the profile's bitmap module, else the resource module; loaded tells which.
BOOL LoadPrefsModules(const WCHAR* resourcePath, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer,
                      HMODULE* resources, HMODULE* bitmaps, BOOL* loaded);

// The "HelpFile" of the profile's language section after the install folder, else the driver
// settings library's help file.
CRefString FindPrefsHelpFile(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer, const WCHAR* port,
                             const WCHAR* profile);
