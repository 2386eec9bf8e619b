// The factory defaults of the settings object, the reset that keeps the user's options, the printer name
// of a reset DEVMODE, the watermark defaults and the language word of the user-interface resources.
#include "c_data.h"

#include "config/c_flnx.h"
#include "config/safe_string.h"

#include <cstring>

namespace {

// Builds the factory-default DEVMODE in numbered steps: media and print setting come first, paper
// and source follow from them, and geometry, colour and option words build on those.
// ResetToDefaultsKeepingOptions runs a reset on a pushed scratch block and then carries chosen
// option bits over to the result. Watermark, colour management and language have helpers of their
// own, which the build calls too. The methods write straight into m_pDevMode, which must be set
// before the call.
constexpr int kPmSettingValueId = 185;
constexpr int kMessageDialogValueId = 120;
constexpr int kAutoBinMediaValueId = 276, kAutoBinSizeValueId = 277;
constexpr UINT kWatermarkColorString = 16091;

// The default watermark colour of each letter of the resource string.
struct WatermarkColor {
    WCHAR letter;
    BYTE rgb[3];
};
constexpr WatermarkColor kWatermarkColors[] = {
    {u'A', {255, 255, 0}}, {u'B', {255, 0, 0}}, {u'F', {255, 0, 255}},
    {u'L', {0, 255, 0}},   {u'R', {0, 0, 255}}, {u'Y', {0, 255, 255}},
};

// Clearing all 16 characters, not just the first, leaves no rest of a longer old name behind the
// terminator.
void clearProfileNames(DriverDevMode& d) {
    for (WCHAR* name : {d.pvProfileName1, d.pvProfileName2, d.pvProfileName3, d.pvProfileName4,
                        d.pvProfileName5, d.pvProfileName6})
        std::memset(name, 0, 16 * sizeof(WCHAR));
}

// 1/360 inch to 0.1 mm, rounded: 3060 gives (777240 + 180) / 360 = 2159.
int tenthMm(int v360) {
    return (v360 * 254 + 180) / 360;
}

} // namespace

// The printer name is written after the reset, so that what the reset leaves in dmDeviceName
// cannot stay; it is written even if the reset reports failure.
int CData::ResetToDefaults(int defaultsOption) {
    const int result = ResetDevModeToDefaults(m_pDevMode->pvModelName, defaultsOption);
    SafeStrCopyW(m_pDevMode->dmPublic.dmDeviceName, CCHDEVICENAME, printerName_);
    return result;
}

