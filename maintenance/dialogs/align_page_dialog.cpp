/*
 * Shows one page of the alignment procedure at a time and acts on its buttons. A record of the
 * shared table names the page's buttons, their actions and its texts; OnInitDialog fills the
 * controls from it and OnCommand looks the clicked control up in it again. An action sends any
 * printer commands it needs, moves the table and closes the dialog, so the position lives in the
 * tables and the item counter, not in the dialog. Cancelling, closing or a failed send sets page
 * and pattern to 0. The cutter variant adds two media lists, and a separate dialog picks the
 * method.
 */
#include "align_page_dialog.h"

#include "pic_preset_client.h"
#include "resource_ids.h"
#include "spooler_job.h"

#include <string_view>

using namespace align;

namespace {

constexpr int kTextControls[] = {525, 526, 527, 528, 529};
// In a page record, button b has its control id in word 3 + 3b, its text id in word 4 + 3b and its
// action in word 5 + 3b, so the three buttons fill words 3 to 11 and the five page texts follow in
// words 12 to 16.
constexpr int kButtonControls = 3;

bool hasNumberField(const WCHAR* text) {
    if (!text)
        return false;
    const std::u16string_view s(text);
    return s.find(u"%d") != s.npos || s.find(u"%s") != s.npos;
}

void show(HWND w, int id, bool on) {
    if (HWND c = GetDlgItem(w, id)) {
        ShowWindow(c, on ? SW_SHOW : SW_HIDE);
        EnableWindow(c, on);
    }
}

} // namespace

// Limits the count to 0 to 15, so 20 becomes 15. An item without a check box (control id 0) counts
// as selected, because the user had no means to deselect it.
void CAlignPageDialog::ToSelectionList(const CAlignValueTable& v, UtSelectionList& out) {
    out = {};
    out.count = v.count < 0 ? 0 : (v.count > 15 ? 15 : v.count);
    for (int i = 0; i < out.count; ++i) {
        out.items[i].selected = SHORT(v.items[i].selected == 1 || v.items[i].controlId == 0);
        out.items[i].present = 1;
    }
}

// --- OnInitDialog ---

int CAlignPageDialog::pageNumber(UINT textId, bool valuePage) {
    // The number for a text depends on the format kind the table gives that text, for instance the
    // pattern count, the current position or the number of selected items. A value page takes the
    // pattern count for any text.
    const int n = table->PatternCount();
    if (valuePage)
        return n;
    const int id = table->pattern;
    const int g = table->group;
    switch (table->FormatKind(WORD(textId))) {
    case 1:
        return n;
    case 2:
        // In a group the position counts from the group's first pattern: pattern 12 in group 10 is
        // 3. Without a group it is the current item, counted from 1, or else the pattern itself.
        if (g)
            return id - g + 1;
        return values ? values->current + 1 : id;
    case 3: {
        // One less than the position, but at least 1: pattern 12 in group 10 gives 2, and so does
        // pattern 10 give 1.
        if (g)
            return id - g < 2 ? 1 : id - g;
        if (!values)
            return id - 1 < 1 ? 1 : id - 1;
        int previous = 0;
        for (int i = 0; i < values->current && i < CAlignValueTable::kItems; ++i)
            if (values->items[i].selected == 1)
                previous = i;
        return previous;
    }
    default: {
        const int selected = values ? values->SelectedCount() : 0;
        return selected ? selected : n;
    }
    }
}

// Text id 0 leaves the control as it is, and number 0 blanks a text that has a number field. A %d
// outside a value page is filled with the plain number; the remaining cases go through
// FormatItemList.
void CAlignPageDialog::setPageText(int control, UINT textId, bool plain, bool valuePage) {
    if (!textId)
        return;
    CUtResString text(context->languageModule);
    if (plain)
        text.LoadString(context->languageModule, textId);
    else
        LoadText(textId, text);
    if (!text.Get())
        return;
    if (hasNumberField(text.Get())) {
        const int number = pageNumber(textId, valuePage);
        CUtString filled;
        if (number == 0)
            filled.Assign(u"");
        else if (!valuePage && std::u16string_view(text.Get()).find(u"%d") != std::u16string_view::npos) {
            CUtResString f;
            f.Format(text.Get(), number);
            filled.Assign(f.Get());
        } else
            filled.Adopt(text.FormatItemList(number));
        SetDlgItemTextW(window, control, filled.Get() ? filled.Get() : u"");
    } else {
        SetDlgItemTextW(window, control, text.Get());
    }
    ShowControl(control);
}

