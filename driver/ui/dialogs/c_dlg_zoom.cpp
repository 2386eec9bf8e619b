/*
 * Runs the reduction dialog, where the user sets the document's media size, chooses fit to page or
 * a custom scale, and picks the output media. CDlgZoom routes commands and up-down scrolls to
 * CZoomCtrl or the media control, and a nonzero result makes it refresh both groups. CZoomCtrl
 * writes edits into the settings and keeps width (index 0) and length (index 1) in display units
 * in size_. InitRanges must run before the limits are used, and Refresh must follow a size change
 * so that the texts and up-down positions agree with size_ again.
 */
#include "dialogs/c_dlg_zoom.h"

#include "pages/c_prop_main.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "vkr/unicode.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// Refresh enables 4802 to 4810 and 4813 to 4816 by looping over the ids, so these two runs must
// stay contiguous and hold nothing that follows another enable rule.
enum ZoomControl {
    kUnitCaption = 4802,
    kWidthLabel = 4803,
    kWidthEdit = 4804,
    kZoomWidthSpin = 4805,
    kZoomWidthRange = 4806,
    kLengthLabel = 4807,
    kLengthEdit = 4808,
    kZoomLengthSpin = 4809,
    kZoomLengthRange = 4810,
    kZoomFitToPage = 4811,
    kCustom = 4812,
    kScaleLabel = 4813,
    kScaleEdit = 4814,
    kScaleSpin = 4815,
    kPercent = 4816,
    kOutputMedia = 4818,
    kZoomOk = 4819,
    kZoomCancel = 4820,
    kZoomHelp = 4821,
};

constexpr int kZoomCaption = 2601, kScaleRangeText = 2602, kZoomBarcodeNotice = 2612;
constexpr int kUnitTexts[2] = {14801, 14800}, kWidthRanges[2] = {14803, 14802}, kLengthRanges[2] = {14805, 14804};
constexpr int kScaleMinimum = 10, kScaleMaximum = 100;
// Limits in 0.1 mm as width, length: 30.0 to 210.0 mm and 8.0 to 1117.6 mm. The inch limits in the
// table below are these values put through ToDisplay, for example 210127 / 254 = 827 for 2100, so
// the two tables must change together.
constexpr int kStoredMinimum[2] = {300, 80}, kStoredMaximum[2] = {2100, 11176};
// Display ranges: [inches][dimension], [millimetres][dimension].
constexpr int kDisplayMinimum[2][2] = {{118, 31}, {300, 80}}, kDisplayMaximum[2][2] = {{827, 4400}, {2100, 11176}};
constexpr int kLayoutFit = 2, kLayoutCustom = 8;
constexpr DWORD kNoReductionSource = 0x2000, kRollHandling = 0x400;

constexpr int kZoomEdits[2] = {kWidthEdit, kLengthEdit}, kZoomSpins[2] = {kZoomWidthSpin, kZoomLengthSpin};

std::u16string windowText(HWND control) {
    WCHAR text[261] = {};
    if (control)
        GetWindowTextW(control, text, 261);
    return text;
}

// A signed decimal number filling the whole text.
bool parseWhole(const std::u16string& text, int* out) {
    size_t i = !text.empty() && text[0] == u'-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        // The cap is applied after each digit, so a long run of digits cannot overflow and ends up
        // beyond the int range. The clamp below then turns it into INT32_MAX or INT32_MIN instead
        // of a wrapped number.
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 1LL << 32);
    }
    value = text[0] == u'-' ? -value : value;
    *out = int(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    return true;
}

} // namespace

// ---- The reduction group ---------------------------------------------------------------------------------

CZoomCtrl::CZoomCtrl(HWND window, PageState* state) {
    Bind(window, state);
    const int units = metric() ? 1 : 0;
    SetDlgItemTextW(window, kUnitCaption, LoadUiText(resources, kUnitTexts[units]).c_str());
    SetDlgItemTextW(window, kZoomWidthRange, LoadUiText(resources, kWidthRanges[units]).c_str());
    SetDlgItemTextW(window, kZoomLengthRange, LoadUiText(resources, kLengthRanges[units]).c_str());
    if (!window || !settings)
        return;
    // The notice is modal and comes before the size controls are prepared. CDlgZoom::zoom is still
    // null until this constructor returns, so Command passes over the edit notifications that
    // InitRanges sets off.
    MessageBox(LoadUiText(resources, kZoomBarcodeNotice).c_str(), LoadUiText(resources, kZoomCaption).c_str(),
               MB_OK | MB_ICONINFORMATION);
    InitRanges();
}

