/*
 * Runs the dialog that creates or edits one user-defined medium. OnInitDialog builds a shared
 * CUserEditState, fills it from the stored record or from the current driver settings, and hands
 * it to the name group and the settings group. Control notifications change that state first;
 * refresh() then writes the state back to the controls and sets the OK button last, so the state
 * and not the window text is what gets saved. OK runs check(), which also decides whether an
 * existing medium is overwritten, and then save(), which relies on that decision. Sizes stay in
 * the display unit while editing and become tenths of a millimetre only in save().
 */
#include "dialogs/c_dlg_user_edit.h"

#include "dialogs/c_dlg_user.h"
#include "dialogs/c_dlg_user_adv.h"
#include "pages/c_prop_main.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <commctrl.h>

#include <algorithm>

namespace {

enum Control {
    kName = 4513,
    kWidth = 4515,
    kWidthSpin = 4516,
    kWidthRange = 4549,
    kLength = 4518,
    kLengthSpin = 4519,
    kLengthRange = 4550,
    kFormCombo = 4527,
    kSavingLabel = 4533,
    kSavingCombo = 4534,
    kCoatingCombo = 4529,
    kQualityCombo = 4531,
    kAdvanced = 4532,
    kHandlingCombo = 2183,
    kCutLabel = 2168,
    kCutUnit = 2169,
    kCut = 2170,
    kCutSpin = 2171,
    kPicture = 4548,
    kOk = 4542,
    kCancel = 4543,
    kEditHelp = 4537,
};

// English in every language module.
enum UserEditText {
    kStem = 4310,
    kNewTitle = 4311,
    kEditTitle = 4312,
    kModelName = 4324,
    kOverwrite = 4325,
    kListFull = 4326,
    kShortCaption = 4327,
    kShortText = 4328,
};

// Bases of string ranges: the index read from the settings is added to the base, so a coating with
// name index 4 takes its text from 1104.
constexpr int kCoatingNames = 1100, kCutNames = 9030, kFeedNames = 9040;
constexpr int kSpeed = 2200, kQualityMode1 = 2201, kQualityMode2 = 2213;
// Item data of the feed kinds starts here, which keeps it apart from the automatic cut kinds that
// count from 0: feed kind 1 is stored as 2001.
constexpr int kFirstFeed = 2000;
// Bitmaps drawn over the form picture while the matching size edit has the focus.
constexpr int kWidthArrow = 24505, kLengthArrow = 24506;
// Posted after an arrow of a size up-down, so that the length check runs once the step is stored.
constexpr int kLengthCheck = 513;
// Includes the terminator and must match the size of CUserEditState::name, so a name holds at most
// 63 characters.
constexpr int kNameCapacity = 64;

// The forms this dialog can store as such; any other form is turned into 0 by fillForms and by the
// form combo handler.
bool listedForm(int form) {
    return form == 1 || form == 3 || form == 5 || form == 6;
}

std::u16string editText(HWND dialog, int id) {
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, id, text, 260);
    return text;
}

// The scale follows the display unit: -1 for tenths of a millimetre, -2 for hundredths of an inch.
// readSizeEdits and OnSpin must parse with the same scale, or a size would change by a factor of
// ten on its way through the edit.
std::u16string scaled(int value, bool metric) {
    WCHAR number[260] = {};
    FormatScaledNumber(value, number, metric ? -1 : -2);
    return number;
}

// An empty text counts as blank too, because the search then finds no character.
bool userEditBlank(const std::u16string& text) {
    return text.find_first_not_of(u" \t") == std::u16string::npos;
}

std::u16string userMediumName(CData* settings, int position) {
    WCHAR name[kNameCapacity + 1] = {};
    settings->GetUserMediaName(WORD(position), name, kNameCapacity + 1);
    return name;
}

} // namespace

// ---- The edit state and the name -------------------------------------------------------------------------

CUserEditState::CUserEditState(HWND window, PageState* state) {
    Bind(window, state);
}

CUserNameCtrl::CUserNameCtrl(HWND window, PageState* state, CUserEditState* editState) : edit(editState) {
    Bind(window, state);
}

// Writes the text only when it differs, since setting it again would move the caret and send
// another EN_CHANGE. A difference while typing means the text was longer than 63 characters; the
// edit then gets the shortened name.
void CUserNameCtrl::Refresh() {
    if (editText(dialog, nameEditId) != edit->name)
        SetDlgItemTextW(dialog, nameEditId, edit->name);
    // The OK state is derived from the name only after typing, so a refresh caused by another
    // control does not enable OK again after something else has disabled it.
    if (nameChanged) {
        nameChanged = 0;
        edit->okAllowed = userEditBlank(edit->name) ? 0 : 1;
    }
}

