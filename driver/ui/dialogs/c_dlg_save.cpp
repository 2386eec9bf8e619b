/*
 * Keeps a name field, a list box and a comparison view in step while the user picks, names, saves,
 * deletes or reorders favourites. The list and edit notices reach Command(), which stores them in
 * name_, comment_, stamp_ and the changed flags and then calls refresh(); that works out from this
 * state what the controls show and which buttons are enabled. save(), remove() and move() act on
 * CData: the first two end the dialog on success, while move() refills the list and stays. List
 * lines carry the stored position as item data, so a line number must not be passed to CData as a
 * position.
 */
#include "dialogs/c_dlg_save.h"

#include "config/safe_string.h"
#include "dialogs/setting_text.h"
#include "entry/c_ox_res.h"
#include "pages/drawing_helpers.h"

#include "c_data.h"

#include <commctrl.h>

#include <cstring>
#include <cwctype>
#include <vector>

namespace {

enum SaveControl {
    kSaveList = 5402,
    kSaveName = 5404,
    kComment = 5406,
    kDate = 5408,
    kComparison = 5409,
    kSave = 5410,
    kSaveDelete = 5411,
    kSaveCancel = 5412,
    kSaveHelp = 5413,
    kUp = 5414,
    kDown = 5415,
};

// Ids of texts, not of controls. A favourite may not take the first text as its name; the line
// that shows the second gets a dotted rule beneath it in Message().
constexpr int kCurrentSettingsName = 2207;
constexpr int kDefaultSettingsName = 5459;

// An empty string counts as blank, because the loop then finds nothing that is neither a space nor
// a tab.
bool isBlank(const WCHAR* text) {
    for (; *text; ++text)
        if (*text != u' ' && *text != u'\t')
            return false;
    return true;
}

// refresh() calls this for its buttons on every pass, so a control already in the wanted state is
// left alone. IsWindowEnabled() returns a BOOL, hence the comparison with 0 before it is matched
// against a bool.
void enable(HWND dialog, int id, bool on) {
    HWND control = GetDlgItem(dialog, id);
    if (control && (IsWindowEnabled(control) != 0) != on)
        EnableWindow(control, on);
}

} // namespace

INT_PTR CALLBACK CDlgSave::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgSave, kFavoriteDialogTemplate>(window, message, wp, lp);
}

void CDlgSave::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    // 255 characters plus the closing NUL fill the 256-element buffers. The tighter limit on
    // names, kFavoriteNameLimit, is applied in refresh().
    SendDlgItemMessageW(window, kSaveName, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageW(window, kComment, EM_LIMITTEXT, 255, 0);
    fillList();
    // Forces the name branch of the first refresh(). name_ is still empty then, so saving,
    // deleting and the comment field start out disabled.
    nameChanged_ = true;
    refresh();
}

int CDlgSave::favoriteNamed(const WCHAR* name) const {
    return pageState && pageState->settings ? pageState->settings->FindFavoriteByName(name) : -1;
}

// Takes the -1 of favoriteNamed() as it comes: the range test fails first, the answer is false and
// the settings are not touched.
bool CDlgSave::isPredefined(int position) const {
    int kind = 0;
    return position >= 0 && pageState->settings->GetFavoriteKind(WORD(position), &kind) &&
           kind == kPredefinedFavoriteKind;
}

// Loads both texts by id and formats `number` into the first, as save() does with the maximum
// count. Returns the button pressed, so callers compare it with IDOK.
int CDlgSave::message(int textId, int captionId, UINT flags, int number) {
    const SettingTextContext context{pageState->resources, pageState->settings};
    WCHAR format[512] = {}, text[512] = {}, caption[128] = {};
    LoadSettingText(context, textId, format, 512);
    LoadSettingText(context, captionId, caption, 128);
    SafeFormatW(text, 512, format, number);
    return MessageBoxW(window, text, caption, flags);
}

