// The Font Replacement dialog (7800): maps installed TrueType fonts to the printer's barcode and 2D-symbol
// fonts. Every change is stored in the user data file at once; Cancel puts back the entries of the moment
// the dialog opened.
#include "utility_dialogs.h"

#include "c_data.h"
#include "config/c_ucf.h"
#include "config/safe_string.h"
#include "entry/c_ox_res.h"
#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"
#include "pages/c_ux_theme.h"

#include <commctrl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kList = 7802, kSourceEdit = 7804, kTargetCombo = 7807;
constexpr int kOkButton = 7808, kCancelButton = 7809, kHelpButton = 7810;
constexpr UINT kTrueTypeHeader = 17804, kTargetHeader = 17805, kNoneText = 17899;
// This sizes both the font array and the array of marks, so Load has to clamp the reported total
// to it.
constexpr int kMaxBarcodeFonts = 60;
// The entries' name fields hold 31 characters and the terminator; longer names are cut to them.
constexpr int kNameField = 32;

// The first 31 characters of a name and the terminator, as the entries' fields hold it.
void CopyName(WCHAR* out, const WCHAR* in) {
    // The index outlives the loop because the terminator goes where copying stopped. A
    // 40-character name fills 0 to 30 and is ended at 31; a null input gives an empty string. The
    // output needs room for 32 characters.
    int i = 0;
    for (; in != nullptr && i + 1 < kNameField && in[i] != 0; ++i)
        out[i] = in[i];
    out[i] = 0;
}

bool SameName(const WCHAR* a, const WCHAR* b) {
    return SafeStrEqualW(a, b, kNameField);
}

// The selection, the current target and the barcode fonts with the mark of those already mapped.
class CFontReplaceData : public CCtrlGroup {
public:
    CFontReplaceData(HWND dialog, PageState* state) {
        Bind(dialog, state);
        Clear();
    }
    // The fields have no initializers, so the constructor relies on this for their first values.
    // An index of -1 means no row or no barcode font, and a target id of 0 goes with "None".
    void Clear() {
        editIndex = -1;
        std::memset(target, 0, sizeof target);
        std::memset(trueType, 0, sizeof trueType);
        targetId = 0;
        targetIndex = -1;
        std::memset(fonts, 0, sizeof fonts);
        fontCount = 0;
        selectedItem = -1;
        std::memset(targeted, 0, sizeof targeted);
    }

    // The fonts have to be read before MarkTargets runs, because it finds them by name in the
    // array. The TrueType list enumerated here is released in the dialog's destructor.
    void Load() {
        settings->EnumTrueTypeFonts(dialog);
        int total = 0;
        settings->GetBarcodeFontTotal(&total);
        // Keeps the count within the arrays: a total of 75 becomes 60 and a negative one becomes
        // 0.
        fontCount = total < 0 ? 0 : total > kMaxBarcodeFonts ? kMaxBarcodeFonts : total;
        for (int i = 0; i < fontCount; ++i)
            settings->ReadBarcodeFont(WORD(i), &fonts[i]);
        MarkTargets();
        settings->LoadFontReplacementSettings();
    }
    // The target marks as the file's entries set them.
    void MarkTargets() {
        // The marks are rebuilt from zero, so a font whose entry is gone loses its mark.
        // OnComboCommand relies on this after a refused store.
        std::memset(targeted, 0, sizeof targeted);
        int count = 0;
        settings->GetFontReplacementCount(&count);
        for (int i = 0; i < count; ++i) {
            WCHAR name[kNameField] = {};
            if (!settings->GetFontReplacementTarget(WORD(i), name, kNameField))
                continue;
            // A target that is not among the loaded barcode fonts has no slot to mark and is
            // passed over.
            const int index = FindBarcodeFont(name);
            if (index >= 0)
                targeted[index] = 1;
        }
    }

