/*
 * Manages the user's own media: a list box with commands to create, edit, delete, import and
 * export them. CDlgUser handles the commands, and CUserMediaListCtrl fills and draws the list and
 * enables the buttons. They share pageState->selectedUserMedia, the id of the selected medium or
 * -1, through which the edit dialog also hands back its result. After a change to the media a
 * command sets list->refill and calls Refresh(), which rebuilds the lines and selects that id
 * again.
 */
#include "dialogs/c_dlg_user.h"

#include "dialogs/c_dlg_user_edit.h"
#include "dialogs/media_settings_convert.h"
#include "dialogs/media_settings_file.h"
#include "pages/c_prop_main.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <commdlg.h>

#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int kUserList = 4301, kNew = 4502, kEdit = 4503, kDelete = 4504, kImport = 4535, kExport = 4536,
              kUserClose = 4505, kUserHelp = 4537;

// The dialog's messages, English in every language module.
enum Text {
    kUserCaption = 4310,
    kDeleteCaption = 4313,
    kDeleteQuestion = 4314,
    kInUse = 4315,
    kUsedByFavorite = 4316,
    kInUseAndByFavorite = 4317,
    kUserExportFailed = 4318,
    kDone = 4319,
    kUserImportFailed = 4320,
    kSameName = 4321,
    kUserListFull = 4322,
    kFileFilter = 4323,
};

// The 2000 here is compared with a paper size, the 2000 in kPlainCoatings with a coating; the two
// are separate numberings. Name buffers take kNameLength characters plus the closing NUL.
constexpr int kReducedDocumentPaper = 2000, kNameLength = 64;
constexpr int kPlainCoatings[] = {2000, 2001}, kWristbandCoatings[] = {2010, 2011};

int maximumMedia(CData* settings) {
    int maximum = 0;
    settings->GetMaxUserMedia(&maximum);
    return maximum;
}

bool userOneOf(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

// An imported medium the model could not print as it stands.
bool acceptable(const MediaSettingRecord& r) {
    const bool plain = userOneOf(r.coating, {kPlainCoatings[0], kPlainCoatings[1]});
    const bool wristband = userOneOf(r.coating, {kWristbandCoatings[0], kWristbandCoatings[1]});
    // Plain coatings are refused for either setting alone, wristband coatings only for both
    // together: quality 2 without banding reduction 1 fails on plain but passes on a wristband.
    if (plain && (r.quality == 2 || r.bandingReduction == 1))
        return false;
    if (wristband && r.quality == 2 && r.bandingReduction == 1)
        return false;
    // A length of 149 with paper handling 2 is refused, while 150 goes on to the range test below.
    // The bounds there are inclusive.
    if (r.length < 150 && userOneOf(r.paperHandling, {1, 2, 4}))
        return false;
    return r.length >= 80 && r.length <= 11176 && r.width >= 254 && r.width <= 1080;
}

// The open or save dialog of a media-settings file into `path` (260 characters); false when cancelled.
bool askFile(COXRes* resources, HWND owner, WCHAR* path, bool save) {
    // The filter: the text, then the pattern, each ended by a NUL, then the closing NUL.
    std::u16string filter = LoadUiText(resources, kFileFilter);
    // The NULs are appended as single characters, because appending a literal with a NUL inside
    // would stop at that NUL.
    filter += u'\0';
    filter += u"*.xml";
    filter += u'\0';
    filter += u'\0';
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    // Also read as the initial file name, so the caller must pass an initialised string; both
    // callers pass an empty one.
    dialog.lpstrFile = path;
    dialog.nMaxFile = 260;
    dialog.lpstrDefExt = u"xml";
    dialog.Flags = (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST) | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // FALSE covers a dialog that failed as well as one that was cancelled. The callers treat both
    // as nothing to do.
    return (save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog)) != FALSE;
}

} // namespace

// ---- The list --------------------------------------------------------------------------------------------

CUserMediaListCtrl::CUserMediaListCtrl(HWND window, PageState* state) {
    Bind(window, state);
}

