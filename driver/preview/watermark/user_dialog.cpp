/*
 * Runs the modal dialog in which users add, replace and delete their own watermarks.
 * RunWatermarkAddDeleteDialog opens a session on a copy of the records, hands a UserContext to
 * userDialogProc and, after OK, copies the session's records into a global block. Typing goes to
 * onNameChange and onFieldChange, which keep the list, both edit boxes and the Save and Delete
 * buttons in step; the record and file work is done by the session functions. Setting an edit
 * box's text from code can raise EN_CHANGE again, so these handlers may run inside each other and
 * the order of their calls matters.
 */
#include "user_dialog.h"

#include "hint_window.h"
#include "user_watermarks.h"
#include "watermark_controls.h"
#include "watermark_files.h"
#include "watermark_hints.h"
#include "watermark_theme.h"

#include <commctrl.h>

#include <memory>
#include <string>

namespace watermark {

namespace {

enum : int {
    kUserTemplate = 16360,
    kTextRadio = 16362,
    kBitmapRadio = 16363,
    kList = 16364,
    kName = 16366,
    kUserFileLabel = 16367,
    kUserTextLabel = 16368,
    kUserField = 16369,
    kUserBrowse = 16370,
    kSave = 16371,
    kDelete = 16372,
    // Treated by userDialogProc exactly like IDOK.
    kOkCommand = 16948,
    kUserHelpButton = 16373,
    kUserDialogTopic = 5632,
};

// Pairs of control id and help topic, closed by 0, 0. The list (16364) and both radio buttons
// share topic 5637, for example.
constexpr int32_t kUserTopics[] = {
    16360, 5632, 16361, 5637, 16362, 5637, 16363, 5637, 16364, 5637, 16365, 5648, 16366, 5648, 16367, 5653,
    16368, 5653, 16369, 5653, 16370, 5680, 16371, 5669, 16372, 5664, 16373, -1,   16374, -1,   0,     0};

struct UserContext {
    UserWatermarkSession session;
    // Bit 0 chooses a HintWindow instead of tooltips; bit 1 is passed on to that window. Taken
    // from the record selected at opening, 0 when there is none.
    uint8_t hintFlags = 0;
    std::unique_ptr<HintWindow> hint;
    bool tooltips = false;
    // While true, text typed in one edit box is mirrored into the other. onFocus and save switch
    // it on, losing the focus switches it off.
    bool linked = false;
    // Id of the edit box that last got the focus. It is read only together with `linked`, so an
    // old value does no harm once the link has ended.
    int focused = 0;
    WatermarkHelp help;
};

// Text beyond `units` is cut off by GetDlgItemTextW; the extra unit holds the terminator, and the
// string is then shortened to what was really read.
std::u16string itemText(HWND d, int id, int units) {
    std::u16string s(size_t(units) + 1, u'\0');
    GetDlgItemTextW(d, id, s.data(), units + 1);
    s.resize(std::char_traits<char16_t>::length(s.c_str()));
    return s;
}

bool hasInk(const std::u16string& s) {
    return s.find_first_not_of(u" \t") != std::u16string::npos;
}

void enableUserItem(HWND d, int id, bool on) {
    EnableWindow(GetDlgItem(d, id), on ? TRUE : FALSE);
}

// A nonzero resourceId marks a predefined watermark. Such names can be neither saved over nor
// deleted, so both change handlers ask here first.
bool isPredefinedName(const UserContext& c, const std::u16string& name) {
    for (const WatermarkRecord& r : c.session.records)
        if (r.resourceId != 0 && std::u16string(r.name, FieldLength(r.name, 32)) == name)
            return true;
    return false;
}

// Answers an index into session.records, not a list row: predefined records have no row, so the
// two numberings differ. -1 when nothing is selected.
int listRecord(HWND d) {
    const LRESULT sel = SendDlgItemMessageW(d, kList, LB_GETCURSEL, 0, 0);
    return sel == LB_ERR ? -1 : int(SendDlgItemMessageW(d, kList, LB_GETITEMDATA, WPARAM(sel), 0));
}

int findEntry(HWND d, const std::u16string& text) {
    const int n = int(SendDlgItemMessageW(d, kList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // LB_GETTEXT takes no buffer size. 64 units are enough because fillList adds names of at
        // most 32.
        WCHAR entry[64] = {};
        SendDlgItemMessageW(d, kList, LB_GETTEXT, WPARAM(i), LPARAM(entry));
        if (text == entry)
            return i;
    }
    return -1;
}

// Rebuilding the list also drops its selection, so callers that still need the selected record
// must read it beforehand or select a row again afterwards.
void fillList(HWND d, const UserContext& c) {
    SendDlgItemMessageW(d, kList, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < int(c.session.records.size()); ++i) {
        const WatermarkRecord& r = c.session.records[i];
        if (r.resourceId != 0)
            continue;
        // The record's name may fill all 32 units without a terminator; the 33rd unit supplies
        // one.
        WCHAR name[33] = {};
        CopyField(name, 33, r.name, 32);
        const LRESULT at = SendDlgItemMessageW(d, kList, LB_ADDSTRING, 0, LPARAM(name));
        // The record index travels with the row as item data, using the position LB_ADDSTRING
        // reports, since a sorted list box may insert the row anywhere.
        SendDlgItemMessageW(d, kList, LB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
}

void showView(HWND d, const UserContext& c, int record, bool text) {
    // The radio buttons are set before the field's text, because onFieldChange reads the text
    // button to choose its length limit.
    CheckDlgButton(d, kTextRadio, text ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(d, kBitmapRadio, text ? BST_UNCHECKED : BST_CHECKED);
    ShowWindow(GetDlgItem(d, kUserTextLabel), text ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(d, kUserFileLabel), text ? SW_HIDE : SW_SHOW);
    enableUserItem(d, kUserBrowse, !text);
    enableUserItem(d, kUserField, true);
    // The value stays empty when the record's kind does not match the view: a text watermark
    // viewed as a bitmap shows an empty path, not its rendered file.
    std::u16string value;
    if (record >= 0 && record < int(c.session.records.size())) {
        const WatermarkRecord& r = c.session.records[record];
        if (text && r.kind == kUserText)
            value.assign(r.text, FieldLength(r.text, 64));
        else if (!text && r.kind != kUserText)
            value.assign(r.bitmapPath, FieldLength(r.bitmapPath, 260));
    }
    SetDlgItemTextW(d, kUserField, value.c_str());
}

void resetFields(HWND d, UserContext& c) {
    SendDlgItemMessageW(d, kList, LB_SETCURSEL, WPARAM(-1), 0);
    showView(d, c, -1, true);
    enableUserItem(d, kSave, false);
    enableUserItem(d, kDelete, false);
    SetDlgItemTextW(d, kName, u"");
    SetDlgItemTextW(d, kUserField, u"");
    // The focus moves last, when the text view is on and both boxes are empty; this is the state
    // in which onFocus starts the mirroring.
    SetFocus(GetDlgItem(d, kName));
}

// `record` must be a valid index; unlike showView, this does not accept -1.
void showRecord(HWND d, UserContext& c, int record) {
    const WatermarkRecord& r = c.session.records[record];
    showView(d, c, record, r.kind == kUserText);
}

void onNameChange(HWND d, UserContext& c) {
    std::u16string name = itemText(d, kName, 63);
    // At most one of these is true, namely for the box the user is typing in. The box written by
    // the program sees false for itself and does not write back, which ends the chain of change
    // notifications.
    const bool nameFocused = c.linked && c.focused == kName,
               fieldFocused = c.linked && c.focused == kUserField;
    if (isPredefinedName(c, name)) {
        enableUserItem(d, kDelete, false);
        enableUserItem(d, kSave, false);
        if (nameFocused)
            SetDlgItemTextW(d, kUserField, name.c_str());
        return;
    }
    const LRESULT sel = SendDlgItemMessageW(d, kList, LB_GETCURSEL, 0, 0);
    if (sel != LB_ERR) {
        WCHAR entry[64] = {};
        SendDlgItemMessageW(d, kList, LB_GETTEXT, WPARAM(sel), LPARAM(entry));
        // Once the name differs from the selected row, the text no longer refers to that
        // watermark, so the selection and Delete go. LB_SETCURSEL sends no LBN_SELCHANGE.
        if (name != entry) {
            SendDlgItemMessageW(d, kList, LB_SETCURSEL, WPARAM(-1), 0);
            enableUserItem(d, kDelete, false);
        }
    } else if (!fieldFocused) {
        // Typing the full name of an existing watermark selects it and loads its value. This is
        // skipped while the name is only being mirrored from the field, where loading a value
        // would overwrite what the user types.
        const int match = findEntry(d, name);
        if (match >= 0) {
            SendDlgItemMessageW(d, kList, LB_SETCURSEL, WPARAM(match), 0);
            enableUserItem(d, kDelete, true);
            showRecord(d, c, listRecord(d));
            return;
        }
        enableUserItem(d, kDelete, false);
    }
    if (hasInk(name)) {
        // With the typing in the field, onFieldChange has already decided about Save before it
        // writes the name; that decision must stand.
        if (!fieldFocused)
            enableUserItem(d, kSave, true);
        // 30 units is also the length SaveUserWatermark stores. Setting the text moves the caret
        // to the start, so EM_SETSEL puts it back at the end.
        if (name.size() > 30) {
            std::u16string cut = name;
            TruncateText(cut.data(), 30);
            name = cut.c_str();
            SetDlgItemTextW(d, kName, name.c_str());
            SendDlgItemMessageW(d, kName, EM_SETSEL, name.size(), name.size());
        }
        if (nameFocused)
            SetDlgItemTextW(d, kUserField, name.c_str());
        else if (!hasInk(itemText(d, kUserField, 259)))
            enableUserItem(d, kSave, false);
    } else {
        enableUserItem(d, kSave, false);
        if (nameFocused)
            SetDlgItemTextW(d, kUserField, u"");
    }
}

void onFieldChange(HWND d, UserContext& c) {
    const std::u16string name = itemText(d, kName, 63);
    if (isPredefinedName(c, name)) {
        enableUserItem(d, kDelete, false);
        enableUserItem(d, kSave, false);
        return;
    }
    std::u16string value = itemText(d, kUserField, 259);
    const bool fieldFocused = c.linked && c.focused == kUserField;
    if (!hasInk(value)) {
        enableUserItem(d, kSave, false);
        if (fieldFocused)
            SetDlgItemTextW(d, kName, u"");
        return;
    }
    enableUserItem(d, kSave, true);
    const bool text = IsDlgButtonChecked(d, kTextRadio) == BST_CHECKED;
    // A text of 70 units is cut to 62, which leaves room in the record's 64-unit field; a path of
    // up to 255 units fits its 260.
    const size_t limit = text ? 62 : 255;
    if (value.size() > limit) {
        TruncateText(value.data(), limit);
        value = value.c_str();
        SetDlgItemTextW(d, kUserField, value.c_str());
        SendDlgItemMessageW(d, kUserField, EM_SETSEL, value.size(), value.size());
    }
    if (fieldFocused) {
        // A mirrored text must not silently take the name of a listed watermark, so Save stays off
        // while the whole value equals a row.
        enableUserItem(d, kSave, findEntry(d, value) < 0);
        enableUserItem(d, kDelete, false);
        SetDlgItemTextW(d, kName, value.substr(0, 29).c_str());
        return;
    }
    // Save needs a target: either a typed name or a selected row.
    const bool keep = hasInk(name) || SendDlgItemMessageW(d, kList, LB_GETCURSEL, 0, 0) != LB_ERR;
    enableUserItem(d, kSave, keep);
}

// Mirroring starts only from two empty boxes in the text view. After "Draft" was typed as a name
// and copied to the field, moving to the field and changing it leaves the name alone, because the
// boxes are no longer empty.
void onFocus(HWND d, UserContext& c, int id, bool gained) {
    if (gained) {
        if (IsDlgButtonChecked(d, kTextRadio) == BST_CHECKED && itemText(d, kName, 63).empty() &&
            itemText(d, kUserField, 259).empty())
            c.linked = true;
        c.focused = id;
    } else if (c.linked) {
        c.linked = false;
        if (id == kName)
            c.focused = 0;
    }
}

bool save(HWND d, UserContext& c) {
    const std::u16string name = itemText(d, kName, 63), value = itemText(d, kUserField, 259);
    const bool text = IsDlgButtonChecked(d, kTextRadio) == BST_CHECKED;
    c.session.owner = d;
    const size_t before = c.session.records.size();
    if (!SaveUserWatermark(c.session, name.c_str(), value.c_str(), text)) {
        enableUserItem(d, kSave, true);
        SetFocus(GetDlgItem(d, kList));
        return false;
    }
    fillList(d, c);
    // A longer vector means a new record, which is the last one; otherwise the session's
    // `selected` names the record that was replaced.
    const int record = c.session.records.size() > before ? int(c.session.records.size()) - 1 : c.session.selected;
    const int n = int(SendDlgItemMessageW(d, kList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (SendDlgItemMessageW(d, kList, LB_GETITEMDATA, WPARAM(i), 0) == record)
            SendDlgItemMessageW(d, kList, LB_SETCURSEL, WPARAM(i), 0);
    SetFocus(GetDlgItem(d, kName));
    SendDlgItemMessageW(d, kName, EM_SETSEL, 0, -1);
    enableUserItem(d, kSave, false);
    enableUserItem(d, kDelete, false);
    // The name is now selected as a whole, so the next key starts a new watermark. onFocus would
    // not link the boxes because they are filled, hence the link is set here.
    if (text)
        c.linked = true;
    return true;
}

// Both ways out pass through here, so the files on the session's lists are settled once, before
// the dialog closes.
void endUserDialog(HWND d, UserContext& c, bool ok) {
    FinishUserWatermarks(c.session, ok);
    if (c.tooltips)
        RemoveDialogTooltips(1);
    EndDialog(d, ok ? IDOK : IDCANCEL);
}

void onUserOk(HWND d, UserContext& c) {
    // Read before save, whose fillList clears the list's selection.
    const int chosen = listRecord(d);
    const std::u16string name = itemText(d, kName, 63), value = itemText(d, kUserField, 259);
    if (!name.empty() && !value.empty()) {
        if (!save(d, c))
            return;
        c.session.selected = chosen < 0 ? int(c.session.records.size()) - 1 : chosen;
    } else if (!name.empty()) {
        WatermarkMessage(d, c.session.module, 16404, 16407);
        return;
    } else if (!value.empty()) {
        WatermarkMessage(d, c.session.module, 16403, 16407);
        return;
    } else {
        // With both boxes empty nothing is saved. The answer is the selected row, else the record
        // selected at opening, whose index follows deletions, or -1 if that one was deleted.
        c.session.selected = chosen >= 0 ? chosen : c.session.openingDeleted ? -1 : c.session.openingIndex;
    }
    endUserDialog(d, c, true);
}

INT_PTR CALLBACK userDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<UserContext*>(GetWindowLongPtrW(d, DWLP_USER));
    if (m == WM_INITDIALOG) {
        // The context arrives only with WM_INITDIALOG. Messages sent earlier, such as WM_SETFONT,
        // find a null pointer and are left to the default handling.
        c = reinterpret_cast<UserContext*>(lp);
        SetWindowLongPtrW(d, DWLP_USER, lp);
        c->session.owner = d;
        fillList(d, *c);
        resetFields(d, *c);
        if (c->hintFlags & 1)
            c->hint =
                std::make_unique<HintWindow>(d, kUserTemplate, c->session.module, (c->hintFlags >> 1) & 1);
        else
            c->tooltips = InstallDialogTooltips(d, c->session.module, 1) != 0;
        // FALSE keeps the focus that resetFields has set.
        return FALSE;
    }
    if (c == nullptr)
        return FALSE;
    switch (m) {
    case WM_COMMAND: {
        const int id = LOWORD(wp), code = HIWORD(wp);
        switch (id) {
        case kList:
            if (code == LBN_SELCHANGE && listRecord(d) >= 0) {
                const WatermarkRecord& r = c->session.records[listRecord(d)];
                SetDlgItemTextW(d, kName, std::u16string(r.name, FieldLength(r.name, 32)).c_str());
                showRecord(d, *c, listRecord(d));
                // Set after both texts, because their change notifications can switch Save on
                // although nothing has been edited yet.
                enableUserItem(d, kDelete, true);
                enableUserItem(d, kSave, false);
            }
            return TRUE;
        case kTextRadio:
        case kBitmapRadio:
            if (code == BN_CLICKED)
                showView(d, *c, listRecord(d), id == kTextRadio);
            return TRUE;
        case kName:
        case kUserField:
            if (code == EN_SETFOCUS || code == EN_KILLFOCUS)
                onFocus(d, *c, id, code == EN_SETFOCUS);
            else if (code == EN_CHANGE)
                id == kName ? onNameChange(d, *c) : onFieldChange(d, *c);
            return TRUE;
        case kSave:
            save(d, *c);
            return TRUE;
        case kDelete: {
            const int record = listRecord(d);
            c->session.owner = d;
            if (record >= 0 && DeleteUserWatermark(c->session, record)) {
                fillList(d, *c);
                resetFields(d, *c);
                SetFocus(GetDlgItem(d, kList));
            }
            return TRUE;
        }
        case IDOK:
        case kOkCommand:
            onUserOk(d, *c);
            return TRUE;
        case kUserHelpButton:
            c->help.showTopic(d, kUserDialogTopic);
            return TRUE;
        case IDCANCEL:
            c->session.selected = listRecord(d);
            endUserDialog(d, *c, false);
            return TRUE;
        default:
            return FALSE;
        }
    }
    case WM_NOTIFY:
        if (c->hint)
            c->hint->OnHintNotify(reinterpret_cast<NMHDR*>(lp));
        else
            TooltipText(d, reinterpret_cast<NMHDR*>(lp), c->session.module, 1);
        return TRUE;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lp);
        if (info != nullptr)
            c->help.contextHelp(d, static_cast<HWND>(info->hItemHandle), 12);
        return TRUE;
    }
    case WM_CONTEXTMENU:
        c->help.contextHelp(d, reinterpret_cast<HWND>(wp), 10);
        return TRUE;
    // The hint only watches this message and WM_ACTIVATE; FALSE lets the dialog handle them as
    // usual.
    case WM_NCHITTEST:
        if (c->hint)
            c->hint->HideWhenOutside({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        return FALSE;
    case WM_ACTIVATE:
        if (c->hint)
            c->hint->HideWhenInactive(wp);
        return FALSE;
    case WM_DESTROY:
        if (c->hint)
            c->hint->DestroyHint();
        // Released while the dialog window still exists; the context itself outlives it.
        c->hint.reset();
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

WatermarkRecord* RunWatermarkAddDeleteDialog(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                             int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                             const RECT* margins, const WCHAR* helpPath,
                                             const HelpCallbackTable* helpCallbacks) {
    if (!HaveResourceModule(owner, module))
        return nullptr;
    const int n = count != nullptr && records != nullptr ? *count : 0;
    UserContext c;
    c.session = OpenUserWatermarks(owner, module, records, n, selected != nullptr ? *selected : -1, maxUser,
                                   pageSize, margins != nullptr ? *margins : RECT{});
    // The index from the caller is checked before it is used on the records.
    if (c.session.selected >= 0 && c.session.selected < n)
        c.hintFlags = c.session.records[c.session.selected].hintFlags;
    c.help.open(helpPath, helpCallbacks, kUserTopics);
    ThemeLibrary* theme = CreateThemeLibrary(nullptr);
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(kUserTemplate), owner, userDialogProc,
                                           reinterpret_cast<LPARAM>(&c));
    ReleaseThemeLibrary(theme);
    // After Cancel, or OK with no records left, *count and *selected keep their old values.
    if (result != IDOK || c.session.records.empty())
        return nullptr;
    const size_t bytes = c.session.records.size() * sizeof(WatermarkRecord);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* out = block != nullptr ? static_cast<WatermarkRecord*>(GlobalLock(block)) : nullptr;
    if (out == nullptr) {
        if (block != nullptr)
            GlobalFree(block);
        return nullptr;
    }
    std::memcpy(out, c.session.records.data(), bytes);
    if (count != nullptr)
        *count = int16_t(c.session.records.size());
    if (selected != nullptr)
        *selected = int16_t(c.session.selected);
    // The block stays locked, so the pointer remains valid; GlobalHandle gives the caller the
    // handle needed to free it.
    return out;
}

} // namespace watermark
