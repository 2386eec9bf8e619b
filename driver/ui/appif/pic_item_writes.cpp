// The item writes of the settings adapter: every value is checked against the item's allowed list, then
// turned into settings operations; a successful write marks the settings changed.
#include "c_data_wrapper_for_pic.h"

#include "ox_util.h"
#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>
#include <iterator>

namespace {

// Turns a result code into a PicAdapterError, so a write built from several adapter calls stops at
// the first failure. SetItemValue runs the writes inside picAdapterGuard.
void checkWrite(int32_t code) {
    if (code != kPicSuccess)
        throw PicAdapterError{code};
}

// A write that succeeded without marking the settings changed (nothing changed, or the write-through
// answered for it).
constexpr int32_t kPicUnchanged = -1;

using PicWrite = int32_t (*)(CDataWrapperForPic& a, int32_t value, int32_t allowedMask, int32_t auxiliary);

constexpr int32_t kMaximumCopies = 9999;
constexpr int32_t kItemWritesUserDefinedPaper = 256;

// Paper handling: margin modes 2 and 3, which re-run the dependent rules and leave the margin switch.
int32_t writePaperHandling(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    a.Settings().ChangeMarginMode(value == 1 ? 2 : 3);
    return kPicSuccess;
}

int32_t writeCopies(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    // The upper limit also keeps the value within the 16 bits of the cast.
    a.Settings().SetCopies(static_cast<int16_t>(std::clamp(value, 1, kMaximumCopies)));
    return kPicSuccess;
}

int32_t writeOrientation(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    a.Settings().ChangeOrientation(value);
    return kPicSuccess;
}

// Colour values 1 (colour), 2 (grayscale) and 4 (the third kind): dmColor and the colour kind.
int32_t writeColour(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // Value 1 gives dmColor 2 and colour kind 1, value 2 gives dmColor 1 and kind 0, and value 4
    // gives dmColor 2 and kind 2. The third kind is therefore a colour job in the public DEVMODE.
    s.SetColor(value == 2 ? 1 : 2);
    s.ChangeSetting(21, value == 1 ? 1 : value == 2 ? 0 : 2);
    return kPicSuccess;
}

int32_t writeMedia(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // With either option the media is set by its value; otherwise the setting takes the media's
    // index, which has to be looked up first.
    if (a.OptionOne() || a.OptionTwo()) {
        s.SetMediaAndResolve(value, -1);
        return kPicSuccess;
    }
    int32_t index = 0;
    checkWrite(a.FindMediaTypeIndex(value, &index));
    s.ChangeSetting(5, index);
    return kPicSuccess;
}

// The settings operations the writes call by these names, over the settings object's own rules: the
// source rules resolve the duplex option against the new source, the paper rules re-run the paper-change
// chain without selecting another paper, the colour refresh re-derives the preset's adjustments.
void ApplySourceRules(CData& s) {
    s.ResolveSourceOption(1);
}
void ApplyPaperRules(CData& s) {
    s.OnPaperSizeChanged(14);
}
void RefreshColorSettings(CData& s) {
    s.ApplyColorAdjustPreset();
}
void ApplyDuplexMode(CData& s, int mode) {
    s.ChangeDuplex(mode);
}
void ResetCountSetting(CData& s) {
    s.GetDevMode()->pvWord492 = static_cast<uint16_t>(s.GetDefaultCount());
}
bool ApplyMediaSelectionFromUser(CData& s, int value, int byQuality) {
    return s.SetQualityByValue(value, byQuality) != 0;
}


// The margin mode a source or paper change leaves: by the source and the model first, else by the
// current paper's margin kind; 0 when nothing decides.
int marginDefault(CDataWrapperForPic& a) {
    // The tests run in order of precedence and the first match wins: the source's flags, the
    // header flag, the source and media tests under header flag 512, and last the paper.
    CData& s = a.Settings();
    const PicSourceRecord src = picrules::CurrentSource(s);
    if ((src.flags & 0x20000) || (src.flags2 & 256))
        return 2;
    if (s.TestHeaderFlagsA(0x800000))
        return 3;
    if (s.TestHeaderFlagsC(512)) {
        const int source = s.GetPublicDevMode()->dmDefaultSource;
        if (s.IsSourceFlag4000(source))
            return 2;
        if (s.IsSourceSheetVariant(source))
            return 3;
        if (picrules::CurrentMedia(s).flags & 0x200000)
            return 2;
    }
    PicModel model(s);
    int32_t index = s.GetDevMode()->pvPaperIndex;
    if (s.IsPaperIndexOutOfRange()) {
        // A user paper has no margin kind of its own.
        checkWrite(a.FindUserPaperIndex(s.GetPublicDevMode()->dmPaperSize, 1, &index));
        return 0;
    }
    if (index < 0 || index >= model.PaperCount())
        return 0;
    const PicPaperRecord paper = model.Paper(index);
    if (!(paper.flags & 1024))
        return 0;
    // The numbers cross over: margin kind 1 selects mode 3, kind 2 selects mode 2, and another
    // kind decides nothing.
    return paper.marginKind == 1 ? 3 : paper.marginKind == 2 ? 2 : 0;
}

// Declared ahead because writeSource forces a cut value for some sources.
int32_t writeCut(CDataWrapperForPic& a, int32_t value, int32_t, int32_t);

void applyMarginDefault(CDataWrapperForPic& a) {
    // A result of 0 leaves the current margin mode untouched.
    if (const int mode = marginDefault(a))
        a.Settings().ChangeMarginMode(mode);
}

// The source write: the new source, then what the source allows of media, count, cut, duplex and scaling.
int32_t writeSource(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // Kept from before the change, because the count is reset further down only if the source
    // really moved.
    const int before = s.GetPublicDevMode()->dmDefaultSource;
    s.ChangeDefaultSource(value, 1);
    applyMarginDefault(a);

    PicModel model(s);
    const PicSourceRecord src = picrules::CurrentSource(s);
    const PicMediaRecord media = picrules::CurrentMedia(s);
    // Each source has two bits in the masks and the lower one is tested: source index 3 gives bit
    // 6, or 0x40. The & 31 keeps the shift within the word.
    const uint32_t bit = 1u << ((2 * s.GetPaperSourceIndex()) & 31);
    const uint32_t modeBits = model.PrintMode(s.GetCurrentPrintModeIndex()).sourceBits;
    // This pairing of source and media is ruled out only for colour kind 0, the grayscale one.
    const bool excluded = (src.flags & 0x400000) && (media.flags & 0x10000) && s.GetColorKind() == 0;
    if (!((media.sourceBits & bit) && !excluded && (modeBits & bit))) {
        PicList allowed;
        int32_t mask = 0;
        // The list is requested after the source change, so it reflects the new source.
        checkWrite(a.GetItemList(9, &allowed, &mask, 0));
        const int32_t current = static_cast<int32_t>(s.GetPublicDevMode()->dmMediaType);
        const bool currentAllowed = std::find(allowed.begin(), allowed.end(), current) != allowed.end();
        checkWrite(writeMedia(a, currentAllowed ? allowed.front() : current, 0, 0));
    }
    if (s.TestHeaderFlagsA(0x8000) && s.GetPublicDevMode()->dmDefaultSource != before)
        ResetCountSetting(s);

    // The source is read again here, after the media write may have re-run other rules; the flags
    // below are taken from this record.
    const PicSourceRecord now = picrules::CurrentSource(s);
    DriverDevMode& d = *s.GetDevMode();
    if (now.flags & 0x2000000)
        checkWrite(writeCut(a, 1, 0, 0));
    // Either source flag clears the first two cut switches in the word at 488 and three bits of
    // the media flags.
    if (now.flags & (0x4000 | 0x80000)) {
        d.pvFlags488 &= ~(1u | 2u);
        d.pvMediaFlags &= ~(64u | 32u | 256u);
    }
    if (picrules::CurrentMedia(s).flags & 512)
        s.SetDuplexFlag(0);
    if (now.flags & 8192)
        s.ChangeScalingMode(-2);
    // A source without this flag is put back to duplex mode 1, which is single-sided in DEVMODE
    // terms. The source-option rules and the dependent refresh follow, so they see the final
    // duplex and cut state.
    if (!(now.flags & 0x100000))
        ApplyDuplexMode(s, 1);
    ApplySourceRules(s);
    s.RefreshDependentSettings(0);
    return kPicSuccess;
}

// Item 4: the current option keeps the source; the other one takes the partner source.
int32_t writeSourceOption(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    int32_t current = 0;
    int32_t aux = 0;
    checkWrite(a.GetItemValue(4, &current, &aux, -1, 0, 0));
    // Item 4 works as a two-way switch: a value other than the current one can only mean the
    // partner source. The partner goes straight to writeSource, without the list check that a
    // write of item 1 passes.
    if (value == current)
        return kPicSuccess;
    int32_t partner = -1;
    uint32_t flags = 0;
    checkWrite(a.GetPaperSourceFlags(a.Settings().GetPublicDevMode()->dmDefaultSource, &partner, &flags));
    if (partner < 0)
        throw PicAdapterError{kPicBadArgument};
    return writeSource(a, partner, 0, 0);
}

// A size from 1/360 inch to 0.1 mm.
int16_t itemWritesTenthMm(int32_t v) {
    // There are 360 units and 254 tenths of a millimetre to the inch, so 3960 units (11 inches)
    // give 2794. The DEVMODE size fields have 16 bits, which ends the range at about 46440 units;
    // a larger size raises an error.
    int32_t out = 0;
    if (MulDivNearest(&out, v, 254, 360) != 0 || out > INT16_MAX || out < INT16_MIN)
        throw PicAdapterError{kPicProfileSyntax};
    return static_cast<int16_t>(out);
}

void finishPaperWrite(CDataWrapperForPic& a) {
    // Call this after the paper index and the size have been written: the margin default reads
    // pvPaperIndex, and the paper rules work on the paper now selected. Media with flag 512 loses
    // duplex before the margin is chosen.
    CData& s = a.Settings();
    ApplyPaperRules(s);
    if (picrules::CurrentMedia(s).flags & 512)
        s.SetDuplexFlag(0);
    applyMarginDefault(a);
}

int32_t writeModelPaper(CDataWrapperForPic& a, int32_t value) {
    CData& s = a.Settings();
    s.ChangePaperSize(value);
    int32_t index = 0;
    checkWrite(a.FindPaperSizeIndex(value, 1, &index));
    s.SelectPaperSizeIndex(index);
    const PicPaperRecord paper = PicModel(s).Paper(index);
    DEVMODEW& dm = *s.GetPublicDevMode();
    dm.dmPaperLength = itemWritesTenthMm(paper.length);
    dm.dmPaperWidth = itemWritesTenthMm(paper.width);
    // The user-defined paper has a size of its own in the settings, so the pair is read and set
    // again after the record's size has been written.
    if (value == kItemWritesUserDefinedPaper) {
        int32_t pair[2] = {};
        checkWrite(a.GetPaperSizePair(kItemWritesUserDefinedPaper, pair));
        checkWrite(a.SetUserDefinedSize(pair));
    }
    uint32_t flags = 0;
    checkWrite(a.GetPaperSizeFlags(value, &flags));
    // Flag 0x200 wins when both are set. With 0x400 alone the paper also becomes the output paper,
    // and with neither the scaling mode is left as it was.
    if (flags & 0x200) {
        s.ChangeScalingMode(-2);
    } else if (flags & 0x400) {
        s.ChangeScalingMode(2);
        s.ChangeOutputPaper(value);
    }
    finishPaperWrite(a);
    return kPicSuccess;
}

int32_t writeUserPaper(CDataWrapperForPic& a, int32_t value) {
    CData& s = a.Settings();
    s.ChangePaperSize(value);
    int32_t index = 0;
    checkWrite(a.FindUserPaperIndex(value, 1, &index));
    // User papers are numbered after the model's own: with 40 model papers, user index 2 is stored
    // as 42. This keeps the index outside the model's table, and marginDefault has a separate
    // branch for such papers.
    s.GetDevMode()->pvPaperIndex = static_cast<int16_t>(PicModel(s).PaperCount() + index);
    int32_t pair[2] = {};
    checkWrite(a.GetPaperSizePair(value, pair));
    DEVMODEW& dm = *s.GetPublicDevMode();
    // The pair goes into the DEVMODE fields as it is, while writeModelPaper converts its record
    // from 1/360 inch.
    dm.dmPaperLength = static_cast<int16_t>(pair[0]);
    dm.dmPaperWidth = static_cast<int16_t>(pair[1]);
    s.ChangeScalingMode(-2);
    finishPaperWrite(a);
    return kPicSuccess;
}

int32_t writePaper(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    return writeModelPaper(a, value);
}

int32_t writePaperExtended(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    uint32_t flags = 0;
    checkWrite(a.GetPaperSizeFlags(value, &flags));
    // A variable-size paper is refused, since this write receives a value but no size. Flag 0x1000
    // then separates user papers from the model's own.
    if (flags & 0x800)
        throw PicAdapterError{kPicBadArgument};
    return flags & 0x1000 ? writeUserPaper(a, value) : writeModelPaper(a, value);
}

int32_t writeQuality(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // Quality mode 1 is set before the selection, except with option two, where the mode is left
    // alone.
    if (!a.OptionTwo())
        s.ChangeQualityMode(1);
    if (!ApplyMediaSelectionFromUser(s, value, 1))
        throw PicAdapterError{kPicPrinterFailure};
    return kPicSuccess;
}

int32_t writeQualityLevel(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    if (!ApplyMediaSelectionFromUser(s, value, 0))
        throw PicAdapterError{kPicPrinterFailure};
    // Cleared only after the selection has succeeded; a refused level raises the error first and
    // leaves this word alone.
    s.GetDevMode()->pvQualityLevel = 0;
    return kPicSuccess;
}

void colourStandard(CData& s) {
    DriverDevMode& d = *s.GetDevMode();
    d.pvFlags370 &= ~2u;
    s.ChangeQualityMode(0);
    // The preset must be stored before the refresh, which derives the adjustments from it.
    d.pvColorPreset = 0;
    RefreshColorSettings(s);
    s.MarkSettingsChanged();
}

void colourPreset(CData& s, uint16_t preset) {
    DriverDevMode& d = *s.GetDevMode();
    d.pvColorPreset = preset;
    // 3 is the DEVMODE value for colour matching done by the driver.
    d.dmPublic.dmICMMethod = 3;
    RefreshColorSettings(s);
    s.ChangeQualityMode(0);
    s.MarkSettingsChanged();
}

void colourMode(CData& s, int mode) {
    DriverDevMode& d = *s.GetDevMode();
    // Mode 8 is a request and not a final mode: it is replaced by the mode the current print-mode
    // variant records for this colour kind. Without a valid slot or a variant record it becomes
    // 10.
    if (mode == 8) {
        const int slot = PicModel::KindSlot(s.GetColorKind());
        mode = 10;
        if (slot >= 0) {
            const WORD variant =
                s.GetColorVariantMode(s.GetColorKind(), static_cast<WORD>(s.GetCurrentPrintModeIndex()));
            size_t size = 0;
            // Confirms that the variant's record exists before PrintMode reads it.
            if (s.RecordBytes(cdata::kPrintModes, variant, &size))
                mode = static_cast<int>(PicModel(s).PrintMode(variant).management1[slot]);
        }
    }
    // Only mode 3 has a preset, number 4; every other mode resets it to 0. Modes 6, 8 and 9 also
    // zero the low adjustments, and 8 gets this far only if the record itself names it.
    d.pvColorPreset = mode == 3 ? 4 : 0;
    if (mode == 6 || mode == 8 || mode == 9)
        std::fill(std::begin(d.pvAdjustLow), std::end(d.pvAdjustLow), int16_t{0});
    d.pvColorMode = static_cast<uint16_t>(mode);
    s.ChangeQualityMode(0);
    s.MarkSettingsChanged();
}

int32_t writeColourManagement(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    if (value == 1) {
        // What the selection finds is the settings' own: no print setting of the media is no failure here.
        s.ResolveMediaSelection(-1, -1, -1, -1, 1, -1, nullptr);
        return kPicSuccess;
    }
    // Apart from value 1, the values have effect only for colour kind 1. For the other kinds the
    // write succeeds without touching anything.
    if (s.GetColorKind() != 1)
        return kPicSuccess;
    switch (value) {
    case 5: colourStandard(s); break;
    case 2: colourMode(s, 3); break;
    case 3: colourMode(s, 6); break;
    case 4: colourPreset(s, 2); break;
    case 6: colourMode(s, 8); break;
    // The standard settings go first to clear the flag and refresh the adjustments; colourMode
    // then sets mode 10 over them.
    case 7: colourStandard(s); colourMode(s, 10); break;
    default: throw PicAdapterError{kPicBadArgument};
    }
    return kPicSuccess;
}

int32_t writeColourManagementFirst(CDataWrapperForPic& a, int32_t value, int32_t aux, int32_t extra) {
    // Item 11 accepts values 1 to 5 only, although the shared write also knows 6 and 7.
    if (value < 1 || value > 5)
        throw PicAdapterError{kPicBadArgument};
    return writeColourManagement(a, value, aux, extra);
}

// Cut values 1 to 5 as the switches {bit 1, bit 2, bit 4} of the flag word at 488; bit 8 is cleared.
int32_t writeCut(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    static constexpr struct {
        bool first, second, third;
    } kSwitches[] = {{false, false, false},
                     {true, false, false},
                     {true, true, false},
                     {true, false, true},
                     {true, true, true}};
    if (value < 1 || value > static_cast<int32_t>(std::size(kSwitches)))
        throw PicAdapterError{kPicBadArgument};
    CData& s = a.Settings();
    const auto& sw = kSwitches[value - 1];
    // All four bits are cleared first so that nothing of the previous cut value is left: value 4
    // sets bits 1 and 4, which makes 5.
    uint32_t f = s.GetFlags488() & ~(1u | 2u | 4u | 8u);
    f |= (sw.first ? 1u : 0u) | (sw.second ? 2u : 0u) | (sw.third ? 4u : 0u);
    s.SetFlags488(f);
    s.ApplyPrintModeSettings(0);
    return kPicSuccess;
}

int32_t writeCount(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // The word holds one less than the count, so a count of 1 is stored as 0. A value of 0 would
    // wrap to 65535; the list check in SetItemValue has to keep it out.
    s.SetWord492(static_cast<uint16_t>(value - 1));
    s.RefreshDependentSettings(0);
    return kPicSuccess;
}

// The bidirectional switch, only where the source and the print mode's variant let it change.
int32_t writeBidirectional(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // kPicUnchanged makes SetItemValue report success without marking the settings changed, so a
    // switch that is locked by the source is not an error for the caller.
    if (picrules::CurrentSource(s).flags2 & 512)
        return kPicUnchanged;
    // Byte offsets of the same word in the blocks of the three colour kinds, which lie 88 bytes
    // apart in the print-mode record.
    static constexpr size_t kBidirectionalWord[] = {64, 152, 240}; // by colour-kind slot
    const int slot = PicModel::KindSlot(s.GetColorKind());
    if (slot < 0)
        return kPicUnchanged;
    const WORD variant =
        s.GetColorVariantMode(s.GetColorKind(), static_cast<WORD>(s.GetCurrentPrintModeIndex()));
    size_t size = 0;
    const uint8_t* mode = s.RecordBytes(cdata::kPrintModes, variant, &size);
    if (!mode)
        throw PicAdapterError{kPicPrinterFailure};
    const int16_t word = cdata::s16(mode, kBidirectionalWord[slot]);
    // The switch is free only when the record holds 0 or 3.
    if (word != 0 && word != 3)
        return kPicUnchanged;
    // Item 15 skips the list check in SetItemValue, so its range is tested here. This happens
    // after the lock tests, so a locked switch reports success for an out-of-range value as well.
    if (value != 1 && value != 2)
        throw PicAdapterError{kPicBadArgument};
    s.SetFlags444(value == 2 ? s.GetFlags444() | 4 : s.GetFlags444() & ~4u);
    s.GetDevMode()->pvQualityLevel = 0; // the selected print-mode word
    return kPicSuccess;
}

int32_t writeFiveStep(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    // The steps 1 to 5 map to 1, -1, -2, -3 and -4; there is no step for 0.
    static constexpr int kWords[] = {1, -1, -2, -3, -4};
    if (value < 1 || value > static_cast<int32_t>(std::size(kWords)))
        throw PicAdapterError{kPicBadArgument};
    a.Settings().ChangeFiveStepWord(kWords[value - 1]);
    return kPicSuccess;
}

// The mode word, and the option mask word: the allowed options the caller did not ask for.
int32_t writeMode(CDataWrapperForPic& a, int32_t value, int32_t allowedMask, int32_t auxiliary) {
    // Mode values 1, 2 and 3 are stored as 0, 1 and 10.
    static constexpr DWORD kWords[] = {0, 1, 10};
    if (value < 1 || value > static_cast<int32_t>(std::size(kWords)))
        throw PicAdapterError{kPicBadArgument};
    CData& s = a.Settings();
    s.ChangeModeWord(kWords[value - 1]);
    // The word is stored inverted: with permitted options 7 and requested options 5, the remaining
    // 2 is written. SetItemValue has already made sure that the request lies within the mask.
    s.SetDword944(static_cast<uint32_t>(allowedMask & ~auxiliary) & 0xFFFF);
    return kPicSuccess;
}

// Switches of the flag word at 484: value `on` sets the bit, the other value clears it.
template <uint32_t Bit, int32_t On>
int32_t writeMediaSwitch(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    // The direction depends on the item: item 18 sets bit 256 with value 1, while item 27 sets bit
    // 64 with value 2.
    s.SetMediaFlags(value == On ? s.GetMediaFlags() | Bit : s.GetMediaFlags() & ~Bit);
    s.ApplyPrintModeSettings(0);
    return kPicSuccess;
}

// Accepts a permitted value without storing it. The success code still makes SetItemValue mark the
// settings changed.
int32_t writeNothing(CDataWrapperForPic&, int32_t, int32_t, int32_t) {
    return kPicSuccess;
}

// A saved setting applied and written through; its code is the write's, and nothing is marked.
int32_t writeSavedSetting(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    int32_t index = 0;
    checkWrite(a.FindUserSettingIndex(value, &index));
    int changed = 0;
    if (!a.Settings().ApplyUserSetting(index, &changed))
        throw PicAdapterError{kPicPrinterFailure};
    // Runs only once the saved setting has been applied. Its failure is raised as this write's own
    // error.
    checkWrite(a.WriteThrough());
    return kPicUnchanged;
}

struct PicWriteRow {
    int32_t item;
    PicWrite write;
    bool done; // returns right after the settings are marked changed
};

// Items 2 and 20 are both paper writes, but only 20 accepts user papers. An item without a row
// here, such as 3, cannot be written and ends as a bad argument.
constexpr PicWriteRow kWrites[] = {
    {1, writeSource, false},         {2, writePaper, false},
    {4, writeSourceOption, false},   {10, writeQuality, true},
    {11, writeColourManagementFirst, false}, {12, writeColourManagement, false},
    {20, writePaperExtended, false}, {130, writeQualityLevel, true},
    {5, writePaperHandling, false},
    {6, writeCopies, true},          {7, writeOrientation, false},
    {8, writeColour, false},         {9, writeMedia, false},
    {13, writeCut, false},           {14, writeCount, true},
    {15, writeBidirectional, false}, {16, writeFiveStep, false},
    {17, writeMode, false},          {18, writeMediaSwitch<256, 1>, false},
    {19, writeNothing, true},        {21, writeSavedSetting, false},
    {22, writeNothing, true},        {23, writeNothing, true},
    {24, writeNothing, true},        {25, writeNothing, true},
    {26, writeNothing, true},        {27, writeMediaSwitch<64, 2>, false},
};

} // namespace

