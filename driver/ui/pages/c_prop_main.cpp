/*
 * Runs the driver's General property page: DialogProc routes window messages to a CPropMain
 * object, which owns one group object for each part of the page. The groups share one PageState
 * and its CData settings; Fill writes the settings into the controls, and Command writes a user's
 * choice back. A non-zero result from Command makes the page call Refresh, which refills the
 * groups, so a change in one shows in the others. OnInitPage must build the groups before commands
 * can reach them, and WM_DESTROY deletes the page with its groups. The helpers at the top load
 * texts, synchronise combo boxes and explain forced changes of source or duplex.
 */
#include "c_prop_main.h"

#include "dialogs/c_dlg_save.h"
#include "dialogs/c_dlg_user_col_manage.h"
#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"


#include <cstring>

namespace {

// These numbers must match the controls in the dialog template: GetDlgItem finds controls by them,
// and OnCommand and OnVScroll choose the group by them.
enum PropMainControl {
    kPropMainFavoriteCombo = 2118,
    kPropMainFavoriteSave = 2119,
    kMediaTypeCombo = 2103,
    kPropMainAdvanced = 2114,
    kPrintPreview = 2129,
    kPropMainShowSettings = 2149,
    kPropMainVersionText = 2151,
    kPropMainMediaNameCombo = 2156,
    kMediaDefinition = 2157,
    kMediaSavingCombo = 2163,
    kPropMainCutInterval = 2170,
    kCutIntervalSpin = 2171,
    kCutModeCombo = 2183,
    kNotificationCombo = 2175,
    kPropMainMediaWidth = 2185,
    kPropMainWidthSpin = 2186,
    kPropMainMediaLength = 2188,
    kPropMainLengthSpin = 2189,
    kMediaFormCombo = 2191,
    kPropMainQualityCombo = 2193,
};

// Item data of the "current settings" entry. Favourites carry their index, counted from 0, so
// select can tell this entry from a real favourite.
constexpr int kCurrentSettingsEntry = 30000;
constexpr UINT kPropMainCurrentSettingsText = 2207, kAdvancedText = 2208;
constexpr UINT kDuplexOffForSource = 2277, kDuplexOff = 2278;
// kSourceNames is a base to which sourceName adds the source's offset: offset 3 loads text 1533.
// The two borderless numbers are complete text numbers.
constexpr int kSourceNames = 1530, kPropMainBorderless = 2977, kBorderlessRoll = 2978;
constexpr int kSourceMoved = 2270, kBorderlessOff = 2273;
constexpr int kSaveDialog = 5400, kColorManagementDialog = 5060;
constexpr int kNotificationText = 9050;
constexpr int kPrintPreviewOffValue = 266;
// "OXAD": the page opens with the colour management dialog.
constexpr uint32_t kStartAdvanced = 0x4F584144;

// Either feature is enough. Callers lock controls or switch duplex off only when this holds and
// duplex is also on.
bool hasDuplexRestriction(CData* settings) {
    return settings->TestModelFeature(2) == 1 || settings->TestModelFeature(3) == 1;
}

// Reads the driver's private part of the DEVMODE, so GetDevMode must deliver a full DriverDevMode
// and not just the public structure.
uint32_t favoriteInUse(CData* settings) {
    return reinterpret_cast<const DriverDevMode*>(settings->GetDevMode())->pvFavoriteId;
}

} // namespace

// ---- Shared helpers --------------------------------------------------------------------------------------

INT_PTR CALLBACK PendingDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    // Ending the dialog during WM_INITDIALOG closes it before it is ever displayed; the code that
    // opened it receives IDCANCEL.
    if (message == WM_INITDIALOG) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// The buffer starts zeroed, so null resources, no language module or an unknown id all give an
// empty string. Texts longer than 1023 characters are cut.
std::u16string LoadUiText(COXRes* resources, int id) {
    WCHAR text[1024] = {};
    if (HINSTANCE language = resources ? resources->LanguageModule() : nullptr)
        LoadStringW(language, UINT(id), text, 1024);
    return text;
}

// Each entry's value is the form's code, while its text comes from a separate label number: label
// 4 loads text 9004. Code and label need not be equal.
std::vector<ComboEntry> MediaFormEntries(CData* settings, COXRes* resources) {
    int count = 0;
    settings->GetMediaFormCount(&count);
    std::vector<ComboEntry> list;
    for (int j = 0; j < count; ++j) {
        int code = 0, label = 0;
        settings->GetMediaFormCode(WORD(j), &code);
        settings->GetMediaFormLabel(WORD(j), &label);
        list.push_back({code, LoadUiText(resources, 9000 + label)});
    }
    return list;
}

