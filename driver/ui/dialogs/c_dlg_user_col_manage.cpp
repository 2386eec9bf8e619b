/*
 * Provides the helpers for the colour controls and a dialog that works directly on the settings
 * object. A command goes through onCommand, which changes the setting and reports whether it did;
 * then the control groups are refreshed from the settings, the settings are marked as changed, and
 * the window of the current settings is notified. Bar movements take a shorter way and store the
 * value without a refresh. The groups are filled while the dialog is still invisible, and commands
 * arriving then are ignored.
 */
#include "dialogs/c_dlg_user_col_manage.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <commctrl.h>

#include <algorithm>

namespace colour_dialog {
namespace {

struct ModeChoice {
    int value, maskBit, textId;
};
// Each maskBit is 1 shifted left by value, so 14 goes with 0x4000; a new row has to keep that
// pairing.
constexpr ModeChoice kModeChoices[] = {{5, 0x20, 1505},   {4, 0x10, 1504}, {2, 0x4, 1502},   {14, 0x4000, 1529},
                                       {1, 0x2, 1501},    {0, 0x1, 1500},  {10, 0x400, 1510}};
constexpr int kDensityLevels[6] = {70, 75, 80, 85, 90, 95};

} // namespace

// A mask of 0x22 gives mode 5 and then mode 1, because the table is walked in its own order. Mask
// 0 gives an empty list.
std::vector<ComboEntry> ColorModeEntries(COXRes* resources, int mask) {
    std::vector<ComboEntry> entries;
    for (const ModeChoice& c : kModeChoices)
        if (mask & c.maskBit)
            entries.push_back({c.value, LoadUiText(resources, c.textId)});
    return entries;
}

// Level 85 is at index 3 and gives position 4. A level not in the table, 100 as well as 72, gives
// 7, and DensityLevel turns 7 into 100, so 72 does not survive a round trip.
int DensityPosition(int level) {
    for (int p = 0; p < 6; ++p)
        if (kDensityLevels[p] == level)
            return p + 1;
    return 7;
}

int DensityLevel(int position) {
    return position >= 1 && position <= 6 ? kDensityLevels[position - 1] : 100;
}

// Digits below a tenth are dropped, not rounded: 185 also gives "1.8".
std::u16string GammaText(int value) {
    const int tens = (value / 100) % 10, units = (value / 10) % 10;
    return std::u16string{char16_t(u'0' + tens), u'.', char16_t(u'0' + units)};
}

void InitTrackBars(HWND dialog) {
    struct Bar {
        int id, low, high, first;
    };
    // The range is set before the position because the bar clamps to it. Brightness starts at its
    // upper end, 2, and the ink bars at 7, which means 100 per cent.
    for (const Bar& b : {Bar{kBrightnessBar, -2, 2, 2}, Bar{kColorInkBar, 1, 7, 7}, Bar{kBlackInkBar, 1, 7, 7}}) {
        HWND bar = GetDlgItem(dialog, b.id);
        SendMessageW(bar, TBM_SETRANGEMIN, FALSE, b.low);
        SendMessageW(bar, TBM_SETRANGEMAX, FALSE, b.high);
        SendMessageW(bar, TBM_SETTICFREQ, 1, 0);
        SendMessageW(bar, TBM_SETPAGESIZE, 0, 1);
        SendMessageW(bar, TBM_SETPOS, TRUE, b.first);
    }
}

// A missing control is skipped, which lets UpdateAdjustmentGroup walk id ranges that have gaps.
void EnableControl(HWND dialog, int id, bool on) {
    if (HWND control = GetDlgItem(dialog, id))
        EnableWindow(control, on ? TRUE : FALSE);
}

void ShowControl(HWND dialog, int id, bool on) {
    if (HWND control = GetDlgItem(dialog, id))
        ShowWindow(control, on ? SW_SHOW : SW_HIDE);
}

void UpdateAdjustmentGroup(HWND dialog, bool on, bool checked) {
    CheckDlgButton(dialog, kAdjustment, on && checked ? BST_CHECKED : BST_UNCHECKED);
    EnableControl(dialog, kAdjustment, on);
    // From here on stands for both conditions: the check box needs only the colour controls, while
    // the controls below it also need the check mark. The range 5240 to 5251 takes in both ink
    // bars, 5243 and 5247.
    on = on && checked;
    for (int id : {int(kInkGroup), int(kBrightnessGroup)})
        EnableControl(dialog, id, on);
    for (int id = kBrightnessLabel; id <= kBrightnessBright; ++id)
        EnableControl(dialog, id, on);
    for (int id = 5240; id <= 5251; ++id)
        EnableControl(dialog, id, on);
}

int TrackPosition(HWND dialog, int id) {
    return int(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0));
}