// The way in for item writes: check that the adapter is bound, check the value against the list of
// the current combination, then run the item's row from the table. The writes rely on these checks
// and repeat few of them, so code that calls a write directly must supply a permitted value
// itself.
int32_t CDataWrapperForPic::SetItemValue(int32_t item, int32_t value, int32_t auxiliary, int extended) {
    return picAdapterGuard([&]() -> int32_t {
        if (!Bound())
            throw PicAdapterError{kPicNotReady};
        // The extended form is required for items 17 and 22 and refused for the others, so a
        // caller cannot drop the auxiliary word unnoticed.
        if ((extended != 0) != (item == 17 || item == 22))
            throw PicAdapterError{kPicBadArgument};
        int32_t allowedMask = 0;
        if (item != 15) {
            PicList allowed;
            checkWrite(GetItemList(item, &allowed, &allowedMask, 0));
            // The item 6 list is a range and not an enumeration: {1, 99} accepts 50 although 50 is
            // not in the list.
            if (item == 6) {
                if (allowed.size() != 2)
                    throw PicAdapterError{kPicPrinterFailure};
                if (value < allowed[0] || value > allowed[1])
                    throw PicAdapterError{kPicBadArgument};
            } else if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
                throw PicAdapterError{kPicBadArgument};
            }
            // One option bit outside the mask is enough to refuse the write: mask 5 accepts 1, 4
            // or 5 but not 2.
            if (item == 17 && (auxiliary & ~allowedMask))
                throw PicAdapterError{kPicBadArgument};
        }
        const auto row = std::find_if(std::begin(kWrites), std::end(kWrites),
                                      [item](const PicWriteRow& r) { return r.item == item; });
        if (row == std::end(kWrites))
            throw PicAdapterError{kPicBadArgument};
        const int32_t code = row->write(*this, value, allowedMask, auxiliary);
        // The write either changed nothing or has already been written through, so the changed
        // mark must not be set for it.
        if (code == kPicUnchanged)
            return kPicSuccess;
        checkWrite(code);
        Settings().MarkSettingsChanged();
        return kPicSuccess;
    });
}