bool CZoomCtrl::metric() {
    return settings && settings->GetMetricUnits() != 0;
}

int CZoomCtrl::ToDisplay(int stored, bool metric) {
    // 127 is half of 254 and rounds to the nearest 0.01 inch: 2100 (210.0 mm) gives 210127 / 254 =
    // 827, shown as 8.27.
    return metric ? stored : (stored * 100 + 127) / 254;
}

int CZoomCtrl::ToStored(int display, bool metric, int dimension) {
    // The clamp absorbs the rounding of the way back. The shortest length, 31, gives 7924 / 100 =
    // 79 and is raised to 80; the greatest width, 827, gives 2101 and is cut to 2100.
    const long long stored = metric ? display : (static_cast<long long>(display) * 254 + 50) / 100;
    return int(std::clamp<long long>(stored, kStoredMinimum[dimension], kStoredMaximum[dimension]));
}

void CZoomCtrl::readSizes() {
    const bool mm = metric();
    const int stored[2] = {int(settings->GetCustomWidthMm()), int(settings->GetCustomLengthMm())};
    // A stored size is written back only when it lies outside the limits. Storing the display
    // value of one in range could move it: 2000 shows as 787 in inches, which would come back as
    // 1999.
    for (int d = 0; d < 2; ++d) {
        const int shown = ToDisplay(stored[d], mm);
        size_[d] = std::clamp(shown, minimum_[d], maximum_[d]);
        if (size_[d] != shown)
            setSize(d, size_[d]);
    }
}

void CZoomCtrl::setSize(int dimension, int display) {
    const int stored = ToStored(display, metric(), dimension);
    if (dimension == 0)
        settings->SetCustomWidthMm(stored);
    else
        settings->SetCustomLengthMm(stored);
    size_[dimension] = display;
}

void CZoomCtrl::InitRanges() {
    const int units = metric() ? 1 : 0;
    for (int d = 0; d < 2; ++d) {
        minimum_[d] = kDisplayMinimum[units][d];
        maximum_[d] = kDisplayMaximum[units][d];
    }
    readSizes();
    HWND scaleSpin = GetDlgItem(dialog, kScaleSpin);
    SendMessageW(scaleSpin, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, kScaleEdit)), 0);
    SendMessageW(scaleSpin, UDM_SETRANGE32, kScaleMinimum, kScaleMaximum);
    SendMessageW(scaleSpin, UDM_SETPOS32, 0, LPARAM(settings->GetZoom()));
    SendDlgItemMessageW(dialog, kScaleEdit, EM_LIMITTEXT, 3, 0);
    for (int d = 0; d < 2; ++d) {
        HWND spin = GetDlgItem(dialog, kZoomSpins[d]);
        if (!SendMessageW(spin, UDM_GETBUDDY, 0, 0))
            SendMessageW(spin, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, kZoomEdits[d])), 0);
        SendMessageW(spin, UDM_SETRANGE32, minimum_[d], maximum_[d]);
        SendMessageW(spin, UDM_SETPOS32, 0, size_[d]);
        SendDlgItemMessageW(dialog, kZoomEdits[d], EM_LIMITTEXT, 6, 0);
        showSize(d);
    }
    paperSnapshot_ = int(settings->GetPaperSize());
}

void CZoomCtrl::showSize(int dimension) {
    WCHAR text[260] = {};
    FormatScaledNumber(size_[dimension], text, metric() ? -1 : -2);
    if (windowText(GetDlgItem(dialog, kZoomEdits[dimension])) != text)
        SetDlgItemTextW(dialog, kZoomEdits[dimension], text);
}

