// The lamp settings dialog of one printer: address, port, whether the lamp is used and the pattern of
// each printer state; it tries a pattern on the lamp and reloads the driver's defaults.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"
#include "ip_addr.h"
#include "lamp_settings.h"
#include "patuty_ids.h"
#include "pinger.h"

#include <htmlhelp.h>
#include <windows.h>

class CPatUtyDlg : public CDialogBox {
public:
    explicit CPatUtyDlg(HMODULE module) : CDialogBox(kPatUtyTemplate, module, nullptr) {}

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* message) override;
    int DoModal(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, const WCHAR* port,
                const WCHAR* targetKeyPath);

    CRefString m_title, m_printer, m_driver, m_port, m_modelId, m_helpFile, m_targetPath;
    HWND m_portField = nullptr, m_used = nullptr, m_state = nullptr;
    HWND m_lists[4] = {};
    CIPAddrMan m_address;
    BYTE m_patterns[kLampStates] = {};
    int m_shown = -1;
    DWORD m_helpCookie = 0;
    CPinger m_pinger;

private:
    void OnInitDialog();
    BOOL SetUpControls();
    void LoadDefaults();
    BYTE ListPattern() const;
    void ShowPattern(BYTE pattern);
    void EnableLists(BOOL on);
    void OnCbnSelChangePrnCombo();
    void OnOK();
    void OnTest();
    void OnDefault();
    void OnHelp(DWORD topic);
    void OnContextMenu(HWND window, int x, int y);
    void End(int result);
    int Message(UINT id, UINT style);
};
