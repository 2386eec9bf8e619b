/*
 * Runs a property page for orientation, print order, copies, platen vacuum, print position and
 * borderless printing. Small group objects each look after a few controls and move values between
 * them and the one settings object they share through PageState. A command goes to the group that
 * owns the control, and a nonzero result makes the page refill all groups, because one setting can
 * change what another may offer. Spin buttons take a separate path through the scroll message, and
 * leaving the page validates the typed numbers. The groups are created when the dialog starts and
 * deleted together with the page object when its window is destroyed.
 */
#include "c_prop_layout.h"

#include "dialogs/c_dlg_suc.h"
#include "dialogs/c_setting_summary.h"
#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

enum PropLayoutControl {
    kOrientationPicture = 2501,
    kPortrait = 2502,
    kLandscape = 2503,
    kRotate = 2504,
    kCopiesPicture = 2507,
    kCopiesLabel = 2508,
    kCopiesEdit = 2509,
    kCopiesSpin = 2510,
    kCollate = 2511,
    kReverse = 2512,
    kSettingsPicture = 2530,
    kShowSettings = 2541,
    kVersionText = 2543,
    kFavoriteCombo = 2549,
    kFavoriteSave = 2550,
    kPlatenManual = 2564,
    kPlatenSetting = 2565,
    kBorderless = 4490,
    kVerticalLabel = 4502,
    kVerticalEdit = 4503,
    kVerticalSpin = 4504,
    kVerticalRange = 4505,
    kHorizontalLabel = 4506,
    kHorizontalEdit = 4507,
    kHorizontalSpin = 4508,
    kHorizontalRange = 4509,
    kPositionLabel = 4516,
};

constexpr int kMinCopies = 1, kMaxCopies = 9999;
constexpr DWORD kRotateFlag = 0x100, kReverseFlag = 0x80;
constexpr DWORD kBannerMode = 0x100, kSaveRollPaper = 0x20;
constexpr DWORD kBorderlessArea = 2;
constexpr DWORD kPlatenAdjustable = 0x200000;
constexpr UINT kBorderlessNotice = 14353, kBorderlessCaption = 14352;
constexpr UINT kPositionTitle[2] = {14501, 14502}; // mm, inch
// Indexed like the title above: 0 for metric, 1 for inch.
constexpr UINT kVerticalRangeText[2] = {14504, 14505};
constexpr UINT kHorizontalRangeText[2] = {14507, 14508};

bool bannerMode(CData* settings) {
    return settings->TestMediaFlagsBits(kBannerMode) != 0;
}

bool checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// Text beyond 259 characters is cut, and a control that is missing or empty gives an empty string.
std::u16string propLayoutEditText(HWND dialog, int id) {
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, id, text, 260);
    return text;
}

// A signed decimal number: optional blanks and sign, then digits only.
bool readNumber(const std::u16string& text, long long* out) {
    // On failure *out stays untouched, so callers can preset a fallback. " -12" reads as -12,
    // while "-", an empty text and "12 " with a trailing blank are refused.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i >= text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        // The value stops growing at 1000000000, so a long row of digits cannot overflow and is
        // still far above any limit the callers clamp to.
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 1000000000LL);
    }
    *out = negative ? -value : value;
    return true;
}