// Box i, its label and its check box have the ids 620, 600 and 640 plus offset plus i, where the
// offset depends on the pattern count. On a value page the boxes are filled; on other pages the
// value table is prepared instead, once, with every item selected.
void CAlignPageDialog::fillChoiceBoxes(bool valuePage) {
    const int n = table->PatternCount();
    const int m = table->EntriesPerBox();
    if (!n || !m)
        return;
    const int offset = BoxOffset(n);
    if (valuePage) {
        bool boxes = true, labels = true;
        for (int i = 0; i < n && (boxes || labels); ++i) {
            int entries = m, preselect = table->Preselection(), param = 0;
            table->GetItemInfo(i, &entries, &preselect, &param);
            HWND box = boxes ? GetDlgItem(window, 620 + offset + i) : nullptr;
            boxes = box != nullptr;
            if (box) {
                SendMessageW(box, CB_RESETCONTENT, 0, 0);
                for (int e = 1; e <= entries; ++e) {
                    CUtString entry;
                    entry.Adopt(FormatPaddedNumber(e));
                    // The shown numbers start at 1 but the stored data at 0, and sendValues sends
                    // the stored data. The returned position is used because a sorted box may not
                    // append.
                    const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, LPARAM(entry.Get() ? entry.Get() : u""));
                    SendMessageW(box, CB_SETITEMDATA, WPARAM(at), LPARAM(e - 1));
                }
                // A preselection of 3 picks list index 2; one outside 1 to entries leaves the box
                // without a selection, which sendValues sends as 0.
                if (preselect >= 1 && preselect <= entries)
                    SendMessageW(box, CB_SETCURSEL, WPARAM(preselect - 1), 0);
                show(window, 620 + offset + i, true);
            }
            HWND label = labels ? GetDlgItem(window, 600 + offset + i) : nullptr;
            labels = label != nullptr;
            if (label) {
                CUtResString number;
                number.Format(u"#%d", i + 1);
                SetWindowTextW(label, number.Get());
                ShowWindow(label, SW_SHOW);
            }
        }
        if (values) {
            values->checkBoxMode = ShowsValueCheckBoxes(context->resourceModule) ? 1 : 0;
            for (int i = 0; i < n && i < CAlignValueTable::kItems; ++i) {
                const int id = 640 + offset + i;
                HWND check = GetDlgItem(window, id);
                const bool item = i < values->count && values->items[i].controlId == id;
                if (!check || !item)
                    continue;
                CheckDlgButton(window, id, values->items[i].selected == 1 ? BST_CHECKED : BST_UNCHECKED);
                show(window, id, values->checkBoxMode == 1);
            }
        }
        enableSendButton();
    } else if (values && !values->filled) {
        values->window = window;
        values->count = SHORT(n < CAlignValueTable::kItems ? n : CAlignValueTable::kItems);
        for (int i = 0; i < values->count; ++i)
            values->items[i] = {1, 640 + offset + i};
        // Keeps later pages from setting up the items anew and so losing the current position.
        values->filled = 1;
        values->current = -1;
        values->NextSelected();
    }
}

