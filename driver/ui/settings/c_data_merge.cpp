// The merges of an incoming DEVMODE by its dmFields: the one the acceptance of a DEVMODE uses and the one
// of the application interface. Both run one sequence of steps; the interface's merge differs at the
// switches below.
#include "c_data.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The private part starts at this offset. merge copies kDevModeDriverExtra bytes from here in one
// block, while public fields are taken one at a time.
constexpr size_t kPublicSize = sizeof(DEVMODEW);
// The bits of pvFlags964 that mergeDuplex clears together when duplex falls back to single-sided.
// Bit 128 is not among them and has to be cleared separately.
constexpr DWORD kDuplexKindBits = 1 | 4 | 32 | 64;
constexpr DWORD kFieldIcmIntent = 0x1000000; // dmICMIntent

// The incoming block as far as its own sizes vouch for it (its header up to dmFields always); what lies
// past them reads as 0.
struct IncomingCopy {
    std::unique_ptr<uint8_t[]> bytes;
    size_t vouched = 0;
    // The buffer always has the full kDevModeSize and starts zeroed, so a short incoming block
    // still gives every field a readable value. A failed allocation leaves bytes null, which merge
    // tests before using the copy.
    explicit IncomingCopy(const void* incoming) : bytes(new (std::nothrow) uint8_t[kDevModeSize]()) {
        if (bytes == nullptr)
            return;
        // Only the bytes before dmFields are read at first, because dmSize and dmDriverExtra lie
        // there and decide how much more may be read.
        DEVMODEW head{};
        std::memcpy(&head, incoming, offsetof(DEVMODEW, dmFields));
        // The sum is made in size_t, so two WORDs of 65535 give 131070 instead of wrapping, and
        // the cap then keeps the copy inside the buffer.
        vouched = std::min<size_t>(size_t{head.dmSize} + head.dmDriverExtra, kDevModeSize);
        // The header counts even if the block claims less. With dmSize and dmDriverExtra both 0,
        // vouched becomes 72, dmFields reads as 0 and no public field is merged.
        vouched = std::max<size_t>(vouched, offsetof(DEVMODEW, dmFields));
        std::memcpy(bytes.get(), incoming, vouched);
    }
    DriverDevMode& devMode() const { return *reinterpret_cast<DriverDevMode*>(bytes.get()); }
    bool covers(size_t offset, size_t width) const { return offset + width <= vouched; }
};

// The two double-sided values of dmDuplex; 1 is single-sided.
bool isDuplexValue(int value) {
    return value == 2 || value == 3;
}

} // namespace

// Where the application interface's merge departs from the acceptance's.
struct CData::MergeSwitches {
    // This switch and mediaTypeFromCurrent must change together. The colour matching step runs
    // here if this one is true and again later if the other is false, so unequal values would run
    // it twice or not at all.
    bool icmWithPrivatePart;   // colour matching, intents and dither only with a taken-over private part
    bool mediaTypeFromCurrent; // dmMediaType follows the current media type, no media/colour resolution
    bool interfaceSourceRules; // the default-source step's interface form
    bool paperSizeRecalcOnly;  // the paper-size step only recalculates; no output-paper step
    bool outputLengthFlag;     // the output paper's length flag after the flagged output paper
    bool collateAsGiven;       // banner mode does not force collate
    bool colorAfterWatermark;  // the colour kind and its level after the watermark step
    bool closingColorRules;    // pvFlags368 and pvFlags488 before the favourite check
};

namespace {

constexpr CData::MergeSwitches kAcceptanceMerge{};
// The values go by position. A switch added to the struct but not here stays false, which is the
// acceptance's behaviour.
constexpr CData::MergeSwitches kInterfaceMerge{true, true, true, true, true, true, true, true};

} // namespace

// Ids below 3000 are refused without a lookup. From 3000 up the id must also be found among the
// user media; the position found is dropped.
int CData::IsUserPaperId(int paperId) {
    WORD position = 0;
    return paperId >= 3000 && FindUserMediaById(paperId, &position) ? 1 : 0;
}

int CData::MergeIncomingDevMode(const void* incoming) {
    return merge(incoming, printer_, kAcceptanceMerge);
}

int CData::MergeDevMode(void* incoming, HANDLE printer) {
    return merge(incoming, printer, kInterfaceMerge);
}