// Unlike the media forms, the value here is the position in the list itself, so a selection read
// back from the combo box is an index and not a code.
std::vector<ComboEntry> MediaSavingEntries(CData* settings, COXRes* resources) {
    int count = 0;
    settings->GetMediaSavingCount(&count);
    std::vector<ComboEntry> list;
    for (int j = 0; j < count; ++j) {
        int label = 0;
        settings->GetMediaSavingLabel(WORD(j), &label);
        list.push_back({j, LoadUiText(resources, 9020 + label)});
    }
    return list;
}

// Rebuilds the list only when it differs from the wanted entries, which avoids needless flicker
// and loss of state on each Refresh. byText compares the strings, otherwise the item data is
// compared; force rebuilds regardless. Returns true when the list was rebuilt, false when it was
// kept or there is no combo box.
bool SyncComboList(COXComboBox* combo, const std::vector<ComboEntry>& wanted, int selected, bool byText,
                   bool force) {
    if (!combo || !combo->window)
        return false;
    HWND box = combo->window;
    bool same = !force && SendMessageW(box, CB_GETCOUNT, 0, 0) == LRESULT(wanted.size());
    for (size_t i = 0; same && i < wanted.size(); ++i) {
        if (byText) {
            const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, WPARAM(i), 0);
            if (length == CB_ERR) {
                same = false;
                break;
            }
            // CB_GETLBTEXT also writes a terminating null that CB_GETLBTEXTLEN does not count,
            // hence the extra character, which is cut off again before comparing.
            std::u16string text(size_t(length) + 1, u'\0');
            SendMessageW(box, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
            text.resize(size_t(length));
            same = text == wanted[i].text;
        } else {
            same = SendMessageW(box, CB_GETITEMDATA, WPARAM(i), 0) == LRESULT(wanted[i].value);
        }
    }
    if (!same) {
        SendMessageW(box, CB_RESETCONTENT, 0, 0);
        for (const ComboEntry& entry : wanted) {
            // Index -1 with CB_INSERTSTRING appends without sorting, so the box keeps the order of
            // the wanted list, on which the position-by-position comparison above depends.
            const LRESULT at = SendMessageW(box, CB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(entry.text.c_str()));
            if (at >= 0)
                combo->SetItemData(int(at), entry.value);
        }
    }
    // The selection is set even when the list was kept, because the settings may have changed
    // while the entries did not.
    combo->SelectByData(selected);
    return !same;
}

// Joins the label text, a space and the DriverVersion value of the driver's data file. "5.00"
// appears when the key can't be found, and the version is appended only if the space still fitted
// in the buffer.
void VersionLabel(HWND dialog, int controlId, PageState* state) {
    if (!dialog || !state)
        return;
    WCHAR dataFile[260] = {}, text[260] = {}, version[128] = {};
    if (state->settings)
        state->settings->GetDriverDataFilePath(dataFile, 260);
    SafeStrCopyW(text, 260, LoadUiText(state->resources, 14999).c_str());
    GetPrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"5.00", version, 128, dataFile);
    if (SafeStrCatW(text, 260, u" ") >= 0)
        SafeStrCatW(text, 260, version);
    SetDlgItemTextW(dialog, controlId, text);
}

// A control that the dialog doesn't have is passed over silently, so groups can be used on pages
// that lack some of their controls.
void CPageGroup::enable(int id, bool on) {
    if (HWND control = GetDlgItem(dialog, id))
        EnableWindow(control, on ? TRUE : FALSE);
}

void CPageGroup::show(int id, bool on) {
    if (HWND control = GetDlgItem(dialog, id))
        ShowWindow(control, on ? SW_SHOWNORMAL : SW_HIDE);
}

// A negative index gives 0 and an index at or beyond the count gives 256, so GetPaperSizeId is
// asked only about entries in the list. With 10 sizes, index 9 is looked up and index 10 gives
// 256.
int CPageGroup::currentPaperCode() {
    int code = 0, count = 0;
    settings->GetPaperSizeCount(&count);
    const int index = settings->GetPaperIndex();
    if (index < 0)
        return 0;
    if (index >= count)
        return 256;
    settings->GetPaperSizeId(WORD(index), &code);
    return code;
}