std::u16string decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Whether a decimal text has a digit to read at all.
bool hasDigit(const std::u16string& text) {
    // Keeps a lone minus or decimal point from being read as a number.
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// ---- Orientation and Rotate 180 --------------------------------------------------------------------------

COrientationCtrl::COrientationCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

// Each orientation value other than 1 is shown as landscape.
void COrientationCtrl::Fill() {
    if (settings)
        CheckRadioButton(dialog, kPortrait, kLandscape,
                         settings->GetOrientation() == 1 ? kPortrait : kLandscape);
}

int COrientationCtrl::Command(int controlId, int code) {
    if (!settings || (controlId != kPortrait && controlId != kLandscape) || code != BN_CLICKED)
        return 0;
    const int wanted = checked(dialog, kPortrait) ? 1 : 2;
    // Returning 0 for an unchanged choice spares the page the change mark and the refill.
    if (wanted == int(settings->GetOrientation()))
        return 0;
    settings->SetOrientationByUser(wanted);
    // The print mode rules run after the new orientation is stored, so that they work on it.
    settings->RerunPrintModeRules(0);
    return 1;
}

void COrientationCtrl::Disable() {
    enable(kPortrait, false);
    enable(kLandscape, false);
}

CRotateCtrl::CRotateCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

// Rotation is offered unless the source's option flag rules it out, or duplex is on and the source
// lacks flag 4. Banner mode goes further than greying out the box.
void CRotateCtrl::Fill() {
    if (!settings)
        return;
    const WORD source = WORD(settings->GetPaperSourceIndex());
    bool available = !settings->TestPaperSourceOptionFlags(source, 0x800000) &&
                     !(settings->IsDuplexOn() && !settings->TestPaperSourceFlags(source, 4));
    if (available && bannerMode(settings)) {
        // Banner mode clears the setting itself. This has to happen before the check mark is set
        // below, or the box would show the old state.
        settings->SetLayoutFlags(kRotateFlag, 0);
        available = false;
    }
    enable(kRotate, available);
    CheckDlgButton(dialog, kRotate, settings->TestLayoutFlags(kRotateFlag) ? BST_CHECKED : BST_UNCHECKED);
}

int CRotateCtrl::Command(int controlId, int code) {
    if (!settings || controlId != kRotate || code != BN_CLICKED)
        return 0;
    const bool on = checked(dialog, kRotate);
    if ((settings->TestLayoutFlags(kRotateFlag) != 0) == on)
        return 0;
    settings->SetRotate180(on ? 1 : 0);
    return 1;
}

void CRotateCtrl::Disable() {
    enable(kRotate, false);
}

// ---- Collate and reverse order ---------------------------------------------------------------------------

CPrintOrderCtrl::CPrintOrderCtrl(HWND page, PageState* state, int checkId) : checkId_(checkId) {
    Bind(page, state);
}

// One class serves both check boxes, and the id tells it whether to work on collate or on the
// reverse layout flag.
bool CPrintOrderCtrl::isOn() {
    return checkId_ == kCollate ? settings->IsCollateOn() != 0 : settings->TestLayoutFlags(kReverseFlag) != 0;
}

void CPrintOrderCtrl::Fill() {
    if (!settings)
        return;
    const WORD source = WORD(settings->GetPaperSourceIndex());
    bool available = !settings->IsDuplexOn() || settings->TestPaperSourceFlags(source, 4);
    if (available) {
        int flags = 0;
        settings->GetPaperSourceFlags(source, &flags);
        // The source packs two codes into one byte: the low four bits for collate and the next
        // four for reverse, with 1 and 2 meaning available. Flags 0x21 give 1 and 2, so both boxes
        // are usable; 0x30 gives 0 and 3, so neither is.
        const int kind = checkId_ == kCollate ? (flags & 0xF) : ((flags >> 4) & 0xF);
        available = (kind == 1 || kind == 2) && !bannerMode(settings);
    }
    enable(checkId_, available);
    // The stored state is shown even while the box is greyed out; unavailability does not clear
    // it.
    CheckDlgButton(dialog, checkId_, isOn() ? BST_CHECKED : BST_UNCHECKED);
}

int CPrintOrderCtrl::Command(int controlId, int code) {
    if (!settings || controlId != checkId_ || code != BN_CLICKED)
        return 0;
    const bool on = checked(dialog, checkId_);
    if (isOn() == on)
        return 0;
    if (checkId_ == kCollate)
        settings->SetCollate(on ? 1 : 0);
    else
        settings->SetLayoutFlags(kReverseFlag, on ? 1 : 0);
    return 1;
}

void CPrintOrderCtrl::Disable() {
    enable(checkId_, false);
}

// ---- Copies ----------------------------------------------------------------------------------------------

CCopiesCtrl::CCopiesCtrl(HWND page, PageState* state) {
    Bind(page, state);
    // The spin button is tied to the edit field and given its range before its position, since a
    // position outside the range would be cut to the nearest limit.
    HWND spin = GetDlgItem(page, kCopiesSpin);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, kCopiesEdit)), 0);
    SendMessageW(spin, UDM_SETRANGE32, kMinCopies, kMaxCopies);
    if (settings)
        SendMessageW(spin, UDM_SETPOS32, 0, LPARAM(settings->GetCopies()));
    // Four characters are enough for the largest count, 9999.
    SendDlgItemMessageW(page, kCopiesEdit, EM_LIMITTEXT, 4, 0);
}

void CCopiesCtrl::Fill() {
    if (!settings)
        return;
    const int copies = int(settings->GetCopies());
    const std::u16string wanted = decimal(copies);
    // The text is replaced only when it differs, because setting it moves the caret.
    // SetDlgItemTextW sends EN_CHANGE before it returns, and writing_ keeps Command from taking
    // that for typing.
    if (propLayoutEditText(dialog, kCopiesEdit) != wanted) {
        writing_ = 1;
        SetDlgItemTextW(dialog, kCopiesEdit, wanted.c_str());
        writing_ = 0;
    }
    SendDlgItemMessageW(dialog, kCopiesSpin, UDM_SETPOS32, 0, copies);
    // The copy controls are locked when model feature 3 reads 1 and duplex is in state three.
    const bool locked = settings->TestModelFeature(3) == 1 && settings->IsDuplexStateThree();
    for (int id : {kCopiesLabel, kCopiesEdit, kCopiesSpin})
        enable(id, !locked);
}

