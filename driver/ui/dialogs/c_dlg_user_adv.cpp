/*
 * Edits the colour settings of one user-defined medium. Opening the dialog takes the edit state
 * from the page state, builds the colour group over it, applies the defaults if they are pending
 * and shows the result. A command changes a field of the edit state and RefreshAll then redraws
 * the controls from it, so the state leads and the controls follow. A refresh can also write,
 * because it replaces a gamma or colour mode that the current lists do not offer.
 */
#include "dialogs/c_dlg_user_adv.h"

#include "dialogs/c_dlg_user_col_manage.h"
#include "dialogs/c_dlg_user_edit.h"
#include "dialogs/c_print_mode_switches.h"

#include "c_data.h"

#include <commctrl.h>

#include <algorithm>

using namespace colour_dialog;

namespace {

// The word of the default colour mode (colour controls) in the print-mode record, by colour kind.
int defaultColorModeWord(int colorKind) {
    // Gives 86 for kind 1, 262 for kind 2 and 174 otherwise. DefaultColorMode compares the result
    // with 86 and 262 to choose its getter, so a sum changed here must change there too.
    return colorKind == 1 ? 56 + 30 : colorKind == 2 ? 232 + 30 : 144 + 30;
}

} // namespace

// ---- The colour group ------------------------------------------------------------------------------------

CUserColorCtrl::CUserColorCtrl(HWND window, PageState* state, CUserEditState* editState) : edit(editState) {
    // Bind comes first because Refresh does nothing while settings is null. The bars get their
    // ranges before Refresh sets positions, since a track bar clamps: under the default range from
    // 0 a brightness of -2 would be shown as 0.
    Bind(window, state);
    gamma = new (std::nothrow) COXComboBox(window, kGammaList);
    mode = new (std::nothrow) COXComboBox(window, kModeList);
    InitTrackBars(window);
    Refresh();
}

CUserColorCtrl::~CUserColorCtrl() {
    delete gamma;
    delete mode;
}

// Finds the record of the edited print mode by colour kind and reads the word of that same kind. A
// failed read gives 0, which is also a valid mode number.
int CUserColorCtrl::DefaultColorMode() {
    const int kind = int(settings->GetColorKind());
    const WORD index = WORD(edit->printModeIndex);
    const WORD record = kind == 1   ? settings->GetColorPrintModeA(index)
                        : kind == 2 ? settings->GetColorPrintModeC(index)
                                    : settings->GetColorPrintModeB(index);
    int value = 0;
    const int word = defaultColorModeWord(kind);
    const bool read = word == 86    ? settings->GetPrintModeAt86(record, &value)
                      : word == 262 ? settings->GetPrintModeAt262(record, &value)
                                    : settings->GetPrintModeAt174(record, &value);
    return read ? value : 0;
}

// Switching off empties the list and sets the stored gamma to -1, so the earlier choice is lost
// and switching on again takes the first entry.
void CUserColorCtrl::FillGamma(bool on) {
    HWND list = GetDlgItem(dialog, kGammaList);
    if (!on) {
        EnableControl(dialog, kGammaLabel, false);
        EnableControl(dialog, kGammaList, false);
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        edit->gamma = -1;
        return;
    }
    EnableControl(dialog, kGammaLabel, true);
    EnableControl(dialog, kGammaList, true);
    // The first call asks for the count alone, so a count above the eight slots is refused before
    // the second call fills values. In that case the stored gamma stays as it is.
    int count = 0, values[8] = {};
    if (!settings->GetGammaList(&count, nullptr, nullptr, 0, 0) || count <= 0 || count > 8) {
        for (int id : {int(kGammaLabel), int(kGammaList)}) {
            EnableControl(dialog, id, false);
            ShowControl(dialog, id, false);
        }
        return;
    }
    settings->GetGammaList(&count, values, nullptr, 0, 0);
    std::vector<ComboEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({values[i], GammaText(values[i])});
    if (std::none_of(entries.begin(), entries.end(), [&](const ComboEntry& e) { return e.value == edit->gamma; }))
        edit->gamma = entries.front().value;
    SyncComboList(gamma, entries, edit->gamma, false);
}