    // The target of `trueTypeName` (by TrueType name) or the TrueType font mapped to `targetName`; on a hit
    // the entry's target id becomes the current one.
    bool FindReplacement(const WCHAR* trueTypeName, const WCHAR* targetName, bool byTrueType, WCHAR* out) {
        // The entries are searched in order and the first match wins. On a miss both the output
        // and the current target id stay as they were, so the caller has to reset them.
        int count = 0;
        settings->GetFontReplacementCount(&count);
        for (int i = 0; i < count; ++i) {
            // The buffers are cleared for each entry, so a read that writes nothing cannot leave
            // the previous entry's name to be matched.
            WCHAR entryTarget[kNameField] = {}, entrySource[kNameField] = {};
            settings->GetFontReplacementTarget(WORD(i), entryTarget, kNameField);
            settings->GetFontReplacementSource(WORD(i), entrySource, kNameField);
            // Only the name chosen by the flag is compared, which is why callers searching by
            // TrueType name can pass null for the target.
            const bool hit =
                byTrueType ? SameName(entrySource, trueTypeName) : SameName(entryTarget, targetName);
            if (!hit)
                continue;
            CopyName(out, byTrueType ? entryTarget : entrySource);
            int id = 0;
            settings->GetFontReplacementTargetId(WORD(i), &id);
            targetId = id;
            return true;
        }
        return false;
    }
    // Returns the position in the font array, or -1. The combo box stores this position plus one,
    // since 0 stands for "None" there.
    int FindBarcodeFont(const WCHAR* name) const {
        for (int i = 0; i < fontCount; ++i)
            if (SameName(fonts[i].name, name))
                return i;
        return -1;
    }

    // The list row whose second column is rewritten after a change of target, or -1 when no row is
    // selected.
    int32_t editIndex;
    // Holds the name shown as the target, which is the loaded "None" text when the font is not
    // mapped.
    WCHAR target[260];
    WCHAR trueType[260];
    // The id handed to DeleteFontReplacement when the user picks "None", so it has to follow the
    // selected row.
    int32_t targetId;
    int32_t targetIndex;
    // Only the first fontCount elements are filled. The marks further down use the same indexes.
    BarcodeFontEntry fonts[kMaxBarcodeFonts];
    int32_t fontCount;
    int32_t selectedItem;
    int32_t targeted[kMaxBarcodeFonts];
};

// Connects the list, the edit field and the combo box to the shared data. OnItemChanged copies the
// selected row into the data, ShowSelection draws the controls from it, and OnComboCommand changes
// the data and the stored entries. The data object is borrowed and has to outlive this one.
class CFontReplaceListCtrl : public CCtrlGroup {
public:
    CFontReplaceListCtrl(HWND dialog, PageState* state, CFontReplaceData* data) : data(data) {
        Bind(dialog, state);
        // The allocation can yield null, so the later uses of the wrapper test it or work on the
        // window handle instead.
        combo.reset(new (std::nothrow) COXComboBox(dialog, comboId));
        SetComboItemHeight(comboId);
    }

    void loadText(UINT id, WCHAR* out, int capacity) {
        // The text starts out empty, so a missing language module gives an empty string and not an
        // uninitialized buffer.
        out[0] = 0;
        if (resources != nullptr && resources->LanguageModule() != nullptr)
            LoadStringW(resources->LanguageModule(), id, out, capacity);
    }
    HWND list() const { return GetDlgItem(dialog, listId); }
    // LVM_SETITEMTEXTW takes the row from the first message parameter and reads only the column
    // and text from the structure. It does not write to the text, so the const_cast is harmless.
    void setTargetText(int item, const WCHAR* text) {
        LVITEMW it{};
        it.iSubItem = 1;
        it.pszText = const_cast<WCHAR*>(text);
        SendMessageW(list(), LVM_SETITEMTEXTW, WPARAM(item), LPARAM(&it));
    }