void SetTrackPosition(HWND dialog, int id, int position) {
    SendDlgItemMessageW(dialog, id, TBM_SETPOS, TRUE, position);
}

void ShowBarcodeNotice(HWND owner, COXRes* resources) {
    MessageBoxW(owner, LoadUiText(resources, kBarcodeNotice).c_str(), LoadUiText(resources, kCaption).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

} // namespace colour_dialog

using namespace colour_dialog;

// ---- The colour-controls group ---------------------------------------------------------------------------

CColorControlsCtrl::CColorControlsCtrl(HWND window, PageState* state) {
    Bind(window, state);
    gamma = new (std::nothrow) COXComboBox(window, kGammaList);
    mode = new (std::nothrow) COXComboBox(window, kModeList);
    InitTrackBars(window);
    SetComboItemHeight(kGammaList);
    SetComboItemHeight(kModeList);
    Refresh();
}

CColorControlsCtrl::~CColorControlsCtrl() {
    delete gamma;
    delete mode;
}

void CColorControlsCtrl::FillGamma(bool on) {
    HWND list = GetDlgItem(dialog, kGammaList);
    if (!on) {
        EnableControl(dialog, kGammaLabel, false);
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        EnableControl(dialog, kGammaList, false);
        return;
    }
    int count = 0;
    int states[8][2] = {};
    // The count is fetched alone first, so that more entries than the eight rows of states are
    // refused before the array is filled. An unusable count hides the label and the list.
    if (!settings->GetGammaList(&count, nullptr, nullptr, 0, 0) || count <= 0 || count > 8) {
        for (int id : {int(kGammaLabel), int(kGammaList)}) {
            EnableControl(dialog, id, false);
            ShowControl(dialog, id, false);
        }
        return;
    }
    settings->GetGammaListStates(&count, states);
    EnableControl(dialog, kGammaLabel, true);
    EnableControl(dialog, kGammaList, true);
    if (gamma)
        gamma->Show(TRUE);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < count; ++i) {
        if (!states[i][1])
            continue;
        const std::u16string text = GammaText(states[i][0]);
        // Entries with a zero state are skipped, so the row can differ from i, and the gamma value
        // must go to the index CB_ADDSTRING returns. A negative result means the string was not
        // added.
        const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (at >= 0 && gamma)
            gamma->SetItemData(int(at), states[i][0]);
    }
    if (gamma)
        gamma->SelectByData(settings->GetGamma(0, 0, 0));
}

void CColorControlsCtrl::FillColorMode(bool on) {
    EnableControl(dialog, kModeLabel, on);
    if (!on)
        SendDlgItemMessageW(dialog, kModeList, CB_RESETCONTENT, 0, 0);
    EnableControl(dialog, kModeList, on);
    if (!on || settings->TestModelFlags(0x8000000))
        return;
    std::vector<ComboEntry> entries;
    if (settings->GetColorKind() == 1) {
        int mask = 0;
        settings->GetPrintModeColorModeMask(settings->GetColorPrintModeA(settings->GetPrintModeIndex()), &mask);
        entries = ColorModeEntries(resources, mask);
    }
    const int current =
        settings->IsIndirectColorMode() ? settings->ResolveIndirectColorMode() : int(settings->GetColorMode());
    SyncComboList(mode, entries, current, false);
}

// The table value is cut to eight bits and read as signed, so 254 is passed on as -2.
void CColorControlsCtrl::StoreBrightness(int position) {
    settings->SetBrightness(position);
    settings->SetWord432(static_cast<signed char>(settings->GetTableBOffsetForValue(position)));
}