// Tells the user first and changes the settings once the message box is closed. The text depends
// on the duplex kind, so it has to be chosen before the two calls that alter the duplex settings.
// optionBits names the option flags to clear.
void CPageGroup::switchDuplexOff(DWORD optionBits) {
    const UINT text = settings->GetDuplexKind() == 2 ? kDuplexOffForSource : kDuplexOff;
    MessageBox(LoadUiText(resources, int(text)).c_str(), settings->GetPrinterName(), MB_OK);
    settings->SetDuplexOptionFlags(optionBits, 0);
    settings->ChangeDuplex(1);
}

// Fills a record with just a print mode and a source and has the settings check the pair. Only bit
// 0x20 of the answer counts as a refusal; other bits are ignored.
bool CPageGroup::sourceRefusesMode(WORD printMode, int source) {
    SelectionPaperRecord check{};
    check.flags = 0x20 | 0x40;
    check.printMode = printMode;
    check.paperSource = WORD(source);
    return (settings->CheckSelection(&check) & 0x20) != 0;
}

std::u16string CPageGroup::sourceName(int source) {
    int offset = 0;
    settings->GetPaperSourceNameOffset(WORD(source), &offset);
    return LoadUiText(resources, kSourceNames + offset);
}

// The wording depends on the source: flag 0x400000 selects one borderless text, its absence the
// roll text.
std::u16string CPageGroup::borderlessName(int source) {
    int flags = 0;
    settings->GetPaperSourceAt8(WORD(source), &flags);
    return LoadUiText(resources, (DWORD(flags) & 0x400000) ? kPropMainBorderless : kBorderlessRoll);
}

// Gives the source to fall back to when borderless printing can't stay on. The result is -1 when
// the source isn't borderless or when its counterpart refuses the print mode too, so callers must
// test it before using it as an index.
int CPageGroup::borderlessCounterpart(WORD printMode, int source) {
    if (!settings->IsBorderlessSource(source))
        return -1;
    const int counterpart = FindAllowedPaperSource(source);
    return sourceRefusesMode(printMode, counterpart) ? -1 : counterpart;
}

// The borderless text has three string places and names the old source's borderless mode twice;
// the other text has two and names the new source. Translated texts must keep these places in
// number and order.
void CPageGroup::showSourceMoved(const std::u16string& selected, int from, int to, bool borderless) {
    WCHAR text[1024] = {};
    if (borderless) {
        const std::u16string off = borderlessName(from);
        SafeFormatW(text, 1024, LoadUiText(resources, kBorderlessOff).c_str(), selected.c_str(), off.c_str(),
                    off.c_str());
    } else {
        SafeFormatW(text, 1024, LoadUiText(resources, kSourceMoved).c_str(), selected.c_str(), sourceName(to).c_str());
    }
    const WCHAR* caption = settings->GetPrinterName();
    ShowNotice(text, 1024, caption, SafeStrLenW(caption, 260) + 1, 3);
}

// Finds the mode's quality in the table for the present colour kind, then its name offset, and
// returns 1400 plus that offset; 0 means no text. Qualities 0 and 1 use the first offset and 2 and
// 3 the second, and high speed swaps the two. Quality 1 at normal speed with a first offset of 5
// gives 1405.
int GetQualityTextId(CData* settings, WORD printMode) {
    if (!settings)
        return 0;
    const int colorKind = int(settings->GetColorKind());
    int quality = 0, name = 0;
    const bool found = colorKind == 1   ? settings->GetPrintModeAt64(printMode, &quality)
                       : colorKind == 2 ? settings->GetPrintModeAt240(printMode, &quality)
                                        : settings->GetPrintModeAt152(printMode, &quality);
    if (!found || !settings->GetPrintModeAt4(printMode, &name))
        return 0;
    const bool highSpeed = settings->TestFlags444Bits(4) != 0;
    const bool first = ((quality == 0 || quality == 1) && !highSpeed) || ((quality == 2 || quality == 3) && highSpeed);
    int offset = 0;
    if (!(first ? settings->GetQualityAt0(WORD(name), &offset) : settings->GetQualityAt2(WORD(name), &offset)))
        return 0;
    return 1400 + offset;
}

