// CDevMode: the accessor object over one driver DEVMODE block. It owns no settings of its own; the
// settings object is built on it, and short-lived views over a second DEVMODE use it alone.
#pragma once

#include "c_data_aliases.h"
#include "dev_mode_record.h"

#include <cstdint>
#include <type_traits>

// Plain fields: Get returns the value widened by its signedness, Set stores the low bits unchanged.
#define VKR_DEVMODE_PLAIN_FIELDS(X)                                                                          \
    X(SpecVersion, dmPublic.dmSpecVersion)                                                                   \
    X(DriverVersion, dmPublic.dmDriverVersion)                                                               \
    X(Size, dmPublic.dmSize)                                                                                 \
    X(DriverExtra, dmPublic.dmDriverExtra)                                                                   \
    X(Fields, dmPublic.dmFields)                                                                             \
    X(PaperSize, dmPublic.dmPaperSize)                                                                       \
    X(PaperLength, dmPublic.dmPaperLength)                                                                   \
    X(PaperWidth, dmPublic.dmPaperWidth)                                                                     \
    X(Scale, dmPublic.dmScale)                                                                               \
    X(DefaultSource, dmPublic.dmDefaultSource)                                                               \
    X(PrintQuality, dmPublic.dmPrintQuality)                                                                 \
    X(YResolution, dmPublic.dmYResolution)                                                                   \
    X(TTOption, dmPublic.dmTTOption)                                                                         \
    X(ICMMethod, dmPublic.dmICMMethod)                                                                       \
    X(ICMIntent, dmPublic.dmICMIntent)                                                                       \
    X(MediaType, dmPublic.dmMediaType)                                                                       \
    X(DitherType, dmPublic.dmDitherType)                                                                     \
    X(StartWord, pvStartWord)                                                                                \
    X(EndWord, pvEndWord)                                                                                    \
    X(MultiPage, pvMultiPage)                                                                                \
    X(NupMode, pvNupMode)                                                                                    \
    X(Dword944, pvDword944)                                                                                  \
    X(PosterFlags, pvPosterFlags)                                                                            \
    X(Flags952, pvFlags952)                                                                                  \
    X(PaperFlags, pvPaperFlags)                                                                              \
    X(Zoom, pvZoom)                                                                                          \
    X(CustomUnit, pvCustomUnit)                                                                              \
    X(Dword864, pvDword864)                                                                                  \
    X(Dword860, pvDword860)                                                                                  \
    X(Dword848, pvDword848)                                                                                  \
    X(PaperIndex, pvPaperIndex)                                                                              \
    X(PaperSourceIndex, pvPaperSourceIndex)                                                                  \
    X(SelectionState, pvSelectionState)                                                                      \
    X(Word830, pvWord830)                                                                                    \
    X(Flags964, pvFlags964)                                                                                  \
    X(BindingEdge, pvBindingEdge)                                                                            \
    X(BindingMargin, pvBindingMargin)                                                                        \
    X(MessageFlags, pvMessageFlags)                                                                          \
    X(SourceOption, pvSourceOption)                                                                          \
    X(IcmFlags, pvIcmFlags)                                                                                  \
    X(Word492, pvWord492)                                                                                    \
    X(Word494, pvWord494)                                                                                    \
    X(Word828, pvWord828)                                                                                    \
    X(Word222, pvWord222)                                                                                    \
    X(PresetIndex, pvPresetIndex)                                                                            \
    X(ModeId, pvModeId)                                                                                      \
    X(MediaTypeId, pvMediaTypeId)                                                                            \
    X(ColorKind, pvColorKind)                                                                                \
    X(Word342, pvWord342)                                                                                    \
    X(Flags444, pvFlags444)                                                                                  \
    X(Flags448, pvFlags448)                                                                                  \
    X(Flags452, pvFlags452)                                                                                  \
    X(SettingSource, pvSettingSource)                                                                        \
    X(ColorPreset, pvColorPreset)                                                                            \
    X(ColorMode, pvColorMode)                                                                                \
    X(Word350, pvWord350)                                                                                    \
    X(CorrectionMode, pvCorrectionMode)                                                                      \
    X(Dword356, pvDword356)                                                                                  \
    X(Dword360, pvDword360)                                                                                  \
    X(Dword364, pvDword364)                                                                                  \
    X(Flags368, pvFlags368)                                                                                  \
    X(Flags370, pvFlags370)                                                                                  \
    X(Word384, pvWord384)                                                                                    \
    X(Word398, pvWord398)                                                                                    \
    X(WatermarkIndex, pvWatermarkIndex)                                                                      \
    X(WatermarkPosition, pvWatermarkPosition)                                                                \
    X(WatermarkFlags, pvWatermarkFlags)                                                                      \
    X(WatermarkSize, pvWatermarkSize)                                                                        \
    X(LayoutFlags, pvLayoutFlags)                                                                            \
    X(OptionFlags, pvOptionFlags)                                                                            \
    X(Flags292, pvFlags292)                                                                                  \
    X(MediaFlags, pvMediaFlags)                                                                              \
    X(Flags488, pvFlags488)                                                                                  \
    X(Watermark1002, pvWatermark1002)                                                                        \
    X(WatermarkAspect, pvWatermarkAspect)                                                                    \
    X(Byte426, pvByte426)                                                                                    \
    X(Byte427, pvByte427)                                                                                    \
    X(Dword428, pvDword428)                                                                                  \
    X(Byte425, pvByte425)                                                                                    \
    X(Brightness, pvBrightness)                                                                              \
    X(LogPixels, dmPublic.dmLogPixels)                                                                       \
    X(BitsPerPel, dmPublic.dmBitsPerPel)                                                                     \
    X(PelsWidth, dmPublic.dmPelsWidth)                                                                       \
    X(PelsHeight, dmPublic.dmPelsHeight)                                                                     \
    X(Nup, dmPublic.dmNup)                                                                                   \
    X(DisplayFrequency, dmPublic.dmDisplayFrequency)                                                         \
    X(Flags440, pvFlags440)                                                                                  \
    X(Intent752, pvIntent752)                                                                                \
    X(Intent756, pvIntent756)                                                                                \
    X(Intent760, pvIntent760)                                                                                \
    X(Flags480, pvFlags480)                                                                                  \
    X(IcmMode, pvIcmMode)                                                                                    \
    X(Word1082, pvWord1082)                                                                                  \
    X(Notify, pvNotify)                                                                                      \
    X(PositionAdjustV, pvPositionAdjustV)                                                                    \
    X(PositionAdjustH, pvPositionAdjustH)                                                                    \
    X(PositionAdjustVDots, pvPositionAdjustVDots)                                                            \
    X(PositionAdjustHDots, pvPositionAdjustHDots)                                                            \
    X(PlatenVacuum, pvPlatenVacuum)                                                                          \
    X(PlatenVacuum2, pvPlatenVacuum2)                                                                        \
    X(LogEnable, pvLogEnable)                                                                                \
    X(LogPrintSet, pvLogPrintSet)                                                                            \
    X(LogMaxFileSize, pvLogMaxFileSize)                                                                      \
    X(LogUseDefaultPath, pvLogUseDefaultPath)                                                                \
    X(MetricUnits, pvMetricUnits)                                                                            \
    X(MediaForm, pvMediaForm)                                                                                \
    X(Word820, pvWord820)                                                                                    \
    X(LabelGapLeft, pvLabelGapLeft)                                                                          \
    X(LabelGapRight, pvLabelGapRight)                                                                        \
    X(Dword780, pvDword780)                                                                                  \
    X(Dword784, pvDword784)                                                                                  \
    X(Dword788, pvDword788)                                                                                  \
    X(Dword792, pvDword792)                                                                                  \
    X(Dword816, pvDword816)                                                                                  \
    X(Dword812, pvDword812)                                                                                  \
    X(Dword1112, pvDword1112)                                                                                \
    X(Dword9824, pvDword9824)                                                                                \
    X(CustomWidthMm, pvCustomWidthMm)                                                                        \
    X(CustomLengthMm, pvCustomLengthMm)                                                                      \
    X(Dword18824, pvDword18824)                                                                              \
    X(Dword18828, pvDword18828)                                                                              \
    X(StartPage, pvStartPage)