void CUserColorCtrl::FillColorMode(bool on) {
    EnableControl(dialog, kModeLabel, on);
    EnableControl(dialog, kModeList, on);
    if (!on) {
        SendDlgItemMessageW(dialog, kModeList, CB_RESETCONTENT, 0, 0);
        edit->colorMode = -1;
        return;
    }
    if (settings->TestModelFlags(0x8000000))
        return;
    std::vector<ComboEntry> entries;
    if (settings->GetColorKind() == 1) {
        int mask = 0;
        settings->GetPrintModeColorModeMask(WORD(edit->printModeIndex), &mask);
        entries = ColorModeEntries(resources, mask);
    }
    // An indirect colour mode follows the print mode: its default replaces the stored value at
    // each refresh, before the check against the list.
    if (settings->IsIndirectColorMode())
        edit->colorMode = DefaultColorMode();
    // The test for an empty list protects front(). Colour kinds other than 1 have no entries, and
    // their stored mode passes through unchanged.
    if (!entries.empty() &&
        std::none_of(entries.begin(), entries.end(), [&](const ComboEntry& e) { return e.value == edit->colorMode; }))
        edit->colorMode = entries.front().value;
    SyncComboList(mode, entries, edit->colorMode, false);
}

void CUserColorCtrl::Refresh() {
    if (!settings || !edit)
        return;
    const bool on = edit->colorCorrectionOff == 0;
    CheckDlgButton(dialog, kColorControls, on ? BST_CHECKED : BST_UNCHECKED);
    FillGamma(on);
    FillColorMode(on);
    // With colour controls off both ink bars rest at 7, the place of 100 per cent, while the
    // stored densities are kept.
    SetTrackPosition(dialog, kColorInkBar, on ? DensityPosition(edit->colorInkDensity) : 7);
    SetTrackPosition(dialog, kBlackInkBar, on ? DensityPosition(edit->blackInkDensity) : 7);
    UpdateAdjustmentGroup(dialog, on, edit->inkProfile == 1);
    if (on)
        SetTrackPosition(dialog, kBrightnessBar, edit->brightness);
}

// ---- The dialog ------------------------------------------------------------------------------------------

INT_PTR CALLBACK CDlgUserAdv::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgUserAdv, kAdvancedColourTemplate>(window, message, wp, lp);
}

CDlgUserAdv::~CDlgUserAdv() {
    delete color;
}

void CDlgUserAdv::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    if (!state || !state->settings || !state->mediaEditState)
        return;
    edit = state->mediaEditState;
    color = new (std::nothrow) CUserColorCtrl(dialog, state, edit);
    if (edit->colorDefaultsPending == 1)
        ResetDefaults();
    RefreshAll();
    ready_ = true;
}

int CDlgUserAdv::SwitchCode(bool bidirectional) {
    CData* s = pageState->settings;
    int code = 0;
    const WORD mode = WORD(edit->printModeIndex);
    const bool read = bidirectional ? s->GetPrintModeBidirColor(mode, &code) : s->GetPrintModeWord68(mode, &code);
    return read ? code : 0;
}

// The colour values are written before color->Refresh, which shows them and may replace a gamma or
// mode the lists lack. The two switches are set after it, so callers run RefreshAll to show them.
void CDlgUserAdv::ResetDefaults() {
    CData* s = pageState->settings;
    edit->colorCorrectionOff = 0;
    if (color)
        edit->colorMode = color->DefaultColorMode();
    const auto* d = reinterpret_cast<const DriverDevMode*>(s->GetDevMode());
    int brightness = 0;
    edit->brightness = s->FindOffsetEntryB(edit->coating, d->pvPair9816[0], d->pvPair9816[1], &brightness) ? brightness : 0;
    // The model gives 220 with flag 256, otherwise 180 with flag 64 and 150 without. The media
    // selection can override this: a model with neither flag starts at 150, and kind 2 raises it
    // to 220. If the selection cannot be read, the model's value stands.
    int gamma = 220;
    if (!s->TestModelFlags3(256))
        gamma = s->TestModelFlags(64) ? 180 : 150;
    int mode = 0, kind = 0, preset = 0, colorMode = 0, fixed = 0;
    if (s->GetMediaSelection(&mode, &kind, &preset, &colorMode, &fixed, 0, 0)) {
        if (kind == 2 || (kind == 1 && preset == 3))
            gamma = 220;
        else if (kind == 1 && colorMode == 6)
            gamma = 180;
    }
    edit->gamma = gamma;
    edit->inkProfile = 0;
    edit->colorInkDensity = edit->blackInkDensity = 100;
    if (color)
        color->Refresh();
    for (bool bidirectional : {false, true}) {
        const auto rule = FindPrintModeSwitchRule(
            bidirectional ? PrintModeSwitch::Bidirectional : PrintModeSwitch::BandingReduction, SwitchCode(bidirectional));
        if (rule)
            (bidirectional ? edit->bidirectional : edit->bandingReduction) = rule->defaultOn ? 1 : 0;
    }
}