// Only stores the name and marks it changed; the dialog calls refresh() right after, and Refresh
// consumes the mark.
void CUserNameCtrl::OnChange() {
    const std::u16string typed = editText(dialog, nameEditId);
    SafeStrCopyW(edit->name, kNameCapacity, typed.substr(0, kNameCapacity - 1).c_str());
    nameChanged = 1;
}

// ---- The settings group ----------------------------------------------------------------------------------

CUserSettingsCtrl::CUserSettingsCtrl(HWND window, PageState* state, CUserEditState* editState) : edit(editState) {
    Bind(window, state);
    savingCombo = new (std::nothrow) COXComboBox(window, kSavingCombo);
    formCombo = new (std::nothrow) COXComboBox(window, kFormCombo);
    coatingCombo = new (std::nothrow) COXComboBox(window, kCoatingCombo);
    qualityCombo = new (std::nothrow) COXComboBox(window, kQualityCombo);
    handlingCombo = new (std::nothrow) COXComboBox(window, kHandlingCombo);
}

CUserSettingsCtrl::~CUserSettingsCtrl() {
    delete savingCombo;
    delete formCombo;
    delete coatingCombo;
    delete qualityCombo;
    delete handlingCombo;
}

// Asks the settings on each call instead of caching the unit, because save() switches the unit for
// a moment to get metric limits.
bool CUserSettingsCtrl::Metric() {
    return settings->GetMetricUnits() != 0;
}

// Forms 5 and 6 take their minimum width from a separate range, if the settings have one; the
// other three limits stay those of the source. A maximum below its minimum is raised to it,
// because std::clamp in Clamp and save() requires ordered bounds.
UserSizeLimits CUserSettingsCtrl::Limits() {
    SourceSize size{};
    settings->GetSourceSizeLimits(&size);
    if (edit->form == 5 || edit->form == 6) {
        SourceSize continuous{};
        if (settings->GetSourceSizeRange(&continuous))
            size.minWidth = continuous.minWidth;
    }
    return UserSizeLimits{{size.minWidth, size.minLength},
                          {std::max(size.minWidth, size.maxWidth), std::max(size.minLength, size.maxLength)}};
}

void CUserSettingsCtrl::Clamp() {
    const UserSizeLimits limits = Limits();
    edit->width = std::clamp(int(edit->width), limits.minimum[0], limits.maximum[0]);
    edit->length = std::clamp(int(edit->length), limits.minimum[1], limits.maximum[1]);
}

// The limit is 15.0 mm, or 0.59 inch, in display units. lengthWarning makes the message appear
// once per change to a short length: it stays set until the length is long enough again, and
// fillPaperHandling leaves out the automatic cuts meanwhile.
void CUserSettingsCtrl::CheckLength(bool warn) {
    const int minimum = Metric() ? 150 : 59;
    if (edit->length >= minimum) {
        edit->lengthWarning = 0;
        return;
    }
    // Feed kinds have no minimum length, so with them a short length does not set the flag;
    // check() looks again at OK.
    if (edit->paperHandling < 0 || edit->paperHandling > 2 || edit->lengthWarning)
        return;
    // Must be set before the list is filled and the message is shown. The fill depends on it, and
    // a message box that takes the focus from a size edit leads back here through EN_KILLFOCUS,
    // where the flag stops a second message.
    edit->lengthWarning = 1;
    if (!warn)
        return;
    fillPaperHandling();
    ::MessageBoxW(dialog, LoadUiText(resources, kShortText).c_str(), LoadUiText(resources, kShortCaption).c_str(), MB_OK);
}

// Each media type holds two default qualities, chosen by the colour kind. An unknown coating gives
// 0, which is never in the quality list, so fillQualities replaces it with the first listed
// quality if there is one.
int CUserSettingsCtrl::defaultQuality(int coating) {
    const int index = settings->GetMediaTypeIndexById(coating);
    int quality = 0;
    if (index >= 0) {
        if (settings->GetColorKind() == 1)
            settings->GetMediaTypeByte44(WORD(index), &quality);
        else
            settings->GetMediaTypeByte45(WORD(index), &quality);
    }
    return quality;
}

