// Record kind 0, the page parameter record.
#include "page_parameter_record.h"

#include "c_data.h"
#include "job_records.h"
#include "record_sources.h"

#include "config/c_reg.h"
#include "config/c_flnx.h"
#include "config/safe_string.h"

#include <cstring>

namespace {

// Gathers what one page needs for colour and ink handling from the device mode, the model's header
// words, the variant data and the stored printer values. BuildPageParameterRecord allocates the
// record, fills its plain fields and then attaches separately allocated blocks, leaving out a
// block whose source is absent or switched off. ColorConversionCode and BuildDotSizeTable do the
// two larger calculations, and the path helpers return null when a step fails.
// FreePageParameterRecord releases the blocks and then the record.
constexpr int kPageParameterRecordHeadIdValueId = 116, kHeadIdSize = 112, kInkWeightValueId = 146,
              kHpiInfoValueId = 156, kHighPrecisionValueId = 157, kCalibrationInfoValueId = 158,
              kSerialValueId = 159, kCalibrationFlagValueId = 160, kCalibrationFileValueId = 161,
              kWholeKeyPathId = 100;
constexpr WORD kModelNameKey = 32;
constexpr size_t kAnsiPathBytes = 520, kAnsiPathLimit = 259;

// Inputs without a case, such as 3, 7 and 12, come out as 4. ColorConversionCode relies on that
// when it sets v = 3 for preset 4.
int32_t mapConversion(int32_t d) {
    switch (d) {
    case 0:
        return 10;
    case 1:
        return 0;
    case 2:
        return 2;
    case 4:
        return 5;
    case 5:
        return 11;
    case 6:
    case 8:
    case 9:
    case 10:
        return 6;
    case 11:
        return 7;
    case 14:
        return 12;
    default:
        return 4;
    }
}

// The colour modes the standard preset answers directly, by the same mapping; the others leave the
// choice to the variant.
int32_t standardModeCode(int m) {
    // Mode 3 is listed although it has no case of its own, so it answers 4 directly. Mode 11 is
    // not listed: it returns -1 and the variant decides, even though the mapping has a case for
    // 11. No mapped code is negative, so -1 cannot be mistaken for one.
    constexpr int kDirect[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 14};
    for (int direct : kDirect)
        if (m == direct)
            return mapConversion(m);
    return -1;
}

// The size goes in as a copy, so callers learn the status but not how many bytes came back. They
// zero their buffers first for that reason.
LONG printerValue(CData& s, int id, void* out, DWORD size) {
    DWORD n = size;
    return s.RegGetById(id, out, &n, 0);
}

// A path as ANSI text in a 520-byte block; null when it does not fit 259 bytes (never a cut path).
char* ansiPath(StructBuildState& b, const WCHAR* path) {
    char text[kAnsiPathBytes] = {};
    // With length -1 the count n includes the terminator: 259 single-byte characters give 260 and
    // pass, 260 give 261 and are refused. Text too long even for the 520-byte buffer makes the
    // call return 0.
    const int n = WideCharToMultiByte(CP_ACP, 0, path, -1, text, int(sizeof text), nullptr, nullptr);
    if (n <= 0 || size_t(n) > kAnsiPathLimit + 1)
        return nullptr;
    auto* out = static_cast<char*>(BuildAlloc(&b, kAnsiPathBytes));
    if (out)
        std::memcpy(out, text, size_t(n));
    return out;
}

// The model's "CCM.DAT": its path when the install data gives it, else its registry key, when its "Flag"
// has bit 0x1 or 0x2.
char* ccmPath(CData& s, StructBuildState& b) {
    WCHAR dataFile[260] = {}, model[260] = {};
    if (!s.GetDataFilePath(dataFile, 260) || !ReadModuleMapKey(kModelNameKey, model, 260, dataFile) ||
        !model[0])
        return nullptr;
    WCHAR key[260] = {};
    BuildCcmKeyPath(key, 260, model);
    int flag = 0;
    // A nonzero result means the install data has no answer, and the flag is then read from the
    // model's registry key.
    if (s.Reg().GetCcmFlag(model, &flag) != 0) {
        DWORD value = 0, size = sizeof value;
        if (s.Reg().GetNative(key, u"Flag", kWholeKeyPathId, &value, &size, 0) != ERROR_SUCCESS)
            return nullptr;
        flag = int(value);
    }
    if ((flag & 0x3) == 0)
        return nullptr;
    WCHAR path[520] = {};
    DWORD size = 520;
    return ansiPath(b, s.Reg().GetCcmFilePath(model, path, &size) == 0 ? path : key);
}

// The calibration file of the printer's serial number and the variant's calibration id.
char* calibrationPath(CData& s, StructBuildState& b, const RecordSources& src) {
    const DriverDevMode& d = *s.GetDevMode();
    DWORD info = 0;
    // Colour kind 2 gets no calibration path. It is the kind for which BuildPageParameterRecord
    // fills block3, so a record carries at most one of the two.
    if (!(s.HeaderDword(24) & 0x20000) || d.dmPublic.dmColor != DMCOLOR_COLOR || d.pvColorKind == 2 ||
        printerValue(s, kCalibrationInfoValueId, &info, 4) != ERROR_SUCCESS || !(info & 0x3))
        return nullptr;
    // The size first, through a 4-byte probe, then the whole text.
    WCHAR serial[261] = {};
    DWORD size = 4;
    const LONG probe = s.RegGetById(kSerialValueId, serial, &size, 0);
    // The probe is expected to end in ERROR_MORE_DATA with size set to the full length. The
    // 520-byte limit leaves the last of the 261 zeroed characters untouched, so the serial stays
    // terminated.
    if ((probe != ERROR_SUCCESS && probe != ERROR_MORE_DATA) || size == 0 || size > 520)
        return nullptr;
    if (s.RegGetById(kSerialValueId, serial, &size, 0) != ERROR_SUCCESS || !serial[0])
        return nullptr;
    const int32_t id = src.variant.s32(112);
    if (id == 0)
        return nullptr;
    WCHAR digits[16] = {}, key[300] = {};
    // Id 42 becomes "000042", and the key is then the serial, a backslash, "000042" and a closing
    // backslash.
    SafeFormatW(digits, 16, u"%06d", id);
    if (SafeFormatW(key, 300, u"%s\\%s\\", serial, digits) != 1)
        return nullptr;
    int flag = 0;
    if (s.Reg().GetCalibrationFlag(serial, digits, &flag) != 0) {
        DWORD value = 0;
        size = sizeof value;
        if (s.Reg().GetByTable(key, nullptr, kCalibrationFlagValueId, &value, &size, 0) != ERROR_SUCCESS)
            return nullptr;
        flag = int(value);
    }
    if (flag != 1)
        return nullptr;
    WCHAR file[520] = {};
    size = 520;
    if (s.Reg().GetCalibrationFileName(serial, digits, file, &size) != 0) {
        // This size is in bytes: 1038 of the buffer's 1040, which keeps the last zeroed character
        // as terminator.
        size = sizeof file - sizeof(WCHAR);
        if (s.Reg().GetByTable(key, nullptr, kCalibrationFileValueId, file, &size, 0) != ERROR_SUCCESS)
            return nullptr;
    }
    if (!file[0] || GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    return ansiPath(b, file);
}

} // namespace

// Decides in order of precedence: an ICC profile, then the preset, then the ICM mode, which
// replaces the preset's choice. Some branches return a finished code; the others leave a variant
// value in v for mapConversion at the end.
int32_t ColorConversionCode(CData& s, const RecordSources& src, uint32_t mb, int32_t profileClass) {
    const DriverDevMode& d = *s.GetDevMode();
    const int p = d.pvColorPreset, m = d.pvColorMode;
    const bool icm = (d.pvIcmFlags & 0x200) != 0;
    if (icm && p == 4) {
        if (!(mb & kMirelIccProfile))
            return 4;
        // Class 99 settles nothing, so the decision goes on below and, unless a selected profile
        // answers first, takes u(2) after the switch.
        if (profileClass != 99)
            return profileClass;
    }
    if (s.IsIccProfileSelected())
        return 4;
    // The variant keeps 16-bit choices side by side from byte 86, so u(0) reads offset 86 and u(5)
    // reads 96.
    auto u = [&](int i) { return src.variantValue16(86 + 2 * size_t(i)); };
    // When media bit 0x1 is set, the medium's own 0x100 bit decides; otherwise the handle's flag
    // does. Presets 2 and 6 use the result to choose u(0) over their own entry.
    const bool viaU0 = ((d.pvMediaFlags & 0x1) && (d.pvMediaFlags & 0x100)) ||
                       (!(d.pvMediaFlags & 0x1) && (mb & kMirelFlag100));
    int32_t v = u(0);
    switch (p) {
    case 0: {
        const int32_t direct = standardModeCode(m);
        if (direct >= 0)
            return direct;
        v = u(0);
        break;
    }
    case 1:
        v = u(2);
        break;
    case 2:
        v = viaU0 ? u(0) : u(1);
        break;
    case 3:
        v = u(3);
        break;
    case 4:
        v = 3;
        break;
    case 5:
        v = u(1);
        break;
    case 6:
        v = viaU0 ? u(0) : u(4);
        break;
    case 7:
        v = u(5);
        break;
    default:
        break;
    }
    if (icm && p == 4 && (mb & kMirelIccProfile))
        v = u(2);
    // A standard preset with a direct mode has already returned, so the ICM mode does not affect
    // it.
    if (d.pvIcmMode != 0) {
        const int selected = s.GetSelectedProfileClass();
        if (selected != 99)
            return selected;
        v = u(2);
    }
    return mapConversion(v);
}

// Writes 'C', 'W', ':', a kind byte, c sizes and 0xFE per section, then a closing 0xFF. One
// section with c = 4 takes 9 bytes plus the end mark, 10 in total; the rest of the 32 stays zero.
bool BuildDotSizeTable(uint32_t h, bool twoSections, bool firstFromLevels, const uint8_t* headId,
                       uint8_t out[kDotSizeTableBytes]) {
    const uint32_t c = h & 0xFF;
    if (!(h & 0x100) || c < 1 || c > 32)
        return false;
    // Each section is c + 5 bytes; sizes from the second ten levels hold at most 10.
    if ((twoSections && c > 10) || c > 26)
        return false;
    const bool fromValue = headId != nullptr;
    // From base 72 the tenth size is at 72 + 4 * 9 = 108, inside the 112-byte value; an eleventh
    // would be at 112, past its end. From base 8, even 26 sizes end at 108.
    if (fromValue && (twoSections || firstFromLevels) && c > 10)
        return false;
    // The kind comes from the top byte when bit 0x8000 is set, otherwise from the count itself.
    // For h = 0x04008108 the count is 8 and code 4 gives kind 2; for h = 0x106 both are 6 and the
    // kind is 3.
    const uint32_t code = (h & 0x8000) ? h >> 24 : h & 0xFF;
    const uint8_t kind = code == 4 ? 2 : code == 6 ? 3 : code == 7 ? 4 : 1;
    std::memset(out, 0, kDotSizeTableBytes);
    size_t at = 0;
    for (int section = 0; section < (twoSections ? 2 : 1); ++section) {
        const size_t base = (section == 1 || firstFromLevels) ? 72 : 8;
        out[at++] = 'C';
        out[at++] = 'W';
        out[at++] = ':';
        out[at++] = kind;
        for (uint32_t j = 0; j < c; ++j)
            out[at++] = fromValue ? headId[base + 4 * j] : '2';
        out[at++] = 0xFE;
    }
    out[at] = 0xFF;
    return true;
}

void FreePageParameterRecord(PageParameterRecord* r) {
    if (r == nullptr)
        return;
    FreeLockedBlock(r->dotSizes);
    FreeLockedBlock(r->ccmPath);
    FreeLockedBlock(r->codeList);
    FreeLockedBlock(r->highPrecision);
    FreeLockedBlock(r->calibrationPath);
    FreeLockedBlock(r->block3);
    FreeLockedBlock(r);
}

// Returns null just when the record itself cannot be allocated; a block that fails is left out and
// the build goes on. Fields not assigned here keep the content BuildAlloc gave them, so the record
// depends on that memory being zeroed.
PageParameterRecord* BuildPageParameterRecord(MirelInfo* info) {
    CData& s = *info->block->settings;
    StructBuildState& b = *info->build;
    auto* r = static_cast<PageParameterRecord*>(BuildAlloc(&b, sizeof(PageParameterRecord)));
    if (r == nullptr)
        return nullptr;
    const DriverDevMode& d = *s.GetDevMode();
    const RecordSources src = GatherSources(s);
    const uint32_t mb = info->block->flags;
    r->version = b.pageVersion;
    r->colorConversion = ColorConversionCode(s, src, mb, info->block->iccClass);
    r->colorKind = d.pvWord342 == 0 ? 0 : d.pvWord342 == 1 ? 2 : d.pvWord342 == 2 ? 3 : 1;
    const int p = d.pvColorPreset, m = d.pvColorMode;
    const bool colour = d.dmPublic.dmColor == DMCOLOR_COLOR;
    const bool indirect = s.IsIndirectColorMode() && (src.variantValue16(84) & 0x40) && colour;
    // The adjustments are copied for the standard preset alone. Entries 2 to 5 also need a colour
    // page in a mode other than 3.
    if (p == 0 && !indirect && m != 8 && m != 9) {
        r->adjust[0] = d.pvAdjustLow[0];
        r->adjust[1] = d.pvAdjustLow[1];
        if (colour && m != 3)
            for (int i = 2; i < 6; ++i)
                r->adjust[i] = d.pvAdjustLow[i];
    }
    r->gamma = s.GetGamma(0, 0, 0);

    uint8_t headId[kHeadIdSize] = {};
    const bool headIdRead =
        printerValue(s, kPageParameterRecordHeadIdValueId, headId, kHeadIdSize) == ERROR_SUCCESS;
    int32_t first = 0;
    std::memcpy(&first, headId, 4);
    const uint32_t h = s.HeaderDword(36);
    const bool firstFromLevels = (h & 0x4000) && src.mode.has(20, 0x400000);
    uint8_t table[kDotSizeTableBytes];
    // The table is built on the stack first, so a block is allocated only once the table is known
    // to fit. Without a head value that starts with 1, each size becomes '2'.
    if (BuildDotSizeTable(h, (s.HeaderDword(20) & 0x2000) != 0, firstFromLevels,
                          headIdRead && first == 1 ? headId : nullptr, table) &&
        (r->dotSizes = static_cast<uint8_t*>(BuildAlloc(&b, kDotSizeTableBytes))))
        std::memcpy(r->dotSizes, table, kDotSizeTableBytes);

    const uint8_t n = s.HeaderByte(129);
    if ((s.HeaderDword(40) & 0x1) && n >= 1 && n <= 7 &&
        (r->codeList = static_cast<uint8_t*>(BuildAlloc(&b, kCodeListBytes)))) {
        uint8_t value[kCodeListBytes] = {};
        // The stored list is used only if its count equals the model's. Otherwise the list is n
        // codes of '2': n = 4 gives 04 32 32 32 32 in hex. With n at most 7, count and codes fit
        // the 8 bytes.
        if (printerValue(s, kInkWeightValueId, value, kCodeListBytes) == ERROR_SUCCESS && value[0] == n) {
            std::memcpy(r->codeList, value, 1 + n);
        } else {
            r->codeList[0] = n;
            std::memset(r->codeList + 1, '2', n);
        }
    }

    r->ccmPath = ccmPath(s, b);
    if (r->version >= 3) {
        r->calibrationPath = calibrationPath(s, b, src);
        DWORD hpi = 0;
        if ((s.HeaderDword(24) & 0x10000) && printerValue(s, kHpiInfoValueId, &hpi, 4) == ERROR_SUCCESS &&
            (hpi & 0x3)) {
            DWORD size = 0;
            // A null buffer asks for the length; the status is ignored because a size still at 0
            // skips the block.
            s.RegGetById(kHighPrecisionValueId, nullptr, &size, 0);
            if (size > 0 && (r->highPrecision = static_cast<uint8_t*>(BuildAlloc(&b, size))) &&
                s.RegGetById(kHighPrecisionValueId, r->highPrecision, &size, 0) != ERROR_SUCCESS) {
                // A block whose read failed is dropped, so the record does not hand on unfilled
                // data.
                FreeLockedBlock(r->highPrecision);
                r->highPrecision = nullptr;
            }
        }
        if (b.pageBlock3 == 1 && (s.HeaderDword(24) & 0x8000) && d.pvColorKind == 2 &&
            (r->block3 = static_cast<PageRecordBlock3*>(BuildAlloc(&b, sizeof(PageRecordBlock3))))) {
            PageRecordBlock3& k = *r->block3;
            k.version = b.pageBlock3;
            k.adjust386 = d.pvAdjustHigh[0];
            k.adjust388 = d.pvAdjustHigh[1];
            k.gamma = r->gamma;
            k.adjust372 = d.pvAdjustLow[0];
            k.adjust374 = d.pvAdjustLow[1];
            k.adjust390 = d.pvAdjustHigh[2];
            k.adjust392 = d.pvAdjustHigh[3];
            k.adjust394 = d.pvAdjustHigh[4];
            k.word396Set = d.pvAdjustHigh[5] != 0 ? 1 : 0;
        }
    }
    return r;
}