// Enabling comes from the rule and the check mark from the edit state, so a disabled box still
// shows its stored value. Without a rule the enable state is left alone.
void CDlgUserAdv::refreshSwitch(int checkBoxId, bool bidirectional) {
    const auto rule = FindPrintModeSwitchRule(
        bidirectional ? PrintModeSwitch::Bidirectional : PrintModeSwitch::BandingReduction, SwitchCode(bidirectional));
    if (rule)
        EnableControl(window, checkBoxId, rule->enabled);
    const int value = bidirectional ? edit->bidirectional : edit->bandingReduction;
    CheckDlgButton(window, checkBoxId, value != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgUserAdv::RefreshAll() {
    if (!edit)
        return;
    if (color)
        color->Refresh();
    CheckDlgButton(window, kNoCorrection, edit->colorCorrectionOff == 1 ? BST_CHECKED : BST_UNCHECKED);
    EnableControl(window, kNoCorrection, pageState->settings->GetColorKind() == 1);
    refreshSwitch(kBidirectional, true);
    refreshSwitch(kBanding, false);
}

bool CDlgUserAdv::Command(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    // Closing and help come before the test of the edit state, so the dialog can be left even when
    // it was opened without one.
    switch (id) {
    case kClose:
    case IDCANCEL:
        OnOK();
        return true;
    case kHelp:
        OnHelp(0);
        return true;
    }
    // Notifications of the controls while they are first filled change nothing.
    if (!edit || !ready_)
        return true;
    switch (id) {
    case kColorControls:
        if (edit->colorCorrectionOff == 1)
            edit->colorCorrectionOff = 0;
        break;
    case kNoCorrection:
        if (edit->colorCorrectionOff == 0)
            edit->colorCorrectionOff = 1;
        break;
    case kGammaList:
        if (code != CBN_SELCHANGE || !color || !color->gamma)
            return true;
        if (const int value = int(color->gamma->GetSelData()); value == 180 || value == 220)
            edit->gamma = value;
        break;
    case kModeList:
        if (code != CBN_SELCHANGE || !color || !color->mode)
            return true;
        edit->colorMode = int(color->mode->GetSelData());
        break;
    case kAdjustment: {
        const bool checked = IsDlgButtonChecked(window, kAdjustment) == BST_CHECKED;
        if (checked)
            ShowBarcodeNotice(window, pageState->resources);
        edit->inkProfile = checked ? 1 : 0;
        break;
    }
    case kBidirectional:
        edit->bidirectional = IsDlgButtonChecked(window, id) == BST_CHECKED ? 1 : 0;
        break;
    case kBanding:
        edit->bandingReduction = IsDlgButtonChecked(window, id) == BST_CHECKED ? 1 : 0;
        break;
    case kDefaults:
        if (MessageBoxW(window, LoadUiText(pageState->resources, kDefaultsQuestion).c_str(),
                        LoadUiText(pageState->resources, kCaption).c_str(), MB_OKCANCEL) == IDOK)
            ResetDefaults();
        break;
    default:
        return true;
    }
    RefreshAll();
    return true;
}

bool CDlgUserAdv::Message(UINT message, WPARAM, LPARAM lp, INT_PTR* answer) {
    if (message != WM_HSCROLL)
        return false;
    *answer = TRUE;
    if (!edit)
        return true;
    // For a track bar lp is the bar's window handle, which leads to the id. Ink positions are
    // stored as per cent, so position 3 gives 80. No refresh is needed, as the bar has already
    // moved.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
    const int position = TrackPosition(window, id);
    if (id == kBrightnessBar)
        edit->brightness = position;
    else if (id == kColorInkBar)
        edit->colorInkDensity = DensityLevel(position);
    else if (id == kBlackInkBar)
        edit->blackInkDensity = DensityLevel(position);
    return true;
}