// Fields that are only read here; their setters are special or belong to other operations.
#define VKR_DEVMODE_READ_FIELDS(X)                                                                           \
    X(Orientation, dmPublic.dmOrientation)                                                                   \
    X(Copies, dmPublic.dmCopies)                                                                             \
    X(Color, dmPublic.dmColor)                                                                               \
    X(Duplex, dmPublic.dmDuplex)                                                                             \
    X(Collate, dmPublic.dmCollate)                                                                           \
    X(OutputPaperSize, pvOutputPaperSize)                                                                    \
    X(QualityLevel, pvQualityLevel)                                                                          \
    X(Word332, pvWord332)                                                                                    \
    X(Word348, pvWord348)                                                                                    \
    X(CustomWidth, pvCustomWidth)                                                                            \
    X(CustomLength, pvCustomLength)                                                                          \
    X(Word432, pvWord432)                                                                                    \
    X(Word434, pvWord434)

// Flag words with Set...Bits(mask, on) (any non-zero on sets) and Test...Bits(mask).
#define VKR_DEVMODE_BIT_FIELDS(X)                                                                            \
    X(LayoutFlags, pvLayoutFlags)                                                                            \
    X(MediaFlags, pvMediaFlags)                                                                              \
    X(Flags488, pvFlags488)                                                                                  \
    X(Flags444, pvFlags444)                                                                                  \
    X(Flags448, pvFlags448)                                                                                  \
    X(Flags452, pvFlags452)                                                                                  \
    X(Flags368, pvFlags368)                                                                                  \
    X(Flags370, pvFlags370)                                                                                  \
    X(Flags288, pvFlags288)                                                                                  \
    X(Flags292, pvFlags292)                                                                                  \
    X(Flags964, pvFlags964)                                                                                  \
    X(IcmFlags, pvIcmFlags)                                                                                  \
    X(Flags952, pvFlags952)                                                                                  \
    X(Flags480, pvFlags480)