// Later steps read what earlier ones stored, so their order matters: the paper comes from the
// media's source, and the output paper from the final paper size. A null driverName gives an empty
// model name. Failed lookups are passed over, and the result is 1 in each case.
int CData::BuildDefaultDevMode(const WCHAR* driverName, int defaultsOption) {
    DriverDevMode& d = *m_pDevMode;
    DEVMODEW& pub = d.dmPublic;
    // 1: identity of the block.
    SafeStrCopyW(d.pvModelName, 32, driverName != nullptr ? driverName : u"");
    // Windows adds dmSize and dmDriverExtra to get the length of the block and finds the private
    // part right after dmSize bytes, so both must match the DriverDevMode layout.
    pub.dmSize = kDevModePublicSize;
    pub.dmDriverExtra = kDevModeDriverExtra;
    pub.dmSpecVersion = kDevModeSpecVersion;
    pub.dmDriverVersion = 1333;
    int fields = 0;
    GetModelFields(&fields);
    pub.dmFields = static_cast<DWORD>(fields);
    // 2
    ChangeOrientation(1);
    d.pvSelectionState = 1;
    // 3: the default media and its default print setting.
    const int media = FindMediaTypeWithFlag(defaultsOption != 0 ? 1 : 0);
    int mediaId = 0;
    GetMediaTypeAt0(static_cast<WORD>(media), &mediaId);
    int settings = 0, chosen = -1;
    GetPrintSettingCount(&settings);
    // Takes the first print setting that belongs to the medium and passes the test for 128; with
    // none, chosen stays -1 and setting 0 is applied.
    for (int i = 0; i < settings && chosen < 0; ++i) {
        int id = 0;
        if (GetPrintSettingAt8(static_cast<WORD>(i), &id) && id == mediaId &&
            TestPrintSettingAt124(static_cast<WORD>(i), 128))
            chosen = i;
    }
    ApplyPrintSettingKeepingOptions(chosen < 0 ? 0 : chosen);
    // The id is read back from the current index instead of reusing mediaId, because the fallback
    // to setting 0 may have picked another medium.
    int currentId = 0;
    if (GetMediaTypeAt0(static_cast<WORD>(GetCurrentMediaTypeIndex()), &currentId))
        pub.dmMediaType = static_cast<DWORD>(currentId);
    pub.dmColor = static_cast<short>(ColorKindToDmColor(d.pvColorKind));
    // 4: the paper of the source the media needs.
    int source = 0;
    GetMediaTypeSource(static_cast<WORD>(media), &source);
    const int paper = FindAllowedPaperForLocale(GetSourceBitForIndex(source));
    int paperId = 0;
    if (GetPaperSizeAt0(static_cast<WORD>(paper), &paperId))
        pub.dmPaperSize = static_cast<short>(paperId);
    d.pvPaperIndex = static_cast<int16_t>(paper);
    ChangeDefaultSource(source, 0);
    // 5: the locale's paper; without one of its class the paper of step 4 stays.
    const int metric = IsMetricLocale();
    int papers = 0;
    GetPaperSizeCount(&papers);
    // Only the first paper of the locale's class counts: the break is reached even if its id
    // cannot be read, and then the paper of step 4 stays.
    for (int j = 0; j < papers; ++j) {
        if (!IsPaperSizeForLocale(static_cast<WORD>(j), metric ? 1 : 2))
            continue;
        int id = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(j), &id)) {
            ChangePaperSize(id);
            ChangePaperIndex(j);
        }
        break;
    }
    if (metric)
        d.pvFlags964 |= 16;
    else
        d.pvFlags964 &= ~16u;
    ChangeBindingMargin(metric ? 30 : 12);
    // 6: the custom size in 0.1 mm.
    int width = pub.dmPaperWidth, length = pub.dmPaperLength;
    // One missing side replaces both, so that width and length come from the same source.
    if (width < 1 || length < 1) {
        int32_t size[2] = {};
        GetPaperSizeTenthMm(size);
        width = size[0];
        length = size[1];
    }
    if (width > 0 && length > 0) {
        d.pvCustomWidth = width;
        d.pvCustomLength = length;
    }
    d.pvCustomUnit = 1;
    // 7
    pub.dmCopies = 1;
    pub.dmCollate = 0;
    pub.dmScale = 100;
    pub.dmTTOption = 0;
    pub.dmLogPixels = 0;
    pub.dmBitsPerPel = 0;
    pub.dmPelsWidth = 0;
    pub.dmPelsHeight = 0;
    pub.dmNup = 0;
    pub.dmDisplayFrequency = 0;
    std::memset(pub.dmFormName, 0, sizeof pub.dmFormName);
    // 8
    ResetWatermarkDefaults();
    SetRotate180(0);
    ChangeMultiPage(1);
    d.pvStartWord = kDevModeBoundaryWord;
    d.pvEndWord = kDevModeBoundaryWord;
    d.pvMediaFlags = 0;
    d.pvFlags488 = 0;
    RecalcAndRefreshExtent(0);
    ApplySourceMediaFlags();
    // 9: reduction off.
    SetPaperFitMode(0);
    // 10
    ChangeOutputPaperSize(pub.dmPaperSize);
    d.pvDword864 = 0;
    d.pvDword860 = 0;
    d.pvWatermarkAspect = 0;
    d.pvDword944 = 0;
    SetPosterOptions(0);
    ChangeDuplex(1);
    d.pvMessageFlags = 32;
    // 11: the ink variant the model file was chosen for.
    int variant = 0;
    BYTE key[kInkVariantKeySize] = {};
    if (GetCurrentInkVariant(&variant) && CCfgDat::GetInkVariantKey(static_cast<WORD>(variant), key))
        std::memcpy(d.pvInkVariantKey, key, sizeof key);
    ApplyPrintModeResolution();
    RecalcPrintGeometry(0);
    // 12: colour management.
    d.pvIcmFlags = 0;
    clearProfileNames(d);
    SetKind1Intent(2);
    SetKind2Intent(2);
    SetKind3Intent(2);
    if (d.pvColorPreset == 1) {
        LoadProfiles(0);
        SetIcmMode1(0);
    } else {
        ResetIcm();
    }
    // 13
    pub.dmDitherType = 5;
    // 14: the option word.
    DWORD pm = 0, pmSize = sizeof pm;
    // A missing registry value counts as on: 80 is 16 + 64, and only a stored 0 gives 16.
    // NoBidComm = 1 takes the 64 away again, and step 23 clears it in any case.
    DWORD word = (Reg().GetById(kPmSettingValueId, &pm, &pmSize, 0) != 0 || pm != 0) ? 80 : 16;
    WCHAR dataFile[260] = {};
    const int noBidComm =
        GetDataFilePath(dataFile, 260) ? GetDriverIniInt(u"ModelInfo", u"NoBidComm", 0, dataFile) : 0;
    if (noBidComm == 1)
        word &= ~0x40u;
    // Assigned as a whole, so option bits set by earlier steps are lost; later steps change single
    // bits. 0x6000 is 0x2000 plus 0x4000.
    d.pvOptionFlags = word | (TestHeaderFlagsB(0x800000) ? 0x6000u : 0x2000u);
    // 15
    d.pvFlags480 = 0;
    d.pvFlags292 = noBidComm == 1 ? 15 : TestHeaderFlagsC(1) ? 1 : 0;
    // 16
    RecalcAndRefreshExtent(0);
    UpdatePaperClass();
    if (TestHeaderFlagsA(0x200000))
        d.pvLayoutFlags |= 16;
    else
        d.pvLayoutFlags &= ~16u;
    d.pvOptionFlags &= ~256u;
    SetUiLanguageWord();
    ApplySourceOptionFlagAll();
    // 17: the first option entry.
    d.pvOptionTableIndex = 0;
    int word1 = 0, word2 = 0;
    if (GetExtRecordWord2(0, &word1) && GetExtRecordWord4(0, &word2)) {
        // The negated value is kept modulo 256, so 1 is stored as 255 and 0 stays 0.
        d.pvOptionBytes[0] = static_cast<uint8_t>(-word1);
        d.pvOptionBytes[10] = static_cast<uint8_t>(word2);
    }
    ApplyMediaGeometry();
    // 18
    BYTE size[8] = {};
    if (GetPaperSizeQword8(1, size, sizeof size)) {
        int32_t w = 0, l = 0;
        std::memcpy(&w, size, 4);
        std::memcpy(&l, size + 4, 4);
        d.pvCustomWidthMm = tenthMm(w);
        d.pvCustomLengthMm = tenthMm(l);
    }
    ApplySourceRollOptions(1);
    // 19
    d.pvNotify = 0;
    // Of the pairs 16/32 and 128/256, which CompareFavoritePrivateFields treats as either-or, the
    // first of each is set and the second cleared.
    d.pvFlags488 = (d.pvFlags488 | 1u | 16u | 128u) & ~(32u | 64u | 256u | 512u);
    d.pvWord1082 = 1;
    // 20: the position adjustment of the model's limits.
    int adjustV = 0, adjustH = 0;
    if (GetDefaultsAt4(0, &adjustV))
        d.pvPositionAdjustV = static_cast<int16_t>(adjustV);
    if (GetDefaultsAt10(0, &adjustH))
        d.pvPositionAdjustH = static_cast<int16_t>(adjustH);
    // 21
    SyncMediaTypeAndColor();
    // 22: the colour values of the model's first print setting.
    uint8_t record[kPrintSettingSize] = {};
    // The record holds the fields the DEVMODE has from offset 328 on, so the values for DEVMODE
    // offset 424 start at 424 - 328 = 96. If the record cannot be read, 12 zero bytes are written.
    constexpr size_t kColorValues = 424 - 328;
    if (!CopyPrintSettingRecord(0, record, sizeof record))
        std::memset(record, 0, sizeof record);
    std::memcpy(reinterpret_cast<uint8_t*>(&d) + 424, record + kColorValues, 12);
    // 23
    ApplyMediaColorTables();
    d.pvOptionFlags &= ~0x80000u;
    d.pvPaperFlags &= ~4u;
    LoadLogSettings();
    d.pvOptionFlags = (d.pvOptionFlags & ~64u & ~0x200000u) | 0x20000u;
    // 24
    d.pvMetricUnits = metric ? 1 : 0;
    LoadPrinterUtilityButtonEnable();
    LoadRearFanTypeEnable();
    ApplyModelTripleRecords();
    d.pvFlags952 |= 2;
    // 25
    if (defaultsOption == 0)
        AddDefaultFavorite();
    // Loaded after the default favourite took its copy; ApplyFavoriteRecord loads both lists
    // again, so the copy does not need them.
    LoadBarcodeFontSettings();
    LoadFontReplacementSettings();
    return 1;
}