    void FillList() {
        // Set before the first message goes out, so a ShowSelection reached through a list
        // notification during the fill does not start another fill.
        filled = 1;
        HWND view = list();
        SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
        // Deleting column 0 moves the next one into its place; the message returns zero once none
        // is left, which ends the loop.
        while (SendMessageW(view, LVM_DELETECOLUMN, 0, 0))
            ;
        RECT client{};
        GetClientRect(view, &client);
        // Each column gets half the client width less 8 pixels: a width of 400 gives two columns
        // of 192.
        const int width = (client.right - client.left) / 2 - 8;
        const UINT headers[2] = {kTrueTypeHeader, kTargetHeader};
        for (int c = 0; c < 2; ++c) {
            WCHAR header[260] = {};
            loadText(headers[c], header, 260);
            LVCOLUMNW column{};
            column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            column.fmt = LVCFMT_LEFT;
            column.cx = width;
            column.pszText = header;
            column.iSubItem = c;
            SendMessageW(view, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&column));
        }
        WCHAR none[260] = {};
        loadText(kNoneText, none, 260);
        const LOGFONTW* faces = settings->GetTrueTypeFontList();
        // Walking backwards while inserting at row 0 keeps the enumerated order in a list that
        // does not sort: for A, B, C the inserts are C, B, A. A null list ends the loop at once.
        for (int i = settings->GetTrueTypeFontCount() - 1; faces != nullptr && i >= 0; --i) {
            WCHAR face[kNameField] = {};
            CopyName(face, faces[i].lfFaceName);
            LVITEMW it{};
            it.mask = LVIF_TEXT;
            it.iItem = 0;
            it.pszText = face;
            // The returned row is used for the second column, because a sorting list may place the
            // item elsewhere than asked.
            const LRESULT at = SendMessageW(view, LVM_INSERTITEMW, 0, LPARAM(&it));
            if (at < 0)
                continue;
            WCHAR mapped[kNameField] = {};
            // FindReplacement overwrites the current target id on a hit. Filling the list must not
            // change the selection's id, so it is put back after each row.
            const int32_t keep = data->targetId;
            setTargetText(int(at), data->FindReplacement(face, nullptr, true, mapped) ? mapped : none);
            data->targetId = keep;
        }
    }

    bool OnItemChanged() {
        const LRESULT selected = SendMessageW(list(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED);
        // Cleared first, so that without a selected row the name stays empty. ShowSelection takes
        // an empty name as the sign to disable the combo box.
        data->trueType[0] = 0;
        data->selectedItem = int32_t(selected);
        data->editIndex = int32_t(selected);
        if (selected >= 0) {
            LVITEMW it{};
            it.iSubItem = 0;
            it.pszText = data->trueType;
            it.cchTextMax = kNameField;
            SendMessageW(list(), LVM_GETITEMTEXTW, WPARAM(selected), LPARAM(&it));
        }
        WCHAR mapped[kNameField] = {};
        // On a hit FindReplacement has already set the target id. The other branch has to clear
        // it, or the id of the row selected before would remain.
        if (data->trueType[0] != 0 && data->FindReplacement(data->trueType, nullptr, true, mapped)) {
            SafeStrCopyW(data->target, 260, mapped);
            data->targetIndex = data->FindBarcodeFont(mapped);
        } else {
            loadText(kNoneText, data->target, 260);
            data->targetIndex = -1;
            data->targetId = 0;
        }
        // Emptying the combo box makes its item data differ from the wanted list, which holds at
        // least "None", so ShowSelection fills it again for the new row.
        SendDlgItemMessageW(dialog, comboId, CB_RESETCONTENT, 0, 0);
        return true;
    }

    void ShowSelection() {
        if (!filled)
            FillList();
        SetDlgItemTextW(dialog, editId, data->trueType);
        HWND box = GetDlgItem(dialog, comboId);
        if (data->trueType[0] == 0) {
            SendMessageW(box, CB_RESETCONTENT, 0, 0);
            EnableWindow(box, FALSE);
            return;
        }
        EnableWindow(box, TRUE);
        // Item data 0 is "None", k the barcode font k - 1, offered unless another mapping has it.
        std::vector<LPARAM> wanted = {0};
        // With three fonts, the second mapped elsewhere and the third being this row's target, the
        // wanted list is 0, 1, 3.
        for (int k = 1; k <= data->fontCount; ++k)
            if (k - 1 == data->targetIndex || !data->targeted[k - 1])
                wanted.push_back(k);
        std::vector<LPARAM> held;
        const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i)
            held.push_back(SendMessageW(box, CB_GETITEMDATA, WPARAM(i), 0));
        // Refilled only when the offer differs. Moving a row from one font to another leaves both
        // on offer, so normally just the selection below has to change.
        if (held != wanted) {
            SendMessageW(box, CB_RESETCONTENT, 0, 0);
            for (LPARAM k : wanted) {
                WCHAR text[260] = {};
                if (k == 0)
                    loadText(kNoneText, text, 260);
                else
                    CopyName(text, data->fonts[k - 1].name);
                const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, LPARAM(text));
                if (at >= 0 && combo != nullptr)
                    combo->SetItemData(int(at), k);
            }
        }
        LPARAM chosen = -1;
        WCHAR none[260] = {};
        loadText(kNoneText, none, 260);
        // The target is matched by name among the offered entries only, with entry 0 compared to
        // the "None" text.
        for (LPARAM k : wanted)
            if (SameName(k == 0 ? none : data->fonts[k - 1].name, data->target)) {
                chosen = k;
                break;
            }
        // Without a match the first entry is selected. CB_SETCURSEL sends no CBN_SELCHANGE, so
        // this fallback does not come back through OnComboCommand.
        if (chosen < 0 || combo == nullptr || combo->SelectByData(chosen) < 0)
            SendMessageW(box, CB_SETCURSEL, 0, 0);
    }

    // Returns true only after a new target was handled, which tells the dialog to run
    // ShowSelection. A drop-down, a repeated choice or a text that is too long gives false and
    // stores nothing.
    bool OnComboCommand(int notification) {
        if (notification == CBN_DROPDOWN) {
            FitComboDropWidth(combo.get());
            return false;
        }
        if (notification != CBN_SELCHANGE || combo == nullptr || data->trueType[0] == 0)
            return false;
        WCHAR chosen[kNameField] = {}, none[260] = {};
        HWND box = GetDlgItem(dialog, comboId);
        const LRESULT selected = SendMessageW(box, CB_GETCURSEL, 0, 0);
        // CB_GETLBTEXT takes no buffer size, so the length is checked beforehand: 31 characters
        // and the terminator just fit, 32 are refused.
        if (selected < 0 || SendMessageW(box, CB_GETLBTEXTLEN, WPARAM(selected), 0) >= kNameField)
            return false;
        SendMessageW(box, CB_GETLBTEXT, WPARAM(selected), LPARAM(chosen));
        if (SameName(chosen, data->target))
            return false;
        loadText(kNoneText, none, 260);
        const bool toNone = SameName(chosen, none);
        const int newIndex = toNone ? -1 : data->FindBarcodeFont(chosen);
        // The old font is released before the new one is marked, so other rows can offer it again.
        if (data->targetIndex >= 0)
            data->targeted[data->targetIndex] = 0;
        if (newIndex >= 0)
            data->targeted[newIndex] = 1;
        data->targetIndex = newIndex;
        SafeStrCopyW(data->target, 260, chosen);
        bool stored = true;
        if (!toNone && newIndex >= 0) {
            const BarcodeFontEntry& font = data->fonts[newIndex];
            FontReplacementEntry entry{};
            entry.kind = font.kind;
            CopyName(entry.replacement, font.name);
            CopyName(entry.trueType, data->trueType);
            entry.barcodeFontId = font.id;
            entry.id = 0;
            // The result decides whether the target id moves to the new font. The settings are
            // read again in either case, so the lookups after a refusal work on the stored
            // entries.
            stored = settings->AddFontReplacement(&entry, 1) == CUcf::kAddStored;
            settings->LoadFontReplacementSettings();
            if (stored)
                data->targetId = font.id;
        } else if (toNone) {
            // The id still names the old target here, so the delete has to come before it is set
            // to 0.
            settings->DeleteFontReplacement(data->targetId, 1);
            settings->LoadFontReplacementSettings();
            data->targetId = 0;
        }
        if (!stored) {
            // The store refused the entry (no room): the dialog shows what the file holds.
            WCHAR mapped[kNameField] = {};
            // The name, index and id were meant for the refused font, so they are taken again from
            // the stored entry, or set to "None" if there is none.
            if (data->FindReplacement(data->trueType, nullptr, true, mapped)) {
                SafeStrCopyW(data->target, 260, mapped);
                data->targetIndex = data->FindBarcodeFont(mapped);
            } else {
                SafeStrCopyW(data->target, 260, none);
                data->targetIndex = -1;
                data->targetId = 0;
            }
            // Undoes both changes to the marks made above: the refused font becomes free and the
            // old one is taken again.
            data->MarkTargets();
        }
        // The row is written from the data after any rollback, so it shows the target that was
        // kept and not the one refused.
        if (data->editIndex >= 0)
            setTargetText(data->editIndex, data->target);
        return true;
    }

    CFontReplaceData* data;
    uint16_t listId = kList, editId = kSourceEdit, comboId = kTargetCombo;
    std::unique_ptr<COXComboBox> combo;
    int32_t filled = 0;
};