// Bind comes first, since it gives the group its page and settings. The allocation doesn't throw,
// so combo_ can stay null and the groups test it before use.
void CComboGroup::bindCombo(HWND page, PageState* state, int comboId) {
    Bind(page, state);
    combo_ = new (std::nothrow) COXComboBox(page, comboId);
    SetComboItemHeight(comboId);
}

// ---- Favourites ------------------------------------------------------------------------------------------

CFavoritesCtrl::CFavoritesCtrl(HWND page, PageState* state, int comboId, int saveId) : saveId_(saveId) {
    bindCombo(page, state, comboId);
    Fill();
}

void CFavoritesCtrl::Fill() {
    if (!settings || !resources || !combo_)
        return;
    int count = 0;
    settings->GetFavoriteCount(&count);
    std::vector<ComboEntry> list{
        {kCurrentSettingsEntry, LoadUiText(resources, kPropMainCurrentSettingsText)}};
    // Favourites are listed from the highest index down, below "current settings", with the index
    // as item data. Three favourites give the values 30000, 2, 1, 0.
    for (int n = count - 1; n >= 0; --n) {
        WCHAR name[260] = {};
        settings->GetFavoriteName(WORD(n), name, 260);
        list.push_back({n, name});
    }
    int selected = kCurrentSettingsEntry;
    // The favourite in use is found by its stored id, not its position, which can shift when the
    // list changes. If the settings come from no favourite, or the id is gone, "current settings"
    // stays selected.
    if (count > 0 && (settings->IsFavoriteOrigin() || settings->IsDefaultSettingsOrigin()))
        for (int n = 0; n < count; ++n) {
            int id = 0;
            if (settings->GetFavoriteId(WORD(n), &id) && uint32_t(id) == favoriteInUse(settings)) {
                selected = n;
                break;
            }
        }
    // Comparing by text is what notices a renamed favourite. The values follow from position and
    // count alone, so they would look unchanged.
    SyncComboList(combo_, list, selected, true);
    if (hasDuplexRestriction(settings) && settings->IsDuplexOn() && settings->GetDuplexKind() == 3) {
        enable(combo_->id, false);
        enable(saveId_, false);
    }
}

int CFavoritesCtrl::Command(int controlId, int code) {
    if (!settings)
        return 0;
    // Returns 1 however the dialog ended, so the page refills and the list picks up any change to
    // the favourites.
    if (controlId == saveId_) {
        RunSubDialog(kSaveDialog, dialog, CDlgSave::DialogProc, reinterpret_cast<LPARAM>(pageState));
        return 1;
    }
    if (!combo_ || controlId != combo_->id)
        return 0;
    if (code == CBN_DROPDOWN) {
        FitComboDropWidth(combo_);
        return 0;
    }
    if (code != CBN_SELCHANGE)
        return 0;
    return select(int(combo_->GetSelData()));
}

// Applies the chosen favourite and returns 1 when the page must refill. Choosing "current
// settings" keeps all values and only marks them changed; choosing the favourite already in use
// does nothing.
int CFavoritesCtrl::select(int favorite) {
    if (favorite == kCurrentSettingsEntry) {
        settings->MarkSettingsChanged();
        return 0;
    }
    int id = 0;
    if ((settings->IsFavoriteOrigin() || settings->IsDefaultSettingsOrigin()) &&
        settings->GetFavoriteId(WORD(favorite), &id) && uint32_t(id) == favoriteInUse(settings))
        return 0;
    {
        // A favourite whose colour profile is missing stays unapplied; the check has told the user.
        CCtrlGroup profiles;
        // The refill that follows from returning 1 sets the list back to the entry that fits the
        // unchanged settings.
        if (profiles.Bind(dialog, pageState)->CheckIcmProfileForFavorite(favorite))
            return 1;
    }
    int applied = 0;
    settings->ApplyUserSetting(favorite, &applied);
    settings->ResolveSourceOption(1);
    if (!settings->TestModelFlags(128)) {
        CCtrlGroup watermark;
        watermark.Bind(dialog, pageState)->UpdateWatermarkPicture();
    }
    if (!hasDuplexRestriction(settings) || !settings->IsDuplexOn())
        return 1;
    // Duplex may stay on only if the favourite's media type is known here and both it and the
    // current source allow the duplex kind. An unknown type gives a negative index and so also
    // switches duplex off. The check runs after the favourite is applied because it needs the
    // resulting source and kind.
    int mediaTypeId = 0;
    settings->GetFavoriteMediaTypeId(WORD(favorite), &mediaTypeId);
    const int mediaType = settings->FindMediaTypeIndex(mediaTypeId);
    const int kind = settings->GetDuplexKind();
    if (mediaType >= 0 && settings->IsMediaTypeAllowedForDuplex(WORD(mediaType), kind) &&
        settings->IsPaperSourceAllowedForDuplex(settings->GetPaperSourceIndex(), kind))
        return 1;
    switchDuplexOff(101);
    return 1;
}