// Rebuilds the lines from the stored order. This drops the selection, so move() has to call
// selectLineOf() afterwards.
void CDlgSave::fillList() {
    HWND list = GetDlgItem(window, kSaveList);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    int count = 0;
    pageState->settings->GetFavoriteCount(&count);
    int widest = 0;
    HDC dc = GetDC(list);
    for (int i = 0; i < count; ++i) {
        WCHAR name[256] = {};
        pageState->settings->GetFavoriteName(WORD(i), name, 256);
        const LRESULT line = SendMessageW(list, LB_INSERTSTRING, 0, LPARAM(name));
        SendMessageW(list, LB_SETITEMDATA, WPARAM(line), LPARAM(i));
        if (dc)
            widest = std::max(widest, GetTextWidth(dc, name, 256));
    }
    if (dc)
        ReleaseDC(list, dc);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(widest + 8), 0);
}

// Finds the line through its item data, since lines run opposite to positions. With no match
// selectedLine_ stays -1, and LB_SETCURSEL with -1 clears the selection. LB_SETCURSEL sends no
// LBN_SELCHANGE, so this does not lead back into Command().
void CDlgSave::selectLineOf(int position) {
    HWND list = GetDlgItem(window, kSaveList);
    const int lines = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    selectedLine_ = -1;
    for (int line = 0; line < lines; ++line)
        if (int(SendMessageW(list, LB_GETITEMDATA, WPARAM(line), 0)) == position)
            selectedLine_ = line;
    SendMessageW(list, LB_SETCURSEL, WPARAM(selectedLine_), 0);
}

