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

// The combo id given to the constructor decides the role: 2156 sets generalPage_, 4818 sets
// output_, and with any other id both stay 0.
constexpr int kNameCtrlCombo = 2156, kOutputMediaCombo = 4818;
constexpr int kMediaDefinitionDialog = 4300, kReductionDialog = 4800;
constexpr int kRollPaper = 2000, kNameUserDefinedPaper = 256;
constexpr int kMediaNameLayoutFit = 2, kMediaNameLayoutCustom = 8;
// The reduced-layout mask is the union of the two layout kinds, fit (2) and custom (8), because
// the paper flags carry the same bits that SetLayoutKind takes as its values.
constexpr DWORD kNameReducedLayout = 0x2 | 0x8, kMediaNameAutomaticFit = 0x80000,
                kMediaNameRollHandling = 0x400;
// Media shorter than this (1/360 inch) can jam in the paper handling after print.
constexpr int kShortestHandledMedia = 213;
constexpr UINT kShortMediaText = 2294, kShortMediaCaption = 2295;
constexpr UINT kSameAsPaperSize = 2600, kSameAsPageSize = 2605;
constexpr UINT kPortraitText = 2257, kEnvelopeText = 2276, kEnvelopeCaption = 2275;
constexpr UINT kCdDryingText = 2256, kRecommendedSource = 2271;
constexpr UINT kMediaNameCoatingNames = 1100, kNameSourceNames = 1530;

// The controls a media definition makes usable: its size, form, saving, coating, quality and cutting.
constexpr int kUserMediaControls[] = {2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2162, 2163, 2102, 2103,
                                      2105, 2192, 2183, 2168, 2170, 2171, 2169, 2114, 2193};

// Duplex limits on media and sources are enforced only while duplex is on, and only on models
// where feature 2 or 3 reads exactly 1.
bool duplexRestricted(CData* settings) {
    return (settings->TestModelFeature(2) == 1 || settings->TestModelFeature(3) == 1) && settings->IsDuplexOn();
}

// The model's paper count is also the border in the list numbering: indexes below it are model
// sizes, and from it upwards they are media definitions. The count starts at 0, so a call that
// writes nothing yields an empty model list.
int paperCount(CData* settings) {
    int count = 0;
    settings->GetPaperSizeCount(&count);
    return count;
}

} // namespace

// ---- Media name ------------------------------------------------------------------------------------------

CMediaNameCtrl::CMediaNameCtrl(HWND page, PageState* state, int comboId) : comboId_(comboId) {
    // Both role flags must be set before Fill, since wanted() and SelectOutput() branch on them,
    // and bindCombo must come first as well because Fill gives up without a combo.
    generalPage_ = comboId == kNameCtrlCombo ? 1 : 0;
    output_ = comboId == kOutputMediaCombo ? 1 : 0;
    bindCombo(page, state, comboId);
    Fill();
    if (settings)
        remembered_ = int(settings->GetPaperIndex());
}

bool CMediaNameCtrl::reduced() {
    return (settings->GetPaperFlags() & kNameReducedLayout) != 0;
}

// The mask tells the IsPaperSizeAllowed and TestUserPaperFlags calls which source to filter for.
// The output list gives each source two bits and uses the lower one, so source 3 yields 1 << 6 =
// 0x40. Sixteen sources fill the 32 bits, and an index outside 0 to 15 yields 0 instead of an
// invalid shift.
DWORD CMediaNameCtrl::sourceMask() {
    const int source = int(settings->GetPaperSourceIndex());
    if (output_)
        return source >= 0 && source < 16 ? DWORD(1) << (2 * source) : 0;
    return settings->GetSourceDirectionMask(FindAllowedPaperSource(source));
}