// Each record holds a control id, a text id and the value that print sends for the choice; the
// word before the records is their count. The first radio button that the dialog has starts as the
// chosen one.
void CAlignPageDialog::fillRadios(bool printPage) {
    CAlignRcTable t;
    if (!UsesRadioTable(context->resourceModule) || !t.Load(context->resourceModule, radio.tableId))
        return;
    const size_t count = t.Counted(kRadioWords);
    if (!count)
        return;
    radio.count = int(count);
    radio.records = t.words + 1;
    radio.window = window;
    radio.context = context;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        const WORD* r = radio.records + i * kRadioWords;
        if (!GetDlgItem(window, r[0]))
            continue;
        if (!printPage) {
            show(window, r[0], false);
            continue;
        }
        CUtResString text;
        LoadText(r[1], text);
        SetDlgItemTextW(window, r[0], text.Get() ? text.Get() : u"");
        show(window, r[0], true);
        CheckDlgButton(window, r[0], first ? BST_CHECKED : BST_UNCHECKED);
        if (first)
            radio.chosen = r[2];
        first = false;
    }
    if (!printPage)
        radio.count = 0;
}

// Only the send-and-back button depends on the ticks: that way returns to the pattern's start for
// the selected items, so it needs at least one.
void CAlignPageDialog::enableSendButton() {
    const WORD* r = table->CurrentRecord();
    if (!r || !values)
        return;
    const bool any = values->SelectedCount() > 0;
    for (int b = 0; b < kButtonControls; ++b)
        if (r[5 + 3 * b] == kSendAndBack)
            EnableWindow(GetDlgItem(window, r[3 + 3 * b]), any);
}

BOOL CAlignPageDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    window = w;
    if (!context || !table || !StandardSetup(w))
        return FALSE;
    const bool valuePage = table->IsValuePage();
    const bool printPage = table->IsPrintPage();
    int& counter = ItemIndexCounter();
    if (valuePage) {
        if (values)
            for (int i = 0; i < CAlignValueTable::kItems; ++i)
                values->items[i].selected = i < values->count ? 1 : 0;
        // The counter outlives the dialog: -1 on a value page makes the next other page 0, and
        // each further page that is not a value page adds 1.
        counter = -1;
    } else {
        counter = counter == -1 ? 0 : counter + 1;
        table->itemIndex = counter;
    }
    const WORD* r = table->CurrentRecord();
    if (!r)
        return FALSE;
    for (int b = 0; b < kButtonControls; ++b) {
        const int id = r[3 + 3 * b];
        if (!id)
            continue;
        CUtResString text;
        text.LoadString(context->languageModule, r[4 + 3 * b]);
        if (text.Get())
            SetDlgItemTextW(w, id, text.Get());
        show(w, id, true);
    }
    for (int i = 0; i < 5; ++i)
        setPageText(kTextControls[i], r[12 + i], i == 4, valuePage);
    if (ShowsGapNote(context->resourceModule)) {
        CUtResString note;
        if (note.LoadString(context->languageModule, 4013)) {
            if (context->gapNote != 1)
                note.Assign(nullptr);
        } else {
            note.LoadString(context->languageModule, 4012);
        }
        if (note.Get()) {
            SetDlgItemTextW(w, 530, note.Get());
            ShowControl(530);
        }
    }
    ShowControl(516);
    fillChoiceBoxes(valuePage);
    fillRadios(printPage);
    if (cutterExtras && printPage && !(FillMediaList() == 1 && FillValueList() == 1))
        return FALSE;
    // In a group the picture follows the item index: group 10 with index 2 looks up 12. Elsewhere
    // the pattern itself is the key.
    const int id = table->group && table->itemIndex != -1 ? table->group + table->itemIndex : table->pattern;
    if (table->Pictures() && table->Pictures()->Find(id, pictures_))
        for (int i = 0; i < 3; ++i)
            if (pictures_[i])
                ShowControl(540 + i);
    BringForward();
    return TRUE;
}

void CAlignPageDialog::OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) {
    if (wParam >= 540 && wParam <= 542) {
        if (const WORD bitmap = pictures_[wParam - 540])
            PaintBitmap(w, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), bitmap);
        return;
    }
    CUtDialog::OnDrawItem(w, wParam, lParam);
}

// --- OnCommand ---

void CAlignPageDialog::fail(HWND w) {
    table->page = 0;
    table->pattern = 0;
    ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
    EndDialogHidden(w, 399);
}