// Rebuilds the lines with the media id as item data and selects the medium named by
// pageState->selectedUserMedia. If that id is -1 or no longer listed, no line is selected and
// selectedLine stays -1.
void CUserMediaListCtrl::fill() {
    HWND box = GetDlgItem(dialog, kUserList);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    selectedLine = -1;
    int count = 0;
    settings->GetUserMediaCount(&count);
    for (int i = 0; i < count; ++i) {
        WCHAR name[kNameLength + 1] = {};
        int id = 0;
        settings->GetUserMediaName(WORD(i), name, kNameLength + 1);
        settings->GetUserMediaId(WORD(i), &id);
        // A sorted list box may place the name anywhere, so the id is attached to the line the
        // message returns. A negative result means the name was not added.
        const LRESULT line = SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        if (line >= 0)
            SendMessageW(box, LB_SETITEMDATA, WPARAM(line), LPARAM(id));
    }
    const int wanted = pageState->selectedUserMedia;
    if (wanted != -1)
        for (int line = 0; line < count; ++line)
            if (SendMessageW(box, LB_GETITEMDATA, WPARAM(line), 0) == wanted) {
                SendMessageW(box, LB_SETCURSEL, WPARAM(line), 0);
                selectedLine = line;
                selectedId = wanted;
                break;
            }
    SendMessageW(box, LB_SETHORIZONTALEXTENT, 0, 0);
}

void CUserMediaListCtrl::Refresh() {
    if (!settings || !pageState)
        return;
    HWND box = GetDlgItem(dialog, kUserList);
    const int shown = int(SendMessageW(box, LB_GETCURSEL, 0, 0));
    // A selection that differs from selectedLine also leads to a refill, which goes back to the
    // medium recorded in pageState.
    if (refill || (shown != LB_ERR && shown != selectedLine)) {
        refill = 0;
        fill();
    }
    // Read after the possible refill, which can change both the number of lines and the selection.
    const int lines = int(SendMessageW(box, LB_GETCOUNT, 0, 0));
    const bool canAdd = lines < maximumMedia(settings), hasMedia = lines > 0,
               hasSelection = SendMessageW(box, LB_GETCURSEL, 0, 0) != LB_ERR;
    auto enable = [this](int id, bool on) {
        HWND button = GetDlgItem(dialog, id);
        if (button && (IsWindowEnabled(button) != FALSE) != on)
            EnableWindow(button, on ? TRUE : FALSE);
    };
    enable(kDelete, hasSelection);
    enable(kEdit, hasSelection);
    enable(kImport, canAdd);
    enable(kNew, canAdd);
    enable(kExport, hasMedia);
}

void CUserMediaListCtrl::OnSelectionChange() {
    HWND box = GetDlgItem(dialog, kUserList);
    const int line = int(SendMessageW(box, LB_GETCURSEL, 0, 0));
    if (line == LB_ERR)
        return;
    selectedLine = line;
    selectedId = int(SendMessageW(box, LB_GETITEMDATA, WPARAM(line), 0));
    pageState->selectedUserMedia = selectedId;
}

void CUserMediaListCtrl::Draw(const DRAWITEMSTRUCT* item) {
    if (!item || int(item->CtlID) != kUserList || int(item->itemID) < 0)
        return;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    SetTextColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    WCHAR name[kNameLength + 1] = {};
    // LB_GETTEXT takes no buffer size, so the length is checked first. A name that is too long, or
    // an error, leaves the row without text.
    const LRESULT length = SendMessageW(item->hwndItem, LB_GETTEXTLEN, item->itemID, 0);
    if (length > 0 && length <= kNameLength)
        SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(name));
    // The margin is given in dialog units; MapDialogRect() turns it into pixels for the dialog's
    // font.
    RECT margin{2, 0, 0, 0};
    MapDialogRect(dialog, &margin);
    TEXTMETRICW metrics{};
    GetTextMetricsW(item->hDC, &metrics);
    // Centres the text vertically: in a row 20 pixels high, text of 16 starts 2 pixels down.
    const int y = item->rcItem.top + (item->rcItem.bottom - item->rcItem.top - metrics.tmHeight) / 2;
    // ETO_OPAQUE fills the whole row with the background colour in the same call, so the row is
    // painted even when the name is empty.
    ExtTextOutW(item->hDC, item->rcItem.left + margin.left, y, ETO_CLIPPED | ETO_OPAQUE, &item->rcItem, name,
                UINT(SafeStrLenW(name, kNameLength + 1)), nullptr);
}

// ---- The dialog ------------------------------------------------------------------------------------------

INT_PTR CALLBACK CDlgUser::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgUser, kMediaDefinitionTemplate>(window, message, wp, lp);
}