// Turns a source id into its list index, skipping entries whose lookup fails. -1 means the id is
// not in the list, so callers must test it before using it as an index.
int CData::sourceIndexOrNone(int sourceId) {
    int count = 0;
    GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetPaperSourceAt0(static_cast<WORD>(i), &id) && id == sourceId)
            return i;
    }
    return -1;
}

// Returns 0 only for a null block or a failed allocation, before any setting is touched. A field
// that is unsupported or refused is skipped or replaced, and the result is still 1.
int CData::merge(const void* incoming, HANDLE printer, const MergeSwitches& rules) {
    if (incoming == nullptr)
        return 0;
    const IncomingCopy copy(incoming);
    if (copy.bytes == nullptr)
        return 0;
    DriverDevMode& in = copy.devMode();
    // The accessor the operations of the incoming settings read it through.
    CDevMode view(copy.bytes.get());
    DriverDevMode& d = *m_pDevMode;
    if (!TestHeaderFlagsC(512) && (in.pvPaperFlags & 64)) {
        // This happens before the private part is copied, so the cleared flags are what the
        // current settings receive. For example 83 (64+16+2+1) becomes 16.
        in.pvPaperFlags &= ~(1u | 2u | 4u | 8u | 64u);
        // The caller's block learns it too, where its sizes say the field is there.
        constexpr size_t at = offsetof(DriverDevMode, pvPaperFlags);
        if (copy.covers(at, sizeof in.pvPaperFlags))
            std::memcpy(static_cast<uint8_t*>(const_cast<void*>(incoming)) + at, &in.pvPaperFlags,
                        sizeof in.pvPaperFlags);
    }
    // It starts at 0, so a model whose fields are not filled in supports none and the mask ends up
    // empty.
    int supported = 0;
    GetModelFields(&supported);
    DWORD mask = in.dmPublic.dmFields & static_cast<DWORD>(supported);
    const bool privateTaken = IsSamePrivatePart(in);
    if (privateTaken) {
        // Where files go is this machine's choice, never the incoming block's.
        WCHAR logPath[260];
        WCHAR path18284[260];
        static_assert(sizeof logPath == sizeof(DriverDevMode::pvLogFilePath) &&
                      sizeof path18284 == sizeof(DriverDevMode::pvPath18284));
        // These three values are saved before the block copy below overwrites them and put back
        // straight after it.
        const auto logDefault = d.pvLogUseDefaultPath;
        std::memcpy(logPath, d.pvLogFilePath, sizeof logPath);
        std::memcpy(path18284, d.pvPath18284, sizeof path18284);
        std::memcpy(reinterpret_cast<uint8_t*>(&d) + kPublicSize,
                    reinterpret_cast<const uint8_t*>(&in) + kPublicSize, kDevModeDriverExtra);
        std::memcpy(d.pvLogFilePath, logPath, sizeof logPath);
        std::memcpy(d.pvPath18284, path18284, sizeof path18284);
        d.pvLogUseDefaultPath = logDefault;
        // The copied values are still raw here. The public resolution fields are filled only
        // afterwards, so that they agree with the pair this call leaves.
        SanitizePrivateSettings();
        d.dmPublic.dmPrintQuality = static_cast<short>(d.pvResolution[0]);
        d.dmPublic.dmYResolution = static_cast<short>(d.pvResolution[1]);
        if (rules.icmWithPrivatePart) {
            ApplyIncomingIcmMethod(view, mask, printer);
            if (mask & kFieldIcmIntent)
                SetKind1Intent(in.dmPublic.dmICMIntent);
            if (mask & DM_DITHERTYPE)
                d.dmPublic.dmDitherType = in.dmPublic.dmDitherType;
        }
    }
    // Dropping DM_DUPLEX keeps mergeDuplex from running. It does not undo duplex fields that
    // already came in with the private part.
    DWORD previewOff = 0, size = sizeof previewOff;
    if (Reg().GetById(kPrintPreviewOffValueId, &previewOff, &size, 0) == 0 && previewOff == 1)
        mask &= ~static_cast<DWORD>(DM_DUPLEX);
    // Settings that came from a favourite stay marked so only while that favourite still exists.
    if (IsSettingSourceFavorite() || IsDefaultSettingsFavorite()) {
        // The stored favourite id is turned into a name, and that name is looked up again. A
        // failure in either step, or a setting source of 7, marks the settings as changed.
        WCHAR name[256] = {};
        if (d.pvSettingSource == 7 || !FindUserSettingIndex(name, 256) || FindFavoriteByName(name) < 0)
            MarkSettingsChanged();
    }
    int current = 0;
    BYTE key[16] = {};
    // The key follows the ink variant now current, not the incoming block, so this must come after
    // the private copy. If either lookup fails, the key in place stays.
    if (GetCurrentInkVariant(&current) && CCfgDat::GetInkVariantKey(static_cast<WORD>(current), key))
        std::memcpy(d.pvInkVariantKey, key, sizeof key);
    if (rules.mediaTypeFromCurrent) {
        int id = 0;
        if (GetMediaTypeAt0(static_cast<WORD>(GetCurrentMediaTypeIndex()), &id))
            d.dmPublic.dmMediaType = static_cast<DWORD>(id);
    } else {
        ApplyIncomingIcmMethod(view, mask, printer);
        if (mask & kFieldIcmIntent)
            SetKind1Intent(in.dmPublic.dmICMIntent);
        if (mask & DM_DITHERTYPE)
            d.dmPublic.dmDitherType = in.dmPublic.dmDitherType;
        // -1 stands for a value the incoming block did not ask for.
        const int mediaId = (mask & DM_MEDIATYPE) ? static_cast<int>(in.dmPublic.dmMediaType) : -1;
        int kind = -1;
        if (mask & DM_COLOR) {
            // The public dmColor is weighed against the private kind. Kind 2 with dmColor 1 gives
            // 0, kind 0 with dmColor 2 gives 1, and kind 2 with dmColor 2 stays 2. A kind outside
            // 0 to 2 leaves -1.
            const int k = in.pvColorKind, c = in.dmPublic.dmColor;
            if (k == 0)
                kind = c == 1 ? 0 : 1;
            else if (k == 1 || k == 2)
                kind = c == 2 ? k : 0;
        }
        ResolveMediaSelection(mediaId, -1, -1, kind, -1, -1, nullptr);
    }
    if (mask & DM_ORIENTATION)
        ChangeOrientation(in.dmPublic.dmOrientation);
    if (mask & DM_COPIES)
        SetCopies(in.dmPublic.dmCopies);
    if (mask & DM_DEFAULTSOURCE)
        mergeDefaultSource(in, rules);
    if ((mask & DM_PAPERSIZE) && in.dmPublic.dmPaperSize != 0)
        mergePaperSize(in, rules);
    // This does not depend on DM_PAPERSIZE; the output paper is settled even when the paper size
    // itself was not merged.
    if (!rules.paperSizeRecalcOnly)
        mergeOutputPaper(in);
    if (IsOutputPaperFlagged1024()) {
        d.pvFlags952 = in.pvFlags952;
        RecalcAndRefreshExtent(0);
    }
    if (rules.outputLengthFlag && (TestHeaderFlagsC(256) || TestHeaderFlagsC(512))) {
        // A source missing from the list gets a length limit of 0 instead of a lookup with index
        // -1.
        const int index = sourceIndexOrNone(d.dmPublic.dmDefaultSource);
        UpdateOutputPaperLengthFlag(index >= 0 ? GetSourceLengthLimit(index) : 0);
    }
    if (mask & DM_COLLATE) {
        d.dmPublic.dmCollate = in.dmPublic.dmCollate;
        SetCollateBySourceKind(0);
        // Banner mode has the last word here, after both the incoming value and the source kind
        // step.
        if (!rules.collateAsGiven && (d.pvMediaFlags & 256))
            d.dmPublic.dmCollate = 1;
    }
    if (mask & DM_DUPLEX) {
        mergeDuplex(in);
        RecalcPrintGeometry(0);
    }
    // The watermark is laid out after orientation, paper and duplex have been merged, so it fits
    // the resulting page.
    if (TestWatermarkFlag1()) {
        RevalidateWatermark();
        LayoutWatermark();
    }
    if (!IsHjfkOptionOne())
        d.pvFlags452 &= ~32u;
    ApplySourceOptionFlagAll();
    // The step reads the incoming pvColorKind, a private field, so it needs a private part that
    // was recognised and taken over.
    if (rules.colorAfterWatermark && (mask & DM_COLOR) && privateTaken)
        mergeColorAfterWatermark(in);
    if (TestHeaderFlagsA(0x8000)) {
        int byte128 = 0;
        GetDataHeaderByte128(&byte128);
        // On a flagged source the class is updated only above the limit: with byte128 at 3, a
        // pvWord492 of 4 updates it and 3 does not.
        if (!IsPaperSourceIdFlagged(d.dmPublic.dmDefaultSource) || d.pvWord492 > byte128)
            UpdatePaperClass();
    }
    if (rules.closingColorRules)
        closingColorRules();
    // This stays last because the favourite has to be compared with the finished settings; a later
    // change would go unnoticed.
    CheckFavoriteStillMatches();
    return 1;
}

