// The General page's media saving, paper handling, media picture, media size, media form and print
// quality groups.
#include "c_prop_main.h"

#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>

namespace {

// The ids must agree with the controls of the page's dialog resource, because the groups below
// reach their controls only through these numbers.
enum MediaGroupsControl {
    kMediaSavingLabel = 2162,
    kMediaGroupsMediaSavingCombo = 2163,
    kCutIntervalLabel = 2168,
    kCutIntervalUnit = 2169,
    kMediaGroupsCutInterval = 2170,
    kMediaGroupsCutIntervalSpin = 2171,
    kMediaGroupsCutModeCombo = 2183,
    kMediaGroupsPicture = 2160,
    kMediaGroupsMediaWidth = 2185,
    kMediaGroupsWidthSpin = 2186,
    kMediaGroupsMediaLength = 2188,
    kMediaGroupsLengthSpin = 2189,
    kWidthUnit = 2194,
    kLengthUnit = 2195,
    kMediaGroupsMediaFormCombo = 2191,
    kMediaGroupsQualityCombo = 2193,
};

constexpr int kMediaGroupsUserDefinedPaper = 256;
constexpr int kRollPaperSize = 2000;
// Combo data from 2000 up stands for the no-cut entries (2000 + index), lower data for the auto
// cut modes by their index. This is unrelated to the paper size above that has the same number.
constexpr int kNoAutoCut = 2000;
constexpr int kShortMediaCheck = 513; // posted by the size step to run the short-media check
constexpr int kMediaGroupsWidthArrow = 24505, kMediaGroupsLengthArrow = 24506;
constexpr UINT kShortForAutoCut = 5608, kShortForAutoCutCaption = 5609;
constexpr UINT kMediaGroupsSpeed = 2200, kMediaGroupsQualityMode1 = 2201, kMediaGroupsQualityMode2 = 2213;
constexpr UINT kSourceChangeQuestion = 2289, kSourceChangeQuestion2 = 2290;

// Forms that the media form combo keeps as they are; another form is shown and stored as 0.
bool isListedForm(int form) {
    return form == 1 || form == 3 || form == 5 || form == 6;
}

// Forms for which banner printing removes the first no-cut entry. The set differs from
// isListedForm(): 8 is in it and 1 is not.
bool bannerForm(int form) {
    return form == 3 || form == 5 || form == 6 || form == 8;
}

// Adding 127, half of the divisor, rounds to the nearest hundredth: 2100 tenths of a millimetre
// give 210127 / 254 = 827, that is 8.27 inch. This holds for values that are not negative.
int mediaGroupsToInch(int tenthMm) {
    return (tenthMm * 100 + 127) / 254;
}

// Rounds like its counterpart, but a round trip is not exact: 2100 becomes 827, and 827 comes back
// as 210108 / 100 = 2101. CMediaSizeCtrl::store() therefore clamps after converting.
int mediaGroupsFromInch(int hundredthInch) {
    return (hundredthInch * 254 + 50) / 100;
}

std::u16string mediaGroupsEditText(HWND dialog, int id) {
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, id, text, 260);
    return text;
}

// Writes only when the text differs, since setting the text of an edit control sends EN_CHANGE and
// moves the caret even when the text is the same.
void setEditText(HWND dialog, int id, const std::u16string& text) {
    if (mediaGroupsEditText(dialog, id) != text)
        SetDlgItemTextW(dialog, id, text.c_str());
}

// The scale tells how many decimals the whole number carries: 2100 with -1 stands for 210 mm, 827
// with -2 for 8.27 inch.
std::u16string mediaGroupsScaled(int value, bool metric) {
    WCHAR number[260] = {};
    FormatScaledNumber(value, number, metric ? -1 : -2);
    return number;
}

// Fills up on the left to five characters, so that limits of different length take the same number
// of characters in the range label. Longer text stays as it is.
std::u16string padded(std::u16string text) {
    while (text.size() < 5)
        text.insert(text.begin(), u' ');
    return text;
}

} // namespace

// ---- Media saving ----------------------------------------------------------------------------------------

CMediaSavingCtrl::CMediaSavingCtrl(HWND page, PageState* state) {
    bindCombo(page, state, kMediaGroupsMediaSavingCombo);
    Fill();
}

