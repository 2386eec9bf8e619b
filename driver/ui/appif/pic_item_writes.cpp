// The item writes of the settings adapter: every value is checked against the item's allowed list, then
// turned into settings operations; a successful write marks the settings changed.
#include "c_data_wrapper_for_pic.h"

#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>
#include <iterator>

namespace {

void check(int32_t code) {
    if (code != kPicSuccess)
        throw PicAdapterError{code};
}

// A write that succeeded without marking the settings changed (nothing changed, or the write-through
// answered for it).
constexpr int32_t kPicUnchanged = -1;

using PicWrite = int32_t (*)(CDataWrapperForPic& a, int32_t value, int32_t allowedMask, int32_t auxiliary);

constexpr int32_t kMaximumCopies = 9999;

// Paper handling: margin modes 2 and 3, which re-run the dependent rules and leave the margin switch.
int32_t writePaperHandling(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    a.Settings().ChangeMarginMode(value == 1 ? 2 : 3);
    return kPicSuccess;
}

int32_t writeCopies(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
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
    s.SetColor(value == 2 ? 1 : 2);
    s.ChangeSetting(21, value == 1 ? 1 : value == 2 ? 0 : 2);
    return kPicSuccess;
}

int32_t writeMedia(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    if (a.OptionOne() || a.OptionTwo()) {
        s.SetMediaAndResolve(value, -1);
        return kPicSuccess;
    }
    int32_t index = 0;
    check(a.FindMediaTypeIndex(value, &index));
    s.ChangeSetting(5, index);
    return kPicSuccess;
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
    uint32_t f = s.GetFlags488() & ~(1u | 2u | 4u | 8u);
    f |= (sw.first ? 1u : 0u) | (sw.second ? 2u : 0u) | (sw.third ? 4u : 0u);
    s.SetFlags488(f);
    s.ApplyPrintModeSettings(0);
    return kPicSuccess;
}

int32_t writeCount(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    s.SetWord492(static_cast<uint16_t>(value - 1));
    s.RefreshDependentSettings(0);
    return kPicSuccess;
}

// The bidirectional switch, only where the source and the print mode's variant let it change.
int32_t writeBidirectional(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    if (picrules::CurrentSource(s).flags2 & 512)
        return kPicUnchanged;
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
    if (word != 0 && word != 3)
        return kPicUnchanged;
    if (value != 1 && value != 2)
        throw PicAdapterError{kPicBadArgument};
    s.SetFlags444(value == 2 ? s.GetFlags444() | 4 : s.GetFlags444() & ~4u);
    s.GetDevMode()->pvQualityLevel = 0; // the selected print-mode word
    return kPicSuccess;
}

int32_t writeFiveStep(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    static constexpr int kWords[] = {1, -1, -2, -3, -4};
    if (value < 1 || value > static_cast<int32_t>(std::size(kWords)))
        throw PicAdapterError{kPicBadArgument};
    a.Settings().ChangeFiveStepWord(kWords[value - 1]);
    return kPicSuccess;
}

// The mode word, and the option mask word: the allowed options the caller did not ask for.
int32_t writeMode(CDataWrapperForPic& a, int32_t value, int32_t allowedMask, int32_t auxiliary) {
    static constexpr DWORD kWords[] = {0, 1, 10};
    if (value < 1 || value > static_cast<int32_t>(std::size(kWords)))
        throw PicAdapterError{kPicBadArgument};
    CData& s = a.Settings();
    s.ChangeModeWord(kWords[value - 1]);
    s.SetDword944(static_cast<uint32_t>(allowedMask & ~auxiliary) & 0xFFFF);
    return kPicSuccess;
}

// Switches of the flag word at 484: value `on` sets the bit, the other value clears it.
template <uint32_t Bit, int32_t On>
int32_t writeMediaSwitch(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    CData& s = a.Settings();
    s.SetMediaFlags(value == On ? s.GetMediaFlags() | Bit : s.GetMediaFlags() & ~Bit);
    s.ApplyPrintModeSettings(0);
    return kPicSuccess;
}

int32_t writeNothing(CDataWrapperForPic&, int32_t, int32_t, int32_t) {
    return kPicSuccess;
}

// A saved setting applied and written through; its code is the write's, and nothing is marked.
int32_t writeSavedSetting(CDataWrapperForPic& a, int32_t value, int32_t, int32_t) {
    int32_t index = 0;
    check(a.FindUserSettingIndex(value, &index));
    int changed = 0;
    if (!a.Settings().ApplyUserSetting(index, &changed))
        throw PicAdapterError{kPicPrinterFailure};
    check(a.WriteThrough());
    return kPicUnchanged;
}

struct PicWriteRow {
    int32_t item;
    PicWrite write;
    bool done; // returns right after the settings are marked changed
};

constexpr PicWriteRow kWrites[] = {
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

int32_t CDataWrapperForPic::SetItemValue(int32_t item, int32_t value, int32_t auxiliary, int extended) {
    return picAdapterGuard([&]() -> int32_t {
        if (!Bound())
            throw PicAdapterError{kPicNotReady};
        if ((extended != 0) != (item == 17 || item == 22))
            throw PicAdapterError{kPicBadArgument};
        int32_t allowedMask = 0;
        if (item != 15) {
            PicList allowed;
            check(GetItemList(item, &allowed, &allowedMask, 0));
            if (item == 6) {
                if (allowed.size() != 2)
                    throw PicAdapterError{kPicPrinterFailure};
                if (value < allowed[0] || value > allowed[1])
                    throw PicAdapterError{kPicBadArgument};
            } else if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
                throw PicAdapterError{kPicBadArgument};
            }
            if (item == 17 && (auxiliary & ~allowedMask))
                throw PicAdapterError{kPicBadArgument};
        }
        const auto row = std::find_if(std::begin(kWrites), std::end(kWrites),
                                      [item](const PicWriteRow& r) { return r.item == item; });
        if (row == std::end(kWrites))
            throw PicAdapterError{kPicBadArgument};
        const int32_t code = row->write(*this, value, allowedMask, auxiliary);
        if (code == kPicUnchanged)
            return kPicSuccess;
        check(code);
        Settings().MarkSettingsChanged();
        return kPicSuccess;
    });
}