// Flag words whose set form sets only for on == 1.
#define VKR_DEVMODE_BIT_FIELDS_ON1(X)                                                                        \
    X(PosterFlags, pvPosterFlags)                                                                            \
    X(PaperFlags, pvPaperFlags)                                                                              \
    X(MessageFlags, pvMessageFlags)

// Raw byte fields copied out with Get and in with Set.
#define VKR_DEVMODE_BYTE_FIELDS(X)                                                                           \
    X(Resolution2, pvResolution2)                                                                            \
    X(PaperExtent, pvPaperExtent)                                                                            \
    X(PaperMargins, pvPaperMargins)                                                                          \
    X(Rect900, pvRect900)                                                                                    \
    X(OutputExtent, pvOutputExtent)                                                                          \
    X(OutputMargins, pvOutputMargins)                                                                        \
    X(WatermarkRect, pvWatermarkRect)                                                                        \
    X(Block796, pvBlock796)                                                                                  \
    X(Pair9816, pvPair9816)

// Bounded texts: Get returns the field, Set copies with the field's capacity.
#define VKR_DEVMODE_TEXT_FIELDS(X)                                                                           \
    X(ModelName, pvModelName)                                                                                \
    X(FormName, dmPublic.dmFormName)                                                                         \
    X(ProfileName1, pvProfileName1)                                                                          \
    X(ProfileName2, pvProfileName2)                                                                          \
    X(ProfileName3, pvProfileName3)                                                                          \
    X(ProfileName4, pvProfileName4)                                                                          \
    X(ProfileName5, pvProfileName5)                                                                          \
    X(ProfileName6, pvProfileName6)                                                                          \
    X(LogFilePath, pvLogFilePath)                                                                            \
    X(Path18284, pvPath18284)