// Brings the controls in line with the members. The order matters: a new selection first fills the
// name field, the name then decides what is allowed and which line is selected, and the comment,
// date, comparison and buttons follow from those. Each changed flag is cleared as it is handled.
void CDlgSave::refresh() {
    CData* data = pageState->settings;
    // SetDlgItemTextW() on an edit control sends EN_CHANGE before it returns. With writing_ set,
    // Command() ignores that notice; without it, refresh() would be entered again and a favourite
    // picked from the list would be taken for typed text.
    writing_ = true;
    if (selectionChanged_) {
        selectionChanged_ = false;
        if (loadedFromList_) {
            SetDlgItemTextW(window, kSaveName, name_);
            const int position = favoriteNamed(name_);
            deleteAllowed_ = position >= 0 && !isPredefined(position);
        }
    }
    if (nameChanged_) {
        nameChanged_ = false;
        if (!isBlank(name_)) {
            saveAllowed_ = commentEnabled_ = true;
            WCHAR current[256] = {};
            LoadSettingText({pageState->resources, data}, kCurrentSettingsName, current, 256);
            const int position = favoriteNamed(name_);
            // The name of the current settings and those of predefined entries cannot be saved
            // over. saveAllowed_ then stays false, while deleteAllowed_ is worked out again below.
            if (std::u16string(name_) == current || isPredefined(position))
                saveAllowed_ = deleteAllowed_ = false;
            // A name of 32 characters is cut to 31. Setting the text moves the caret to the start,
            // so EM_SETSEL puts it back at the end, where the user was typing.
            if (SafeStrLenW(name_, 256) > size_t(kFavoriteNameLimit)) {
                name_[kFavoriteNameLimit] = 0;
                SetDlgItemTextW(window, kSaveName, name_);
                SendDlgItemMessageW(window, kSaveName, EM_SETSEL, kFavoriteNameLimit, kFavoriteNameLimit);
            }
            // Looked up again because the cut above may have changed name_. Typing the full name
            // of a stored favourite thus selects its line too, just as a click on the line would
            // fill in the name.
            const int named = favoriteNamed(name_);
            if (named >= 0) {
                selectLineOf(named);
                deleteAllowed_ = !isPredefined(named);
            } else {
                SendDlgItemMessageW(window, kSaveList, LB_SETCURSEL, WPARAM(-1), 0);
                selectedLine_ = -1;
                deleteAllowed_ = false;
            }
        } else {
            saveAllowed_ = deleteAllowed_ = commentEnabled_ = false;
            SendDlgItemMessageW(window, kSaveList, LB_SETCURSEL, WPARAM(-1), 0);
            selectedLine_ = -1;
        }
    }
    const int named = isBlank(name_) ? -1 : favoriteNamed(name_);
    // After an edit by the user the field is kept as it is, apart from the length limit. On other
    // passes it is overwritten with the stored comment, or emptied when the name matches no
    // favourite.
    if (commentChanged_) {
        commentChanged_ = false;
        WCHAR text[1024] = {};
        GetDlgItemTextW(window, kComment, text, 1024);
        if (SafeStrLenW(text, 1024) > size_t(kFavoriteCommentLimit)) {
            text[kFavoriteCommentLimit] = 0;
            SetDlgItemTextW(window, kComment, text);
        }
    } else {
        WCHAR text[256] = {};
        if (named >= 0) {
            // A pick from the list has already put the comment in comment_. A typed name has
            // cleared it, so the comment is then read from the settings.
            if (loadedFromList_)
                SafeStrCopyW(text, 256, comment_);
            else
                data->GetFavoriteComment(WORD(named), text, 256);
        }
        SetDlgItemTextW(window, kComment, text);
    }
    enable(window, kComment, commentEnabled_);

    WCHAR date[260] = {};
    // Predefined entries and names not stored yet show an empty date.
    if (named >= 0 && !isPredefined(named)) {
        SYSTEMTIME stamp = stamp_;
        if (!loadedFromList_)
            data->GetFavoriteStamp(WORD(named), &stamp, sizeof stamp);
        FormatSettingDateTime({pageState->resources, data}, stamp, date, 260);
    }
    SetDlgItemTextW(window, kDate, date);

    // Translates the selected line into a stored position, -1 for none. Since shownFavorite_
    // starts at -2, the first pass differs in either case and builds the comparison; later passes
    // rebuild it only when the favourite changes, not for each character typed.
    const int shown =
        selectedLine_ < 0
            ? -1
            : int(SendDlgItemMessageW(window, kSaveList, LB_GETITEMDATA, WPARAM(selectedLine_), 0));
    if (shown != shownFavorite_) {
        shownFavorite_ = shown;
        rebuildComparison();
    }
    if (named >= 0) {
        // The list shows the stored order reversed: up is toward the next stored position.
        upAllowed_ = data->CanMoveFavorite(WORD(named), 1) != 0;
        downAllowed_ = data->CanMoveFavorite(WORD(named), 0) != 0;
    }
    enable(window, kUp, upAllowed_);
    enable(window, kDown, downAllowed_);
    enable(window, kSaveDelete, deleteAllowed_);
    enable(window, kSave, saveAllowed_);
    enable(window, kSaveCancel, true);
    WCHAR label[64] = {};
    // The button's text depends on whether the name is already stored, the same distinction by
    // which save() asks before replacing.
    LoadSettingText({pageState->resources, data}, named >= 0 ? 5464 : 5463, label, 64);
    SetDlgItemTextW(window, kSave, label);
    writing_ = false;
}

void CDlgSave::rebuildComparison() {
    HWND view = GetDlgItem(window, kComparison);
    if (!view)
        return;
    SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
    // Column 0 is deleted until the message returns FALSE because none is left, so the number of
    // columns need not be known.
    while (SendMessageW(view, LVM_DELETECOLUMN, 0, 0))
        ;
    RECT client{};
    GetClientRect(view, &client);
    const SettingTextContext context{pageState->resources, pageState->settings};
    for (int column = 0; column < 3; ++column) {
        WCHAR title[128] = {};
        LoadSettingText(context, 5456 + column, title, 128);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        // Integer division: a client width of 302 gives three columns of 100 and leaves 2 pixels
        // over, so the columns do not exceed the view.
        c.cx = (client.right - client.left) / 3;
        c.pszText = title;
        c.iSubItem = column;
        SendMessageW(view, LVM_INSERTCOLUMNW, WPARAM(column), LPARAM(&c));
    }
    const auto rows = BuildSettingComparison(context, shownFavorite_);
    // Runs backwards because each row goes in at index 0 and pushes the earlier ones down; the
    // first row therefore ends up on top. `i-- > 0` tests before it decrements, which keeps the
    // unsigned index from wrapping and also covers an empty result.
    for (size_t i = rows.size(); i-- > 0;) {
        // Copied because pszText wants a writable pointer. The copies last until both subitems are
        // set.
        std::u16string texts[3] = {rows[i].label, rows[i].current, rows[i].saved};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = 0;
        item.pszText = texts[0].data();
        const int line = int(SendMessageW(view, LVM_INSERTITEMW, 0, LPARAM(&item)));
        for (int column = 1; column < 3; ++column) {
            LVITEMW sub{};
            sub.iSubItem = column;
            sub.pszText = texts[column].data();
            SendMessageW(view, LVM_SETITEMTEXTW, WPARAM(line), LPARAM(&sub));
        }
    }
}