// Bit 32 off reads as 2, bit 32 alone as 0, and bit 32 with bit 1024 as 1. Command() writes the
// same three patterns, so both must change together.
int CMediaSavingCtrl::current() {
    if (!settings->TestMediaFlagsBits(32))
        return 2;
    return settings->TestMediaFlagsBits(1024) ? 1 : 0;
}

void CMediaSavingCtrl::Fill() {
    if (!settings || !combo_)
        return;
    const int form = int(settings->GetMediaForm());
    if (form == 3 || form == 5) {
        show(kMediaSavingLabel, true);
        show(kMediaGroupsMediaSavingCombo, true);
        enable(kMediaSavingLabel, true);
        // On forms 3 and 5 the combo is visible, but it can be changed only while the user-defined
        // paper is selected.
        enable(kMediaGroupsMediaSavingCombo, currentPaperCode() == kMediaGroupsUserDefinedPaper);
    } else {
        // Filling also changes the settings here: a form without media saving drops the flags, so
        // a choice made earlier does not stay in force behind hidden controls.
        settings->SetMediaSavingFlags(0);
        for (int id : {kMediaSavingLabel, kMediaGroupsMediaSavingCombo}) {
            enable(id, false);
            show(id, false);
        }
    }
    SyncComboList(combo_, MediaSavingEntries(settings, resources), current(), false);
}

int CMediaSavingCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != kMediaGroupsMediaSavingCombo || code != CBN_SELCHANGE)
        return 0;
    const int value = int(combo_->GetSelData());
    if (value == current())
        return 0;
    // 1056 is 32 + 1024, which current() reads back as 1. Value 2 clears the flags.
    settings->SetMediaSavingFlags(value == 0 ? 32 : value == 1 ? 1056 : 0);
    settings->MarkSettingsChanged();
    return 1;
}

// ---- Paper handling after print --------------------------------------------------------------------------

CPaperHandlingCtrl::CPaperHandlingCtrl(HWND page, PageState* state) {
    bindCombo(page, state, kMediaGroupsCutModeCombo);
    HWND spin = GetDlgItem(page, kMediaGroupsCutIntervalSpin);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, kMediaGroupsCutInterval)), 0);
    // UDM_SETRANGE takes the maximum in the low word and the minimum in the high word, so this is
    // 1 to 255. The edit limit of three characters below fits that range.
    SendMessageW(spin, UDM_SETRANGE, 0, MAKELPARAM(255, 1));
    if (settings)
        SendMessageW(spin, UDM_SETPOS, 0, MAKELPARAM(WORD(settings->GetWord1082()), 0));
    SendDlgItemMessageW(page, kMediaGroupsCutInterval, EM_LIMITTEXT, 3, 0);
    Fill();
}

// Turns the mode flags into combo data. The first flag found in table order wins, and with none of
// the five set the answer is 2002, the entry that Command() stores as 512.
int CPaperHandlingCtrl::current() {
    static constexpr struct {
        DWORD flag;
        int value;
    } kModes[] = {{16, 0}, {32, 1}, {64, 2}, {128, 2000}, {256, 2001}};
    for (const auto& mode : kModes)
        if (settings->TestFlags488Bits(mode.flag))
            return mode.value;
    return 2002;
}

// The interval belongs to auto cut mode 2 alone, so its controls show only with flag 1 and that
// mode, and accept input only for the user-defined paper. The number is brought up to date even
// while hidden.
void CPaperHandlingCtrl::showIntervalControls() {
    const bool shown = settings->TestFlags488Bits(1) && current() == 2;
    const bool usable = shown && currentPaperCode() == kMediaGroupsUserDefinedPaper;
    for (int id :
         {kMediaGroupsCutInterval, kMediaGroupsCutIntervalSpin, kCutIntervalLabel, kCutIntervalUnit}) {
        show(id, shown);
        if (shown)
            enable(id, usable);
    }
    if (!shown)
        writing_ = 0;
    const int interval = int(settings->GetWord1082());
    WCHAR number[16] = {};
    SafeFormatW(number, 16, u"%d", interval);
    if (mediaGroupsEditText(dialog, kMediaGroupsCutInterval) != number) {
        // SetDlgItemInt sends EN_CHANGE before it returns. The flag lets Command() tell this write
        // from typing, so that a refresh does not mark the settings as changed.
        writing_ = 1;
        SetDlgItemInt(dialog, kMediaGroupsCutInterval, UINT(interval), TRUE);
        writing_ = 0;
    }
}