void CData::mergeDefaultSource(const DriverDevMode& in, const MergeSwitches& rules) {
    DriverDevMode& d = *m_pDevMode;
    // An incoming source of 0 means the current one, which is then checked again like any other.
    const int s = in.dmPublic.dmDefaultSource != 0 ? in.dmPublic.dmDefaultSource : d.dmPublic.dmDefaultSource;
    bool allowed = false;
    if (TestHeaderFlagsC(128)) {
        allowed = CanSelectSource(s) != 0;
    } else {
        SelectionPaperRecord record{};
        record.flags = 64;
        record.paperSource = static_cast<WORD>(FindSourceIndexById(s));
        // The paper lists' failures count only for the interface; the acceptance lets them pass.
        const DWORD tolerated = rules.interfaceSourceRules ? 4 | 8 : 0x40 | 0x80;
        // A result of 0x40 passes for the acceptance but not for the interface; a result of 4 does
        // the opposite.
        allowed = (static_cast<DWORD>(ValidateSelectionPaper(&record)) & ~tolerated) == 0;
    }
    if (allowed) {
        ChangeDefaultSource(s, 0);
    } else {
        // The media's required source is an id; a media without one falls to the first source.
        int id = GetMediaRequiredSource();
        if (id == 0)
            GetPaperSourceAt0(0, &id);
        ChangeDefaultSource(id, 0);
    }
    RecalcAndRefreshExtent(0);
    if (!rules.interfaceSourceRules) {
        WatermarkOffInBannerMode();
        WatermarkOffIfSaveRollPaper();
    }
    if (!IsPaperSourceIdFlagged(d.dmPublic.dmDefaultSource))
        UpdatePaperClass();
    // Compared only after ChangeDefaultSource, so it tells whether the source finally chosen
    // differs from the one recorded in the incoming block.
    const bool sourceMoved = in.pvPaperSourceIndex != d.pvPaperSourceIndex;
    if (!rules.interfaceSourceRules) {
        if (TestCurrentSourceOptionFlags() && sourceMoved)
            ApplySourceMultiPageLimit(1);
        return;
    }
    if (TestHeaderFlagsC(512) && d.dmPublic.dmDefaultSource == 257)
        ApplySourceRollOptions(1);
    if (TestCurrentSourceOptionFlags() && sourceMoved)
        SetPosterOptionBits(1 | 2 | 8, 0);
    if (!TestHeaderFlagsC(512))
        return;
    const int id = CurrentSourceId();
    d.pvFlags288 = IsSourceIdFlaggedB16(id) ? d.pvFlags288 | 4u : d.pvFlags288 & ~4u;
    if (sourceMoved) {
        const bool feedsLabels = IsSourceIdFlaggedA4000(id) || IsSourceIdFlaggedB4(id);
        // A moved source drops the old low four bits first. Bits 1 and 8 return only for a label
        // source without the 0x2000000 option, so 0x106 becomes 0x109 there and 0x100 elsewhere.
        d.pvFlags488 &= ~(1u | 2u | 4u | 8u);
        if (feedsLabels && !TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x2000000))
            d.pvFlags488 |= 1u | 8u;
    }
}