void CZoomCtrl::Refresh() {
    if (!dialog || !settings)
        return;
    settings->SelectMediaIndex(0);
    const bool available =
        !settings->TestPaperSourceOptionFlags(WORD(settings->GetPaperSourceIndex()), kNoReductionSource) &&
        !(settings->TestModelFeature(3) == 1 && settings->IsDuplexStateThree() == 1);
    const DWORD kind = DWORD(settings->GetPaperFlags());
    const bool reduced = (kind & (kLayoutFit | kLayoutCustom)) != 0;
    const bool sizes = available && reduced, scale = sizes && (kind & kLayoutCustom);
    for (int id = kUnitCaption; id <= kZoomLengthRange; ++id)
        EnableWindow(GetDlgItem(dialog, id), sizes);
    for (int id : {kZoomFitToPage, kCustom})
        EnableWindow(GetDlgItem(dialog, id), sizes);
    for (int id = kScaleLabel; id <= kPercent; ++id)
        EnableWindow(GetDlgItem(dialog, id), scale);
    CheckDlgButton(dialog, kZoomFitToPage, reduced && (kind & kLayoutFit) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, kCustom, reduced && !(kind & kLayoutFit) ? BST_CHECKED : BST_UNCHECKED);
    const std::u16string scaleText = vkr::toUtf16(std::to_string(int(settings->GetZoom())));
    if (windowText(GetDlgItem(dialog, kScaleEdit)) != scaleText) {
        // SetDlgItemInt sends EN_CHANGE before it returns. The flag keeps Command from taking this
        // write for typing and marking the settings changed.
        suppress_ = 1;
        SetDlgItemInt(dialog, kScaleEdit, UINT(settings->GetZoom()), TRUE);
        suppress_ = 0;
    }
    if (!IsWindowEnabled(GetDlgItem(dialog, kWidthEdit)) && !IsWindowEnabled(GetDlgItem(dialog, kLengthEdit))) {
        SetDlgItemTextW(dialog, kWidthEdit, u"");
        SetDlgItemTextW(dialog, kLengthEdit, u"");
        return;
    }
    if (int(settings->GetPaperSize()) != paperSnapshot_) {
        paperSnapshot_ = int(settings->GetPaperSize());
        readSizes();
    }
    for (int d = 0; d < 2; ++d) {
        showSize(d);
        // The position must equal size_ after a refresh, because OnSizeSpin takes the difference
        // between the two as the step.
        SendDlgItemMessageW(dialog, kZoomSpins[d], UDM_SETPOS32, 0, size_[d]);
    }
}

void CZoomCtrl::OnLayoutChoice() {
    if (!settings)
        return;
    const int kind = IsDlgButtonChecked(dialog, kZoomFitToPage) == BST_CHECKED ? kLayoutFit
                     : IsDlgButtonChecked(dialog, kCustom) == BST_CHECKED ? kLayoutCustom
                                                                          : kLayoutFit;
    WORD before = 0, after = 0;
    const int beforeKind = settings->FindSelectedPaper(&before);
    settings->SetLayoutKind(kind);
    const int afterKind = settings->FindSelectedPaper(&after);
    // The index alone is not enough: the return value tells whether it counts model sizes or user
    // definitions, so the same number can mean another paper.
    if (before != after || beforeKind != afterKind)
        AfterOutputChange();
    settings->MarkSettingsChanged();
}

void CZoomCtrl::AfterOutputChange() {
    WORD index = 0;
    int code = 0;
    // A user paper with the flag borrows the handling code of the last model size, at count - 1. A
    // paper without the flag leaves code at 0, and nothing is adjusted.
    if (settings->FindSelectedPaper(&index)) {
        if (settings->TestPaperSizeFlags2(index, kRollHandling))
            settings->GetPaperSizeHandlingCode(index, &code);
    } else if (settings->TestUserPaperFlags2(index, kRollHandling)) {
        int count = 0;
        settings->GetPaperSizeCount(&count);
        if (count > 0)
            settings->GetPaperSizeHandlingCode(WORD(count - 1), &code);
    }
    if (code == 0)
        return;
    settings->AdjustReductionLayout(code == 1 ? 3 : 2);
    settings->RerunPrintModeRules(0);
}