// Stores the typed count, limited to 1 to 9999. The result is also 1 when only the text needs
// repair, so that the page rewrites it: with a count of 7, "007" and an empty field change no
// setting but both return 1, and so does "0" with a count of 1.
int CCopiesCtrl::Validate() {
    if (!settings)
        return 0;
    const int current = int(settings->GetCopies());
    const std::u16string text = propLayoutEditText(dialog, kCopiesEdit);
    long long typed = current;
    if (!readNumber(text, &typed))
        typed = current;
    const int copies = int(std::clamp<long long>(typed, kMinCopies, kMaxCopies));
    if (copies == current)
        return text != decimal(current) || copies != typed ? 1 : 0;
    settings->SetCopies(copies);
    return 1;
}

// Takes the count from the edit text rather than from the spin position. Unreadable text leaves
// the setting alone.
void CCopiesCtrl::Step() {
    long long typed = 0;
    if (settings && readNumber(propLayoutEditText(dialog, kCopiesEdit), &typed))
        settings->SetCopies(LONG(std::clamp<long long>(typed, kMinCopies, kMaxCopies)));
}

int CCopiesCtrl::Command(int controlId, int code) {
    if (!settings || controlId != kCopiesEdit)
        return 0;
    // Typing marks the settings as changed at once, but the count is stored only when the field
    // loses focus. Returning 0 meanwhile keeps the page from refilling the field under the user's
    // caret.
    if (code == EN_CHANGE && !writing_)
        settings->MarkSettingsChanged();
    return code == EN_KILLFOCUS ? Validate() : 0;
}

void CCopiesCtrl::Disable() {
    for (int id : {kCopiesLabel, kCopiesEdit, kCopiesSpin})
        enable(id, false);
}

// ---- Watermark rule, Show Settings -----------------------------------------------------------------------

CWatermarkRuleCtrl::CWatermarkRuleCtrl(HWND page, PageState* state) {
    Bind(page, state);
    // A picture is prepared only when there is none yet, the watermark is on and model flag 128 is
    // not set.
    if (settings && !settings->TestModelFlags(128) && !state->watermarkPicture && settings->IsWatermarkOn())
        UpdateWatermarkPicture();
}

// This group has no control to fill; it enforces a rule. As it runs on each refresh, the watermark
// is switched off again whenever banner mode or the roll-saving flag is found set, whichever group
// changed it.
void CWatermarkRuleCtrl::Fill() {
    if (!settings ||
        !(settings->TestMediaFlagsBits(kBannerMode) || settings->TestMediaFlagsBits(kSaveRollPaper)))
        return;
    settings->SelectWatermark(WORD(settings->GetWatermarkIndex()));
    settings->SetWatermarkOn(0);
    settings->FitWatermarkToPage();
    UpdateWatermarkPicture();
}

CLayoutShowSettingsCtrl::CLayoutShowSettingsCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

// The button is offered only while the settings window is not shown, and also when there is no
// record of that window.
void CLayoutShowSettingsCtrl::Fill() {
    const bool hidden = !pageState || !pageState->currentSettings || !pageState->currentSettings->shown;
    show(kShowSettings, hidden);
    enable(kShowSettings, hidden);
}

// The record is marked as shown even if the window does not exist yet. An existing window is made
// visible and then sent both refresh messages, with 0 and with 1. Returns 0 only when a needed
// pointer is missing.
int ShowCurrentSettingsWindow(PageState* state) {
    if (!state || !state->settings || !state->resources || !state->currentSettings)
        return 0;
    CDlgControl* record = state->currentSettings;
    record->shown = 1;
    if (record->window) {
        ShowWindow(record->window, SW_SHOW);
        SendMessageW(record->window, WM_USER, 0, 0);
        SendMessageW(record->window, WM_USER, 1, 0);
    }
    return 1;
}

int CLayoutShowSettingsCtrl::Command(int controlId, int) {
    return controlId == kShowSettings ? ShowCurrentSettingsWindow(pageState) : 0;
}

void CLayoutShowSettingsCtrl::Disable() {
    enable(kShowSettings, false);
}

// ---- Pictures --------------------------------------------------------------------------------------------

