// The media name and media coating type groups of the General page.
#include "c_prop_main.h"

#include "drawing_helpers.h"
#include "dialogs/c_dlg_user.h"
#include "dialogs/c_dlg_zoom.h"
#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>

namespace {

constexpr int kMediaNameCombo = 2156;
constexpr int kMediaDefinitionDialog = 4300, kReductionDialog = 4800;
constexpr int kRollPaper = 2000, kUserDefinedPaper = 256;
constexpr UINT kShortMediaText = 2294, kShortMediaCaption = 2295;
constexpr UINT kPortraitText = 2257, kEnvelopeText = 2276, kEnvelopeCaption = 2275;
constexpr UINT kCdDryingText = 2256, kRecommendedSource = 2271, kSourceChanged = 2270;
constexpr UINT kCoatingNames = 1100, kSourceNames = 1530;

// The controls a media definition makes usable: its size, form, saving, coating, quality and cutting.
constexpr int kUserMediaControls[] = {2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2162, 2163, 2102, 2103,
                                      2105, 2192, 2183, 2168, 2170, 2171, 2169, 2114, 2193};

bool duplexRestricted(CData* settings) {
    return (settings->TestModelFeature(2) == 1 || settings->TestModelFeature(3) == 1) && settings->IsDuplexOn();
}

int paperCount(CData* settings) {
    int count = 0;
    settings->GetPaperSizeCount(&count);
    return count;
}

} // namespace

// ---- Media name ------------------------------------------------------------------------------------------

CMediaNameCtrl::CMediaNameCtrl(HWND page, PageState* state, int comboId) : comboId_(comboId) {
    bindCombo(page, state, comboId);
    Fill();
    if (settings)
        remembered_ = int(settings->GetPaperIndex());
}

DWORD CMediaNameCtrl::sourceMask() {
    const int source = settings->FindSourceIndexById(int(settings->GetDefaultSource()));
    const bool feedOnly = settings->TestPaperSourceFlags(WORD(source), 0x2000);
    const int bit = 2 * source + (feedOnly ? 0 : 1);
    return bit < 32 ? DWORD(1) << bit : 0;
}

std::vector<ComboEntry> CMediaNameCtrl::wanted() {
    std::vector<ComboEntry> list;
    const DWORD mask = sourceMask();
    const int kind = settings->GetDuplexKind();
    const int papers = paperCount(settings);
    for (int i = 0; i < papers; ++i) {
        if (!settings->IsPaperSizeAllowed(WORD(i), mask))
            continue;
        if (kind == 3 && !settings->PaperSizeAllowsDuplex(WORD(i), kind))
            continue;
        int id = 0;
        settings->GetPaperSizeId(WORD(i), &id);
        list.push_back({i, LoadUiText(resources, id)});
    }
    int users = 0;
    settings->GetUserMediaCount(&users);
    for (int j = 0; j < users; ++j) {
        if (!settings->TestUserPaperFlags(WORD(j), mask))
            continue;
        if (kind == 3 && !settings->UserPaperAllowsDuplex(WORD(j), kind))
            continue;
        WCHAR name[64] = {};
        settings->GetUserMediaName(WORD(j), name, 64);
        list.push_back({papers + j, name});
    }
    return list;
}

void CMediaNameCtrl::Fill() {
    if (!settings || !resources || !combo_)
        return;
    SyncComboList(combo_, wanted(), int(settings->GetPaperIndex()), true);
    const bool user = currentPaperCode() == kUserDefinedPaper;
    for (int id : kUserMediaControls)
        enable(id, user);
}

int CMediaNameCtrl::paperFlags(int media) {
    const int papers = paperCount(settings);
    int flags = 0;
    if (media < papers) {
        for (DWORD bit = 1; bit; bit <<= 1)
            if (settings->TestPaperSizeFlags2(WORD(media), bit))
                flags |= int(bit);
    } else {
        settings->GetUserMediaPaperFlags(WORD(media - papers), &flags);
    }
    return flags;
}