// Unreadable text falls back to the stored scale. Otherwise 150 becomes 100, 5 and -5 become 10,
// and 0 becomes 100. The edit is not rewritten here; the refresh that Command runs afterwards puts
// the accepted number back.
void CZoomCtrl::ValidateScale() {
    if (!settings)
        return;
    const int stored = int(settings->GetZoom());
    int value = stored;
    if (!parseWhole(windowText(GetDlgItem(dialog, kScaleEdit)), &value))
        value = stored;
    if (value > kScaleMaximum || value < kScaleMinimum) {
        WCHAR text[512] = {};
        SafeFormatW(text, 512, LoadUiText(resources, kScaleRangeText).c_str(), kScaleMinimum, kScaleMaximum);
        MessageBox(text, LoadUiText(resources, kZoomCaption).c_str(), MB_OK);
        value = value > kScaleMaximum || value == 0 ? kScaleMaximum : kScaleMinimum;
    }
    if (value != stored)
        settings->SetZoom(WORD(value));
}

void CZoomCtrl::CleanSizeEdit(int editId) {
    // A leading minus stays, so that the value it makes is clamped to the minimum when the edit is left.
    WCHAR text[261] = {};
    GetDlgItemTextW(dialog, editId, text, 261);
    if (text[0] != u'-') {
        CleanDecimalEdit(editId);
        return;
    }
    // The cleaning works on the part after the minus, hence one character less of room. Setting
    // the text sends EN_CHANGE and enters this method again, so the edit is rewritten only on a
    // nonzero result; an unconditional write would recurse without end.
    if (!CleanDecimalText(text + 1, 260))
        return;
    SetDlgItemTextW(dialog, editId, text);
    const int length = int(SafeStrLenW(text, 261));
    SendDlgItemMessageW(dialog, editId, EM_SETSEL, WPARAM(length), LPARAM(length));
}

// The minus is taken off before parsing and put back on the result, so a negative entry falls
// below the minimum and gets clamped. Text that is no valid number yields the current size, which
// the callers see as no change.
int CZoomCtrl::editValue(int editId, bool* valid) {
    const int dimension = editId == kWidthEdit ? 0 : 1;
    std::u16string text = windowText(GetDlgItem(dialog, editId));
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative)
        text.erase(0, 1);
    *valid = IsValidDecimalText(text.c_str()) != FALSE;
    if (!*valid)
        return size_[dimension];
    int32_t value = 0;
    ParseScaledNumber(text.c_str(), &value, metric() ? 1 : 2);
    return negative ? -value : value;
}

// A result of 1 makes Command refresh, which rewrites the edit. That is also needed when nothing
// is stored: with a metric width of 2100, an entry of 2500 is clamped to 2100 and equals size_,
// but the text is still wrong. A valid value equal to size_ returns 0 and leaves the text as
// typed.
int CZoomCtrl::OnSizeEditDone(int editId) {
    if (!settings)
        return 0;
    const int dimension = editId == kWidthEdit ? 0 : 1;
    bool valid = false;
    int value = editValue(editId, &valid);
    int result = valid ? 0 : 1;
    if (value > maximum_[dimension] || value < minimum_[dimension]) {
        value = std::clamp(value, minimum_[dimension], maximum_[dimension]);
        result = 1;
    }
    if (value == size_[dimension])
        return result;
    setSize(dimension, value);
    return 1;
}

void CZoomCtrl::OnSpin(int upDownId) {
    if (!dialog || !settings)
        return;
    if (upDownId == kScaleSpin) {
        int value = 0;
        if (parseWhole(windowText(GetDlgItem(dialog, kScaleEdit)), &value)) {
            settings->SetZoom(WORD(std::clamp(value, kScaleMinimum, kScaleMaximum)));
            settings->RerunPrintModeRules(0);
        }
        return;
    }
    OnSizeSpin(upDownId);
}