// Rebuilds the list from the modes the settings report, less those that banner printing or a short
// media rules out, and then makes the stored mode agree with the list. It can therefore change the
// flags, not just the display.
void CPaperHandlingCtrl::Fill() {
    if (!settings || !combo_)
        return;
    showIntervalControls();
    const int form = int(settings->GetMediaForm());
    const bool banner = settings->TestMediaFlagsBits(256) != 0;
    bool force = false;
    // Banner printing forces auto cut mode 1: flags 16 and 64 go off and 32 goes on. The interval
    // controls are evaluated again because their visibility depends on the mode just changed.
    if (banner) {
        settings->SetFlags488Bits(16 | 64, 0);
        settings->SetFlags488Bits(32, 1);
        showIntervalControls();
        force = true;
    }
    int autoCount = 0, noCutCount = 0;
    settings->GetAutoCutModeCount(&autoCount);
    settings->GetNoCutModeCount(&noCutCount);
    std::vector<ComboEntry> list;
    // CMediaSizeCtrl sets tooShort when the media is too short for cutting; only no-cut entries
    // are offered then.
    if (!tooShort)
        for (int i = 0; i < autoCount; ++i) {
            if (banner && i != 1)
                continue;
            int label = 0;
            settings->GetAutoCutModeLabel(WORD(i), &label);
            list.push_back({i, LoadUiText(resources, 9030 + label)});
        }
    for (int j = 0; j < noCutCount; ++j) {
        if (j == 0 && banner && bannerForm(form))
            continue;
        int label = 0;
        settings->GetNoCutModeLabel(WORD(j), &label);
        list.push_back({kNoAutoCut + j, LoadUiText(resources, 9040 + label)});
    }
    const int wanted = current();
    SyncComboList(combo_, list, wanted, false, force);
    const bool listed = std::any_of(list.begin(), list.end(), [&](const ComboEntry& e) { return e.value == wanted; });
    // The stored mode can be missing from the new list. If an auto cut mode was set and the media
    // became too short, for example, the list without banner printing starts at 2000, and flag 128
    // is what current() reads as 2000.
    if (!listed && !list.empty()) {
        combo_->SelectByData(list.front().value);
        settings->SetFlags488(0);
        settings->SetFlags488Bits(128, 1);
    }
}

int CPaperHandlingCtrl::Command(int controlId, int code) {
    if (!settings)
        return 0;
    if (controlId == kMediaGroupsCutModeCombo && combo_ && code == CBN_SELCHANGE) {
        const int chosen = int(combo_->GetSelData());
        if (chosen == current())
            return 0;
        // The modes exclude each other, so the whole flag word is cleared before the new one is
        // set. Choosing 1 leaves flags 1 and 32, choosing 2001 leaves 256 alone.
        settings->SetFlags488(0);
        if (chosen >= kNoAutoCut) {
            settings->SetFlags488Bits(chosen == 2000 ? 128 : chosen == 2001 ? 256 : 512, 1);
        } else {
            settings->SetFlags488Bits(1, 1);
            if (chosen <= 2)
                settings->SetFlags488Bits(chosen == 0 ? 16 : chosen == 1 ? 32 : 64, 1);
        }
        settings->MarkSettingsChanged();
        return 1;
    }
    // Typing only marks the settings as changed. The number itself is taken over when the edit
    // loses the focus or the arrows are used, so half-typed values are not stored.
    if (controlId == kMediaGroupsCutInterval && code == EN_CHANGE) {
        if (!writing_)
            settings->MarkSettingsChanged();
        return 0;
    }
    if (controlId == kMediaGroupsCutInterval && code == EN_KILLFOCUS)
        return ValidateCutInterval();
    return 0;
}