void CFavoritesCtrl::Disable() {
    if (combo_)
        enable(combo_->id, false);
    enable(saveId_, false);
}

// ---- Notification ----------------------------------------------------------------------------------------

CNotificationCtrl::CNotificationCtrl(HWND page, PageState* state) {
    bindCombo(page, state, kNotificationCombo);
    if (settings)
        Fill();
}

// Folds the stored settings onto three list codes: 1 and 3 become 1, 2 and 4 become 2, and
// anything else 0.
int CNotificationCtrl::current() {
    const int setting = int(settings->GetNotify());
    return setting == 1 || setting == 3 ? 1 : setting == 2 || setting == 4 ? 2 : 0;
}

void CNotificationCtrl::Fill() {
    if (!settings || !combo_)
        return;
    enable(kNotificationCombo, true);
    const int form = int(settings->GetMediaForm());
    const bool banner = settings->TestMediaFlagsBits(256) != 0;
    // In banner mode with one of these three forms the third entry isn't offered. The list is then
    // rebuilt on every fill, as dropThird is also passed as the force argument.
    const bool dropThird = banner && (form == 3 || form == 5 || form == 8);
    int count = 0;
    settings->GetNotificationCount(&count);
    std::vector<ComboEntry> list;
    for (int i = 0; i < count; ++i) {
        if (dropThird && i == 2)
            continue;
        int label = 0, code = 0;
        settings->GetNotificationLabel(WORD(i), &label);
        settings->GetNotificationCode(WORD(i), &code);
        list.push_back({code, LoadUiText(resources, kNotificationText + label)});
    }
    SyncComboList(combo_, list, current(), false, dropThird);
}

int CNotificationCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != kNotificationCombo || code != CBN_SELCHANGE)
        return 0;
    const int chosen = int(combo_->GetSelData());
    if (chosen == current())
        return 0;
    settings->MarkSettingsChanged();
    const int setting = int(settings->GetNotify());
    // A choice keeps the pair the old setting belonged to: from 3, choosing 2 stores 4, while from
    // 1 it stores 2. Choosing 0 drops the pair, so a later choice starts again with 1 or 2.
    settings->SetNotify(chosen == 0 ? 0 : chosen == 1 ? (setting < 3 ? 1 : 3) : (setting < 3 ? 2 : 4));
    return 1;
}

// ---- Print preview ---------------------------------------------------------------------------------------

CPrintPreviewCtrl::CPrintPreviewCtrl(HWND page, PageState* state) {
    Bind(page, state);
    Fill();
}

void CPrintPreviewCtrl::Fill() {
    if (!settings)
        return;
    CheckDlgButton(dialog, kPrintPreview, settings->TestJobFlags(0x80) ? BST_CHECKED : BST_UNCHECKED);
    if (hasDuplexRestriction(settings) && settings->IsDuplexOn() && settings->GetDuplexKind() == 3 &&
        settings->GetDuplexSubKind() == 2)
        enable(kPrintPreview, false);
}

int CPrintPreviewCtrl::Command(int controlId, int) {
    if (!settings || controlId != kPrintPreview)
        return 0;
    const DWORD off = 0;
    // The registry value is written as 0 on each click, whether the box ends up checked or not;
    // only the job flag follows the box.
    settings->WriteRegistryValue(kPrintPreviewOffValue, &off, sizeof off, 0);
    settings->SetJobFlags(0x80, IsDlgButtonChecked(dialog, kPrintPreview) == BST_CHECKED ? 1 : 0);
    return 0;
}

void CPrintPreviewCtrl::Disable() {
    enable(kPrintPreview, false);
}

// ---- Advanced, Show Settings, version --------------------------------------------------------------------

CAdvancedCtrl::CAdvancedCtrl(HWND page, PageState* state) {
    Bind(page, state);
    setText();
    Fill();
}