// Builds the list that Fill shows. The data value of an entry is the media index: a model size
// keeps its own index and a media definition follows at papers + j, so with 40 model sizes the
// third definition is 42. Skipped sizes leave gaps, which is why selections go by data and not by
// list position.
std::vector<ComboEntry> CMediaNameCtrl::wanted() {
    std::vector<ComboEntry> list;
    const WORD source = WORD(settings->GetPaperSourceIndex());
    // 30000 and 30001 are markers for the "same as" entry, not media indexes. The value is kept in
    // sameAs_ because SelectOutput selects by it and selectMedia compares with it, so both depend
    // on the last call of this method.
    sameAs_ = settings->TestPaperSourceOptionFlags(source, 0x4000) ? 30001 : 30000;
    if (output_ && !reduced())
        list.push_back({sameAs_, LoadUiText(resources, sameAs_ == 30001 ? kSameAsPageSize : kSameAsPaperSize)});
    const int kind = settings->GetDuplexKind();
    // With duplex kind 3 or this source option, the output list ends here and offers at most the
    // "same as" entry.
    if (output_ && (kind == 3 || settings->TestPaperSourceOptionFlags(source, 0x2000)))
        return list;
    const DWORD mask = sourceMask();
    const int papers = paperCount(settings);
    for (int i = 0; i < papers; ++i) {
        int id = 0;
        // The output list leaves out the first model size and the user-defined entry; the media
        // name list keeps both.
        settings->GetPaperSizeId(WORD(i), &id);
        if (output_ && (i == 0 || id == kNameUserDefinedPaper))
            continue;
        if (!settings->IsPaperSizeAllowed(WORD(i), mask))
            continue;
        // Duplex kind 3 drops sizes that cannot take it. Only the media name list gets here with
        // that kind, since the output list has already returned.
        if (kind == 3 && !settings->PaperSizeAllowsDuplex(WORD(i), kind))
            continue;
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

// Refills the list and selects the settings' medium. For the output list that selection is only
// provisional, as it shows the output size and not the media index, so SelectOutput corrects it
// straight afterwards.
void CMediaNameCtrl::Fill() {
    if (!settings || !resources || !combo_)
        return;
    SyncComboList(combo_, wanted(), int(settings->GetPaperIndex()), true);
    if (output_)
        SelectOutput();
    // The definition controls are usable only while the current paper code is that of the
    // user-defined entry; each other choice greys them out.
    const bool user = currentPaperCode() == kNameUserDefinedPaper;
    for (int id : kUserMediaControls)
        enable(id, user);
}

// The settings hold the output size as a paper id while the list is keyed by index, so the id is
// searched among the model sizes first and then among the media definitions. If neither has it,
// the selection stays as it was.
void CMediaNameCtrl::SelectOutput() {
    if (!settings || !combo_)
        return;
    if (!reduced()) {
        combo_->SelectByData(sameAs_);
        return;
    }
    const int code = int(settings->GetOutputPaperSize()), papers = paperCount(settings);
    const DWORD mask = sourceMask();
    for (int i = 0; i < papers; ++i) {
        int id = 0;
        // An id match alone is not enough: a size the source does not allow was never put into the
        // list and could not be selected.
        if (settings->GetPaperSizeId(WORD(i), &id) && id == code && settings->IsPaperSizeAllowed(WORD(i), mask)) {
            combo_->SelectByData(i);
            return;
        }
    }
    WORD position = 0;
    if (settings->FindUserMediaById(code, &position))
        combo_->SelectByData(papers + position);
}

// The list shows the settings' choice again after a refused selection.
void CMediaNameCtrl::reselect() {
    if (output_)
        SelectOutput();
    else
        combo_->SelectByData(int(settings->GetPaperIndex()));
}

// Collects the flags of a medium in one word so that selectMedia can compare old and new. Model
// sizes can only be asked bit by bit, hence the loop, which ends when the bit is shifted out of
// the 32-bit value and becomes 0. A negative index has no flags.
int CMediaNameCtrl::paperFlags(int media) {
    const int papers = paperCount(settings);
    int flags = 0;
    if (media < 0)
        return 0;
    if (media < papers) {
        for (DWORD bit = 1; bit; bit <<= 1)
            if (settings->TestPaperSizeFlags2(WORD(media), bit))
                flags |= int(bit);
    } else {
        settings->GetUserMediaPaperFlags(WORD(media - papers), &flags);
    }
    return flags;
}

// The paper-handling code of a roll medium (0 none, 1 to 3); media definitions take the code of the
// last model paper size.
int CMediaNameCtrl::handlingCode(int media) {
    const int papers = paperCount(settings);
    int code = 0;
    if (media >= 0 && media < papers) {
        // Without the roll handling flag the code stays 0, which makes selectMedia leave the
        // reduction layout alone.
        if (settings->TestPaperSizeFlags2(WORD(media), kMediaNameRollHandling))
            settings->GetPaperSizeHandlingCode(WORD(media), &code);
    } else if (media >= papers &&
               settings->TestUserPaperFlags2(WORD(media - papers), kMediaNameRollHandling) && papers > 0) {
        settings->GetPaperSizeHandlingCode(WORD(papers - 1), &code);
    }
    return code;
}

// Called after a medium has been applied, so the source it tests is the one now in the settings.
// The index is split at the paper count, because model sizes and media definitions have separate
// duplex tests.
void CMediaNameCtrl::duplexCheck(int media) {
    if (!duplexRestricted(settings))
        return;
    const int kind = settings->GetDuplexKind(), papers = paperCount(settings);
    const bool paperAllows = media < papers ? settings->PaperSizeAllowsDuplex(WORD(media), kind)
                                            : settings->UserPaperAllowsDuplex(WORD(media - papers), kind);
    // Either one refusing is enough: a medium that cannot take duplex switches it off on any source.
    if (paperAllows && settings->IsPaperSourceAllowedForDuplex(int(settings->GetPaperSourceIndex()), kind))
        return;
    switchDuplexOff(36);
}

// Returns 1 when a choice was carried out and 0 when it was ignored, refused or needed no change.
// A nonzero useCurrent takes the medium from the settings instead of the list, which is how
// OnMediaDefinition sends the current medium through the same path.
int CMediaNameCtrl::OnCommand(int controlId, int code, int useCurrent) {
    if (!settings || !resources || !combo_)
        return 0;
    const int driverVersion = int(settings->GetDriverVersion());
    // With any other specification version, or a driver version outside 1315 to 1333, the control
    // ignores all commands, the definition button included.
    if (settings->GetSpecVersion() != 0x401 || driverVersion < 1315 || driverVersion > 1333)
        return 0;
    if (generalPage_ && controlId == buttonId_)
        return OnMediaDefinition();
    if (controlId != comboId_)
        return 0;
    if (code == CBN_DROPDOWN) {
        FitComboDropWidth(combo_);
        return 0;
    }
    if (code != CBN_SELCHANGE)
        return 0;
    // A negative value means that there is no usable selection.
    const int chosen = useCurrent ? int(settings->GetPaperIndex()) : int(combo_->GetSelData());
    if (chosen < 0)
        return 0;
    return selectMedia(chosen);
}

// Works in a fixed order: the refusals come first, while nothing has been changed and reselect()
// can still restore the list; then the size and layout are applied, then the handling code, the
// notices and duplex, and last the general media rules.
int CMediaNameCtrl::selectMedia(int chosen) {
    if (settings->IsMediaRefused(chosen, 1)) {
        reselect();
        return 0;
    }
    int limit = 0;
    // Both sides are rounded down to dots before they are compared, so the border depends on the
    // resolution. At 600 dots, 212 becomes 353 and is below the 355 of 213, so the question
    // appears; at 180 dots both become 106 and it does not. The 64-bit products cannot overflow.
    // Cancel keeps the old medium.
    if (settings->GetPaperHandlingLimit(chosen, &limit)) {
        LONG x = 0, y = 0;
        settings->GetResolution(&x, &y);
        // Compared in dots of the vertical resolution, as the printer feeds.
        if (int64_t(limit) * y / 360 < int64_t(kShortestHandledMedia) * y / 360 &&
            MessageBox(LoadUiText(resources, kShortMediaText).c_str(),
                       LoadUiText(resources, kShortMediaCaption).c_str(),
                       MB_ICONINFORMATION | MB_OKCANCEL) == IDCANCEL) {
            reselect();
            return 0;
        }
    }
    const int papers = paperCount(settings);
    const int current = int(settings->GetPaperIndex());
    // The flags of the old medium have to be read before anything is applied, because the envelope
    // notice below depends on the difference.
    int oldFlags = paperFlags(current);
    if (output_) {
        WORD index = 0;
        const bool model = settings->FindSelectedPaper(&index) != 0;
        // A nonzero result of FindSelectedPaper means that the index counts model sizes; otherwise
        // it counts media definitions and is moved up by the paper count.
        oldFlags = paperFlags(model ? int(index) : papers + index);
        // This entry is listed only without a reduced layout, so choosing it leaves nothing to
        // change.
        if (chosen == sameAs_)
            return 0;
        // A separate output size needs a reduced layout. Fit is the default, but a layout that is
        // already reduced keeps its kind.
        if (!reduced())
            settings->SetLayoutKind(kMediaNameLayoutFit);
        settings->SetOutputPaper(settings->GetPaperId(chosen));
    } else {
        // The code stays 0 for a media definition, which can therefore never be taken for roll
        // paper here.
        int paperCode = 0;
        if (chosen < papers)
            settings->GetPaperSizeId(WORD(chosen), &paperCode);
        // Choosing the current medium again does nothing, except for roll paper, where it must
        // open the reduction dialog again.
        if (chosen == current && paperCode != kRollPaper)
            return 0;
        if (generalPage_ && paperCode == kRollPaper) {
            const DWORD kind = DWORD(settings->GetPaperFlags());
            // With bit 0 set the present kind is kept: flags 0x3 give fit and 0x9 give custom.
            // Without it the layout starts as fit, with the output size taken from the medium.
            // Either way the settings are ready before the dialog opens.
            if (kind & 1) {
                settings->SetLayoutKind(kind & kMediaNameLayoutFit ? kMediaNameLayoutFit
                                                                   : kMediaNameLayoutCustom);
            } else {
                settings->SetLayoutKind(kMediaNameLayoutFit);
                settings->SetOutputPaperSize(DWORD(settings->GetMediaOutputPaper()));
            }
            RunSubDialog(kReductionDialog, dialog, CDlgZoom::DialogProc, reinterpret_cast<LPARAM>(pageState));
        } else if (settings->TestJobFlags(kMediaNameAutomaticFit)) {
            settings->ApplyPaperSizeDimensions(settings->GetPaperId(chosen));
        } else {
            // Reduction off, the size before reduction taken from the model's user-defined entry.
            settings->ApplyPaperSizeFromModel();
        }
        SelectionPaperRecord check{};
        const int id = settings->GetPaperId(chosen);
        // This test must follow the layout changes above, because reduced() reads the flags they
        // have just written. The two flag values go with different fields: 0x100 with paperSize
        // for an unsuitable or reduced medium, 0x80 with outputPaperSize otherwise.
        const bool suits = chosen < papers ? settings->IsPaperSizeAllowed(WORD(chosen), settings->GetCurrentSourceBit())
                                           : settings->TestUserPaperFlags(WORD(chosen - papers),
                                                                          settings->GetCurrentSourceBit());
        if (!suits || reduced()) {
            check.flags = 0x100;
            check.paperSize = id;
        } else {
            check.flags = 0x80;
            check.outputPaperSize = id;
        }
        settings->CheckSelection(&check);
        settings->SelectMediaIndex(chosen);
    }
    // Code 1 asks for layout adjustment 3, codes 2 and 3 ask for adjustment 2, and 0 changes
    // nothing.
    const int handling = handlingCode(chosen);
    if (handling == 1)
        settings->AdjustReductionLayout(3);
    else if (handling == 2 || handling == 3)
        settings->AdjustReductionLayout(2);
    // In a reduced layout the output size is chosen separately, so the media name list skips these
    // checks and the output list makes them.
    if (output_ || !reduced()) {
        const int newFlags = paperFlags(chosen);
        if (newFlags & 0x100)
            MessageBox(LoadUiText(resources, kPortraitText).c_str(), settings->GetPrinterName(), MB_OK);
        // The envelope notice appears only on the change to a medium with this flag. Going from
        // one such medium to another stays silent.
        if ((newFlags & 0x8000) && !(oldFlags & 0x8000)) {
            const std::u16string text = LoadUiText(resources, kEnvelopeText),
                                 caption = LoadUiText(resources, kEnvelopeCaption);
            ShowNotice(text.c_str(), text.size() + 1, caption.c_str(), caption.size() + 1, 5);
        }
        duplexCheck(chosen);
    }
    settings->ApplyRollOutputRule();
    settings->ApplyMediaRules();
    return 1;
}

// Whether a media definition was in use must be noted before the dialog runs, because the dialog
// can change the number and order of definitions that the index refers to.
int CMediaNameCtrl::OnMediaDefinition() {
    const int papers = paperCount(settings);
    const bool userBefore = int(settings->GetPaperIndex()) >= papers;
    const INT_PTR answer =
        RunSubDialog(kMediaDefinitionDialog, dialog, CDlgUser::DialogProc, reinterpret_cast<LPARAM>(pageState));
    if (userBefore) {
        // The list may have changed under the medium in use; its id finds it again.
        const int code = settings->GetPaperSize() == kRollPaper ? int(settings->GetOutputPaperSize())
                                                                 : int(settings->GetPaperSize());
        // If the definition no longer exists, the index in the settings is left untouched.
        WORD position = 0;
        if (settings->FindUserMediaById(code, &position))
            settings->SelectMediaIndex(papers + position);
    }
    // Even without a positive answer the result is 1 when a definition was in use, since its index
    // may just have been moved and the page has to follow.
    if (answer == 0 || answer == -1)
        return userBefore ? 1 : 0;
    settings->ApplyMediaRules();
    // A current medium other than roll paper passes the refusal and length checks and then ends at
    // the early return in selectMedia.
    OnCommand(comboId_, CBN_SELCHANGE, 1);
    return 1;
}

void CMediaNameCtrl::Disable() {
    if (pageState && pageState->mayChangeSettings == 0) {
        enable(comboId_, false);
        if (generalPage_)
            enable(buttonId_, false);
    }
}

// Draws one entry and, in the open list, the line that parts model sizes from media definitions.
// An item id of -1 means that the combo has nothing to draw.
void CMediaNameCtrl::OnDrawItem(const DRAWITEMSTRUCT* item) {
    if (!combo_ || !item || item->CtlID != UINT(comboId_) || item->itemID == UINT(-1))
        return;
    // In a reduced layout the closed field of the General page draws the combo's window text
    // instead of the list entry's text.
    if (generalPage_ && settings && reduced() && (item->itemState & ODS_COMBOBOXEDIT)) {
        WCHAR text[260] = {};
        const int length = GetWindowTextW(combo_->window, text, 260);
        combo_->DrawItem(item, text, length);
    } else {
        combo_->DrawItem(item, nullptr, 0);
    }
    if (!SendMessageW(combo_->window, CB_GETDROPPEDSTATE, 0, 0) || !settings)
        return;
    // A dotted line under the last model size when media definitions follow it.
    const int papers = paperCount(settings);
    // The output list has no user-defined entry, so its line goes one size higher: with 40 model
    // sizes it is index 38 instead of 39.
    const int last = papers - (output_ ? 2 : 1);
    int lastId = 0;
    if (last < 0 || !settings->GetPaperSizeId(WORD(last), &lastId))
        return;
    // CB_GETLBTEXT takes no buffer size, so the length must be checked first; 259 characters and
    // the terminator are the most that fit.
    const LRESULT length = SendMessageW(combo_->window, CB_GETLBTEXTLEN, item->itemID, 0);
    if (length == CB_ERR || length >= 260)
        return;
    WCHAR text[260] = {};
    SendMessageW(combo_->window, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
    // The entry is recognised by its text and not by its data value.
    if (LoadUiText(resources, lastId) != text)
        return;
    const DWORD mask = sourceMask();
    int users = 0;
    settings->GetUserMediaCount(&users);
    // One definition allowed for the source is enough for the line; without any, nothing would
    // follow it.
    for (int j = 0; j < users; ++j)
        if (settings->TestUserPaperFlags(WORD(j), mask)) {
            DrawDottedBottomLine(item);
            return;
        }
}

void CMediaNameCtrl::OnMeasureItem(MEASUREITEMSTRUCT* item) {
    MeasureDialogItemFont(dialog, item);
}

// ---- Media coating type ----------------------------------------------------------------------------------

CMediaTypeCtrl::CMediaTypeCtrl(HWND page, PageState* state, int comboId) : comboId_(comboId) {
    bindCombo(page, state, comboId);
    Fill();
}

// The data value of an entry is the coating type's index, so types left out for duplex do not
// shift the others. The name comes from a block of texts starting at 1100, to which the type's
// name index is added.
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
        list.push_back({i, LoadUiText(resources, int(kMediaNameCoatingNames) + name)});
    }
    SetComboItemHeight(comboId_);
    remembered_ = settings->GetMediaTypeIndex();
    SyncComboList(combo_, list, remembered_, false);
}

void CMediaTypeCtrl::SelectCurrent() {
    if (settings && combo_)
        combo_->SelectByData(settings->GetMediaTypeIndex());
}

// Applies a new coating type, settling the source first: a recommended source is offered, then a
// source that refuses the resulting mode is replaced, and only then is the medium set. Duplex is
// judged last, against the final source.
int CMediaTypeCtrl::Command(int controlId, int code) {
    if (!settings || !combo_ || controlId != comboId_ || code != CBN_SELCHANGE)
        return 0;
    // Set for each selection event, even when the same type was picked again.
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
    const std::u16string typeText = LoadUiText(resources, int(kMediaNameCoatingNames) + nameIndex);
    const int preferred = settings->FindSourceIndexById(sourceId);
    const int source = int(settings->GetPaperSourceIndex());
    // The recommendation appears when the type's bit for the current source is set, and the source
    // changes only on OK. The range check keeps the shift within the 16 sources.
    if (source >= 0 && source < 16 && settings->TestMediaTypeSourceBit(WORD(type), DWORD(1) << source)) {
        WCHAR text[1024] = {};
        SafeFormatW(text, 1024, LoadUiText(resources, kRecommendedSource).c_str(), typeText.c_str(),
                    sourceName(preferred).c_str());
        if (ShowNotice(text, 1024, caption, captionSize, 4) == IDOK)
            settings->ChangePaperSource(preferred, 1);
    }
    WORD mode = 0;
    settings->ResolveMediaSelection(mediaId, 0, -1, -1, 1, -1, &mode);
    // The source is read again because the recommendation above may have changed it.
    const int now = int(settings->GetPaperSourceIndex());
    if (sourceRefusesMode(mode, now)) {
        // A borderless counterpart of the source is preferred; -1 or any other negative result
        // falls back to the recommended source. The user is told of the move but cannot refuse it.
        const int counterpart = borderlessCounterpart(mode, now);
        const int target = counterpart >= 0 ? counterpart : preferred;
        showSourceMoved(typeText, now, target, counterpart >= 0);
        settings->ChangePaperSource(target, 1);
    }
    settings->SetMediaAndResolve(mediaId, int(settings->GetColorKind()));
    if (settings->IsIndirectColorMode())
        settings->ApplyIndirectColorMode();
    if (duplexRestricted(settings)) {
        const int kind = settings->GetDuplexKind();
        // The type or the source refusing is enough to switch duplex off.
        if (!settings->IsMediaTypeAllowedForDuplex(WORD(type), kind) ||
            !settings->IsPaperSourceAllowedForDuplex(int(settings->GetPaperSourceIndex()), kind))
            switchDuplexOff(36);
    }
    DWORD flags = 0;
    settings->GetMessageDialogFlag(&flags);
    // Bit 0x400 of the message flags suppresses this notice.
    if (settings->TestPrintModeFlags2(settings->GetPrintModeIndex(), 0x8000000) && !(flags & 0x400)) {
        const std::u16string text = LoadUiText(resources, kCdDryingText);
        ShowNotice(text.c_str(), text.size() + 1, caption, captionSize, 2);
    }
    settings->ResetColorAdjustments();
    return 1;
}