// Stores the typed interval within 1 to 255; text that is no number counts as the stored interval.
// The answer is 1 when the value changed or the edit shows something else than the result. With
// 255 stored, a typed 300 clamps to 255, stores nothing and still answers 1. The edit text is not
// rewritten here.
int CPaperHandlingCtrl::ValidateCutInterval() {
    if (!settings)
        return 0;
    BOOL number = FALSE;
    const int read = int(GetDlgItemInt(dialog, kMediaGroupsCutInterval, &number, TRUE));
    const int interval = int(settings->GetWord1082());
    const int value = number ? read : interval;
    const int clamped = std::clamp(value, 1, 255);
    if (clamped == interval) {
        WCHAR text[16] = {};
        SafeFormatW(text, 16, u"%d", clamped);
        return mediaGroupsEditText(dialog, kMediaGroupsCutInterval) != text || clamped != value ? 1 : 0;
    }
    settings->SetWord1082(clamped);
    return 1;
}

// Takes the number from the edit, not from the position of the up-down. Text that is no number
// leaves the stored interval alone.
void CPaperHandlingCtrl::StepCutInterval() {
    BOOL number = FALSE;
    const int read = int(GetDlgItemInt(dialog, kMediaGroupsCutInterval, &number, TRUE));
    // The arrows of the up-down stay within its range, but its buddy can hold any typed number.
    if (settings && number)
        settings->SetWord1082(std::clamp(read, 1, 255));
}

void CPaperHandlingCtrl::Disable() {
    for (int id : {kMediaGroupsCutModeCombo, kMediaGroupsCutInterval, kMediaGroupsCutIntervalSpin,
                   kCutIntervalLabel, kCutIntervalUnit})
        enable(id, false);
}

// ---- Media picture ---------------------------------------------------------------------------------------

CMediaPictureCtrl::CMediaPictureCtrl(HWND page, PageState* state) {
    Bind(page, state);
    // The drawn pair starts equal to the current pair, so the first Fill() invalidates the picture
    // only if the form calls for another bitmap.
    drawnBase_ = base_;
    drawnHighlight_ = highlight;
}

// Picks the bitmap for the form and repaints only when it or the highlight differs from what was
// last drawn. A highlight set by CMediaSizeCtrl becomes visible only through this call.
void CMediaPictureCtrl::Fill() {
    if (!settings)
        return;
    const int form = int(settings->GetMediaForm());
    base_ = form == 1 ? 24501 : form == 3 ? 24502 : form == 5 ? 24503 : form == 6 ? 24504 : 24500;
    if (base_ != drawnBase_ || highlight != drawnHighlight_) {
        drawnBase_ = base_;
        drawnHighlight_ = highlight;
        InvalidateRect(GetDlgItem(dialog, kMediaGroupsPicture), nullptr, TRUE);
    }
}

// Paints from the drawn pair that Fill() recorded. A pure focus change is ignored, and the arrow
// goes on top of the base bitmap, so the order of the two calls matters.
void CMediaPictureCtrl::Draw(const DRAWITEMSTRUCT* item) {
    if (!item || item->CtlID != UINT(kMediaGroupsPicture) || item->CtlType != ODT_BUTTON ||
        !(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    DrawCenteredBitmap(item, kMediaGroupsPicture, drawnBase_);
    if (drawnHighlight_ > 0)
        DrawCenteredBitmap(item, kMediaGroupsPicture, drawnHighlight_);
}

// ---- Media size ------------------------------------------------------------------------------------------

CMediaSizeCtrl::CMediaSizeCtrl(HWND page, PageState* state, CMediaPictureCtrl* picture, CPaperHandlingCtrl* handling)
    : picture_(picture), handling_(handling) {
    Bind(page, state);
    SendDlgItemMessageW(page, kMediaGroupsWidthSpin, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(page, kMediaGroupsMediaWidth)), 0);
    SendDlgItemMessageW(page, kMediaGroupsLengthSpin, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(page, kMediaGroupsMediaLength)), 0);
    Fill();
    if (settings && handling_) {
        // The flag starts set, so that a short media length only sets it, without a message.
        handling_->tooShort = 1;
        // Relies on the Fill() above, which set lastLength_. A long enough media clears the flag
        // here.
        ShortMediaCheck();
    }
}

bool CMediaSizeCtrl::metric() {
    return settings->GetMetricUnits() == 1;
}