void CZoomCtrl::OnSizeSpin(int upDownId) {
    const int dimension = upDownId == kZoomWidthSpin ? 0 : 1;
    bool valid = false;
    const int value = editValue(kZoomEdits[dimension], &valid);
    // The up-down's position was the display value before the arrow was pressed.
    const int position = int(SendDlgItemMessageW(dialog, upDownId, UDM_GETPOS32, 0, 0));
    // Position minus size_ is the step. With size_ at 2100, 1500 typed but not yet stored and one
    // step up, 1500 + 2101 - 2100 gives 1501, so the typed value is not lost. With unreadable text
    // value equals size_, and the result is the position.
    const long long stepped = static_cast<long long>(value) + position - size_[dimension];
    setSize(dimension, int(std::clamp<long long>(stepped, minimum_[dimension], maximum_[dimension])));
}

// ---- The dialog ------------------------------------------------------------------------------------------

INT_PTR CALLBACK CDlgZoom::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgZoom, kReductionDialogTemplate>(window, message, wp, lp);
}

CDlgZoom::~CDlgZoom() {
    delete zoom;
    delete outputMedia;
}

void CDlgZoom::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    // A failed allocation leaves a null pointer here, so later uses of both groups are guarded.
    // The dialog owns them and deletes them in its destructor.
    zoom = new (std::nothrow) CZoomCtrl(dialog, state);
    outputMedia = new (std::nothrow) CMediaNameCtrl(dialog, state, kOutputMedia);
    if (zoom)
        zoom->Refresh();
    if (outputMedia)
        outputMedia->Fill();
}

void CDlgZoom::refresh() {
    if (zoom)
        zoom->Refresh();
    if (outputMedia)
        outputMedia->Fill();
}

bool CDlgZoom::Command(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    CData* settings = pageState ? pageState->settings : nullptr;
    int result = 0;
    switch (id) {
    case IDCANCEL:
    case kZoomCancel:
        OnCancel();
        return true;
    case kZoomOk:
        OnOK();
        return true;
    case kZoomHelp:
        OnHelp(0);
        return true;
    case kZoomFitToPage:
    case kCustom:
        if (zoom)
            zoom->OnLayoutChoice();
        result = 1;
        break;
    case kScaleEdit:
        // Typing marks the settings changed but stores no scale. The number is checked and stored
        // when the edit loses the focus, so a half-typed 1 does not raise the range message.
        if (code == EN_CHANGE && settings && zoom && !zoom->suppressed())
            settings->MarkSettingsChanged();
        if (code == EN_KILLFOCUS && settings && zoom) {
            zoom->ValidateScale();
            settings->RerunPrintModeRules(0);
            result = 1;
        }
        break;
    case kWidthEdit:
    case kLengthEdit:
        if (code == EN_CHANGE && zoom)
            zoom->CleanSizeEdit(id);
        else if (code == EN_KILLFOCUS && zoom)
            result = zoom->OnSizeEditDone(id);
        break;
    case kOutputMedia:
        if (outputMedia)
            result = outputMedia->OnCommand(id, code, 0);
        break;
    default:
        return false;
    }
    if (result)
        refresh();
    return true;
}

bool CDlgZoom::Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer) {
    switch (message) {
    case WM_VSCROLL: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        if (id == kZoomWidthSpin || id == kZoomLengthSpin || id == kScaleSpin) {
            // An up-down sends SB_THUMBPOSITION for a new position and SB_ENDSCROLL at the end.
            // The step is stored on the first, and the refresh sets a size up-down back to size_,
            // so the next step is measured from there.
            if (LOWORD(wp) == SB_THUMBPOSITION && zoom)
                zoom->OnSpin(id);
            refresh();
        }
        break;
    }
    case WM_DRAWITEM:
        if (outputMedia)
            outputMedia->OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // The message is reported as handled, so this pair has to validate the update region;
        // without it WM_PAINT would keep coming.
        BeginPaint(window, &paint);
        if (pageState && pageState->mayChangeSettings == 0 && outputMedia)
            outputMedia->Disable();
        EndPaint(window, &paint);
        break;
    }
    case WM_MEASUREITEM:
        break;
    default:
        return false;
    }
    *answer = TRUE;
    return true;
}