CLayoutPicturesCtrl::CLayoutPicturesCtrl(HWND page, PageState* state) {
    Bind(page, state);
    // Owned by this group and deleted in its destructor. It is null when the allocation fails,
    // which Draw checks.
    summary = new (std::nothrow) CSettingSummary(page, state);
}

CLayoutPicturesCtrl::~CLayoutPicturesCtrl() {
    delete summary;
}

// Nothing is drawn here. The pictures are only invalidated, and the resulting WM_DRAWITEM messages
// reach Draw, which reads the settings at that time.
void CLayoutPicturesCtrl::Fill() {
    for (int id : {kOrientationPicture, kCopiesPicture, kSettingsPicture})
        if (HWND control = GetDlgItem(dialog, id))
            InvalidateRect(control, nullptr, TRUE);
}

// Portrait uses 2630 and landscape 2632; rotation adds 1 to either.
int CLayoutPicturesCtrl::OrientationBitmap() {
    const bool turned = settings->TestLayoutFlags(kRotateFlag) != 0;
    return settings->GetOrientation() == 1 ? (turned ? 2631 : 2630) : (turned ? 2633 : 2632);
}

int CLayoutPicturesCtrl::CopiesBitmap() {
    const bool collate = settings->IsCollateOn() != 0, reverse = settings->TestLayoutFlags(kReverseFlag) != 0;
    // Two sets of four pictures, chosen by the colour setting. Collate alone with GetColor() at 2
    // gives 2646 + 3 = 2649.
    const int base = settings->GetColor() == 2 ? 2646 : 2650;
    // Reverse only, neither, collate and reverse, collate only.
    return base + (collate ? (reverse ? 2 : 3) : (reverse ? 0 : 1));
}