// Limits come in the unit currently set, tenths of a millimetre or hundredths of an inch. For
// forms 5 and 6 the caller can ask for the minimum width of continuous media; the other three
// limits stay those of the user size.
CMediaSizeCtrl::Limits CMediaSizeCtrl::limits(bool continuousMinimum) {
    SourceSize size{};
    settings->GetUserSizeLimits(&size);
    const int form = int(settings->GetMediaForm());
    if (continuousMinimum && (form == 5 || form == 6)) {
        SourceSize continuous{};
        settings->GetContinuousSizeLimits(&continuous);
        size.minWidth = continuous.minWidth;
    }
    return Limits{{size.minWidth, size.minLength}, {size.maxWidth, size.maxLength}};
}

// Sizes are stored in tenths of a millimetre whatever the unit shown, so only inch display needs a
// conversion.
int CMediaSizeCtrl::displayValue(int dimension) {
    const int value = int(dimension == 0 ? settings->GetPaperWidth() : settings->GetPaperLength());
    return metric() ? value : mediaGroupsToInch(value);
}

void CMediaSizeCtrl::Fill() {
    if (!settings)
        return;
    const Limits range = limits();
    const bool mm = metric();
    const int units[2] = {kWidthUnit, kLengthUnit},
              spins[2] = {kMediaGroupsWidthSpin, kMediaGroupsLengthSpin},
              edits[2] = {kMediaGroupsMediaWidth, kMediaGroupsMediaLength};
    int values[2] = {int(settings->GetPaperWidth()), int(settings->GetPaperLength())};
    // With this paper size the fields show the custom size instead of the paper's own, while
    // lastLength_ still follows the paper length.
    if (settings->GetPaperSize() == kRollPaperSize) {
        values[0] = int(settings->GetCustomWidth());
        values[1] = int(settings->GetCustomLength());
    }
    lastLength_ = int(settings->GetPaperLength());
    // Keeps the EN_CHANGE and EN_UPDATE messages caused by the writes below from counting as user
    // input; it must be reset before leaving.
    writing_ = 1;
    for (int d = 0; d < 2; ++d) {
        const std::u16string label = std::u16string(mm ? u"mm (" : u"inch (") +
                                     padded(mediaGroupsScaled(range.minimum[d], mm)) + u" - " +
                                     padded(mediaGroupsScaled(range.maximum[d], mm)) + u")";
        setEditText(dialog, units[d], label);
        // std::clamp requires a lower bound not above the upper one. The std::max keeps that true
        // if the limits come reversed, and the minimum then wins.
        const int value = std::clamp(mm ? values[d] : mediaGroupsToInch(values[d]), range.minimum[d],
                                     std::max(range.minimum[d], range.maximum[d]));
        // The range must be set before the position, because an up-down control forces a new
        // position into its current range.
        SendDlgItemMessageW(dialog, spins[d], UDM_SETRANGE32, WPARAM(range.minimum[d]), LPARAM(range.maximum[d]));
        SendDlgItemMessageW(dialog, spins[d], UDM_SETPOS32, 0, LPARAM(value));
        setEditText(dialog, edits[d], mediaGroupsScaled(value, mm));
    }
    writing_ = 0;
}

// Takes a value in the displayed unit and saves it in tenths of a millimetre, both as the paper
// size and, if positive, as the custom size. A zero thus does not wipe out the remembered custom
// size.
void CMediaSizeCtrl::store(int dimension, int value) {
    if (!metric()) {
        value = mediaGroupsFromInch(value);
        // The limits follow the unit set, so it is switched to metric just for this query and must
        // be switched back. The clamp catches rounding: 827 converts to 2101, which a maximum of
        // 2100 brings back to 2100.
        settings->SetMetricUnits(1);
        const Limits mm = limits(false);
        settings->SetMetricUnits(0);
        value = std::clamp(value, mm.minimum[dimension], std::max(mm.minimum[dimension], mm.maximum[dimension]));
    }
    if (dimension == 0) {
        if (value > 0)
            settings->SetCustomWidth(value);
        settings->SetPaperWidth(value);
    } else {
        if (value > 0)
            settings->SetCustomLength(value);
        settings->SetPaperLength(value);
    }
}