// Takes the values from the stored medium only if both its record and its size can be read;
// otherwise the current driver settings serve as the starting point, even for an existing medium.
// Either way the size arrives in tenths of a millimetre and is converted afterwards.
void CUserSettingsCtrl::Load() {
    CData& s = *settings;
    UserMediaRecord u{};
    int32_t size[2] = {};
    if (edit->editedIndex >= 0 && s.GetUserMediaRecord(WORD(edit->editedIndex), &u, sizeof u) &&
        s.GetUserMediaSize(WORD(edit->editedIndex), size, sizeof size)) {
        edit->width = size[0];
        edit->length = size[1];
        edit->form = int16_t(u.mediaForm);
        edit->saving = int16_t(u.user226);
        edit->coating = int32_t(u.user228);
        edit->quality = int32_t(u.user232);
        edit->paperHandling = int32_t(u.user236);
        edit->cutInterval = int16_t(u.user240);
        edit->colorDefaultsPending = int16_t(u.user244);
        edit->colorMode = int32_t(u.user248);
        edit->gamma = int32_t(u.user252);
        edit->inkProfile = u.user256;
        edit->brightness = int32_t(u.user260);
        edit->colorInkDensity = int32_t(u.user264);
        edit->blackInkDensity = int32_t(u.user268);
        edit->colorCorrectionOff = int32_t(u.user272);
        edit->bidirectional = int32_t(u.user276);
        edit->bandingReduction = int32_t(u.user280);
    } else {
        edit->width = int(s.GetPaperWidth());
        edit->length = int(s.GetPaperLength());
        edit->form = int16_t(s.GetMediaForm());
        // Flag 0x20 turns saving on and 0x400 selects its kind: both set give 1, 0x20 alone gives
        // 0, and without 0x20 the result is 2 whatever 0x400 says.
        edit->saving = s.TestMediaFlagsBits(0x20) ? (s.TestMediaFlagsBits(0x400) ? 1 : 0) : 2;
        edit->coating = int32_t(s.GetMediaTypeId());
        int quality = 0;
        s.GetPrintModeWord116(s.GetColorPrintModeA(s.GetPrintModeIndex()), &quality);
        edit->quality = quality;
        static constexpr struct {
            DWORD flag;
            int value;
        } kHandlings[] = {{0x10, 0}, {0x20, 1}, {0x40, 2}, {0x80, 2000}, {0x100, 2001}};
        // The first flag found set wins, and 2002 remains when none is. With 0x20 and 0x80 both
        // set the result is 1, not 2000.
        edit->paperHandling = 2002;
        for (const auto& h : kHandlings)
            if (s.TestPaperHandlingFlags(h.flag)) {
                edit->paperHandling = h.value;
                break;
            }
        edit->cutInterval = int16_t(s.GetWord1082());
        edit->colorDefaultsPending = int16_t(s.GetSelectionState());
        edit->colorMode = int32_t(s.GetColorMode());
        edit->gamma = s.GetGamma(0, 0, 0);
        edit->inkProfile = int32_t(s.GetByte426());
        edit->brightness = int32_t(s.GetBrightness());
        edit->colorInkDensity = int32_t(s.GetDword18824());
        edit->blackInkDensity = int32_t(s.GetDword18828());
        edit->colorCorrectionOff = s.GetColorPreset() != 0 ? 1 : 0;
        edit->bidirectional = s.TestFlags444Bits(0x4);
        edit->bandingReduction = s.TestFlags444Bits(0x2);
    }
    // Has to come before Clamp, whose limits are in the display unit. With inches, 254 tenths of a
    // millimetre become 100 hundredths of an inch.
    if (!Metric()) {
        edit->width = TenthMmToHundredthInch(edit->width);
        edit->length = TenthMmToHundredthInch(edit->length);
    }
    Clamp();
    SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, kWidth)), 0);
    SendDlgItemMessageW(dialog, kLengthSpin, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, kLength)), 0);
    SendDlgItemMessageW(dialog, kCutSpin, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, kCut)), 0);
    SendDlgItemMessageW(dialog, kCutSpin, UDM_SETRANGE32, 1, 255);
    SendDlgItemMessageW(dialog, kCutSpin, UDM_SETPOS32, 0, std::clamp(int(edit->cutInterval), 1, 255));
    // Three digits are enough for the largest interval, 255.
    SendDlgItemMessageW(dialog, kCut, EM_LIMITTEXT, 3, 0);
    refreshSizes();
}

// Brings labels, up-down ranges, positions and edit texts in line with the stored size. It also
// runs after a change of form, which can move the minimum width, hence the clamp before the values
// are read.
void CUserSettingsCtrl::refreshSizes() {
    const UserSizeLimits limits = Limits();
    const bool mm = Metric();
    const int ranges[2] = {kWidthRange, kLengthRange}, spins[2] = {kWidthSpin, kLengthSpin}, edits[2] = {kWidth, kLength};
    Clamp();
    const int values[2] = {edit->width, edit->length};
    // Setting a text sends EN_CHANGE at once; while this is set, Command ignores it instead of
    // treating it as typing.
    writing_ = 1;
    for (int d = 0; d < 2; ++d) {
        const std::u16string label = SizeRangeLabel(limits.minimum[d], limits.maximum[d], mm);
        if (editText(dialog, ranges[d]) != label)
            SetDlgItemTextW(dialog, ranges[d], label.c_str());
        // The range goes before the position, because an up-down limits a new position to its
        // current range. The position has to equal the stored size, as OnSpin computes the step
        // from their difference.
        SendDlgItemMessageW(dialog, spins[d], UDM_SETRANGE32, WPARAM(limits.minimum[d]), LPARAM(limits.maximum[d]));
        SendDlgItemMessageW(dialog, spins[d], UDM_SETPOS32, 0, LPARAM(values[d]));
        const std::u16string text = scaled(values[d], mm);
        if (editText(dialog, edits[d]) != text)
            SetDlgItemTextW(dialog, edits[d], text.c_str());
    }
    writing_ = 0;
}