void CLayoutPicturesCtrl::Draw(const DRAWITEMSTRUCT* item) {
    // A pure focus change needs no new drawing and is skipped.
    if (!settings || !item || !(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    switch (item->CtlID) {
    case kOrientationPicture:
        DrawCenteredBitmap(item, kOrientationPicture, OrientationBitmap());
        break;
    case kCopiesPicture:
        DrawCenteredBitmap(item, kCopiesPicture, CopiesBitmap());
        break;
    case kSettingsPicture:
        if (summary)
            summary->PaintSettings(item->hDC, item->rcItem);
        break;
    }
}

// ---- Platen vacuum ---------------------------------------------------------------------------------------

CPlatenVacuumCtrl::CPlatenVacuumCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

void CPlatenVacuumCtrl::Fill() {
    if (!settings)
        return;
    const bool manual = settings->GetPlatenVacuum() != 0;
    CheckDlgButton(dialog, kPlatenManual, manual ? BST_CHECKED : BST_UNCHECKED);
    // The settings button needs both an adjustable job and the manual box checked; the box itself
    // needs only the former.
    const bool adjustable = settings->TestJobFlags(kPlatenAdjustable) != 0;
    enable(kPlatenManual, adjustable);
    enable(kPlatenSetting, adjustable && manual);
}

int CPlatenVacuumCtrl::Command(int controlId, int code) {
    if (!settings || code != BN_CLICKED)
        return 0;
    if (controlId == kPlatenManual) {
        settings->SetPlatenVacuum(checked(dialog, kPlatenManual) ? 1 : 0);
        // The group marks the change itself, because the page's OnCommand does not do so for this
        // control.
        settings->MarkSettingsChanged();
        return 1;
    }
    if (controlId == kPlatenSetting) {
        RunSubDialog(kPlatenDialogTemplate, dialog, CDlgSuc::DialogProc, reinterpret_cast<LPARAM>(pageState));
        // Returns 1 however the dialog was closed, so the page is refilled even after a cancel.
        return 1;
    }
    return 0;
}

void CPlatenVacuumCtrl::Disable() {
    enable(kPlatenManual, false);
    enable(kPlatenSetting, false);
}

// ---- Print position --------------------------------------------------------------------------------------

namespace {

// These tables are indexed by kVertical and kHorizontal, so those must stay 0 and 1 in this order.
// The same holds for the local stored[2] arrays below.
constexpr int kEdits[2] = {kVerticalEdit, kHorizontalEdit};
constexpr int kSpins[2] = {kVerticalSpin, kHorizontalSpin};
constexpr int kEditLengths[2] = {7, 6};

} // namespace

CPrintPositionCtrl::CPrintPositionCtrl(HWND page, PageState* state) {
    Bind(page, state);
    if (settings)
        setup();
}

// Stored positions are in tenths of a millimetre, and the inch display counts hundredths: 254
// becomes 100. Metric needs no conversion.
int CPrintPositionCtrl::toDisplay(int stored, bool isRange) const {
    if (metric)
        return stored;
    // Adding 127, half the divisor, rounds to the nearest hundredth: 10 gives 1127 / 254 = 4.
    if (stored >= 0)
        return (stored * 100 + 127) / 254;
    // Both forms round a negative value away from zero at the half, since integer division cuts
    // towards zero: -30 gives -12 either way.
    return isRange ? (stored * 100 - 127) / 254 : -((-stored * 100 + 127) / 254);
}

void CPrintPositionCtrl::write(int editId, int value) {
    WCHAR text[260] = {};
    // The scale argument must match the unit, -1 for tenths of a millimetre and -2 for hundredths
    // of an inch. readEdit uses 1 and 2 for the way back.
    FormatScaledNumber(value, text, metric ? -1 : -2);
    writing_ = 1;
    SetDlgItemTextW(dialog, editId, text);
    writing_ = 0;
}

// Prepares everything that depends on the unit: limits, labels, spin ranges and edit texts. It
// runs at construction and again from ensureUnit, so each step has to bear repetition.
void CPrintPositionCtrl::setup() {
    metric = settings->GetMetricUnits() != 0 ? 1 : 0;
    int vMax = 0, vMin = 0, hMax = 0, hMin = 0;
    settings->GetDefaultsAt6(0, &vMax);
    settings->GetDefaultsAt8(0, &vMin);
    settings->GetDefaultsAt12(0, &hMax);
    settings->GetDefaultsAt14(0, &hMin);
    // The minimum arrives as 16 bits in an int, and the cast brings back its sign: 65486 becomes
    // -50. The maximum is taken as it is.
    storedRange[kVertical][0] = int16_t(vMin);
    storedRange[kVertical][1] = vMax;
    storedRange[kHorizontal][0] = int16_t(hMin);
    storedRange[kHorizontal][1] = hMax;
    const int unit = metric ? 0 : 1;
    SetDlgItemTextW(dialog, kPositionLabel, LoadUiText(resources, int(kPositionTitle[unit])).c_str());
    SetDlgItemTextW(dialog, kVerticalRange, LoadUiText(resources, int(kVerticalRangeText[unit])).c_str());
    SetDlgItemTextW(dialog, kHorizontalRange, LoadUiText(resources, int(kHorizontalRangeText[unit])).c_str());
    const int stored[2] = {int(settings->GetPositionAdjustV()), int(settings->GetPositionAdjustH())};
    for (int d : {kVertical, kHorizontal}) {
        // The limits are kept twice: in display units for the edits and spins, and in stored units
        // for the final check in store().
        range[d][0] = toDisplay(storedRange[d][0], true);
        range[d][1] = toDisplay(storedRange[d][1], true);
        shown[d] = toDisplay(stored[d], false);
        HWND spin = GetDlgItem(dialog, kSpins[d]);
        // The buddy is set only if there is none, because setup can run more than once.
        if (!SendMessageW(spin, UDM_GETBUDDY, 0, 0))
            SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kEdits[d])), 0);
        // The range goes first, as the control cuts a position to the range in force.
        SendMessageW(spin, UDM_SETRANGE32, WPARAM(range[d][0]), LPARAM(range[d][1]));
        SendMessageW(spin, UDM_SETPOS32, 0, LPARAM(shown[d]));
        SendDlgItemMessageW(dialog, kEdits[d], EM_LIMITTEXT, WPARAM(kEditLengths[d]), 0);
        write(kEdits[d], shown[d]);
    }
}

// The unit is a setting and can change while the page exists. Each entry point that reads or shows
// a position calls this first; otherwise a number in one unit would be read as the other.
void CPrintPositionCtrl::ensureUnit() {
    if ((settings->GetMetricUnits() != 0 ? 1 : 0) != metric)
        setup();
}

void CPrintPositionCtrl::Fill() {
    if (!settings)
        return;
    ensureUnit();
    const int stored[2] = {int(settings->GetPositionAdjustV()), int(settings->GetPositionAdjustH())};
    for (int d : {kVertical, kHorizontal}) {
        // shown[] holds the last value taken from the settings in display units. Validate and Step
        // measure the user's change against it.
        shown[d] = toDisplay(stored[d], false);
        WCHAR wanted[260] = {};
        FormatScaledNumber(shown[d], wanted, metric ? -1 : -2);
        // An equal text is left alone so that the caret does not jump.
        if (propLayoutEditText(dialog, kEdits[d]) != wanted)
            write(kEdits[d], shown[d]);
        SendDlgItemMessageW(dialog, kSpins[d], UDM_SETPOS32, 0, LPARAM(shown[d]));
    }
}