CDlgUser::~CDlgUser() {
    delete list;
}

CData* CDlgUser::settings() {
    return pageState ? pageState->settings : nullptr;
}

// Reduced-document paper only marks that another size is in effect. With dmPaperSize 2000 and
// pvOutputPaperSize 300, the medium in use is 300; with any other dmPaperSize that value itself is
// compared.
bool CDlgUser::UsesMedium(const DriverDevMode& devMode, int mediaId) {
    const int paper = devMode.dmPublic.dmPaperSize == kReducedDocumentPaper ? int(devMode.pvOutputPaperSize)
                                                                            : int(devMode.dmPublic.dmPaperSize);
    return paper == mediaId;
}

void CDlgUser::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    // May yield null. Command() then still serves Close and Help and swallows the rest, and
    // Message() skips the drawing.
    list = new (std::nothrow) CUserMediaListCtrl(dialog, state);
    // Cleared on opening and read on Close, so the result of End() tells the caller whether media
    // changed while the dialog was up.
    if (state)
        state->userMediaChanged = 0;
    if (list)
        list->Refresh();
}

int CDlgUser::message(int textId, int captionId, UINT buttons) {
    COXRes* resources = pageState ? pageState->resources : nullptr;
    // The strings returned by LoadUiText() are temporaries that live until the end of this
    // statement, which is after the box has closed.
    return MessageBoxW(window, LoadUiText(resources, textId).c_str(), LoadUiText(resources, captionId).c_str(), buttons);
}

bool CDlgUser::Command(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    switch (id) {
    case kUserClose:
        End(pageState && pageState->userMediaChanged ? 1 : 0);
        return true;
    case kUserHelp:
        OnHelp(0);
        return true;
    case IDCANCEL:
        // Close is the only way out.
        return true;
    }
    // Everything below uses the list and the settings without further checks, so commands are
    // dropped here if either is missing.
    if (!list || !settings())
        return true;
    switch (id) {
    case kUserList:
        if (code == LBN_SELCHANGE) {
            list->OnSelectionChange();
            list->Refresh();
        }
        return true;
    case kNew:
        onNew();
        return true;
    case kEdit:
        onEdit();
        return true;
    case kDelete:
        onDelete();
        return true;
    case kImport:
        onImport();
        return true;
    case kExport:
        onExport();
        return true;
    }
    return false;
}

// Runs the edit dialog with -1 as the selected medium. Any other id afterwards is the new medium,
// and the refill selects it; if it is still -1, the earlier selection is put back.
void CDlgUser::onNew() {
    const int remembered = pageState->selectedUserMedia;
    pageState->selectedUserMedia = -1;
    list->RunSubDialog(kMediaEditTemplate, window, CDlgUserEdit::DialogProc, reinterpret_cast<LPARAM>(pageState));
    if (pageState->selectedUserMedia != -1) {
        list->refill = 1;
        list->Refresh();
    } else {
        pageState->selectedUserMedia = remembered;
    }
}

void CDlgUser::onEdit() {
    // The selected id tells the edit dialog which medium to open, and a different id on return is
    // the sign to rebuild the list.
    const int before = pageState->selectedUserMedia;
    list->RunSubDialog(kMediaEditTemplate, window, CDlgUserEdit::DialogProc, reinterpret_cast<LPARAM>(pageState));
    if (pageState->selectedUserMedia != before) {
        list->refill = 1;
        list->Refresh();
    }
}

// Refuses to delete a medium that the current settings or a favourite use, and otherwise asks
// first. An id the settings do not list skips both steps.
void CDlgUser::onDelete() {
    CData* data = settings();
    const int id = pageState->selectedUserMedia;
    int count = 0;
    data->GetUserMediaCount(&count);
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
        int mediaId = 0;
        listed = data->GetUserMediaId(WORD(i), &mediaId) && mediaId == id;
    }
    if (listed) {
        const bool inUse = UsesMedium(*reinterpret_cast<const DriverDevMode*>(data->GetDevMode()), id);
        bool byFavorite = false;
        int favorites = 0;
        data->GetFavoriteCount(&favorites);
        // One buffer serves all favourites in turn. The loop stops at the first that uses the
        // medium, since one is enough to refuse.
        auto favorite = std::make_unique<DriverDevMode>();
        for (int f = 0; f < favorites && !byFavorite; ++f)
            byFavorite = data->GetFavoriteDevMode(WORD(f), favorite.get(), sizeof(DriverDevMode)) &&
                         UsesMedium(*favorite, id);
        if (inUse || byFavorite) {
            message(inUse && byFavorite ? kInUseAndByFavorite
                    : inUse             ? kInUse
                                        : kUsedByFavorite,
                    kUserCaption, MB_OK);
            return;
        }
        if (message(kDeleteQuestion, kDeleteCaption, MB_OKCANCEL) != IDOK)
            return;
    }
    data->DeleteUserMediaById(id);
    // The id is gone, so the selection is cleared before the refill looks for it.
    pageState->selectedUserMedia = -1;
    list->refill = 1;
    list->Refresh();
}