// Only forms 3 and 5 offer media saving. For the others the saving flags are cleared in the driver
// settings at once, not when OK is pressed.
void CUserSettingsCtrl::fillSaving() {
    const bool shown = edit->form == 3 || edit->form == 5;
    for (int id : {kSavingLabel, kSavingCombo}) {
        ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
        EnableWindow(GetDlgItem(dialog, id), shown ? TRUE : FALSE);
    }
    if (!shown)
        settings->SetMediaSavingFlags(0);
    SyncComboList(savingCombo, MediaSavingEntries(settings, resources), edit->saving, false);
}

void CUserSettingsCtrl::fillForms() {
    if (!listedForm(edit->form))
        edit->form = 0;
    SyncComboList(formCombo, MediaFormEntries(settings, resources), edit->form, false);
}

// Item data is the media type id, not the list position, so the selection can be compared with
// edit->coating directly.
void CUserSettingsCtrl::fillCoatings() {
    int count = 0;
    settings->GetMediaTypeCount(&count);
    std::vector<ComboEntry> list;
    for (int i = 0; i < count; ++i) {
        int id = 0, name = 0;
        settings->GetMediaTypeAt0(WORD(i), &id);
        settings->GetMediaTypeNameIndex(WORD(i), &name);
        list.push_back({id, LoadUiText(resources, kCoatingNames + name)});
    }
    SyncComboList(coatingCombo, list, edit->coating, false);
}

// The list runs over the model's quality levels from 1; a level's item data is the level + 1, the value
// the field, the user media record and the media-settings file agree on (2 speed, 3 and 4 the modes).
void CUserSettingsCtrl::fillQualities() {
    int32_t offered[64] = {};
    const int n = std::min(64, settings->ListQualityValuesForMedia(edit->coating, int(settings->GetColorKind()), offered));
    int levels = 0;
    settings->GetDataHeaderByte138(&levels);
    static constexpr int kTexts[3] = {kSpeed, kQualityMode1, kQualityMode2};
    std::vector<ComboEntry> list;
    // The text goes by the place in the list, not by the level: the first entry reads speed, the
    // second mode 1, and any later one mode 2.
    for (int level = 1; level <= levels; ++level)
        if (std::find(offered, offered + n, level + 1) != offered + n)
            list.push_back({level + 1, LoadUiText(resources, kTexts[std::min<size_t>(list.size(), 2)])});
    // After a change of coating the old quality may be missing from the list; the first entry then
    // replaces it in the state too, so that combo and saved value agree. An empty list leaves the
    // quality as it was.
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const ComboEntry& e) { return e.value == edit->quality; });
    if (!listed && !list.empty())
        edit->quality = list.front().value;
    SyncComboList(qualityCombo, list, edit->quality, false);
}

// Automatic cuts get the values 0, 1 and so on, feed kinds 2000 and up. Automatic cuts drop out
// while the length is too short, and the first feed kind drops out for banner. A selection that is
// no longer listed moves to the first entry: handling 1 with a short length becomes 2000, or 2001
// with banner.
void CUserSettingsCtrl::fillPaperHandling() {
    int autoCount = 0, feedCount = 0;
    settings->GetAutoCutModeCount(&autoCount);
    settings->GetNoCutModeCount(&feedCount);
    const bool banner = settings->TestMediaFlagsBits(0x100) &&
                        (edit->form == 3 || edit->form == 5 || edit->form == 6 || edit->form == 8);
    std::vector<ComboEntry> list;
    if (!edit->lengthWarning)
        for (int i = 0; i < autoCount; ++i) {
            int label = 0;
            settings->GetAutoCutModeLabel(WORD(i), &label);
            list.push_back({i, LoadUiText(resources, kCutNames + label)});
        }
    for (int j = banner ? 1 : 0; j < feedCount; ++j) {
        int label = 0;
        settings->GetNoCutModeLabel(WORD(j), &label);
        list.push_back({kFirstFeed + j, LoadUiText(resources, kFeedNames + label)});
    }
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const ComboEntry& e) { return e.value == edit->paperHandling; });
    if (!listed && !list.empty())
        edit->paperHandling = list.front().value;
    SyncComboList(handlingCombo, list, edit->paperHandling, false, banner);
}