// A text without any digit counts as unchanged and gives the value last shown, not 0.
int CPrintPositionCtrl::readEdit(int dimension, bool* readable) {
    const std::u16string text = propLayoutEditText(dialog, kEdits[dimension]);
    *readable = hasDigit(text);
    if (!*readable)
        return shown[dimension];
    int32_t value = 0;
    ParseScaledNumber(text.c_str(), &value, metric ? 1 : 2);
    return value;
}

// Takes a value in display units, converts it to tenths of a millimetre, limits it and updates the
// position in dots, which depends on the stored value.
void CPrintPositionCtrl::store(int dimension, int value) {
    int stored = value;
    // Rounds to the nearest tenth, with the sign handled apart: 4 hundredths give 1066 / 100 = 10,
    // and -4 give -10.
    if (!metric)
        stored = value < 0 ? -((-value * 254 + 50) / 100) : (value * 254 + 50) / 100;
    // The value needs a second limit after conversion, as rounding can pass the stored one: a
    // maximum of 9 is shown as 4, which converts back to 10 and is cut to 9. std::max keeps the
    // upper bound from falling below the lower, which std::clamp does not allow.
    stored = std::clamp(stored, storedRange[dimension][0],
                        std::max(storedRange[dimension][0], storedRange[dimension][1]));
    if (dimension == kVertical)
        settings->SetPositionAdjustV(stored);
    else
        settings->SetPositionAdjustH(stored);
    settings->UpdatePrintPositionDots();
}

// Stores a changed value and returns 1. It also returns 1 when only the text differs from the
// standard form, so that the page writes it anew.
int CPrintPositionCtrl::Validate(int dimension) {
    if (!settings)
        return 0;
    ensureUnit();
    bool readable = false;
    const int typed = readEdit(dimension, &readable);
    const int value =
        std::clamp(typed, range[dimension][0], std::max(range[dimension][0], range[dimension][1]));
    WCHAR formatted[260] = {};
    FormatScaledNumber(shown[dimension], formatted, metric ? -1 : -2);
    // The comparison is made in display units on purpose of precision: a stored 11 shows as 4
    // hundredths, and storing that again would turn it into 10. An untouched field therefore never
    // alters the setting.
    if (value != shown[dimension]) {
        store(dimension, value);
        return 1;
    }
    return propLayoutEditText(dialog, kEdits[dimension]) != formatted ? 1 : 0;
}

void CPrintPositionCtrl::Step(int dimension, int position) {
    if (!settings)
        return;
    ensureUnit();
    bool readable = false;
    const int current = readEdit(dimension, &readable);
    // The spin's movement is added to what the edit contains, so a typed number that is not stored
    // yet is not lost: with 10 shown, 25 typed and the spin going to 11, the result is 26.
    const int value = std::clamp(current + (position - shown[dimension]), range[dimension][0],
                                 std::max(range[dimension][0], range[dimension][1]));
    store(dimension, value);
    settings->MarkSettingsChanged();
}

int CPrintPositionCtrl::Command(int controlId, int code) {
    if (!settings)
        return 0;
    // -1 stands for a control that is not one of the two edits.
    const int dimension = controlId == kVerticalEdit     ? kVertical
                          : controlId == kHorizontalEdit ? kHorizontal
                                                         : -1;
    if (dimension < 0)
        return 0;
    if (code == EN_KILLFOCUS)
        return Validate(dimension);
    if (code != EN_CHANGE)
        return 0;
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, controlId, text, 260);
    // The filter keeps digits and one decimal point; a leading minus stays.
    const int sign = text[0] == u'-' ? 1 : 0;
    // The filter works on the text after a leading minus, with the buffer size reduced by the same
    // amount. The field is rewritten only when the filter reports a change.
    if (CleanDecimalText(text + sign, 260 - size_t(sign))) {
        // Rewriting the field sends a nested EN_CHANGE into this method; writing_ stops that inner
        // call from marking the settings, and the outer call does it once below.
        writing_ = 1;
        SetDlgItemTextW(dialog, controlId, text);
        writing_ = 0;
        const int length = int(SafeStrLenW(text, 260));
        // Setting the text moves the caret to the start, so it is put back at the end for further
        // typing.
        SendDlgItemMessageW(dialog, controlId, EM_SETSEL, WPARAM(length), LPARAM(length));
    }
    if (!writing_)
        settings->MarkSettingsChanged();
    // Nothing is stored while typing, so the page need not refill; the value is taken on
    // EN_KILLFOCUS.
    return 0;
}

void CPrintPositionCtrl::Disable() {
    for (int id : {kVerticalEdit, kVerticalSpin, kHorizontalEdit, kHorizontalSpin, kPositionLabel,
                   kVerticalLabel, kHorizontalLabel, kVerticalRange, kHorizontalRange})
        enable(id, false);
}

