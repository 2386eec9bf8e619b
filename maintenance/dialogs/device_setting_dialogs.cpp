// The value dialogs of the paper detection mode, the cutter position, the panel switches and the
// operating time.
#include "setting_dialogs.h"

#include "resource_ids.h"

namespace {

// A null context or resource module gives false too, so the callers show a picture control only
// when there is a bitmap to paint.
bool hasBitmap(const CUtContext* c, UINT id) {
    return c && c->resourceModule && FindResourceW(c->resourceModule, MAKEINTRESOURCEW(id), RT_BITMAP);
}

// The radio each paper detection mode checks, and the picture beside it.
constexpr int kModeRadio[4] = {800, 802, 803, 801};
// These are control ids; the bitmap's id is 4 lower, so mode 1 uses control 10266 and bitmap
// 10262.
constexpr int kModePicture[4] = {10265, 10266, 10267, 10268};
constexpr int kMaxSeconds = 43200;

} // namespace

// --- operation 21 ---

BOOL CPaperDetectionDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10273, 1157, 1153))
        return FALSE;
    const bool offerFirst = restricted != 1;
    if (offerFirst)
        Radio(800, 10274, false);
    else
        ShowWindow(GetDlgItem(w, 800), SW_HIDE);
    Radio(801, 10275, false);
    Radio(802, 10276, false);
    Radio(803, 10277, false);
    // Mode 0 counts as unknown when its radio is hidden, just like a mode outside 0 to 3.
    const bool known = current >= 0 && current <= 3 && (current != 0 || offerFirst);
    if (known) {
        CheckDlgButton(w, kModeRadio[current], BST_CHECKED);
        // The selection counts radios, not modes: mode 1 checks radio 802 and gives selection 2.
        selection = kModeRadio[current] - 800;
        if (hasBitmap(context, UINT(kModePicture[current] - 4)))
            ShowControl(kModePicture[current]);
    } else {
        // No radio is checked here, so OK is disabled; OnCommand enables it at the first click on
        // a radio.
        EnableWindow(GetDlgItem(w, IDOK), FALSE);
        SetDefaultButton(GetDlgItem(w, IDCANCEL));
    }
    BringForward();
    return TRUE;
}

void CPaperDetectionDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id >= 800 && id <= 803) {
        EnableWindow(GetDlgItem(w, IDOK), TRUE);
        return;
    }
    if (id != IDOK) {
        EndOnCancel(w, id);
        return;
    }
    // With radio 800 hidden the range starts at 801, and the increment below brings the index back
    // to the scale of 800: radio 802 gives 1, then 2, the same as in the unrestricted form.
    selection = CheckedIndex(restricted == 1 ? 801 : 800, 803);
    if (selection >= 0 && restricted == 1)
        ++selection;
    if (selection >= 1 || (selection == 0 && restricted != 1)) {
        if (SendOne(carekit::kTemplatePaperDetection, carekit::kParamsPaperDetection, selection) != IDOK) {
            EndDialogHidden(w, 399);
            return;
        }
    }
    if (selection == 3 && restricted == 1)
        ShowMessageBox(1144, MB_OK);
    EndDialogHidden(w, IDOK);
}

void CPaperDetectionDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    if (id >= 10265 && id <= 10268)
        PaintBitmap(w, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), UINT(id - 4));
    else
        CUtDialog::OnDrawItem(w, id, lParam);
}

// --- operation 22 ---

BOOL CCutterPositionDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 0, 1157, 1153))
        return FALSE;
    const int ids[] = {525, 526, 527};
    // The choice shifts the first text here, and the bitmap, template and parameter ids further
    // down; the other two texts are shared.
    const UINT texts[] = {10284 + UINT(choice), 10287, 10288};
    if (!Texts(ids, texts, 3))
        return FALSE;
    // The list counts in steps of four positions; the division truncates toward zero.
    FillList(810, -14, 14, current / 4 + 14);
    if (hasBitmap(context, 6600 + UINT(choice)))
        ShowControl(815);
    BringForward();
    return TRUE;
}

void CCutterPositionDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 812) {
        // The index is sent, not the number shown: the list starts at -14, so index 14 stands for
        // 0.
        selection = ListIndex(810);
        EndDialogHidden(w, SendOne(10514 + UINT(choice), 10541 + UINT(choice), selection));
    } else {
        EndOnCancel(w, id);
    }
}

void CCutterPositionDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (id != 815 || !item) {
        CUtDialog::OnDrawItem(w, id, lParam);
        return;
    }
    PaintBitmap(w, item, 6600 + UINT(choice));
    HDC dc = item->hDC;
    if (!dc)
        return;
    CUtResString face;
    LoadText(10290, face);
    // Nine points in pixels: at 96 dpi 9 * 96 / 72 gives 12. The minus sign makes CreateFontW take
    // it as character height; the small font's 10 is a cell height and does not follow the
    // resolution.
    const int bold = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT title = CreateFontW(bold, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face.Get());
    HFONT small = CreateFontW(10, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face.Get());
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    // The previous font is kept to be selected again at the end, because a font must be out of the
    // device context before it is deleted.
    HGDIOBJ old = SelectObject(dc, title);
    auto draw = [&](int x, int y, UINT id) {
        CUtResString text;
        if (LoadText(id, text) && text.Get())
            TextOutW(dc, x, y, text.Get(), UtTextLength(text.Get()));
    };
    // Measures whichever font is selected at the moment, so each call must follow the SelectObject
    // of the font it is meant for.
    auto lineHeight = [&] {
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        return int(tm.tmHeight);
    };
    draw(30, 115, 10289);
    draw(30, 115 + lineHeight(), 10291);
    SelectObject(dc, small);
    const int below = 92 + lineHeight();
    for (int x : {140, 237, 329}) {
        draw(x, 92, 10292);
        draw(x, below, 10293);
    }
    SelectObject(dc, old);
    SetBkMode(dc, oldMode);
    DeleteObject(title);
    DeleteObject(small);
}