void CData::mergePaperSize(const DriverDevMode& in, const MergeSwitches& rules) {
    DriverDevMode& d = *m_pDevMode;
    ApplyPaperDirectionFlags();
    ChangePaperSize(in.dmPublic.dmPaperSize);
    if (TestHeaderFlagsC(128))
        ApplyPaperSizeRestrictions(d.dmPublic.dmPaperSize);
    // The custom size takes its measurements from the incoming block, after the paper change and
    // before the recalculation that uses them.
    if (in.dmPublic.dmPaperSize == 256)
        MergeCustomPaperGeometry(in);
    if (rules.paperSizeRecalcOnly) {
        RecalcAndRefreshExtent(0);
        return;
    }
    d.pvFlags952 = in.pvFlags952;
    const unsigned form = d.pvMediaForm;
    const bool banner = (d.pvMediaFlags & 256) != 0;
    // Forms 3, 5 and 8 recalculate with 0 even in banner mode.
    if (form == 3 || form == 5 || form == 8)
        RecalcAndRefreshExtent(0);
    else
        RecalcAndRefreshExtent(banner ? 1 : 0);
    // A label shorter than 213/360 inch cannot take the first of the cut modes.
    if (!banner && form <= 8 && form != 4 && d.pvPaperExtent[1] < d.pvResolution[1] * 213 / 360 &&
        (d.pvFlags488 & 1)) {
        // The limit scales with resolution: at 600 dpi it is 600 * 213 / 360 = 355 dots, so 354
        // gets here and 355 does not. The whole field is replaced by one bit: 0x301 becomes 256,
        // and 1 alone becomes 128.
        const uint32_t f = d.pvFlags488;
        d.pvFlags488 = (f & 256) ? 256u : (f & 512) ? 512u : 128u;
    }
}