// ---- Borderless ------------------------------------------------------------------------------------------

CBorderlessCtrl::CBorderlessCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

void CBorderlessCtrl::Fill() {
    if (settings)
        CheckDlgButton(dialog, kBorderless,
                       settings->TestFlags952Bits(kBorderlessArea) ? BST_CHECKED : BST_UNCHECKED);
}

int CBorderlessCtrl::Command(int controlId, int code) {
    if (!settings || controlId != kBorderless || code != BN_CLICKED)
        return 0;
    const bool on = checked(dialog, kBorderless);
    // The notice appears only when the box is switched on, and it informs without offering a way
    // back.
    if (on)
        MessageBox(LoadUiText(resources, kBorderlessNotice).c_str(),
                   LoadUiText(resources, kBorderlessCaption).c_str(), MB_OK);
    settings->SetFlags952Bits(kBorderlessArea, on ? 1 : 0);
    // The rules run after the flag is stored, since they depend on it, and the group then marks
    // the change itself.
    settings->RerunPrintModeRules(0);
    settings->MarkSettingsChanged();
    return 1;
}

void CBorderlessCtrl::Disable() {
    enable(kBorderless, false);
}

// ---- The page --------------------------------------------------------------------------------------------

template <class F> void CPropPageLayout::eachGroup(F f) {
    // The one list of all groups, used for filling, disabling and deleting, so a new group must be
    // added here too. Entries can be null after a failed allocation or an early end of OnInitPage,
    // hence the check.
    CPageGroup* groups[] = {orientation,  rotate,   collate,   reverse, copies,   watermark,
                            showSettings, pictures, favorites, platen,  position, borderless};
    for (CPageGroup* group : groups)
        if (group)
            f(group);
}

CPropPageLayout::~CPropPageLayout() {
    eachGroup([](CPageGroup* group) { delete group; });
}

INT_PTR CALLBACK CPropPageLayout::DialogProc(HWND page, UINT message, WPARAM wp, LPARAM lp) {
    // Without a page object the message is left to the dialog manager.
    CPropPageLayout* self = DialogObjectFor<CPropPageLayout>(page, message, kOptionsPageTemplate);
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitPage(page, reinterpret_cast<PROPSHEETPAGEW*>(lp));
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(LOWORD(wp), HIWORD(wp));
        return TRUE;
    case WM_VSCROLL:
        self->OnVScroll(wp, lp);
        return TRUE;
    case WM_NOTIFY:
        self->OnPageNotify(reinterpret_cast<NMHDR*>(lp));
        return TRUE;
    case WM_PAINT: {
        // BeginPaint and EndPaint validate the window; without them WM_PAINT would be sent again
        // and again.
        PAINTSTRUCT paint{};
        BeginPaint(page, &paint);
        self->OnPaint();
        EndPaint(page, &paint);
        return TRUE;
    }
    case WM_DRAWITEM:
        if (self->pictures)
            self->pictures->Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_USER:
        self->RefreshCurrentSettings(wp, lp);
        return TRUE;
    case WM_DESTROY:
        self->OnDestroyPage();
        // The stored pointer is cleared before the object is deleted, because the window can still
        // receive messages after WM_DESTROY.
        SetWindowLongPtrW(page, DWLP_USER, 0);
        delete self;
        return TRUE;
    }
    return self->HandleMessage(message, wp, lp);
}

void CPropPageLayout::OnInitPage(HWND page, PROPSHEETPAGEW* sheetPage) {
    // The base class must run first, as pageState is read right after it. Without a state no group
    // is created.
    CComPropSheet::OnInitPage(page, sheetPage);
    PageState* state = pageState;
    if (!state)
        return;
    // Each allocation may fail and leave a null pointer. The page then works without that group,
    // and all uses check for it.
    orientation = new (std::nothrow) COrientationCtrl(page, state);
    rotate = new (std::nothrow) CRotateCtrl(page, state);
    collate = new (std::nothrow) CPrintOrderCtrl(page, state, kCollate);
    reverse = new (std::nothrow) CPrintOrderCtrl(page, state, kReverse);
    copies = new (std::nothrow) CCopiesCtrl(page, state);
    watermark = new (std::nothrow) CWatermarkRuleCtrl(page, state);
    showSettings = new (std::nothrow) CLayoutShowSettingsCtrl(page, state);
    // The label object is temporary: its constructor does the work and nothing is kept.
    if (state->settings && state->resources)
        VersionLabel(page, kVersionText, state);
    pictures = new (std::nothrow) CLayoutPicturesCtrl(page, state);
    favorites = new (std::nothrow) CFavoritesCtrl(page, state, kFavoriteCombo, kFavoriteSave);
    platen = new (std::nothrow) CPlatenVacuumCtrl(page, state);
    position = new (std::nothrow) CPrintPositionCtrl(page, state);
    borderless = new (std::nothrow) CBorderlessCtrl(page, state);
    state->optionsPage = page;
    // The first fill waits until all groups exist.
    RefreshControls();
}