void CAdvancedCtrl::setText() {
    if (resources)
        SetDlgItemTextW(dialog, kPropMainAdvanced, LoadUiText(resources, kAdvancedText).c_str());
}

void CAdvancedCtrl::Fill() {
    if (!settings)
        return;
    setText();
    // Filling does more than set the button text: it runs the media resolution on the shared
    // settings, and Refresh reaches the groups after this one only once that is done.
    settings->ResolveMediaSelection(-1, -1, -1, -1, int(settings->IsAutoMode()), -1);
}

int CAdvancedCtrl::Command(int controlId, int) {
    if (controlId != kPropMainAdvanced)
        return 0;
    RunSubDialog(kColorManagementDialog, dialog, CDlgUserColManage::DialogProc, reinterpret_cast<LPARAM>(pageState));
    return 0;
}

void CAdvancedCtrl::Disable() {
    enable(kPropMainAdvanced, false);
}

CShowSettingsCtrl::CShowSettingsCtrl(HWND page, PageState* state) {
    Bind(page, state);
}

int CShowSettingsCtrl::Command(int controlId, int) {
    if (controlId != kPropMainShowSettings || !pageState || !pageState->currentSettings)
        return 0;
    CDlgControl* record = pageState->currentSettings;
    // The mark is set even if the window doesn't exist. Refresh tests both the mark and the window
    // before it sends an update.
    record->shown = 1;
    if (record->window) {
        ShowWindow(record->window, SW_SHOW);
        SendMessageW(record->window, WM_USER, 0, 0);
        SendMessageW(record->window, WM_USER, 1, 0);
    }
    return 1;
}

void CShowSettingsCtrl::Disable() {
    enable(kPropMainShowSettings, false);
}

CVersionCtrl::CVersionCtrl(HWND page, PageState* state) {
    Bind(page, state);
    if (settings && resources)
        VersionLabel(page, kPropMainVersionText, state);
}

// ---- The page --------------------------------------------------------------------------------------------

template <class F> void CPropMain::eachGroup(F f) {
    // The destructor and OnPaint reach the groups only through this list, so a new group must be
    // added here or it is neither deleted nor disabled. Members can be null after a failed
    // allocation or before OnInitPage.
    CPageGroup* groups[] = {mediaType,    advanced,      favorites,    mediaSaving, mediaName,
                            printPreview, inkLevels,     showSettings, version,     paperHandling,
                            notification, mediaPicture,  mediaSize,    mediaForm,   printQuality};
    for (CPageGroup* group : groups)
        if (group)
            f(group);
}

CPropMain::~CPropMain() {
    eachGroup([](CPageGroup* group) { delete group; });
}

INT_PTR CALLBACK CPropMain::DialogProc(HWND page, UINT message, WPARAM wp, LPARAM lp) {
    CPropMain* self = DialogObjectFor<CPropMain>(page, message, kGeneralPageTemplate);
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitPage(page, reinterpret_cast<PROPSHEETPAGEW*>(lp));
        return TRUE;
    case WM_DESTROY:
        self->OnDestroyPage();
        delete self;
        // Windows still sends messages such as WM_NCDESTROY after WM_DESTROY; clearing the pointer
        // keeps them from reaching the deleted object.
        SetWindowLongPtrW(page, DWLP_USER, 0);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // BeginPaint validates the update region. Without it Windows would keep sending WM_PAINT.
        BeginPaint(page, &paint);
        self->OnPaint();
        EndPaint(page, &paint);
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // The item is offered to all three without looking at its control number here, unlike
        // WM_MEASUREITEM below.
        if (self->mediaName)
            self->mediaName->OnDrawItem(item);
        if (self->mediaPicture)
            self->mediaPicture->Draw(item);
        if (self->inkLevels)
            self->inkLevels->levels.Draw(item);
        return TRUE;
    }
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        // Windows can ask for the height of an owner-drawn combo box while the dialog's controls
        // are still being created, before OnInitPage has made the groups, so mediaName may be
        // null.
        if (item && item->CtlID == UINT(kPropMainMediaNameCombo) && self->mediaName)
            self->mediaName->OnMeasureItem(item);
        return TRUE;
    }
    case WM_NOTIFY:
        self->OnPageNotify(reinterpret_cast<NMHDR*>(lp));
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(LOWORD(wp), HIWORD(wp));
        return TRUE;
    case WM_TIMER:
        if (self->inkLevels)
            self->inkLevels->levels.Timer(UINT_PTR(wp));
        return TRUE;
    case WM_VSCROLL:
        self->OnVScroll(wp, lp);
        return TRUE;
    case WM_USER:
        self->RefreshCurrentSettings(wp, lp);
        return TRUE;
    }
    return self->HandleMessage(message, wp, lp);
}