void CColorControlsCtrl::Refresh() {
    if (!settings)
        return;
    const bool on = settings->GetColorPreset() == 0;
    CheckDlgButton(dialog, kColorControls, on ? BST_CHECKED : BST_UNCHECKED);
    FillGamma(on);
    FillColorMode(on);
    if (on) {
        // A level outside the bar's range comes back as the bar's clamped position.
        SetTrackPosition(dialog, kBrightnessBar, int(settings->GetBrightness()));
        // Refresh writes here as well as reads: a stored brightness of 5 shows as 2, and 2 goes
        // back into the settings with its table value.
        StoreBrightness(TrackPosition(dialog, kBrightnessBar));
    } else {
        SetTrackPosition(dialog, kBrightnessBar, 0);
    }
    SetTrackPosition(dialog, kColorInkBar, on ? DensityPosition(int(settings->GetDword18824())) : 7);
    SetTrackPosition(dialog, kBlackInkBar, on ? DensityPosition(int(settings->GetDword18828())) : 7);
    UpdateAdjustmentGroup(dialog, on, settings->GetByte426() == 1);
}

// The preset is set to 0 only if the print mode's record gives a nonzero word; otherwise the
// choice between colour controls and no correction stays. The adjustments are reset in both cases,
// and Refresh comes last to show the result.
void CColorControlsCtrl::ResetDefaults() {
    if (!settings)
        return;
    const WORD index = settings->GetPrintModeIndex();
    int flags = 0;
    if (settings->GetColorKind() == 1)
        settings->GetPrintModeColorDefaults(settings->GetColorPrintModeA(index), &flags);
    else
        settings->GetPrintModeWord156(settings->GetColorPrintModeB(index), &flags);
    if (flags != 0)
        settings->ChangeSetting(7, 0);
    settings->ResetColorAdjustments();
    Refresh();
}

CNoCorrectionCtrl::CNoCorrectionCtrl(HWND window, PageState* state) {
    Bind(window, state);
    Refresh();
}

void CNoCorrectionCtrl::Refresh() {
    if (!settings)
        return;
    // Preset 4 checks this box and preset 0 the colour-controls box, so another preset leaves both
    // unchecked.
    CheckDlgButton(dialog, id, settings->GetColorPreset() == 4 ? BST_CHECKED : BST_UNCHECKED);
    EnableControl(dialog, id, settings->GetColorKind() == 1);
}

// ---- The dialog ------------------------------------------------------------------------------------------

INT_PTR CALLBACK CDlgUserColManage::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgUserColManage, kColorSettingsTemplate>(window, message, wp, lp);
}

CDlgUserColManage::~CDlgUserColManage() {
    delete colorControls;
    delete noCorrection;
    delete bidirectional;
    delete banding;
}

void CDlgUserColManage::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    if (!state)
        return;
    // The first two groups refresh themselves in their constructors, while the two switches are
    // refreshed here. An allocation can fail and leave a null pointer, so later uses test for it.
    colorControls = new (std::nothrow) CColorControlsCtrl(dialog, state);
    noCorrection = new (std::nothrow) CNoCorrectionCtrl(dialog, state);
    bidirectional = new (std::nothrow) CBidirectionalCtrl(dialog, state, kBidirectional);
    if (bidirectional)
        bidirectional->Refresh();
    banding = new (std::nothrow) CBandingReductionCtrl(dialog, state, kBanding);
    if (banding)
        banding->Refresh();
}

// Esc also ends here through onCommand, so the dialog result is IDOK either way.
void CDlgUserColManage::OnOK() {
    EndDialog(window, IDOK);
}

void CDlgUserColManage::RefreshAll() {
    if (colorControls)
        colorControls->Refresh();
    if (noCorrection)
        noCorrection->Refresh();
    if (bidirectional)
        bidirectional->Refresh();
    if (banding)
        banding->Refresh();
}