int CData::ApplyModelTripleRecords() {
    // The position of a code decides its slot: 257 fills slot 1 of both arrays. A code that is not
    // found leaves its slot unchanged.
    static constexpr WORD kSymbologies[3] = {0, 257, 259};
    for (int k = 0; k < 3; ++k) {
        int index = 0, extra = 0;
        BarcodeSizeValues values{};
        if (!FindCodeListValue(kSymbologies[k], &index) ||
            !GetBarcodeSizeRecord(static_cast<WORD>(index), &values, &extra))
            continue;
        static_assert(sizeof values == sizeof m_pDevMode->pvTriple96[0]);
        std::memcpy(m_pDevMode->pvTriple96[k], &values, sizeof values);
        m_pDevMode->pvTriple4[k] = static_cast<uint32_t>(extra);
    }
    return 1;
}

// Works on a zeroed scratch block: PushDevMode makes it the current DEVMODE, the reset fills it,
// and PopDevMode brings the old block back, with the result copied out only on success. If the
// memory or the push fails, the settings stay untouched. The int argument is ignored.
void CData::ResetToDefaultsKeepingOptions(int) {
    DriverDevMode& d = *m_pDevMode;
    constexpr DWORD kKeptOptions = 16 | 64 | 32 | 2048 | 0x10000;
    const DWORD options = d.pvOptionFlags & kKeptOptions;
    const DWORD layout = d.pvLayoutFlags & 16;
    DWORD dialogFlag = 0;
    if (!GetMessageDialogFlag(&dialogFlag))
        dialogFlag = 0;
    const DWORD messages = d.pvMessageFlags;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kDevModeSize);
    void* buffer = block != nullptr ? GlobalLock(block) : nullptr;
    if (buffer == nullptr || !PushDevMode(buffer)) {
        if (block != nullptr) {
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return;
    }
    if (!ResetToDefaults(0)) {
        PopDevMode(nullptr);
    } else {
        PopDevMode(buffer);
        std::memcpy(m_pDevMode, buffer, kDevModeSize);
        DriverDevMode& n = *m_pDevMode;
        const auto mended = [](DWORD v) { return (v & ~(0x100u | 0x200u | 0x400u)) | 0x20u; };
        n.pvMessageFlags = mended(messages);
        SetMessageDialogFlag(mended(dialogFlag));
        // Masking both sides lets the old state of the kept bits replace the default, whether it
        // was on or off.
        n.pvOptionFlags = (n.pvOptionFlags & ~kKeptOptions) | options;
        n.pvLayoutFlags = (n.pvLayoutFlags & ~16u) | layout;
        const DWORD media = static_cast<DWORD>(FindFirstMediaTypeWithFlag16());
        const DWORD paper = static_cast<DWORD>(FindFirstPaperSizeWithFlag40000());
        Reg().SetById(kAutoBinMediaValueId, &media, sizeof media, 4);
        Reg().SetById(kAutoBinSizeValueId, &paper, sizeof paper, 4);
        n.pvOptionTableIndex = 0;
        int word1 = 0, word2 = 0;
        if (GetExtRecordWord2(0, &word1) && GetExtRecordWord4(0, &word2)) {
            n.pvOptionBytes[0] = static_cast<uint8_t>(-word1);
            n.pvOptionBytes[10] = static_cast<uint8_t>(word2);
        }
    }
    GlobalUnlock(block);
    GlobalFree(block);
}

