// The advanced colour dialog (5199) of the media edit dialog: the colour settings of the user-defined
// medium being edited. It changes nothing but the edit state it reaches through the page state; the
// settings and the model data only say which choices exist and what the defaults are.
#pragma once

#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

inline constexpr int kAdvancedColourTemplate = 5199;

class COXComboBox;
class CUserEditState;

// The colour controls, gamma, mode and the ink-profile and brightness block of the medium.
class CUserColorCtrl final : public CCtrlGroup {
public:
    CUserColorCtrl(HWND dialog, PageState* state, CUserEditState* edit);
    ~CUserColorCtrl();
    void Refresh();
    // The print mode's default colour mode for the colour kind of the settings.
    int DefaultColorMode();

    CUserEditState* edit;
    COXComboBox* gamma = nullptr;
    COXComboBox* mode = nullptr;

private:
    void FillGamma(bool on);
    void FillColorMode(bool on);
};

class CDlgUserAdv final : public CComDlg {
public:
    ~CDlgUserAdv();
    void OnInitDialog(HWND window, PageState* state) override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    void ResetDefaults();
    void RefreshAll();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // The print mode's bidirectional (colour block +64) or banding (+68) rule; 0 when it cannot be read.
    int SwitchCode(bool bidirectional);

    CUserEditState* edit = nullptr;
    CUserColorCtrl* color = nullptr;

private:
    void refreshSwitch(int checkBoxId, bool bidirectional);
    bool ready_ = false;
};