// Ends an edit: valid text is parsed and clamped, other text falls back to the stored size. The
// closing Fill() rewrites both fields, so rejected or out-of-range text disappears.
void CMediaSizeCtrl::validate(int dimension) {
    const Limits range = limits();
    int value = displayValue(dimension);
    const std::u16string text =
        mediaGroupsEditText(dialog, dimension == 0 ? kMediaGroupsMediaWidth : kMediaGroupsMediaLength);
    if (IsValidDecimalText(text.c_str())) {
        int32_t parsed = 0;
        ParseScaledNumber(text.c_str(), &parsed, metric() ? -1 : -2);
        value = std::clamp(int(parsed), range.minimum[dimension],
                           std::max(range.minimum[dimension], range.maximum[dimension]));
    }
    SendDlgItemMessageW(dialog, dimension == 0 ? kMediaGroupsWidthSpin : kMediaGroupsLengthSpin, UDM_SETPOS32,
                        0, LPARAM(value));
    store(dimension, value);
    Fill();
}

// Applies an arrow click on top of what is typed, even if that has not been stored yet. An id
// other than the width spin counts as length.
void CMediaSizeCtrl::Step(int upDownId) {
    if (!settings)
        return;
    const int dimension = upDownId == kMediaGroupsWidthSpin ? 0 : 1;
    const Limits range = limits();
    const int current = displayValue(dimension);
    int typed = current;
    const std::u16string text =
        mediaGroupsEditText(dialog, dimension == 0 ? kMediaGroupsMediaWidth : kMediaGroupsMediaLength);
    if (IsValidDecimalText(text.c_str())) {
        int32_t parsed = 0;
        ParseScaledNumber(text.c_str(), &parsed, metric() ? -1 : -2);
        typed = int(parsed);
    }
    const LRESULT position = SendDlgItemMessageW(dialog, upDownId, UDM_GETPOS, 0, 0);
    if (HIWORD(position) != 0) {
        // The distance the arrow moved is the position less the stored value, and it is added to
        // the typed value. With 2100 stored, 2150 typed and the position at 2101, the result is
        // 2150 + 1 = 2151.
        const int value = std::clamp(typed, range.minimum[dimension],
                                     std::max(range.minimum[dimension], range.maximum[dimension])) +
                          (int(SHORT(LOWORD(position))) - current);
        SendDlgItemMessageW(dialog, upDownId, UDM_SETPOS32, 0, LPARAM(value));
        store(dimension, value);
    }
    lastLength_ = int(settings->GetPaperLength());
    // Posted rather than called, so the check, which may open a message box, runs after the
    // handling of the arrow click has returned.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kMediaGroupsMediaLength, kShortMediaCheck),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kMediaGroupsMediaLength)));
}

// Compares lastLength_ with the shortest length that allows auto cut and keeps the tooShort flag
// of the paper handling group in step. Callers must refresh lastLength_ first. The answer is 1
// only when the flag changed.
int CMediaSizeCtrl::ShortMediaCheck() {
    if (!settings || !handling_)
        return 0;
    // The limit is 15 mm; 150 tenths convert to 15127 / 254 = 59 hundredths of an inch. Because of
    // the rounding, 149 also passes in inches (15027 / 254 = 59), while 148 gives 58.
    const bool longEnough = metric() ? lastLength_ >= 150 : mediaGroupsToInch(lastLength_) >= 59;
    if (longEnough) {
        if (handling_->tooShort == 1) {
            handling_->tooShort = 0;
            return 1;
        }
        return 0;
    }
    if (settings->TestFlags488Bits(16 | 32 | 64) && handling_->tooShort == 0) {
        // The flag must be set before Fill(), which then drops the auto cut entries and falls back
        // to a no-cut mode. It must also precede the message box: the box takes the focus from the
        // edit, and the check run by that EN_KILLFOCUS finds the flag set and shows no second
        // message.
        handling_->tooShort = 1;
        handling_->Fill();
        MessageBox(LoadUiText(resources, kShortForAutoCut).c_str(), LoadUiText(resources, kShortForAutoCutCaption).c_str(),
                   MB_OK);
        return 1;
    }
    if (handling_->tooShort == 1)
        return 0;
    handling_->tooShort = 1;
    return 1;
}