// The colour comes from a resource string with one letter per watermark, looked up in
// kWatermarkColors. The index was just set to 0, so the first letter decides. Without the resource
// module the zeros written here stand.
void CData::ResetWatermarkDefaults() {
    DriverDevMode& d = *m_pDevMode;
    d.pvWatermarkIndex = 0;
    d.pvWatermarkPosition = 0;
    SetWatermarkState(0);
    d.pvWatermarkSize = 50;
    std::memset(&d.pvWatermarkRect, 0, sizeof d.pvWatermarkRect);
    d.pvWatermark1002 = 20;
    d.pvWatermarkAspect = 0;
    std::memset(&d.pvWatermark996, 0, sizeof d.pvWatermark996);
    WCHAR path[260] = {};
    if (!GetUiResourceModuleName(path, 260))
        return;
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return;
    WCHAR letters[260] = {};
    LoadStringW(module, kWatermarkColorString, letters, 260);
    // LoadStringW has copied the text, so the module can go now. A failed load leaves the letter
    // 0, which matches no entry, and the colour stays zero.
    FreeLibrary(module);
    BYTE color[4] = {};
    const WCHAR letter = d.pvWatermarkIndex < 260 ? letters[d.pvWatermarkIndex] : 0;
    for (const WatermarkColor& c : kWatermarkColors)
        if (c.letter == letter)
            std::memcpy(color, c.rgb, 3);
    SetWatermark996(color);
}

int CData::SetUiLanguageWord() {
    WCHAR path[260] = {};
    const WCHAR* module = GetUiResourceModuleName(path, 260) ? path : nullptr;
    m_pDevMode->pvWord222 = GetModuleLanguage(module);
    return 1;
}

int CData::ResetIcm() {
    DriverDevMode& d = *m_pDevMode;
    d.pvIcmMode = 0;
    // 3 is DMICMMETHOD_DRIVER: the driver does the colour matching, not Windows.
    d.dmPublic.dmICMMethod = 3;
    d.pvIcmFlags = 0;
    clearProfileNames(d);
    SetKind1Intent(2);
    SetKind2Intent(2);
    SetKind3Intent(2);
    return 1;
}
