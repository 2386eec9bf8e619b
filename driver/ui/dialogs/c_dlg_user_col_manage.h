// The colour settings dialog (5060) of the General page: colour controls or no colour correction, colour
// mode, gamma, ink profile and brightness adjustment, bidirectional printing and banding reduction. Every
// change goes into the settings at once and stays: Close and Esc both keep it. The helpers below are
// shared with the advanced colour dialog of a user-defined medium (5199), which has the same controls.
#pragma once

#include "dialogs/c_print_mode_switches.h"
#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/c_prop_main.h"

#include <string>
#include <vector>

inline constexpr int kColorSettingsTemplate = 5060;

namespace colour_dialog {

enum Control {
    kColorControls = 5063,
    kNoCorrection = 5065,
    kGammaLabel = 5066,
    kGammaList = 5067,
    kModeLabel = 5079,
    kModeList = 5080,
    kAdjustment = 5185,
    kInkGroup = 5186,
    kBrightnessGroup = 5189,
    kBrightnessLabel = 5190,
    kBrightnessBar = 5191,
    kBrightnessDark = 5192,
    kBrightnessBright = 5193,
    kColorInkBar = 5243,
    kBlackInkBar = 5247,
    kBidirectional = 5197,
    kBanding = 5198,
    kDefaults = 5196,
    kClose = 5128,
    kHelp = 5129,
};

// The texts shared by both dialogs.
enum Text { kBarcodeNotice = 5221, kDefaultsQuestion = 5222, kCaption = 5223 };

// Colour-mode mask of a print mode for colour kind 1 -> the entries of the mode list, in the list's order.
std::vector<ComboEntry> ColorModeEntries(COXRes* resources, int mask);
// Density level in per cent (70 to 100 in steps of 5) and track-bar position (1 to 7).
int DensityPosition(int level);
int DensityLevel(int position);
// 180 -> "1.8".
std::u16string GammaText(int value);
// Ranges and first positions of the brightness and the two ink-profile track bars.
void InitTrackBars(HWND dialog);
// The adjustment check box: with colour controls on it is enabled and shows `checked`, and the ink-profile
// and brightness controls below follow it; with them off it is unchecked and all of them are disabled.
void UpdateAdjustmentGroup(HWND dialog, bool on, bool checked);
void EnableControl(HWND dialog, int id, bool on);
void ShowControl(HWND dialog, int id, bool on);
int TrackPosition(HWND dialog, int id);
void SetTrackPosition(HWND dialog, int id, int position);
// The barcode notice of the adjustment check box, with the information icon.
void ShowBarcodeNotice(HWND owner, COXRes* resources);

} // namespace colour_dialog

class CColorControlsCtrl final : public CCtrlGroup {
public:
    CColorControlsCtrl(HWND dialog, PageState* state);
    ~CColorControlsCtrl();
    void Refresh();
    void ResetDefaults();
    // The brightness track bar's position into the settings with its table value.
    void StoreBrightness(int position);

    COXComboBox* gamma = nullptr;
    COXComboBox* mode = nullptr;

private:
    void FillGamma(bool on);
    void FillColorMode(bool on);
};

class CNoCorrectionCtrl final : public CCtrlGroup {
public:
    CNoCorrectionCtrl(HWND dialog, PageState* state);
    void Refresh();
    int id = 5065;
};

class CDlgUserColManage final : public CComDlg {
public:
    ~CDlgUserColManage();
    void OnInitDialog(HWND window, PageState* state) override;
    void OnOK() override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    void OnHScroll(WPARAM wp, LPARAM lp);
    void OnDefaultSettings();
    void RefreshAll();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    CColorControlsCtrl* colorControls = nullptr;
    CNoCorrectionCtrl* noCorrection = nullptr;
    CBidirectionalCtrl* bidirectional = nullptr;
    CBandingReductionCtrl* banding = nullptr;

private:
    // True when the command changed a setting.
    bool onCommand(int id, int code);
};