void CMediaNameCtrl::duplexCheck(int media) {
    if (!duplexRestricted(settings))
        return;
    const int kind = settings->GetDuplexKind(), papers = paperCount(settings);
    const bool paperAllows = media < papers ? settings->PaperSizeAllowsDuplex(WORD(media), kind)
                                            : settings->UserPaperAllowsDuplex(WORD(media - papers), kind);
    if (paperAllows && settings->IsPaperSourceAllowedForDuplex(int(settings->GetPaperSourceIndex()), kind))
        return;
    switchDuplexOff(36);
}

int CMediaNameCtrl::OnCommand(int controlId, int code, int useCurrent) {
    if (!settings || !combo_)
        return 0;
    const int driverVersion = int(settings->GetDriverVersion());
    if (settings->GetSpecVersion() != 0x401 || driverVersion < 1315 || driverVersion > 1333)
        return 0;
    if (controlId == buttonId_)
        return OnMediaDefinition();
    if (controlId != comboId_)
        return 0;
    if (code == CBN_DROPDOWN) {
        FitComboDropWidth(combo_);
        return 0;
    }
    if (code != CBN_SELCHANGE)
        return 0;
    const int current = int(settings->GetPaperIndex());
    const int chosen = useCurrent ? current : int(combo_->GetSelData());
    if (chosen < 0)
        return 0;
    int limit = 0;
    if (settings->GetPaperHandlingLimit(chosen, &limit) && limit < 213) {
        if (MessageBox(LoadUiText(resources, kShortMediaText).c_str(), LoadUiText(resources, kShortMediaCaption).c_str(),
                       MB_ICONINFORMATION | MB_OKCANCEL) == IDCANCEL) {
            combo_->SelectByData(current);
            return 0;
        }
    }
    const int oldFlags = paperFlags(current);
    int code2000 = 0;
    if (chosen < paperCount(settings))
        settings->GetPaperSizeId(WORD(chosen), &code2000);
    if (chosen == current && code2000 != kRollPaper)
        return 0;
    if (code2000 == kRollPaper)
        RunSubDialog(kReductionDialog, dialog, CDlgZoom::DialogProc, reinterpret_cast<LPARAM>(pageState));
    settings->SelectMediaIndex(chosen);
    const int newFlags = paperFlags(chosen);
    if (newFlags & 0x100)
        MessageBox(LoadUiText(resources, kPortraitText).c_str(), settings->GetPrinterName(), MB_OK);
    if ((newFlags & 0x8000) && !(oldFlags & 0x8000)) {
        const std::u16string text = LoadUiText(resources, kEnvelopeText),
                             caption = LoadUiText(resources, kEnvelopeCaption);
        ShowNotice(text.c_str(), text.size() + 1, caption.c_str(), caption.size() + 1, 5);
    }
    duplexCheck(chosen);
    return 1;
}

int CMediaNameCtrl::OnMediaDefinition() {
    const bool userBefore = currentPaperCode() == kUserDefinedPaper;
    const INT_PTR answer =
        RunSubDialog(kMediaDefinitionDialog, dialog, CDlgUser::DialogProc, reinterpret_cast<LPARAM>(pageState));
    (void)userBefore;
    if (answer == 0 || answer == -1 || answer == IDCANCEL)
        return 0;
    return OnCommand(comboId_, CBN_SELCHANGE, 1);
}

void CMediaNameCtrl::Disable() {
    if (pageState && pageState->mayChangeSettings == 0) {
        enable(comboId_, false);
        enable(buttonId_, false);
    }
}

void CMediaNameCtrl::OnDrawItem(const DRAWITEMSTRUCT* item) {
    if (!combo_ || !item || item->CtlID != UINT(comboId_) || item->itemID == UINT(-1))
        return;
    combo_->DrawItem(item, nullptr, 0);
    if (!SendMessageW(combo_->window, CB_GETDROPPEDSTATE, 0, 0) || !settings)
        return;
    // A dotted line under the last model size when media definitions follow it.
    const int value = int(SendMessageW(combo_->window, CB_GETITEMDATA, item->itemID, 0));
    const int next = int(SendMessageW(combo_->window, CB_GETITEMDATA, item->itemID + 1, 0));
    const int papers = paperCount(settings);
    if (value < papers && next != CB_ERR && next >= papers)
        DrawDottedBottomLine(item);
}

void CMediaNameCtrl::OnMeasureItem(MEASUREITEMSTRUCT* item) {
    MeasureDialogItemFont(dialog, item);
}