template <typename T> using DevModeWide = std::conditional_t<std::is_signed_v<T>, LONG, DWORD>;
#define VKR_DEVMODE_FIELD_TYPE(member) std::remove_cvref_t<decltype(std::declval<DriverDevMode&>().member)>

class CDevMode {
public:
    // The value stored in pvOptionMarker while option bit 0x80 is set. Stored settings depend on it.
    static constexpr DWORD kOptionMarker = 0x4F585056; // "OXPV"
    static constexpr DWORD kOptionMarkerBit = 0x80;

    CDevMode() = default;
    explicit CDevMode(void* block) { Attach(block); }
    CDevMode(const CDevMode&) = delete;
    CDevMode& operator=(const CDevMode&) = delete;
    virtual ~CDevMode();

    // Points both views at a block the caller keeps (no saved block).
    void Attach(void* block);

    virtual DEVMODEW* GetPublicDevMode() const { return m_pPublic; }

#define VKR_DM_DECLARE_PLAIN(Name, member)                                                                   \
    virtual DevModeWide<VKR_DEVMODE_FIELD_TYPE(member)> Get##Name() const {                                  \
        return m_pDevMode->member;                                                                           \
    }                                                                                                        \
    virtual void Set##Name(DevModeWide<VKR_DEVMODE_FIELD_TYPE(member)> value) {                              \
        m_pDevMode->member = static_cast<VKR_DEVMODE_FIELD_TYPE(member)>(value);                             \
    }
    VKR_DEVMODE_PLAIN_FIELDS(VKR_DM_DECLARE_PLAIN)
#undef VKR_DM_DECLARE_PLAIN

#define VKR_DM_DECLARE_READ(Name, member)                                                                    \
    virtual DevModeWide<VKR_DEVMODE_FIELD_TYPE(member)> Get##Name() const {                                  \
        return m_pDevMode->member;                                                                           \
    }
    VKR_DEVMODE_READ_FIELDS(VKR_DM_DECLARE_READ)
#undef VKR_DM_DECLARE_READ

#define VKR_DM_DECLARE_BITS(Name, member)                                                                    \
    virtual void Set##Name##Bits(DWORD mask, int on) {                                                       \
        using T = VKR_DEVMODE_FIELD_TYPE(member);                                                            \
        m_pDevMode->member =                                                                                 \
            static_cast<T>(on ? (m_pDevMode->member | mask) : (m_pDevMode->member & ~mask));                 \
    }                                                                                                        \
    virtual int Test##Name##Bits(DWORD mask) const {                                                         \
        return (m_pDevMode->member & mask) ? 1 : 0;                                                          \
    }
    VKR_DEVMODE_BIT_FIELDS(VKR_DM_DECLARE_BITS)
#undef VKR_DM_DECLARE_BITS

#define VKR_DM_DECLARE_BITS_ON1(Name, member)                                                                \
    virtual void Set##Name##Bits(DWORD mask, int on) {                                                       \
        m_pDevMode->member = on == 1 ? (m_pDevMode->member | mask) : (m_pDevMode->member & ~mask);           \
    }                                                                                                        \
    virtual int Test##Name##Bits(DWORD mask) const {                                                         \
        return (m_pDevMode->member & mask) ? 1 : 0;                                                          \
    }
    VKR_DEVMODE_BIT_FIELDS_ON1(VKR_DM_DECLARE_BITS_ON1)
#undef VKR_DM_DECLARE_BITS_ON1

#define VKR_DM_DECLARE_BYTES(Name, member)                                                                   \
    virtual void Get##Name(void* out) const;                                                                 \
    virtual void Set##Name(const void* in);
    VKR_DEVMODE_BYTE_FIELDS(VKR_DM_DECLARE_BYTES)
#undef VKR_DM_DECLARE_BYTES

#define VKR_DM_DECLARE_TEXT(Name, member)                                                                    \
    virtual const WCHAR* Get##Name() const {                                                                 \
        return m_pDevMode->member;                                                                           \
    }                                                                                                        \
    virtual void Set##Name(const WCHAR* text);
    VKR_DEVMODE_TEXT_FIELDS(VKR_DM_DECLARE_TEXT)