void CDlgUserColManage::OnDefaultSettings() {
    const int answer = MessageBoxW(window, LoadUiText(pageState->resources, kDefaultsQuestion).c_str(),
                                   LoadUiText(pageState->resources, kCaption).c_str(), MB_OKCANCEL);
    if (answer == IDOK) {
        if (colorControls)
            colorControls->ResetDefaults();
        if (banding)
            banding->ApplyDefault();
        if (bidirectional)
            bidirectional->ApplyDefault();
    }
    RefreshAll();
}

// The result tells Command whether to refresh and to mark the settings. A choice that is already
// active gives false, which keeps a repeated click from marking them as changed.
bool CDlgUserColManage::onCommand(int id, int code) {
    CData* s = pageState->settings;
    switch (id) {
    case kColorControls:
        if (s->GetColorPreset() == 0)
            return false;
        s->ChangeSetting(7, 0);
        return true;
    case kNoCorrection:
        if (s->GetColorPreset() == 4)
            return false;
        s->ChangeSetting(7, 4);
        return true;
    case kModeList: {
        if (code != CBN_SELCHANGE || !colorControls || !colorControls->mode)
            return false;
        const int value = int(colorControls->mode->GetSelData());
        if (value == int(s->GetColorMode()))
            return false;
        s->ChangeSetting(12, value);
        return true;
    }
    case kGammaList: {
        if (code != CBN_SELCHANGE || !colorControls || !colorControls->gamma)
            return false;
        const int value = int(colorControls->gamma->GetSelData());
        if (value == s->GetGamma(0, 0, 0))
            return false;
        // Setting 13 takes an index, 0 for 180 and 1 for 220, not the gamma itself. Other values
        // change nothing, but the refresh still selects the stored gamma again.
        if (value == 180 || value == 220)
            s->ChangeSetting(13, value == 180 ? 0 : 1);
        return true;
    }
    case kAdjustment: {
        const bool checked = IsDlgButtonChecked(window, kAdjustment) == BST_CHECKED;
        if (checked)
            ShowBarcodeNotice(window, pageState->resources);
        s->SetByte426(checked ? 1 : 0);
        return true;
    }
    case kBidirectional:
    case kBanding:
        s->ChangeSetting(id == kBidirectional ? 15 : 16, IsDlgButtonChecked(window, id) == BST_CHECKED ? 1 : 0);
        s->MarkSettingsChanged();
        return true;
    case kDefaults:
        OnDefaultSettings();
        return false;
    case kClose:
    case IDCANCEL:
        OnOK();
        return false;
    case kHelp:
        OnHelp(0);
        return false;
    }
    return false;
}

bool CDlgUserColManage::Command(WPARAM wp, LPARAM) {
    // Notifications sent while the controls are filled, before the dialog shows, change nothing.
    if (!pageState || !pageState->settings || !IsWindowVisible(window))
        return true;
    if (onCommand(LOWORD(wp), HIWORD(wp))) {
        RefreshAll();
        pageState->settings->MarkSettingsChanged();
    }
    // Sent also after a command that changed nothing, and SendMessageW returns only when the other
    // window has handled it. The test skips a record that is not shown or has no window.
    if (CDlgControl* record = pageState->currentSettings; record && record->shown && record->window)
        SendMessageW(record->window, WM_USER, 0, 0);
    return true;
}

void CDlgUserColManage::OnHScroll(WPARAM, LPARAM lp) {
    if (!pageState || !pageState->settings)
        return;
    CData* s = pageState->settings;
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
    const int position = TrackPosition(window, id);
    // No refresh follows, since the bar already shows the value. A bar with another id, or the
    // brightness bar without its group, returns before the settings are marked.
    if (id == kBrightnessBar && colorControls)
        colorControls->StoreBrightness(position);
    else if (id == kColorInkBar)
        s->SetDword18824(DWORD(DensityLevel(position)));
    else if (id == kBlackInkBar)
        s->SetDword18828(DWORD(DensityLevel(position)));
    else
        return;
    s->MarkSettingsChanged();
}

bool CDlgUserColManage::Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer) {
    if (message != WM_HSCROLL)
        return false;
    OnHScroll(wp, lp);
    *answer = TRUE;
    return true;
}