// Nothing typed is stored until the field loses the focus; until then the messages only mark the
// settings as changed. The focus also selects which arrow the media picture highlights.
int CMediaSizeCtrl::Command(int controlId, int code) {
    if (!settings || (controlId != kMediaGroupsMediaWidth && controlId != kMediaGroupsMediaLength))
        return 0;
    const int dimension = controlId == kMediaGroupsMediaWidth ? 0 : 1;
    switch (code) {
    case EN_SETFOCUS:
        if (picture_)
            picture_->highlight = dimension == 0 ? kMediaGroupsWidthArrow : kMediaGroupsLengthArrow;
        return 1;
    case EN_KILLFOCUS: {
        if (picture_)
            picture_->highlight = 0;
        validate(dimension);
        // Read after validate(), which may have stored a new length, so that the check judges the
        // accepted value and not the previous one.
        lastLength_ = int(settings->GetPaperLength());
        const int answer = ShortMediaCheck();
        settings->MarkSettingsChanged();
        return answer;
    }
    // The message posted by Step(). Its code is none of the edit control's own notification codes,
    // so it cannot be mistaken for one, and it matters only for the length.
    case kShortMediaCheck: {
        if (dimension != 1)
            return 0;
        lastLength_ = int(settings->GetPaperLength());
        const int answer = ShortMediaCheck();
        settings->MarkSettingsChanged();
        return answer;
    }
    case EN_CHANGE: {
        // The group's own writes are no change of the user's.
        if (writing_)
            return 0;
        const BOOL cleaned = CleanDecimalEdit(controlId);
        settings->MarkSettingsChanged();
        return cleaned;
    }
    case EN_UPDATE:
        if (!writing_)
            settings->MarkSettingsChanged();
        return 0;
    }
    return 0;
}

void CMediaSizeCtrl::Disable() {
    for (int id :
         {kMediaGroupsMediaWidth, kMediaGroupsWidthSpin, kMediaGroupsMediaLength, kMediaGroupsLengthSpin})
        enable(id, false);
}

// ---- Media form ------------------------------------------------------------------------------------------

CMediaFormCtrl::CMediaFormCtrl(HWND page, PageState* state) {
    bindCombo(page, state, kMediaGroupsMediaFormCombo);
    Fill();
}

// Form 8, for instance, is not listed and therefore selects entry 0; the stored form stays
// untouched until the user chooses another entry.
int CMediaFormCtrl::current() {
    const int form = int(settings->GetMediaForm());
    return isListedForm(form) ? form : 0;
}

void CMediaFormCtrl::Fill() {
    if (!settings || !combo_)
        return;
    SyncComboList(combo_, MediaFormEntries(settings, resources), current(), false);
}

int CMediaFormCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != kMediaGroupsMediaFormCombo || code != CBN_SELCHANGE)
        return 0;
    const int chosen = int(combo_->GetSelData());
    if (chosen == current())
        return 0;
    settings->MarkSettingsChanged();
    settings->SetMediaForm(isListedForm(chosen) ? chosen : 0);
    return 1;
}

// ---- Print quality ---------------------------------------------------------------------------------------

CPrintQualityCtrl::CPrintQualityCtrl(HWND page, PageState* state) {
    bindCombo(page, state, kMediaGroupsQualityCombo);
    // Must come before Fill(), whose loop runs from level 1 up to levels_.
    if (settings)
        settings->GetDataHeaderByte138(&levels_);
    Fill();
}

// Finds the quality level of the current print mode. The colour kind decides which mode table is
// asked: kind 1 uses the A lookup, kind 2 the C lookup, and other kinds the B lookup.
int CPrintQualityCtrl::current() {
    const WORD mode = settings->GetPrintModeIndex();
    const int kind = int(settings->GetColorKind());
    int level = 0;
    if (kind == 1)
        settings->GetPrintModeWord116(settings->GetColorPrintModeA(mode), &level);
    else if (kind == 2)
        settings->GetPrintModeWord292(settings->GetColorPrintModeC(mode), &level);
    else
        settings->GetPrintModeWord204(settings->GetColorPrintModeB(mode), &level);
    return level;
}