void CPropMain::OnInitPage(HWND page, PROPSHEETPAGEW* sheetPage) {
    // The base class has to run first, as the page state tested next comes from it. Without a
    // state no groups are made, and the other methods cope with the null members.
    CComPropSheet::OnInitPage(page, sheetPage);
    PageState* state = pageState;
    if (!state)
        return;
    mediaType = new (std::nothrow) CMediaTypeCtrl(page, state, kMediaTypeCombo);
    advanced = new (std::nothrow) CAdvancedCtrl(page, state);
    favorites = new (std::nothrow) CFavoritesCtrl(page, state, kPropMainFavoriteCombo, kPropMainFavoriteSave);
    mediaSaving = new (std::nothrow) CMediaSavingCtrl(page, state);
    mediaName = new (std::nothrow) CMediaNameCtrl(page, state, kPropMainMediaNameCombo);
    printPreview = new (std::nothrow) CPrintPreviewCtrl(page, state);
    inkLevels = new (std::nothrow) CInkLevelsCtrl(page, state);
    showSettings = new (std::nothrow) CShowSettingsCtrl(page, state);
    version = new (std::nothrow) CVersionCtrl(page, state);
    paperHandling = new (std::nothrow) CPaperHandlingCtrl(page, state);
    notification = new (std::nothrow) CNotificationCtrl(page, state);
    mediaPicture = new (std::nothrow) CMediaPictureCtrl(page, state);
    // Takes the picture and paper handling groups as arguments, so both must be created before it.
    mediaSize = new (std::nothrow) CMediaSizeCtrl(page, state, mediaPicture, paperHandling);
    mediaForm = new (std::nothrow) CMediaFormCtrl(page, state);
    printQuality = new (std::nothrow) CPrintQualityCtrl(page, state);
    if (state->startPageRequest == kStartAdvanced) {
        // Cleared before posting, so the request opens the dialog only once.
        state->startPageRequest = 0;
        // Posted rather than sent, so that the button's command runs after WM_INITDIALOG is
        // finished and the page is complete.
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(kPropMainAdvanced, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, kPropMainAdvanced)));
    }
    state->generalPage = page;
}

void CPropMain::OnDestroyPage() {
    CComPropSheet::OnDestroyPage();
}

// WM_USER with 0 refills this page; other values go to the base class.
void CPropMain::RefreshCurrentSettings(WPARAM wp, LPARAM lp) {
    if (wp == 0)
        Refresh();
    else
        CComPropSheet::RefreshCurrentSettings(wp, lp);
}

void CPropMain::Refresh() {
    // Leaves out the ink levels and the version label, which a change of settings doesn't refill.
    // The current-settings window is updated last, after the groups' Fill calls, some of which act
    // on the settings themselves.
    CPageGroup* order[] = {mediaType,     advanced,     favorites,    mediaSaving, mediaName,
                           printPreview,  showSettings, paperHandling, notification,
                           mediaPicture,  mediaSize,    mediaForm,    printQuality};
    for (CPageGroup* group : order)
        if (group)
            group->Fill();
    if (pageState && pageState->currentSettings && pageState->currentSettings->shown &&
        pageState->currentSettings->window)
        SendMessageW(pageState->currentSettings->window, WM_USER, 0, 0);
}

// A paper length of 149 sets the flag and 150 clears it. Callers run this before Refresh, so that
// the groups are filled with the flag up to date.
void CPropMain::RecomputeTooShort() {
    if (paperHandling && pageState && pageState->settings)
        paperHandling->tooShort = pageState->settings->GetPaperLength() < 150 ? 1 : 0;
}