// Only handling 2 uses the interval. The number is written even while the controls are hidden, so
// it is right when they appear.
void CUserSettingsCtrl::showCutInterval() {
    const bool shown = edit->paperHandling == 2;
    for (int id : {kCutLabel, kCut, kCutSpin, kCutUnit})
        ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
    WCHAR number[16] = {};
    SafeFormatW(number, 16, u"%d", int(edit->cutInterval));
    if (editText(dialog, kCut) != number) {
        writing_ = 1;
        SetDlgItemTextW(dialog, kCut, number);
        writing_ = 0;
    }
}

// Looks up the print mode for coating, colour kind and quality. A rank below 2, or a mode that
// belongs to another media type, is not accepted, and the search is repeated with the coating's
// default quality. The quality selected by the user is not changed by this.
void CUserSettingsCtrl::findPrintMode() {
    const int kind = int(settings->GetColorKind());
    int rank = 0;
    WORD mode = 0;
    settings->FindPrintModeForQuality(edit->coating, kind, edit->quality, -1, -1, &rank, &mode);
    int mediaId = 0;
    settings->GetPrintModeAt12(mode, &mediaId);
    if (rank < 2 || mediaId != edit->coating)
        settings->FindPrintModeForQuality(edit->coating, kind, defaultQuality(edit->coating), -1, -1, &rank, &mode);
    edit->printModeIndex = int16_t(mode);
}

// The order matters. Qualities depend on the coating, paper handling on the form, and the cut
// interval on the handling; each fill may correct its own selection, and findPrintMode must see
// the corrected quality.
void CUserSettingsCtrl::Refresh() {
    // Skipped once after typing in a size edit; otherwise the half-typed number would be clamped
    // and rewritten under the caret.
    if (skipSizeRefresh)
        skipSizeRefresh = 0;
    else
        refreshSizes();
    // Other handlers set okAllowed to 1 without looking at the name, so a blank name has to take
    // it back here.
    if (userEditBlank(edit->name))
        edit->okAllowed = 0;
    fillSaving();
    fillForms();
    fillCoatings();
    fillQualities();
    bitmap = edit->form == 1 ? 24501 : edit->form == 3 ? 24502 : edit->form == 5 ? 24503 : edit->form == 6 ? 24504 : 24500;
    // Compares with what was last painted, not with the last refresh, so the picture is redrawn
    // only when its content differs.
    if (bitmap != drawnBitmap || highlight != drawnHighlight)
        InvalidateRect(GetDlgItem(dialog, pictureId), nullptr, TRUE);
    fillPaperHandling();
    showCutInterval();
    findPrintMode();
}

// Requests for a focus change alone are ignored. The arrow is drawn second so that it lies on top
// of the form picture.
void CUserSettingsCtrl::Draw(const DRAWITEMSTRUCT* item) {
    if (!item || int(item->CtlID) != pictureId || !(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    drawnBitmap = bitmap;
    drawnHighlight = highlight;
    DrawCenteredBitmap(item, pictureId, bitmap);
    if (highlight)
        DrawCenteredBitmap(item, pictureId, highlight);
}

// Text that is not a valid number leaves the stored size alone, and the next refreshSizes puts
// that size back into the edit.
void CUserSettingsCtrl::readSizeEdits() {
    const bool mm = Metric();
    int32_t* values[2] = {&edit->width, &edit->length};
    const int edits[2] = {kWidth, kLength};
    for (int d = 0; d < 2; ++d) {
        const std::u16string text = editText(dialog, edits[d]);
        if (!IsValidDecimalText(text.c_str()))
            continue;
        int32_t parsed = 0;
        ParseScaledNumber(text.c_str(), &parsed, mm ? -1 : -2);
        *values[d] = parsed;
    }
    Clamp();
}

// An arrow has to act on the number in the edit, which may be newer than the stored size. The step
// is the up-down position minus the stored size, added to the typed number: stored 1000, typed
// 1205 and position 1001 give 1206. The sum is formed in 64 bits so that a huge typed number
// cannot overflow before it is limited.
void CUserSettingsCtrl::OnSpin(int upDownId) {
    if (upDownId == kCutSpin) {
        BOOL number = FALSE;
        const int read = int(GetDlgItemInt(dialog, kCut, &number, TRUE));
        if (number)
            edit->cutInterval = int16_t(std::clamp(read, 1, 255));
        edit->okAllowed = 1;
        return;
    }
    const int dimension = upDownId == kWidthSpin ? 0 : 1;
    int32_t* stored = dimension == 0 ? &edit->width : &edit->length;
    int32_t typed = *stored;
    const std::u16string text = editText(dialog, dimension == 0 ? kWidth : kLength);
    if (IsValidDecimalText(text.c_str()))
        ParseScaledNumber(text.c_str(), &typed, Metric() ? -1 : -2);
    const int position = int(SendDlgItemMessageW(dialog, upDownId, UDM_GETPOS32, 0, 0));
    *stored = int32_t(std::clamp<long long>(static_cast<long long>(typed) + position - *stored, INT32_MIN, INT32_MAX));
    Clamp();
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kLength, kLengthCheck), LPARAM(GetDlgItem(dialog, kLength)));
    edit->okAllowed = 1;
}