// The output paper of an incoming user size, of the custom size, or else model paper 1's size.
void CData::mergeOutputPaper(const DriverDevMode& in) {
    DriverDevMode& d = *m_pDevMode;
    if (in.dmPublic.dmPaperSize == 2000) {
        if (d.pvPaperFlags & 1) {
            SetPaperFitMode((d.pvPaperFlags & 2) ? 2 : 8);
        } else {
            // Without flag 1 there is no output paper to keep, so the default medium's size is
            // used; if its id cannot be read, the old one stays.
            SetPaperFitMode(2);
            int id = 0;
            if (GetPaperSizeAt0(static_cast<WORD>(GetDefaultMediaIndex()), &id))
                d.pvOutputPaperSize = static_cast<uint16_t>(id);
            ChangePaperIndex(0);
        }
    } else if (d.pvOptionFlags & 0x80000) {
        ApplyPaperSizeDimensions(d.dmPublic.dmPaperSize);
    } else {
        int32_t extent[2] = {};
        if (GetPaperSizeQword8(1, extent, sizeof extent)) {
            // Converts 1/360 inch to tenths of a millimetre, and the added 180 rounds to the
            // nearest: 2976 gives 2100. If the size lookup fails, the custom size stays as it was.
            d.pvCustomWidthMm = (extent[0] * 254 + 180) / 360;
            d.pvCustomLengthMm = (extent[1] * 254 + 180) / 360;
        }
        SetPaperFitMode(-2);
    }
}

void CData::mergeDuplex(const DriverDevMode& in) {
    DriverDevMode& d = *m_pDevMode;
    // Edge and margin are taken over even if duplex ends up off below.
    d.pvBindingEdge = in.pvBindingEdge;
    d.pvBindingMargin = in.pvBindingMargin;
    const int value = in.dmPublic.dmDuplex;
    const bool sourceDuplex = TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x100000);
    const bool cutting = IsDuplexKindSupported(2) || IsDuplexKindSupported(3);
    if (cutting) {
        if (value == 1 || !sourceDuplex) {
            ChangeDuplex(1);
            d.pvFlags964 &= ~(kDuplexKindBits | 128u);
        } else if (in.pvFlags964 & 32) {
            // With incoming bit 32 only value 2 is accepted; value 3 falls back to single-sided
            // and loses its kind bits.
            if (value == 2) {
                ChangeDuplex(value);
            } else {
                ChangeDuplex(1);
                d.pvFlags964 &= ~kDuplexKindBits;
            }
        } else if (IsSelectionAllowedForSourceKind(2) && IsDuplexInfoOne()) {
            // Without incoming bit 128 the kind becomes bit 4 alone of the three; with it, the
            // kind bits already in place are kept. Either way they are settled before ChangeDuplex
            // runs.
            if (!(in.pvFlags964 & 128))
                d.pvFlags964 = (d.pvFlags964 & ~(4u | 32u | 64u)) | 4u;
            ChangeDuplex(value);
        } else {
            ChangeDuplex(value);
            d.pvFlags964 &= ~(4u | 32u | 64u);
        }
    } else if (!TestHeaderFlagsC(128)) {
        // A source that cannot duplex forces single-sided here. In the next branch a refused value
        // leaves the current duplex setting alone.
        ChangeDuplex(sourceDuplex ? value : 1);
    } else if (CanUseDuplex(value)) {
        ChangeDuplex(value);
    }
    // Duplex needs the generation-2 status monitor, except for a cutting model's own kinds.
    if (IsDuplexOn() && BuildMonitorCommand(nullptr, 0, 5, nullptr) != 4 && (!cutting || GetDuplexKind() <= 1)) {
        SetDuplexMode(1);
        d.pvFlags964 &= ~kDuplexKindBits;
    }
    // A last check on the outcome: the kind is read again after the branches above, and one the
    // source does not allow is switched off with its bits.
    if (cutting && isDuplexValue(d.dmPublic.dmDuplex) && !IsSelectionAllowedForSourceKind(GetDuplexKind())) {
        d.pvFlags964 &= ~kDuplexKindBits;
        ChangeDuplex(1);
    }
}