// --- operation 23 ---

BOOL CPanelSwitchDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10355 + UINT(choice), 1157, 1153))
        return FALSE;
    // Radio 800 stands for state 1 and radio 801 for state 0, so the index sent later runs against
    // the state: state 1 gives index 0.
    Radio(800, 10357, current == 1);
    Radio(801, 10358, current == 0);
    BringForward();
    return TRUE;
}

void CPanelSwitchDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        const int checked = CheckedIndex(800, 801);
        selection = checked < 0 ? 0 : checked;
        EndDialogHidden(w, SendOne(10550 + UINT(choice), 10555 + UINT(choice), selection));
    } else {
        EndOnCancel(w, id);
    }
}

// --- operation 24 ---

WORD UtOperatingTimeValue(int radio, int hours, int minutes, int seconds) {
    // 0xFFFF and 0 belong to the first two radios, which ignore the lists. For the third, 1:02:03
    // gives 3723; the most the lists allow, 12:59:59, gives 46799 and still fits a WORD.
    if (radio == 0)
        return 0xFFFF;
    if (radio == 1)
        return 0;
    return WORD(hours * 3600 + minutes * 60 + seconds);
}

void UtOperatingTimeFields(WORD w, WORD fields[2]) {
    // Without a parameter string each byte is its field number plus one.
    fields[0] = WORD(BYTE(w) - 1);
    // 3723 is 0x0E8B: the low byte 139 gives field 138 and the high byte 14 gives field 13. A byte
    // of 0 wraps to 0xFFFF.
    fields[1] = WORD(BYTE(w >> 8) - 1);
}

BOOL COperatingTimeDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 0, 1157, 1153))
        return FALSE;
    const int ids[] = {525, 526, 527, 528};
    const UINT texts[] = {10433, 10440, 10441, 10442};
    if (!Texts(ids, texts, 4))
        return FALSE;
    const int t = current;
    Radio(800, 10437, t == -1);
    Radio(801, 10438, t == 0);
    Radio(802, 10439, t != -1 && t != 0);
    // -1 and 0 carry no time, so the lists start at 0:00:01, the shortest time that validate
    // accepts if the third radio is chosen later. A value of 3723 fills in 1, 2 and 3.
    const bool none = t == 0 || t == -1;
    FillList(620, 0, 12, none ? 0 : t / 3600);
    FillList(621, 0, 59, none ? 0 : t % 3600 / 60);
    FillList(622, 0, 59, none ? 1 : t % 60);
    enableTime(t != -1 && t != 0);
    if (t != -1 && t != 0)
        validate();
    BringForward();
    return TRUE;
}

void COperatingTimeDialog::enableTime(bool on) {
    for (int id : {526, 527, 528, 620, 621, 622})
        EnableWindow(GetDlgItem(window, id), on);
}

void COperatingTimeDialog::validate() {
    // Each list starts at 0, so its index is also its number. 12:00:00 is the longest time that
    // leaves OK enabled; 12:00:01 disables it.
    const int total = ListIndex(620) * 3600 + ListIndex(621) * 60 + ListIndex(622);
    EnableWindow(GetDlgItem(window, IDOK), total >= 1 && total <= kMaxSeconds);
}

void COperatingTimeDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    switch (id) {
    case 800:
    case 801:
        // The lists no longer count, so a time out of range must not keep OK disabled.
        enableTime(false);
        EnableWindow(GetDlgItem(w, IDOK), TRUE);
        return;
    case 802:
        enableTime(true);
        validate();
        return;
    case 620:
    case 621:
    case 622:
        // The lists decide about OK only while the third radio is checked.
        if (Checked(802))
            validate();
        return;
    case IDOK: {
        const int radio = CheckedIndex(800, 802);
        const WORD value = UtOperatingTimeValue(radio, ListIndex(620), ListIndex(621), ListIndex(622));
        WORD fields[2];
        UtOperatingTimeFields(value, fields);
        const UINT noStrings[2] = {0, 0};
        selection = radio;
        EndDialogHidden(w, Send(10570, noStrings, 2, fields));
        return;
    }
    default:
        EndOnCancel(w, id);
    }
}

BOOL COperatingListDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 0, 1157, 1153))
        return FALSE;
    const int ids[] = {525, 526, 527};
    const UINT texts[] = {10434, 10435, 10436};
    if (!Texts(ids, texts, 3))
        return FALSE;
    // The list begins at 3, so the values 4 to 15 become the indexes 1 to 12; anything else falls
    // on index 0.
    FillList(620, 3, 15, current >= 4 && current <= 15 ? current - 3 : 0);
    BringForward();
    return TRUE;
}

void COperatingListDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        selection = ListIndex(620);
        EndDialogHidden(w, SendOne(10571, 10573, selection));
    } else {
        EndOnCancel(w, id);
    }
}