// Returns true when the state has changed in a way the dialog must show; the caller then runs a
// full refresh. False leaves the controls as they are.
bool CUserSettingsCtrl::Command(int id, int code) {
    switch (id) {
    case kWidth:
    case kLength:
        if (code == EN_SETFOCUS) {
            highlight = id == kWidth ? kWidthArrow : kLengthArrow;
        } else if (code == EN_KILLFOCUS) {
            // The typed size has to be stored before CheckLength, which looks only at the stored
            // length.
            readSizeEdits();
            edit->okAllowed = 1;
            highlight = 0;
            CheckLength(true);
        } else if (code == kLengthCheck) {
            CheckLength(true);
        } else if (code == EN_CHANGE) {
            if (writing_)
                return false;
            CleanDecimalEdit(id);
            edit->okAllowed = 1;
            skipSizeRefresh = 1;
        } else {
            return false;
        }
        return true;
    case kCut:
        if (writing_ || (code != EN_CHANGE && code != EN_KILLFOCUS))
            return false;
        {
            BOOL number = FALSE;
            const int read = int(GetDlgItemInt(dialog, kCut, &number, TRUE));
            // An empty edit is tolerated while typing; on leaving it, the refresh brings back the
            // last valid interval.
            if (!number)
                return code == EN_KILLFOCUS;
            // Typing 300 stores 255 at once, while the edit still reads 300 until the focus leaves
            // it.
            const int clamped = std::clamp(read, 1, 255);
            if (clamped != edit->cutInterval) {
                edit->cutInterval = int16_t(clamped);
                edit->okAllowed = 1;
            }
        }
        // While the user types the text stays as typed; leaving the edit shows the clamped number.
        return code == EN_KILLFOCUS;
    }
    if (code != CBN_SELCHANGE)
        return false;
    switch (id) {
    case kSavingCombo:
        edit->saving = int16_t(savingCombo->GetSelData());
        return true;
    case kFormCombo: {
        const int form = int(formCombo->GetSelData());
        edit->form = int16_t(listedForm(form) ? form : 0);
        return true;
    }
    case kQualityCombo: {
        const int quality = int(qualityCombo->GetSelData());
        // Choosing the same quality again does not mark the colour defaults as pending; a new
        // coating below does so in any case.
        if (quality != edit->quality)
            edit->colorDefaultsPending = 1;
        edit->quality = quality;
        return true;
    }
    case kHandlingCombo:
        edit->paperHandling = int(handlingCombo->GetSelData());
        return true;
    case kCoatingCombo:
        edit->coating = int(coatingCombo->GetSelData());
        edit->colorDefaultsPending = 1;
        // The quality chosen for the former coating is dropped in favour of the new coating's
        // default; the following refresh checks that it is offered.
        edit->quality = defaultQuality(edit->coating);
        return true;
    }
    return false;
}

// ---- The dialog ------------------------------------------------------------------------------------------

INT_PTR CALLBACK CDlgUserEdit::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgUserEdit, kMediaEditTemplate>(window, message, wp, lp);
}

CDlgUserEdit::~CDlgUserEdit() {
    // The colour dialog reaches the medium through the page state only while this dialog lives.
    if (pageState && pageState->mediaEditState == edit)
        pageState->mediaEditState = nullptr;
    // The groups hold plain pointers to the edit state, so the state goes last.
    delete settingsGroup;
    delete nameGroup;
    delete edit;
}

// Takes the name by value because it is trimmed. The comparison is exact, including case, and runs
// against the texts of the loaded resources.
bool CDlgUserEdit::IsModelMediaName(CData* settings, COXRes* resources, std::u16string name) {
    while (!name.empty() && name.back() == u' ')
        name.pop_back();
    int count = 0;
    settings->GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        int text = 0;
        settings->GetMediaTypeNameIndex(WORD(i), &text);
        if (LoadUiText(resources, kCoatingNames + text) == name)
            return true;
    }
    return false;
}

// Returns a list position, not an id, so it has to be looked up again once the list has changed.
// Trailing blanks count here, unlike in IsModelMediaName.
int CDlgUserEdit::FindUserMediumByName(CData* settings, const std::u16string& name) {
    int count = 0;
    settings->GetUserMediaCount(&count);
    for (int i = 0; i < count; ++i)
        if (userMediumName(settings, i) == name)
            return i;
    return -1;
}

// Stricter than check(): a name used by another user medium is refused here, while check() offers
// to overwrite it.
bool CDlgUserEdit::IsNameFree(CData* settings, COXRes* resources, const std::u16string& name, int32_t* okAllowed) {
    if (IsModelMediaName(settings, resources, name)) {
        *okAllowed = 0;
        return false;
    }
    *okAllowed = 1;
    if (FindUserMediumByName(settings, name) >= 0) {
        *okAllowed = 0;
        return false;
    }
    return true;
}