// Sends the page's print command in the form the page calls for: with the cutter's media byte,
// with the chosen radio value, item by item or as one command. The senders return 0 for success,
// and the table moves on only after that.
bool CAlignPageDialog::print() {
    const UINT templ = UINT(table->CommandTemplate(kPrintCommand));
    UtSelectionList list{};
    if (values)
        ToSelectionList(*values, list);
    WORD sent = 0;
    BYTE byte = 0;
    UINT raw = 0;
    if (cutterExtras) {
        sent = GetMediaValue(&byte, &raw) == 1 ? CSpoolerJob::SendCommandTemplateWithByte(context, byte, raw, templ)
                                               : CSpoolerJob::SendCommandTemplate(context, templ);
    } else if (radio.count > 0) {
        sent = CSpoolerJob::SendCommandTemplateForListKeyed(context, values ? &list : nullptr, WORD(radio.chosen), templ);
    } else {
        const int k = PrintsOneByOne(context->resourceModule, table->pattern) ? table->PatternCount() : 1;
        if (k > 1) {
            // The loop stops at the first failed send. Items that are deselected or beyond the
            // value table's count are skipped; a selected item 3 is sent with index 2.
            for (int i = 1; i <= k && sent == 0; ++i) {
                const bool wanted = !values || (i <= values->count && (values->items[i - 1].selected == 1 ||
                                                                       values->items[i - 1].controlId == 0));
                if (wanted)
                    sent = CSpoolerJob::SendCommandTemplateForItem(context, i - 1, templ);
            }
        } else {
            sent = values && values->checkBoxMode ? CSpoolerJob::SendCommandTemplateForList(context, &list, templ)
                                                  : CSpoolerJob::SendCommandTemplate(context, templ);
        }
    }
    if (sent != 0)
        return false;
    const int next = values ? values->NextSelected() : -1;
    if (table->GroupContinues())
        table->NextInGroup(next);
    else
        table->NextPage(0);
    return true;
}

// Sends the chosen values, then sends or holds the closing command, and moves the table last. A
// false result makes OnCommand call fail, which ends the procedure.
bool CAlignPageDialog::sendValues(int action) {
    if (values) {
        values->current = -1;
        values->calls = 0;
    }
    ItemIndexCounter() = -1;
    const int n = table->PatternCount();
    if (n <= 0)
        return false;
    const int count = n < 15 ? n : 15;
    const int offset = BoxOffset(n);
    const WORD* kind2 = table->CommandRecord(kValuesCommand);
    UINT params[15] = {};
    WORD fields[15] = {};
    for (int i = 0; i < count; ++i) {
        const LRESULT at = SendDlgItemMessageW(window, 620 + offset + i, CB_GETCURSEL, 0, 0);
        const LRESULT data = at < 0 ? 0 : SendDlgItemMessageW(window, 620 + offset + i, CB_GETITEMDATA, WPARAM(at), 0);
        fields[i] = WORD(data < 0 ? 0 : data);
        int entries = 0, preselect = 0, param = 0;
        // The item's own parameter wins; without one, word 3 of the values command record serves,
        // or 0 if there is no such record.
        params[i] = table->GetItemInfo(i, &entries, &preselect, &param) ? UINT(param) : (kind2 ? kind2[3] : 0);
    }
    if (CSpoolerJob::SendCommandTemplateWithValues(context, params, count, fields, kind2 ? kind2[2] : 0) != 0)
        return false;
    // When the user goes back for another round, some modules must not get the closing command
    // yet. closingHeld remembers that it is owed; a later send that is not held clears the mark
    // and sends the command, and cancelling also settles it.
    if (action == kSendAndBack && table->gap && HoldsClosing(context->resourceModule, PatternNumber(table->pattern))) {
        table->closingHeld = 1;
    } else {
        table->closingHeld = 0;
        if (CSpoolerJob::SendCommandTemplate(context, UINT(table->CommandTemplate(kClosingCommand))) != 0)
            return false;
    }
    if (action == kSendAndNext) {
        table->NextPage(0);
        return true;
    }
    if (table->BackToPatternStart() == -1)
        return false;
    if (table->GroupContinues())
        table->NextInGroup(values ? values->NextSelected() : -1);
    return true;
}