// Stores the current settings under the name in the field, then points the DEVMODE at the new
// favourite. Each failure returns with the dialog still open; End() is reached only after the
// favourite was stored.
void CDlgSave::save() {
    CData* data = pageState->settings;
    if (data->IsIndirectColorMode())
        data->ApplyDefaultColorMode();
    WCHAR name[256] = {}, comment[256] = {};
    GetDlgItemTextW(window, kSaveName, name, 256);
    GetDlgItemTextW(window, kComment, comment, 256);
    // Zero-filled, so that bytes SnapshotUserSetting() does not write hold no leftovers.
    std::vector<BYTE> block(sizeof(FavoriteRecord), 0);
    auto* record = reinterpret_cast<FavoriteRecord*>(block.data());
    data->SnapshotUserSetting(record);
    const int16_t kind = 2;
    std::memcpy(reinterpret_cast<BYTE*>(record) + 468, &kind, sizeof kind);

    DWORD flags = 0;
    if (favoriteNamed(name) < 0) {
        int count = 0, predefined = 0, maximum = 0;
        data->GetFavoriteCount(&count);
        data->GetSystemFavoriteCount(&predefined);
        data->GetMaxFavorites(&maximum);
        // Only the user's own favourites count toward the limit. With 12 in all, 2 of them
        // predefined, and a maximum of 10, 12 - 2 >= 10 refuses the save. Replacing an existing
        // favourite adds none and skips this test.
        if (count - predefined >= maximum) {
            message(4773, 4772, MB_OK | MB_ICONEXCLAMATION, maximum);
            return;
        }
    } else {
        if (message(4771, 4770, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        flags = CUcf::kFlagReplace;
    }
    DWORD id = 0;
    // A favourite that was not stored leaves the settings as they were and the dialog open.
    if (data->AddFavorite(name, comment, record, &id, flags) != CUcf::kAddStored) {
        message(4776, 4772, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    BYTE* devMode = reinterpret_cast<BYTE*>(data->GetDevMode());
    // The id AddFavorite() returned goes into the DEVMODE together with two ranges of the record:
    // bytes 496 to 827 and bytes 328 to 471. The second includes the kind written at 468 above, so
    // it must be set before this copy. Bytes 472 to 495 are left as they are.
    std::memcpy(devMode + 1024, &id, sizeof id);
    std::memcpy(devMode + 496, reinterpret_cast<const BYTE*>(record) + 496, 332);
    std::memcpy(devMode + 328, reinterpret_cast<const BYTE*>(record) + 328, 144);
    data->MarkSettingsFromFavorite();
    End(IDOK);
}

void CDlgSave::remove() {
    if (message(4775, 4774, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        RestoreDevMode();
        return;
    }
    CData* data = pageState->settings;
    WCHAR name[256] = {};
    GetDlgItemTextW(window, kSaveName, name, 256);
    // Whether the favourite going is the one the settings came from.
    bool inUse = false;
    // Settled before DeleteFavorite(), while the favourite still exists to be compared with.
    if (data->GetSettingsOrigin() == 2) {
        WCHAR origin[256] = {};
        inUse = data->FindUserSettingIndex(origin, 256) && std::u16string(origin) == name;
    }
    // Tested again here because the name is read afresh from the field. A refused or failed delete
    // leaves the dialog open.
    if (isPredefined(favoriteNamed(name)) || !data->DeleteFavorite(name))
        return;
    if (inUse)
        data->MarkSettingsChanged();
    End(IDOK);
}

// Moves the favourite by one stored position, where `up` means toward the next one. With A, B, C
// stored and shown as C, B, A, moving A up stores B, A, C and shows C, A, B.
void CDlgSave::move(bool up) {
    const int position = favoriteNamed(name_);
    if (position < 0)
        return;
    CData* data = pageState->settings;
    if (!data->MoveFavorite(WORD(position), up ? 1 : 0))
        return;
    fillList();
    // The position has changed and the refill dropped the selection, so the line is found again by
    // name. refresh() then works out anew whether either arrow can still be used.
    selectLineOf(favoriteNamed(name_));
    refresh();
}

bool CDlgSave::Command(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    CData* data = pageState ? pageState->settings : nullptr;
    if (!data)
        return false;
    switch (id) {
    case kSaveList:
        if (code != LBN_SELCHANGE)
            return true;
        selectedLine_ = int(SendDlgItemMessageW(window, kSaveList, LB_GETCURSEL, 0, 0));
        if (selectedLine_ < 0) {
            // Without a selection the members are emptied, so that refresh() sees a blank name and
            // disables saving and deleting.
            name_[0] = comment_[0] = 0;
            stamp_ = {};
            loadedFromList_ = false;
        } else {
            const WORD position =
                WORD(SendDlgItemMessageW(window, kSaveList, LB_GETITEMDATA, WPARAM(selectedLine_), 0));
            data->GetFavoriteName(position, name_, 256);
            data->GetFavoriteComment(position, comment_, 256);
            data->GetFavoriteStamp(position, &stamp_, sizeof stamp_);
            loadedFromList_ = true;
        }
        // Both flags are needed: the first makes refresh() write the name into the field, the
        // second makes it work out the permissions for that name.
        selectionChanged_ = true;
        nameChanged_ = true;
        refresh();
        return true;
    case kSaveName:
        if (code != EN_CHANGE || writing_)
            return true;
        GetDlgItemTextW(window, kSaveName, name_, 256);
        // Typed text no longer stands for the picked line, so the values cached from it are
        // dropped and refresh() asks the settings by name instead.
        comment_[0] = 0;
        stamp_ = {};
        loadedFromList_ = false;
        nameChanged_ = true;
        refresh();
        return true;
    case kComment:
        if (code != EN_CHANGE || writing_)
            return true;
        commentChanged_ = true;
        refresh();
        return true;
    case kSave:
    // Enter can arrive as IDOK without a click on the save button, so its disabled state is no
    // guard; saveAllowed_ is.
    case IDOK:
        if (saveAllowed_)
            save();
        return true;
    case kSaveDelete:
        if (deleteAllowed_)
            remove();
        return true;
    case kUp:
    case kDown:
        move(id == kUp);
        return true;
    case kSaveHelp:
        OnHelp(0);
        return true;
    case kSaveCancel:
        OnCancel();
        return true;
    }
    return false;
}

// Measures and draws the lines of the owner-drawn list. Messages for other controls return false
// and leave `answer` untouched.
bool CDlgSave::Message(UINT message, WPARAM, LPARAM lp, INT_PTR* answer) {
    if (message == WM_MEASUREITEM) {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (!item || item->CtlID != UINT(kSaveList))
            return false;
        MeasureDialogItemFont(window, item);
        *answer = TRUE;
        return true;
    }
    if (message != WM_DRAWITEM)
        return false;
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    // An empty list box asks for drawing with item -1, for which there is no text to fetch.
    if (!item || item->CtlID != UINT(kSaveList) || int(item->itemID) < 0)
        return false;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    FillRect(item->hDC, &item->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    WCHAR text[256] = {};
    SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, LPARAM(text));
    RECT r = item->rcItem;
    r.left += 2;
    DrawTextW(item->hDC, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    WCHAR defaults[256] = {};
    if (LoadSettingText({pageState->resources, pageState->settings}, kDefaultSettingsName, defaults, 256) &&
        std::u16string(text) == defaults)
        DrawDottedBottomLine(item);
    *answer = TRUE;
    return true;
}