void CPrintQualityCtrl::Fill() {
    if (!settings || !combo_)
        return;
    int32_t offered[64] = {};
    const int count =
        std::min(64, settings->ListQualityValuesForMedia(int(settings->GetMediaType()), int(settings->GetColorKind()), offered));
    std::vector<ComboEntry> list;
    // Walking the levels upwards sorts the entries whatever the order in offered. The text goes by
    // place in the list, not by level: with levels 4 and 1 offered, 1 gets the first text and 4
    // the second. The third and later entries share one text.
    for (int level = 1; level <= levels_; ++level)
        for (int i = 0; i < count; ++i)
            if (offered[i] == level) {
                const UINT text = list.empty()       ? kMediaGroupsSpeed
                                  : list.size() == 1 ? kMediaGroupsQualityMode1
                                                     : kMediaGroupsQualityMode2;
                list.push_back({level, LoadUiText(resources, int(text))});
            }
    SyncComboList(combo_, list, current(), false);
}

int CPrintQualityCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != kMediaGroupsQualityCombo || code != CBN_SELCHANGE)
        return 0;
    const int level = int(combo_->GetSelData());
    if (level == current())
        return 0;
    // The level gives the resolution to look up: 1 is 360 x 180, 2 is 360 x 360, 3 and 4 are 720 x
    // 360. If no entry is found for the media type, nothing is changed.
    const int x = level == 1 || level == 2 ? 360 : level == 3 || level == 4 ? 720 : 0;
    const int y = level == 1 ? 180 : level == 2 ? 360 : level == 3 || level == 4 ? 360 : 0;
    int offset = 0;
    if (!settings->FindOffsetEntryA(int(settings->GetMediaType()), x, y, &offset))
        return 0;

    // A nonzero offset turns the selection state off and resets setting 7 and byte 427 with it; a
    // zero offset turns the state on. This is done before apply() resolves the new mode.
    if (offset != 0) {
        settings->SetSelectionState(0);
        settings->ChangeSetting(7, 0);
        settings->SetByte427(0);
    } else {
        settings->SetSelectionState(1);
    }
    if (!apply(level))
        return 0;
    settings->ResetColorAdjustments();
    return 1;
}

// Switches to the print mode of the level and, when the current paper source refuses that mode,
// moves to another source as well. It answers 0 if the mode cannot be resolved, and 1 also when
// the user declines the move.
int CPrintQualityCtrl::apply(int level) {
    // The old level and source are read before anything changes, because declining the question
    // below restores both from these copies.
    const int oldLevel = current();
    const int oldSource = int(settings->GetPaperSourceIndex());
    const int mediaType = int(settings->GetMediaType()), kind = int(settings->GetColorKind());
    const int state = int(settings->IsAutoMode());
    WORD mode = 0;
    if (!settings->ResolveMediaSelection(mediaType, 0, level, kind, state, -1, &mode))
        return 0;
    if (!sourceRefusesMode(mode, oldSource))
        return settings->ResolveMediaSelection(mediaType, 0, level, kind, state, -1);
    // A borderless counterpart of the old source is preferred. A negative answer means there is
    // none, and the source belonging to the media type is used instead.
    int source = borderlessCounterpart(mode, oldSource);
    const bool borderless = source >= 0;
    if (!borderless) {
        int sourceId = 0;
        settings->GetMediaTypeSource(WORD(settings->GetMediaTypeIndex()), &sourceId);
        source = settings->FindSourceIndexById(sourceId);
    }
    // The source changes first, so that the mode is resolved with the new source in force.
    settings->ChangePaperSource(source, 1);
    if (!settings->ResolveMediaSelection(mediaType, 0, level, kind, state, -1))
        return 0;
    const WCHAR* caption = settings->GetPrinterName();
    const size_t captionSize = SafeStrLenW(caption, 260) + 1;
    // Modes with this flag ask before the source change stands; for the others the user is only
    // told about it afterwards.
    if (settings->TestPrintModeFlags2(mode, 8192)) {
        const std::u16string text =
            LoadUiText(resources, kSourceChangeQuestion) + LoadUiText(resources, kSourceChangeQuestion2);
        if (ShowNotice(text.c_str(), text.size() + 1, caption, captionSize, 7) != IDOK) {
            // Undone in the same order as it was done: first the source, then the mode for the old
            // level.
            settings->ChangePaperSource(oldSource, 1);
            settings->ResolveMediaSelection(mediaType, 0, oldLevel, kind, state, -1);
        }
        return 1;
    }
    showSourceMoved(LoadUiText(resources, GetQualityTextId(settings, mode)), oldSource, source, borderless);
    return 1;
}