void CAlignPageDialog::OnCommand(HWND w, WPARAM wParam, LPARAM) {
    const int id = int(LOWORD(wParam));
    if (!table) {
        EndDialogHidden(w, IDCANCEL);
        return;
    }
    const WORD* r = table->CurrentRecord();
    int action = -1;
    for (int b = 0; r && b < kButtonControls; ++b)
        if (r[3 + 3 * b] && r[3 + 3 * b] == id)
            action = r[5 + 3 * b];
    if (action == -1) {
        if (values)
            for (int i = 0; i < values->count && i < CAlignValueTable::kItems; ++i)
                if (values->items[i].controlId == id) {
                    // This flips the stored state without asking the control, so the two agree
                    // only because fillChoiceBoxes ticks the box from the same table.
                    values->items[i].selected = values->items[i].selected == 1 ? 0 : 1;
                    enableSendButton();
                    return;
                }
        for (int i = 0; i < radio.count; ++i) {
            const WORD* rr = radio.records + i * kRadioWords;
            if (rr[0] != id)
                continue;
            for (int j = 0; j < radio.count; ++j)
                CheckDlgButton(w, radio.records[j * kRadioWords], j == i ? BST_CHECKED : BST_UNCHECKED);
            radio.chosen = rr[2];
            return;
        }
        return;
    }
    switch (action) {
    case kNextPage:
        table->NextPage(0);
        EndDialogHidden(w, IDOK);
        return;
    case kCancel:
        if (table->closingHeld) {
            // A closing command held back by sendValues is still owed to the printer. The template
            // is looked up first, since a module may lack it.
            table->closingHeld = 0;
            HRSRC held = FindResourceW(context->resourceModule, MAKEINTRESOURCEW(kClosingTemplate), RT_RCDATA);
            if (held)
                CSpoolerJob::SendCommandTemplate(context, kClosingTemplate);
        }
        table->page = 0;
        table->pattern = 0;
        EndDialogHidden(w, IDCANCEL);
        return;
    case kNextPattern:
        ItemIndexCounter() = -1;
        table->NextPage(1);
        EndDialogHidden(w, IDOK);
        return;
    case kPrint:
        if (!print())
            return fail(w);
        EndDialogHidden(w, IDOK);
        return;
    case kSendAndBack:
    case kSendAndNext:
        if (!sendValues(action))
            return fail(w);
        EndDialogHidden(w, IDOK);
        return;
    default:
        return;
    }
}

void CAlignPageDialog::OnClose(HWND w, WPARAM wParam, LPARAM lParam) {
    if (table) {
        table->page = 0;
        table->pattern = 0;
    }
    CUtDialog::OnClose(w, wParam, lParam);
}

// --- the cutter's media lists ---

int CCutterAlignPageDialog::FillMediaList() {
    // Offers the media that are in the module's table and also in the client's range and that have
    // a name there. Returns 1 when the table or the box does not exist, as there is nothing to
    // fill, and 0 when no medium can be offered.
    CAlignRcTable media;
    HWND box = GetDlgItem(window, 670);
    if (!media.Load(context->resourceModule, kCutterMedia) || !box)
        return 1;
    CPicPresetClient client(context);
    int count = 0;
    const int32_t* range = client.CreateInstance() ? client.GetRangeValues(&count) : nullptr;
    if (!range || count <= 0)
        return 0;
    const size_t records = media.Counted(kMediaWords);
    int listed = 0;
    for (size_t i = 0; i < records; ++i) {
        const WORD id = media.words[1 + i * kMediaWords];
        bool available = false;
        for (int k = 0; k < count && !available; ++k)
            available = range[k] == id;
        const WCHAR* name = available ? client.GetString(id) : nullptr;
        if (!name)
            continue;
        const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, LPARAM(name));
        SendMessageW(box, CB_SETITEMDATA, WPARAM(at), LPARAM(id));
        ++listed;
    }
    if (!listed)
        return 0;
    SendMessageW(box, CB_SETCURSEL, 0, 0);
    ShowControl(670);
    return 1;
}