void CDlgUserEdit::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    if (!state || !state->settings)
        return;
    CData* settings = state->settings;
    // Created before the groups, which keep a pointer to it. If it is missing, refresh() and
    // Command do nothing with the controls, but the dialog can still be closed.
    edit = new (std::nothrow) CUserEditState(dialog, state);
    if (!edit)
        return;
    nameGroup = new (std::nothrow) CUserNameCtrl(dialog, state, edit);
    settingsGroup = new (std::nothrow) CUserSettingsCtrl(dialog, state, edit);
    edit->settingsGroup = settingsGroup;
    WORD position = 0;
    edit->editedIndex =
        state->selectedUserMedia != -1 && settings->FindUserMediaById(state->selectedUserMedia, &position) ? int16_t(position)
                                                                                                         : int16_t(-1);
    state->mediaEditState = edit;

    std::u16string name;
    if (edit->editedIndex >= 0) {
        name = userMediumName(settings, edit->editedIndex);
    } else {
        int maximum = 0;
        settings->GetMaxUserMedia(&maximum);
        const std::u16string stem = LoadUiText(state->resources, kStem);
        int32_t ignored = 0;
        // Tries the stem with 1, 2 and so on until a name is free: with 1 and 2 taken, the result
        // ends in 3. If none is free the last one tried stays, and check() asks about overwriting
        // it at OK. At least one round runs, so the name is set even with a maximum of 0.
        for (int n = 1; n <= std::max(1, maximum); ++n) {
            WCHAR number[16] = {};
            SafeFormatW(number, 16, u"%d", n);
            name = stem + number;
            if (IsNameFree(settings, state->resources, name, &ignored))
                break;
        }
    }
    SafeStrCopyW(edit->name, kNameCapacity, name.substr(0, kNameCapacity - 1).c_str());
    edit->okAllowed = 1;

    if (settingsGroup) {
        settingsGroup->Load();
        // A short length is only flagged here, without a message while the dialog is opening; the
        // refresh below then fills the handling list accordingly.
        settingsGroup->CheckLength(false);
    }
    SetWindowTextW(dialog, LoadUiText(state->resources, edit->editedIndex >= 0 ? kEditTitle : kNewTitle).c_str());
    ready_ = true;
    refresh();
}

// The settings group comes after the name group because it can still withdraw OK, and the button
// is set last from the final value.
void CDlgUserEdit::refresh() {
    if (!edit)
        return;
    if (nameGroup)
        nameGroup->Refresh();
    if (settingsGroup)
        settingsGroup->Refresh();
    if (HWND ok = GetDlgItem(window, kOk))
        EnableWindow(ok, edit->okAllowed ? TRUE : FALSE);
}

int CDlgUserEdit::message(int textId, int captionId, UINT buttons) {
    COXRes* resources = pageState ? pageState->resources : nullptr;
    return MessageBoxW(window, LoadUiText(resources, textId).c_str(), LoadUiText(resources, captionId).c_str(), buttons);
}

// Runs the tests before saving and stores in sameNameIndex whether a medium is replaced. Editing a
// medium under its own name therefore asks for confirmation as well, while a new name counts as a
// new medium.
bool CDlgUserEdit::check() {
    CData* settings = pageState->settings;
    const std::u16string name = edit->name;
    if (IsModelMediaName(settings, pageState->resources, name)) {
        message(kModelName, kStem, MB_OK);
        return false;
    }
    edit->sameNameIndex = FindUserMediumByName(settings, name);
    if (edit->sameNameIndex >= 0 && message(kOverwrite, kStem, MB_OKCANCEL) != IDOK) {
        edit->sameNameIndex = -1;
        return false;
    }
    const int minimum = settingsGroup && settingsGroup->Metric() ? 150 : 59;
    // Catches what CheckLength does not: with a feed kind selected a short length is accepted, and
    // choosing an automatic cut afterwards does not run that check.
    if (edit->paperHandling >= 0 && edit->paperHandling <= 2 && edit->length < minimum) {
        message(kShortText, kShortCaption, MB_OK);
        return false;
    }
    int count = 0, maximum = 0;
    settings->GetUserMediaCount(&count);
    settings->GetMaxUserMedia(&maximum);
    // Replacing a medium needs no free place, so a full list stops only new names.
    if (edit->sameNameIndex < 0 && count >= maximum) {
        WCHAR text[512] = {};
        SafeFormatW(text, 512, LoadUiText(pageState->resources, kListFull).c_str(), maximum);
        MessageBoxW(window, text, LoadUiText(pageState->resources, kStem).c_str(), MB_OK);
        return false;
    }
    return true;
}