#undef VKR_DM_DECLARE_TEXT

    // Public setters with their filters.
    virtual void SetOrientation(LONG value);
    virtual void SetCopies(LONG value);
    virtual void SetColor(LONG value);
    virtual void SetDuplex(LONG value);
    virtual void SetCollate(LONG value);
    virtual void SetOutputPaperSize(DWORD value);
    virtual void SetWord432(signed char value) {
        m_pDevMode->pvWord432 = value;
    }
    virtual void SetWord434(signed char value) {
        m_pDevMode->pvWord434 = value;
    }

    virtual void GetResolution(LONG* horizontal, LONG* vertical) const;
    virtual void SetResolution(LONG horizontal, LONG vertical);
    // Two values, width then length; stored only when both are above 0.
    virtual void GetCustomSize(LONG* pair) const;
    virtual void SetCustomSize(const LONG* pair);
    virtual void SetCustomWidth(LONG value);
    virtual void SetCustomLength(LONG value);
    // Width in the low and length in the high 32 bits.
    virtual uint64_t GetCustomSizeMm() const;
    virtual void SetCustomSizeMm(uint64_t value);

    virtual LONG GetAdjust(int index) const;
    virtual void SetAdjust(int index, LONG value);
    virtual LONG GetOptionByte(int index) const;
    virtual void SetOptionByte(int index, LONG value);
#define VKR_DM_DECLARE_INDEXED(n)                                                                            \
    LONG GetAdjust##n() const {                                                                              \
        return GetAdjust(n);                                                                                 \
    }                                                                                                        \
    void SetAdjust##n(LONG value) {                                                                          \
        SetAdjust(n, value);                                                                                 \
    }                                                                                                        \
    LONG GetOptionByte##n() const {                                                                          \
        return GetOptionByte(n);                                                                             \
    }                                                                                                        \
    void SetOptionByte##n(LONG value) {                                                                      \
        SetOptionByte(n, value);                                                                             \
    }
    VKR_DM_DECLARE_INDEXED(0)
    VKR_DM_DECLARE_INDEXED(1)
    VKR_DM_DECLARE_INDEXED(2)
    VKR_DM_DECLARE_INDEXED(3)
    VKR_DM_DECLARE_INDEXED(4)
    VKR_DM_DECLARE_INDEXED(5)
    VKR_DM_DECLARE_INDEXED(6)
    VKR_DM_DECLARE_INDEXED(7)
    VKR_DM_DECLARE_INDEXED(8)
    VKR_DM_DECLARE_INDEXED(9)
    VKR_DM_DECLARE_INDEXED(10)
    LONG GetAdjust11() const {
        return GetAdjust(11);
    }
    void SetAdjust11(LONG value) {
        SetAdjust(11, value);
    }