void CPropPageLayout::RefreshCurrentSettings(WPARAM wp, LPARAM lp) {
    CComPropSheet::RefreshCurrentSettings(wp, lp);
    // The message comes with 0 or another value; only 0 refills the controls, while the base class
    // sees both.
    if (wp == 0)
        RefreshControls();
}

// Refills each group from the settings and then tells the settings window, if it exists, to do the
// same, so both show one state.
void CPropPageLayout::RefreshControls() {
    eachGroup([](CPageGroup* group) { group->Fill(); });
    if (pageState && pageState->currentSettings && pageState->currentSettings->window)
        SendMessageW(pageState->currentSettings->window, WM_USER, 0, 0);
}

void CPropPageLayout::OnPageNotify(NMHDR* header) {
    if (!header)
        return;
    CData* settings = pageState ? pageState->settings : nullptr;
    // Leaving the page takes over numbers still being typed. The results can be ignored here
    // because the refill follows in any case.
    if (settings && header->code == UINT(PSN_KILLACTIVE)) {
        if (copies)
            copies->Validate();
        if (position) {
            position->Validate(CPrintPositionCtrl::kVertical);
            position->Validate(CPrintPositionCtrl::kHorizontal);
        }
        RefreshControls();
        // FALSE in the message result lets the property sheet leave this page.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
    } else if (settings && header->code == UINT(PSN_SETACTIVE)) {
        // Settings may have changed while another page was active, so the controls are filled
        // again.
        RefreshControls();
    }
    CComPropSheet::OnNotify(header, 0);
}

void CPropPageLayout::OnCommand(int id, int code) {
    if (!pageState || !pageState->settings)
        return;
    CData* settings = pageState->settings;
    CPageGroup* group = nullptr;
    // True for the groups that do not mark the settings themselves; the others call
    // MarkSettingsChanged where they need it.
    bool pageMarks = false;
    switch (id) {
    case kPortrait:
    case kLandscape:
        group = orientation;
        pageMarks = true;
        break;
    case kRotate:
        group = rotate;
        pageMarks = true;
        break;
    case kCollate:
        group = collate;
        pageMarks = true;
        break;
    case kReverse:
        group = reverse;
        pageMarks = true;
        break;
    case kCopiesEdit:
        group = copies;
        break;
    case kShowSettings:
        group = showSettings;
        break;
    case kFavoriteCombo:
    case kFavoriteSave:
        group = favorites;
        break;
    case kPlatenManual:
    case kPlatenSetting:
        group = platen;
        break;
    case kBorderless:
        group = borderless;
        break;
    case kVerticalEdit:
    case kHorizontalEdit:
        group = position;
        break;
    }
    // A result of 0 means that nothing has to be shown anew, so neither the mark nor the refill
    // follows.
    if (!group || !group->Command(id, code))
        return;
    if (pageMarks)
        settings->MarkSettingsChanged();
    RefreshControls();
}

void CPropPageLayout::OnVScroll(WPARAM wp, LPARAM lp) {
    // An up-down control reports a new position with SB_THUMBPOSITION and then sends SB_ENDSCROLL,
    // which must not count as a second step.
    if (LOWORD(wp) != SB_THUMBPOSITION || !pageState || !pageState->settings)
        return;
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
    if (id == kCopiesSpin && copies)
        copies->Step();
    else if (id == kVerticalSpin && position)
        position->Step(CPrintPositionCtrl::kVertical,
                       int(SendDlgItemMessageW(window, kVerticalSpin, UDM_GETPOS32, 0, 0)));
    else if (id == kHorizontalSpin && position)
        position->Step(CPrintPositionCtrl::kHorizontal,
                       int(SendDlgItemMessageW(window, kHorizontalSpin, UDM_GETPOS32, 0, 0)));
    else
        return;
    // The refill brings the edits and spins back to the stored value, which may have been limited
    // on the way.
    RefreshControls();
}

void CPropPageLayout::OnPaint() {
    // When the settings may not be changed, the controls are disabled while painting, that is,
    // after the fills during initialisation have enabled some of them.
    if (!pageState || pageState->mayChangeSettings != 0)
        return;
    eachGroup([](CPageGroup* group) { group->Disable(); });
}