void CDlgUserEdit::save() {
    CData* settings = pageState->settings;
    int width = edit->width, length = edit->length;
    if (settingsGroup && !settingsGroup->Metric()) {
        // Limits() answers in the current unit, so the settings are switched to metric just for
        // this call and must be switched back before anything else reads them. The converted size
        // is clamped again, as rounding could carry it past a metric limit.
        settings->SetMetricUnits(1);
        const UserSizeLimits mm = settingsGroup->Limits();
        settings->SetMetricUnits(0);
        width = std::clamp(HundredthInchToTenthMm(width), mm.minimum[0], mm.maximum[0]);
        length = std::clamp(HundredthInchToTenthMm(length), mm.minimum[1], mm.maximum[1]);
    }
    UserMediaRecord u{};
    u.user226 = uint16_t(edit->saving);
    u.user228 = uint32_t(edit->coating);
    u.user232 = uint32_t(edit->quality);
    u.user236 = uint32_t(edit->paperHandling);
    u.user240 = uint32_t(edit->cutInterval);
    u.user244 = uint16_t(edit->colorDefaultsPending);
    u.user248 = uint32_t(edit->colorMode);
    u.user252 = uint32_t(edit->gamma);
    u.user256 = uint8_t(edit->inkProfile);
    u.user260 = uint32_t(edit->brightness);
    u.user264 = uint32_t(edit->colorInkDensity);
    u.user268 = uint32_t(edit->blackInkDensity);
    u.user272 = uint32_t(edit->colorCorrectionOff);
    u.user276 = uint32_t(edit->bidirectional);
    u.user280 = uint32_t(edit->bandingReduction);
    const int32_t pair[2] = {width, length};
    settings->AddUserMediaFromFields(edit->name, width, length, WORD(edit->form), pair, DWORD(length), &u);
    // The id is looked up by name after storing; it stays -1 when the medium is not in the list,
    // and the page state is then left alone.
    const int stored = FindUserMediumByName(settings, edit->name);
    int id = -1;
    if (stored >= 0)
        settings->GetUserMediaId(WORD(stored), &id);
    // A new medium becomes the selected one. An overwritten medium keeps the selection and is only
    // reported as changed, and only if the current device mode uses it.
    if (edit->sameNameIndex < 0) {
        if (id != -1)
            pageState->selectedUserMedia = id;
    } else if (id != -1 && CDlgUser::UsesMedium(*reinterpret_cast<const DriverDevMode*>(settings->GetDevMode()), id)) {
        pageState->userMediaChanged = 1;
    }
}

void CDlgUserEdit::OnOK() {
    if (!edit || !pageState || !pageState->settings) {
        End(-1);
        return;
    }
    if (!check())
        return;
    save();
    edit->okAllowed = 0;
    End(-1);
}

bool CDlgUserEdit::Command(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    switch (id) {
    // OK, cancel and help are handled before the guard below, so the dialog can be closed even if
    // its state could not be created.
    case kOk:
        OnOK();
        return true;
    case kCancel:
    case IDCANCEL:
        EndAndRestore(-1);
        return true;
    case kEditHelp:
        OnHelp(edit && edit->editedIndex >= 0 ? 1 : 0);
        return true;
    }
    // Notifications of the controls while they are first filled change nothing.
    if (!edit || !settingsGroup || !ready_)
        return true;
    if (id == kName) {
        if (code != EN_CHANGE || !nameGroup)
            return true;
        nameGroup->OnChange();
        refresh();
        return true;
    }
    if (id == kAdvanced) {
        // The colour dialog works on the same edit state through the page state. The pending mark
        // is cleared after it returns, however it was closed.
        settingsGroup->RunSubDialog(kAdvancedColourTemplate, window, CDlgUserAdv::DialogProc,
                                    reinterpret_cast<LPARAM>(pageState));
        edit->colorDefaultsPending = 0;
        refresh();
        return true;
    }
    const int highlight = settingsGroup->highlight;
    if (settingsGroup->Command(id, code))
        refresh();
    else if (highlight != settingsGroup->highlight)
        InvalidateRect(GetDlgItem(window, kPicture), nullptr, TRUE);
    return true;
}

bool CDlgUserEdit::Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer) {
    switch (message) {
    case WM_VSCROLL: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        // An up-down sends this code after its position has changed, which OnSpin needs, as it
        // reads the new position back.
        if (settingsGroup && LOWORD(wp) == SB_THUMBPOSITION &&
            (id == kWidthSpin || id == kLengthSpin || id == kCutSpin)) {
            settingsGroup->OnSpin(id);
            refresh();
        }
        *answer = TRUE;
        return true;
    }
    case WM_DRAWITEM:
        if (settingsGroup)
            settingsGroup->Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        *answer = TRUE;
        return true;
    }
    return false;
}