// Owns the data and the controls' object and routes the messages between them. A selected row goes
// through OnItemChanged and a new target through OnComboCommand, each followed by ShowSelection.
// Since changes are stored at once, Cancel works from a snapshot taken during initialization.
class FontReplaceDialog final : public CComDlg {
public:
    // The order matters: the controls' object goes first because it points into the data, and the
    // TrueType list is released through the data's settings pointer before the data itself goes.
    ~FontReplaceDialog() {
        if (list != nullptr)
            list->combo.reset();
        list.reset();
        if (data != nullptr && data->settings != nullptr)
            data->settings->FreeTrueTypeFonts();
        data.reset();
    }

    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        // Without settings neither object is created, so the handlers test for null before using
        // them.
        if (state == nullptr || state->settings == nullptr)
            return;
        data.reset(new (std::nothrow) CFontReplaceData(dialog, state));
        if (data == nullptr)
            return;
        data->Load();
        list.reset(new (std::nothrow) CFontReplaceListCtrl(dialog, state, data.get()));
        CData& s = *state->settings;
        // The snapshot is taken before the controls are shown, ahead of any change the user can
        // make.
        int count = 0;
        s.GetFontReplacementCount(&count);
        for (int i = 0; i < count; ++i) {
            FontReplacementEntry entry{};
            if (!s.GetFontReplacement(WORD(i), &entry, sizeof entry))
                break;
            snapshot_.push_back(entry);
        }
        if (list != nullptr)
            list->ShowSelection();
    }

    // The changes are already stored, so accepting them only means dropping the snapshot.
    void OnOK() override {
        snapshot_.clear();
        End(IDOK);
    }

    void OnCancel() override {
        if (pageState != nullptr && pageState->settings != nullptr) {
            CData& s = *pageState->settings;
            int count = 0;
            s.GetFontReplacementCount(&count);
            // Entries are deleted from the last index down, so a removal does not shift those
            // still to be visited. Of three entries, 2 goes first, then 1, then 0.
            for (int i = count - 1; i >= 0; --i) {
                int id = 0;
                if (s.GetFontReplacementId(WORD(i), &id))
                    s.DeleteFontReplacement(id, 0);
            }
            // The saved entries go back in their former order, once the current ones have been
            // deleted. The settings are read again after the last of them.
            for (const FontReplacementEntry& entry : snapshot_)
                s.AddFontReplacement(&entry, 0);
            s.LoadFontReplacementSettings();
        }
        snapshot_.clear();
        CComDlg::OnCancel();
    }

    void OnCommand(WPARAM wp) {
        if (pageState == nullptr || pageState->settings == nullptr)
            return;
        switch (LOWORD(wp)) {
        // Esc and the window's close box arrive as IDCANCEL and have to restore the entries just
        // as the Cancel button does.
        case IDCANCEL:
        case kCancelButton:
            OnCancel();
            break;
        case kTargetCombo:
            if (list != nullptr && list->OnComboCommand(HIWORD(wp)))
                list->ShowSelection();
            break;
        case kOkButton:
            OnOK();
            break;
        case kHelpButton:
            OnHelp(0);
            break;
        default:
            break;
        }
    }

    INT_PTR Notify(LPARAM lp, WPARAM wp) {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        // One click can send this for the row losing the selection and for the row gaining it.
        // OnItemChanged asks the list for its current selection each time, so the order of these
        // notifications does not matter.
        if (header != nullptr && header->idFrom == kList && header->code == LVN_ITEMCHANGED) {
            if (list != nullptr && pageState != nullptr && list->OnItemChanged())
                list->ShowSelection();
            return TRUE;
        }
        return HandleMessage(WM_NOTIFY, wp, lp);
    }

    std::unique_ptr<CFontReplaceData> data;
    std::unique_ptr<CFontReplaceListCtrl> list;

private:
    // The entries as they stood when the dialog opened, used only by OnCancel and emptied on
    // either way out.
    std::vector<FontReplacementEntry> snapshot_;
};

} // namespace

INT_PTR CALLBACK CDlgTTFont::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    FontReplaceDialog* self = DialogObjectFor<FontReplaceDialog>(window, message, 7800);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        // For WM_INITDIALOG the last parameter is the value given when the dialog was created,
        // here the page state.
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_NOTIFY:
        return self->Notify(lp, wp);
    case WM_DRAWITEM:
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(wp);
        return TRUE;
    case WM_DESTROY:
        // The window's pointer is cleared before the object is deleted, because further messages
        // such as WM_NCDESTROY can follow WM_DESTROY.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}