#undef VKR_DM_DECLARE_INDEXED

    virtual void CopyWatermarkTo(void* out) const;
    virtual void CopyWatermarkFrom(const void* in);
    virtual int IsWatermarkEqual(const void* record) const;
    virtual void CopyPrintSettingTo(void* out) const;
    virtual void CopyPrintSettingFrom(const void* in);
    virtual int IsPrintSettingEqual(const void* record) const;
    virtual void CopyBlock496To(void* out) const;
    virtual void CopyBlock496From(const void* in);
    // The first n 136-byte records (n is kept within the 60 the block holds).
    virtual void CopyTableATo(void* out, UINT n) const;
    virtual void CopyTableAFrom(const void* in, UINT n);
    virtual void CopyTableBTo(void* out, UINT n) const;
    virtual void CopyTableBFrom(const void* in, UINT n);
    virtual void SetTriple96Record(const void* source, UINT byteCount, UINT index);
    virtual void SetTriple4Value(const void* source, UINT byteCount, UINT index);

    virtual BYTE* GetWatermark996(BYTE* out) const;
    virtual void SetWatermark996(const BYTE* in);
    virtual int GetInkVariantKey(void* out, UINT size) const;
    virtual int SetInkVariantKey(const void* in, UINT size);

    virtual LONG GetPaperExtentX() const {
        return m_pDevMode->pvPaperExtent[0];
    }
    virtual LONG GetPaperExtentY() const {
        return m_pDevMode->pvPaperExtent[1];
    }
    virtual void SetPaperExtentX(LONG v) {
        m_pDevMode->pvPaperExtent[0] = v;
    }
    virtual void SetPaperExtentY(LONG v) {
        m_pDevMode->pvPaperExtent[1] = v;
    }
    virtual LONG GetOutputExtentX() const {
        return m_pDevMode->pvOutputExtent[0];
    }
    virtual LONG GetOutputExtentY() const {
        return m_pDevMode->pvOutputExtent[1];
    }
    virtual void SetOutputExtentX(LONG v) {
        m_pDevMode->pvOutputExtent[0] = v;
    }
    virtual void SetOutputExtentY(LONG v) {
        m_pDevMode->pvOutputExtent[1] = v;
    }

    virtual void SetOptionFlagsBits(DWORD mask, int on);
    virtual int TestOptionFlagsBits(DWORD mask) const;
    virtual void SetWatermarkFlagsBits(DWORD mask, int on);
    virtual int TestWatermarkFlagsBits(DWORD mask) const {
        return (m_pDevMode->pvWatermarkFlags & mask) ? 1 : 0;
    }
    virtual int TestFlags440Bits(DWORD mask) const {
        return (m_pDevMode->pvFlags440 & mask) ? 1 : 0;
    }

    // The page flag word (0x10: keep blank pages), the help word of the message flags (0x100: no
    // mouse-over help; written only when it changes) and the feature word of the two-sided unit.
    int TestPageFlag(DWORD mask) const {
        return (m_pDevMode->pvFlags288 & mask) ? 1 : 0;
    }
    void SetPageFlag(DWORD mask, int on) {
        m_pDevMode->pvFlags288 = on ? (m_pDevMode->pvFlags288 | mask) : (m_pDevMode->pvFlags288 & ~mask);
    }
    DWORD GetHelpFlags() const {
        return m_pDevMode->pvMessageFlags;
    }
    void SetHelpFlags(DWORD value) {
        if (m_pDevMode->pvMessageFlags != value)
            m_pDevMode->pvMessageFlags = value;
    }
    DWORD GetFeatureFlags() const {
        return m_pDevMode->pvFlags964;
    }
    // The communication word tells what the driver hides (2: the progress meter, 4: a second status read);
    // the word the validation re-derives tells what it cannot offer (0x200: the progress meter).
    int TestHideFlags(DWORD mask) const {
        return (m_pDevMode->pvFlags292 & mask) ? 1 : 0;
    }
    int TestRestrictFlags(DWORD mask) const {
        return (m_pDevMode->pvFlags480 & mask) ? 1 : 0;
    }

    virtual void SetDeviceName(const WCHAR* text);
    virtual void CopyDeviceName(WCHAR* out, UINT capacity) const;
    virtual void CopyFormName(WCHAR* out, UINT capacity) const;

    virtual DriverDevMode* GetDevMode() const {
        return m_pDevMode;
    }
    virtual void SetDevMode(const void* block);
    virtual void SetPublicDevMode(const void* publicPart);

    virtual int AllocDevMode();
    virtual int FreeDevMode();

    // The names the other subsystems use.
    VKR_DEVMODE_ALIASES(VKR_DM_ALIAS_GET, VKR_DM_ALIAS_TEST, VKR_DM_ALIAS_SET, VKR_DM_ALIAS_SETBITS)
    VKR_DEVMODE_LOG_ALIASES(VKR_DM_ALIAS_FORWARD)

    int PushDevMode(const void* source);
    int PopDevMode(void* out);

protected:
    DEVMODEW* m_pPublic = nullptr;
    DriverDevMode* m_pDevMode = nullptr;
    DriverDevMode* m_pSaved = nullptr;
};