// Each pair is a text id and a column number; the number is stored with the entry, and
// GetMediaValue uses it to pick the value. Unlike the media list, a missing table or box gives 0
// here.
int CCutterAlignPageDialog::FillValueList() {
    CAlignRcTable list;
    HWND box = GetDlgItem(window, 671);
    if (!list.Load(context->resourceModule, kCutterMediaValues) || !box)
        return 0;
    const size_t pairs = list.Counted(2);
    int listed = 0;
    for (size_t i = 0; i < pairs; ++i) {
        CUtResString text;
        if (!LoadText(list.words[1 + 2 * i], text))
            continue;
        const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, LPARAM(text.Get()));
        SendMessageW(box, CB_SETITEMDATA, WPARAM(at), LPARAM(list.words[2 + 2 * i]));
        ++listed;
    }
    if (listed) {
        SendMessageW(box, CB_SETCURSEL, 0, 0);
        ShowControl(671);
    }
    return listed ? 1 : 0;
}

// Looks up the chosen medium's record: word 0 is the media id, words 1 to 10 are the values by
// column and word 11 goes out as the raw resource. Column 3 therefore reads word 4. Returns 0,
// with the outputs untouched, when a list has no selection or the medium is not in the table;
// print then sends the plain template.
int CCutterAlignPageDialog::GetMediaValue(BYTE* value, UINT* rawResource) {
    CAlignRcTable media;
    const LRESULT m = SendDlgItemMessageW(window, 670, CB_GETCURSEL, 0, 0);
    const LRESULT v = SendDlgItemMessageW(window, 671, CB_GETCURSEL, 0, 0);
    if (m < 0 || v < 0 || !media.Load(context->resourceModule, kCutterMedia))
        return 0;
    const LRESULT id = SendDlgItemMessageW(window, 670, CB_GETITEMDATA, WPARAM(m), 0);
    const LRESULT k = SendDlgItemMessageW(window, 671, CB_GETITEMDATA, WPARAM(v), 0);
    if (k < 0 || k > 9)
        return 0;
    const size_t records = media.Counted(kMediaWords);
    for (size_t i = 0; i < records; ++i) {
        const WORD* r = media.words + 1 + i * kMediaWords;
        if (r[0] != id)
            continue;
        if (value)
            *value = BYTE(r[1 + k]);
        if (rawResource)
            *rawResource = r[11];
        return 1;
    }
    return 0;
}

// --- method dialog ---

BOOL CAlignMethodDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    window = w;
    if (!context || !StandardSetup(w))
        return FALSE;
    bool any = false;
    const UINT texts[] = {7100, 7101, 7102};
    for (int i = 0; i < 3; ++i) {
        CUtResString text;
        if (LoadText(texts[i], text)) {
            SetDlgItemTextW(w, 525 + i, text.Get());
            ShowControl(525 + i);
            any = true;
        }
    }
    // One text is enough to go on; with none of the three the dialog is not set up.
    if (!any)
        return FALSE;
    ShowControl(513, 7103);
    ShowControl(514, 7104);
    CheckDlgButton(w, 513, BST_CHECKED);
    CheckDlgButton(w, 514, BST_UNCHECKED);
    // Matches the button checked above, so OK without a click means automatic.
    automatic = 1;
    ShowControl(IDCANCEL, 1401);
    ShowControl(IDOK, 1400);
    SetDefaultButton(GetDlgItem(w, IDOK));
    BringForward();
    return TRUE;
}

// The choice stays in automatic, while the dialog's result is just the id of the closing command,
// so a caller has to look at both.
void CAlignMethodDialog::OnCommand(HWND w, WPARAM wParam, LPARAM) {
    const int id = int(LOWORD(wParam));
    if (id == 513 || id == 514) {
        automatic = id == 513 ? 1 : 0;
        CheckDlgButton(w, 513, automatic ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(w, 514, automatic ? BST_UNCHECKED : BST_CHECKED);
    } else if (id == IDOK || id == IDCANCEL || id == 399) {
        EndDialogHidden(w, id);
    }
}