void CData::mergeColorAfterWatermark(const DriverDevMode& in) {
    const DriverDevMode& d = *m_pDevMode;
    const WORD media = static_cast<WORD>(GetCurrentMediaTypeIndex());
    int color = in.dmPublic.dmColor;
    // Any of these conditions forces colour, even when the incoming block asks for monochrome. The
    // kind is then the incoming 1 or 2, or else 1.
    if (TestMediaTypeAt8(media, 128) ||
        (IsPaperSourceIdFlagged(d.dmPublic.dmDefaultSource) && TestMediaTypeAt8(media, 0x10000)) ||
        TestPrintModeAt24(static_cast<WORD>(CurrentPrintModeIndex()), 32) ||
        (TestHeaderFlagsB(2048) && in.dmPublic.dmColor == 1))
        color = 2;
    const int kind = in.pvColorKind;
    ChangeColorKind(color != 2 ? 0 : (kind == 1 || kind == 2) ? kind : 1);
    const DWORD f = d.pvFlags444;
    // The lowest set bit of the three wins: 0xC00 requests 32. With none set the request is 128.
    const int request = (f & 0x200) ? 16 : (f & 0x400) ? 32 : (f & 0x800) ? 64 : 128;
    // Level 3 is what gets applied if GetModeLevels does not supply one.
    int level = 3, levels = 0;
    GetModeLevels(request, &level, &levels);
    ApplySettingChange(20, level);
}

void CData::closingColorRules() {
    DriverDevMode& d = *m_pDevMode;
    const bool a10000 = TestHeaderFlagsA(0x10000), a20000 = TestHeaderFlagsA(0x20000);
    // The top bit is ignored, so 0x8003 passes as well as 3. For other values the pvFlags368 bits
    // are left alone.
    if ((d.pvWord348 & 0x7FFF) == 3 && (a10000 || a20000)) {
        const bool on = d.dmPublic.dmColor == 2 && d.pvColorPreset == 2 && d.pvCorrectionMode <= 2;
        if (a10000)
            d.pvFlags368 = static_cast<uint16_t>(on ? d.pvFlags368 | 1u : d.pvFlags368 & ~1u);
        if (a20000)
            d.pvFlags368 = static_cast<uint16_t>(on ? d.pvFlags368 | 2u : d.pvFlags368 & ~2u);
    }
    // This runs after the source step and so also removes the bits 1 and 8 that step may have set
    // for a label source.
    if (TestHeaderFlagsC(512) && TestMediaTypeAt8(static_cast<WORD>(GetCurrentMediaTypeIndex()), 4))
        d.pvFlags488 &= ~(1u | 2u | 4u | 8u);
}

// Returns 1 or 0 and hands back the name, not an index. The search ends at the first favourite
// with the stored id, even if its name cannot be read.
int CData::FindUserSettingIndex(WCHAR* name, DWORD capacity) {
    int count = 0;
    GetFavoriteCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetFavoriteId(static_cast<WORD>(i), &id) && static_cast<DWORD>(id) == m_pDevMode->pvFavoriteId)
            return GetFavoriteName(static_cast<WORD>(i), name, capacity) ? 1 : 0;
    }
    return 0;
}