// ---- Media coating type ----------------------------------------------------------------------------------

CMediaTypeCtrl::CMediaTypeCtrl(HWND page, PageState* state, int comboId) : comboId_(comboId) {
    bindCombo(page, state, comboId);
    Fill();
}

void CMediaTypeCtrl::Fill() {
    if (!settings || !combo_)
        return;
    int count = 0;
    settings->GetMediaTypeCount(&count);
    const bool restricted = duplexRestricted(settings);
    const int kind = settings->GetDuplexKind();
    std::vector<ComboEntry> list;
    for (int i = 0; i < count; ++i) {
        if (restricted && !settings->IsMediaTypeAllowedForDuplex(WORD(i), kind))
            continue;
        int name = 0;
        settings->GetMediaTypeNameIndex(WORD(i), &name);
        list.push_back({i, LoadUiText(resources, int(kCoatingNames) + name)});
    }
    SetComboItemHeight(comboId_);
    remembered_ = settings->GetMediaTypeIndex();
    SyncComboList(combo_, list, remembered_, false);
}

void CMediaTypeCtrl::SelectCurrent() {
    if (settings && combo_)
        combo_->SelectByData(settings->GetMediaTypeIndex());
}

int CMediaTypeCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != comboId_ || code != CBN_SELCHANGE)
        return 0;
    changed = 1;
    const int type = int(combo_->GetSelData());
    if (type < 0 || type == settings->GetMediaTypeIndex())
        return 0;
    settings->SetSelectionState(1);
    const WCHAR* caption = settings->GetPrinterName();
    const size_t captionSize = SafeStrLenW(caption, 260) + 1;
    int nameIndex = 0, sourceId = 0, mediaId = 0;
    settings->GetMediaTypeNameIndex(WORD(type), &nameIndex);
    settings->GetMediaTypeSource(WORD(type), &sourceId);
    settings->GetMediaTypeAt0(WORD(type), &mediaId);
    const std::u16string typeText = LoadUiText(resources, int(kCoatingNames) + nameIndex);
    const int preferred = settings->FindSourceIndexById(sourceId);
    int sourceName = 0;
    settings->GetPaperSourceNameOffset(WORD(preferred), &sourceName);
    const std::u16string sourceText = LoadUiText(resources, int(kSourceNames) + sourceName);
    const int source = int(settings->GetPaperSourceIndex());
    if (source >= 0 && source < 16 && settings->TestMediaTypeSourceBit(WORD(type), DWORD(1) << source)) {
        WCHAR text[1024] = {};
        SafeFormatW(text, 1024, LoadUiText(resources, kRecommendedSource).c_str(), typeText.c_str(), sourceText.c_str());
        if (ShowNotice(text, 1024, caption, captionSize, 4) == IDOK)
            settings->ChangePaperSource(preferred, 1);
    }
    WORD mode = 0;
    settings->ResolveMediaSelection(mediaId, 0, -1, -1, 1, -1, &mode);
    if (!settings->IsPrintModeAllowedForSourceIndex(mode, int(settings->GetPaperSourceIndex()))) {
        WCHAR text[1024] = {};
        SafeFormatW(text, 1024, LoadUiText(resources, kSourceChanged).c_str(), typeText.c_str(), sourceText.c_str());
        ShowNotice(text, 1024, caption, captionSize, 3);
        settings->ChangePaperSource(preferred, 1);
    }
    settings->SetMediaAndResolve(mediaId, int(settings->GetColorKind()));
    if (duplexRestricted(settings)) {
        const int kind = settings->GetDuplexKind();
        if (!settings->IsMediaTypeAllowedForDuplex(WORD(type), kind) ||
            !settings->IsPaperSourceAllowedForDuplex(int(settings->GetPaperSourceIndex()), kind))
            switchDuplexOff(36);
    }
    DWORD flags = 0;
    settings->GetMessageDialogFlag(&flags);
    if (settings->TestPrintModeFlags2(settings->GetPrintModeIndex(), 0x8000000) && !(flags & 0x400)) {
        const std::u16string text = LoadUiText(resources, kCdDryingText);
        ShowNotice(text.c_str(), text.size() + 1, caption, captionSize, 2);
    }
    return 1;
}