void CPropMain::OnPageNotify(NMHDR* header) {
    if (!header)
        return;
    CData* settings = pageState ? pageState->settings : nullptr;
    if (settings && header->code == UINT(PSN_KILLACTIVE)) {
        // The cut interval edit may hold a typed number not yet taken over when the user leaves
        // the page, so it is validated before the refill overwrites it.
        if (paperHandling && settings->TestPaperHandlingFlags(64))
            paperHandling->ValidateCutInterval();
        Refresh();
        // FALSE as the message result tells the property sheet that the page may lose activation;
        // TRUE would hold the user on it.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
    } else if (settings && header->code == UINT(PSN_SETACTIVE)) {
        // Other pages work on the same settings, so the paper length and the contents of the
        // controls may be out of date when this page comes to the front.
        RecomputeTooShort();
        Refresh();
    }
    CComPropSheet::OnNotify(header, 0);
}

void CPropMain::OnCommand(int id, int code) {
    if (!pageState || !pageState->settings)
        return;
    CData* settings = pageState->settings;
    // A missing group counts as "nothing changed", so its commands cause no refresh.
    auto run = [&](CPageGroup* group) { return group ? group->Command(id, code) : 0; };
    // Groups differ in who marks the settings changed: for the media name, media form and quality
    // lists it is done here after a successful command, while CNotificationCtrl does it itself.
    // The commands that can bring in another paper length recompute the flag before refreshing.
    switch (id) {
    case kMediaTypeCombo:
    case kMediaSavingCombo:
    case kPropMainShowSettings:
    case kPropMainCutInterval:
    case kCutModeCombo:
    case kPropMainMediaWidth:
    case kPropMainMediaLength: {
        CPageGroup* group = id == kMediaTypeCombo         ? static_cast<CPageGroup*>(mediaType)
                            : id == kMediaSavingCombo     ? mediaSaving
                            : id == kPropMainShowSettings ? showSettings
                            : id == kPropMainMediaWidth || id == kPropMainMediaLength
                                ? static_cast<CPageGroup*>(mediaSize)
                                : paperHandling;
        if (run(group))
            Refresh();
        break;
    }
    case kPropMainAdvanced:
        run(advanced);
        break;
    case kPropMainFavoriteCombo:
    case kPropMainFavoriteSave:
        if (run(favorites)) {
            RecomputeTooShort();
            Refresh();
        }
        break;
    case kPrintPreview:
        run(printPreview);
        break;
    case kPropMainMediaNameCombo:
        if (run(mediaName)) {
            RecomputeTooShort();
            settings->MarkSettingsChanged();
            Refresh();
        }
        break;
    case kMediaDefinition:
        if (run(mediaName)) {
            RecomputeTooShort();
            Refresh();
        }
        break;
    case kNotificationCombo:
        // Other notifications of the list, such as opening it, don't reach the group.
        if (code == CBN_SELCHANGE && run(notification))
            Refresh();
        break;
    case kInkRefresh:
        if (run(inkLevels))
            Refresh();
        break;
    case kMediaFormCombo:
    case kPropMainQualityCombo:
        if (run(id == kMediaFormCombo ? static_cast<CPageGroup*>(mediaForm) : printQuality)) {
            settings->MarkSettingsChanged();
            Refresh();
        }
        break;
    }
}

void CPropMain::OnVScroll(WPARAM wp, LPARAM lp) {
    // For an up-down control lp is its window handle, from which the control number is obtained;
    // scrolling from other controls is ignored.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
    if (id != kCutIntervalSpin && id != kPropMainWidthSpin && id != kPropMainLengthSpin)
        return;
    // An up-down control reports a new position with SB_THUMBPOSITION and the end of the action
    // with SB_ENDSCROLL. Only the first takes a step, so one click isn't counted twice; both
    // refresh the page.
    if (LOWORD(wp) == SB_THUMBPOSITION) {
        if (id == kCutIntervalSpin && paperHandling)
            paperHandling->StepCutInterval();
        else if (id != kCutIntervalSpin && mediaSize)
            mediaSize->Step(id);
    }
    Refresh();
}

// Disables the page when the user may not change settings. It runs at each paint because Fill can
// enable controls again, as CNotificationCtrl::Fill does with its list.
void CPropMain::OnPaint() {
    if (!pageState || pageState->mayChangeSettings != 0)
        return;
    eachGroup([](CPageGroup* group) { group->Disable(); });
    // The ink refresh and Show Settings buttons are also disabled directly, so they are covered
    // even if their group objects could not be created.
    for (int id : {kInkRefresh, int(kPropMainShowSettings)})
        if (HWND control = GetDlgItem(window, id))
            EnableWindow(control, FALSE);
}