void CDlgUser::onImport() {
    if (!pageState->resources)
        return;
    CData* data = settings();
    WCHAR path[260] = {};
    if (!askFile(pageState->resources, window, path, false))
        return;
    std::vector<MediaSettingRecord> read;
    const int status = ReadMediaSettingFile(read, path);
    int stop = 0;
    // Only a rejected or empty result ends here. With any other status the media that were read
    // are still imported, but success is reported only for kMediaSettingsOk.
    if (status == kMediaSettingsRejected || read.empty()) {
        message(kUserImportFailed, kUserCaption, MB_OK);
    } else {
        std::vector<MediaSettingRecord> existing;
        CollectUserMediaSettings(window, data, existing, true);
        std::set<std::u16string> names;
        for (const MediaSettingRecord& r : existing)
            names.insert(r.name);
        // Names are compared up front, so one question covers all clashes and Cancel leaves the
        // media as they were.
        bool clash = false;
        for (const MediaSettingRecord& r : read)
            clash = clash || names.count(r.name) != 0;
        if (clash && message(kSameName, kUserCaption, MB_OKCANCEL) != IDOK) {
            list->refill = 1;
            list->Refresh();
            return;
        }
        // Stops at the first medium that is not acceptable or cannot be added. Those added before
        // it are not taken back here: if the fourth of five fails, three stay.
        for (const MediaSettingRecord& r : read) {
            stop = acceptable(r) ? MediaSettingToUserMedia(data, r, r.name.c_str()) : kMediaSettingsBadMedium;
            if (stop != 0)
                break;
        }
        if (status == kMediaSettingsOk && stop == 0) {
            message(kDone, kUserCaption, MB_OK);
        } else if (stop == -18) {
            // This result gets its own message, which names the maximum number of media.
            WCHAR text[512] = {};
            SafeFormatW(text, 512, LoadUiText(pageState->resources, kUserListFull).c_str(),
                        maximumMedia(data));
            MessageBoxW(window, text, LoadUiText(pageState->resources, kUserCaption).c_str(), MB_OK);
        } else {
            message(kUserImportFailed, kUserCaption, MB_OK);
        }
    }
    // Done after a failure too, because some media may have been added before it.
    list->refill = 1;
    list->Refresh();
}

void CDlgUser::onExport() {
    if (!pageState->resources)
        return;
    WCHAR path[260] = {};
    if (!askFile(pageState->resources, nullptr, path, true))
        return;
    std::vector<MediaSettingRecord> all;
    // Any result other than 1 counts as a failure, and no file is written.
    if (CollectUserMediaSettings(window, settings(), all, false) != 1) {
        message(kUserExportFailed, kUserCaption, MB_OK);
        return;
    }
    // The previous cursor is put back before the message box opens, so the wait cursor covers only
    // the writing.
    HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const bool written = WriteMediaSettingFile(all, path);
    SetCursor(before);
    message(written ? kDone : kUserExportFailed, kUserCaption, MB_OK);
}

bool CDlgUser::Message(UINT message, WPARAM, LPARAM lp, INT_PTR* answer) {
    switch (message) {
    case WM_DRAWITEM:
        if (list)
            list->Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        *answer = TRUE;
        return true;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (item && int(item->CtlID) == kUserList) {
            // The row height is 8 dialog units converted to pixels, so it follows the dialog's
            // font.
            RECT line{0, 0, 0, 8};
            MapDialogRect(window, &line);
            item->itemHeight = UINT(line.bottom);
        }
        *answer = TRUE;
        return true;
    }
    }
    return false;
}
