// Favourites in the settings object: selecting and applying them while the printer's own values stay,
// noticing when the settings leave their favourite, repairing favourites of a deleted user medium, the
// default-settings favourite, the settings file of a new queue and the font lists of the DEVMODE.
#include "c_data.h"

#include "config/safe_string.h"
#include "entry/c_ox_res.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Takes, applies and compares favourites, each a whole DEVMODE with an id and a selection state.
// SnapshotUserSetting fills such a record from the current settings, ApplyFavoriteRecord loads one
// and puts the printer's own values back over it, and CheckFavoriteStillMatches moves the setting
// source to 5 once the settings differ. Favourites that refer to a deleted medium are edited by
// pushing them as the current DEVMODE and popping them again. The font lists are filled again
// after a favourite is applied.
constexpr UINT kDefaultFavoriteName = 5459, kDefaultFavoriteComment = 5460;

// The option bytes a model keeps on the printer side: (header bit, option byte).
struct KeptOptionByte {
    DWORD bit;
    int index;
};
// Bit and index part ways after 0x40: 0x80 stands for byte 8. Byte 7 has no bit, so it comes from
// the favourite each time.
constexpr KeptOptionByte kKeptOptionBytes[] = {
    {0x1, 0},  {0x2, 1},  {0x4, 2},  {0x8, 3},   {0x10, 4},
    {0x20, 5}, {0x40, 6}, {0x80, 8}, {0x100, 9}, {0x200, 10},
};
// The option bits every favourite leaves as they are, in the order they are put back.
constexpr DWORD kKeptOptionBitsFirst[] = {0x10, 0x40, 0x20, 0x800, 0x10000};
constexpr DWORD kKeptOptionBitsSecond[] = {0x80, 0x20000, 0x40000};

bool same(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

} // namespace

CData::SettingsFileImport CData::settingsFileImport = &CData::ImportSettingsFileUnavailable;

// Checks the arguments, the name and whether the file opens, and returns 0 in each case. The
// status tells why: 1 for a missing argument, 3 for a name not ending in .bsf, 2 for a file that
// does not open, 4 for one that does.
int CData::ImportSettingsFileUnavailable(SettingsImportContext* context, const WCHAR* path) {
    if (context == nullptr)
        return 0;
    context->status = 1;
    if (context->settings == nullptr || context->resources == nullptr || path == nullptr)
        return 0;
    const size_t length = SafeStrLenW(path, 260);
    const auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
    if (length < 4 || path[length - 4] != u'.' || lower(path[length - 3]) != u'b' ||
        lower(path[length - 2]) != u's' || lower(path[length - 1]) != u'f') {
        context->status = 3;
        return 0;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        context->status = 2;
        return 0;
    }
    CloseHandle(file);
    context->status = 4; // the reader of the file's contents comes with the utility dialogs
    return 0;
}

// Print settings come first in the numbering and user settings follow: with 3 presets, position 4
// is user setting 1.
int CData::SelectFavorite(int position) {
    int presets = 0;
    GetPrintSettingCount(&presets);
    const int p = static_cast<int16_t>(position);
    if (p < presets) {
        ApplyPrintSettingKeepingOptions(p);
        return 1;
    }
    return ApplyUserSetting(p - presets, nullptr);
}

// Saves the printer's own values, replaces the whole DEVMODE, then writes them back. All saving
// must come before SetDevMode, which overwrites the fields; what is not saved comes from the
// favourite. A null record changes nothing.
int CData::ApplyFavoriteRecord(const FavoriteRecord* record, int* flag) {
    if (record == nullptr)
        return 0;
    DriverDevMode& d = *m_pDevMode;
    // 1: what belongs to the printer.
    int optionBits = 0;
    GetOptionBits(&optionBits);
    uint8_t optionBytes[11] = {};
    std::memcpy(optionBytes, d.pvOptionBytes, sizeof optionBytes);
    DWORD kept = 0;
    for (DWORD bit : {0x10u, 0x20u, 0x40u, 0x80u, 0x800u, 0x10000u, 0x20000u, 0x40000u, 0x100000u, 0x200000u})
        if (TestOptionFlagsBits(bit))
            kept |= bit;
    const DWORD layout = d.pvLayoutFlags & 0x10;
    const uint32_t metricUnits = d.pvMetricUnits;
    LogSettingsRecord log{};
    GetLogSettings(&log);
    const DWORD messages = d.pvMessageFlags & (0x20 | 0x100);
    const uint16_t optionTable = d.pvOptionTableIndex;
    // 2, 3
    SetDevMode(&record->devMode);
    m_pDevMode->pvFavoriteId = record->id;
    // 4: put back in their order.
    DriverDevMode& n = *m_pDevMode;
    // Each bit is written as 0 or 1, so one that is set only in the favourite is cleared too.
    for (DWORD bit : kKeptOptionBitsFirst)
        SetOptionFlagsBits(bit, (kept & bit) ? 1 : 0);
    n.pvLayoutFlags = (n.pvLayoutFlags & ~0x10u) | layout;
    const DWORD previewOff = 0;
    Reg().SetById(kPrintPreviewOffValueId, &previewOff, sizeof previewOff, 4);
    for (DWORD bit : kKeptOptionBitsSecond)
        SetOptionFlagsBits(bit, (kept & bit) ? 1 : 0);
    if (flag != nullptr)
        *flag = 0;
    SetOptionFlagsBits(0x100000, (kept & 0x100000) ? 1 : 0);
    n.pvMetricUnits = metricUnits;
    SetOptionFlagsBits(0x200000, (kept & 0x200000) ? 1 : 0);
    SetLogSettings(&log);
    n.pvMessageFlags = (n.pvMessageFlags & ~(0x20u | 0x100u)) | messages;
    n.pvOptionTableIndex = optionTable;
    n.pvSelectionState = static_cast<uint16_t>(record->selectionState);
    // Only bytes whose bit is reported go back: bits 0x81 restore bytes 0 and 8, and the others
    // keep the favourite's values.
    for (const KeptOptionByte& k : kKeptOptionBytes)
        if (static_cast<DWORD>(optionBits) & k.bit)
            n.pvOptionBytes[k.index] = optionBytes[k.index];
    LoadBarcodeFontSettings();
    LoadFontReplacementSettings();
    return 1;
}

// The copied DEVMODE already holds the selection state; it is kept beside it as well because
// ApplyFavoriteRecord reads it from there. The id is not set here.
int CData::SnapshotUserSetting(FavoriteRecord* record) {
    if (record == nullptr)
        return 0;
    std::memcpy(&record->devMode, m_pDevMode, kDevModeSize);
    record->selectionState = m_pDevMode->pvSelectionState;
    return 1;
}

// Only sources 2 and 7 are watched, 7 being the one AddDefaultFavorite stores. After a difference
// the source is 5, so later calls return 0 at once. A favourite that is not found gives 0 too but
// leaves the source alone.
int CData::CheckFavoriteStillMatches() {
    DriverDevMode& d = *m_pDevMode;
    if (d.pvSettingSource != 2 && d.pvSettingSource != 7)
        return 0;
    const int position = FindFavoriteById(d.pvFavoriteId);
    const FavoriteRecord* favorite = position >= 0 ? FavoriteAt(static_cast<WORD>(position)) : nullptr;
    if (favorite == nullptr)
        return 0;
    const DEVMODEW& c = d.dmPublic;
    const DEVMODEW& f = favorite->devMode.dmPublic;
    const bool equal = c.dmOrientation == f.dmOrientation && c.dmPaperSize == f.dmPaperSize &&
                       c.dmPaperLength == f.dmPaperLength && c.dmPaperWidth == f.dmPaperWidth &&
                       c.dmCopies == f.dmCopies && c.dmDefaultSource == f.dmDefaultSource &&
                       c.dmColor == f.dmColor && c.dmDuplex == f.dmDuplex && c.dmCollate == f.dmCollate &&
                       c.dmICMMethod == f.dmICMMethod && c.dmICMIntent == f.dmICMIntent &&
                       c.dmDitherType == f.dmDitherType && CompareFavoritePrivateFields(favorite->devMode);
    if (!equal)
        d.pvSettingSource = 5;
    return equal ? 1 : 0;
}

// Returns 0 at the first difference. Flag words are compared by chosen bits only, so their other
// bits may differ and the favourite still matches.
int CData::CompareFavoritePrivateFields(const DriverDevMode& f) {
    const DriverDevMode& c = *m_pDevMode;
    const auto bitEqual = [](uint32_t a, uint32_t b, uint32_t bit) { return (a & bit) == (b & bit); };
    // 1, 2
    if (!bitEqual(c.pvLayoutFlags, f.pvLayoutFlags, 0x100) ||
        !bitEqual(c.pvLayoutFlags, f.pvLayoutFlags, 0x80))
        return 0;
    if (c.pvModeId != f.pvModeId || c.pvMediaTypeId != f.pvMediaTypeId || c.pvFlags444 != f.pvFlags444 ||
        c.pvSelectionState != f.pvSelectionState)
        return 0;
    // 3: the colour values of a print-mode selection.
    if (c.pvSelectionState == 0) {
        if (c.pvColorPreset != f.pvColorPreset)
            return 0;
        // A preset other than 0 makes only pvByte427 count; the single colour values are compared
        // with preset 0. Testing the current preset is enough, as both are equal here.
        if (c.pvColorPreset != 0) {
            if (c.pvByte427 != f.pvByte427)
                return 0;
        } else if (c.pvWord350 != f.pvWord350 || c.pvBrightness != f.pvBrightness ||
                   c.pvByte425 != f.pvByte425 || c.pvByte426 != f.pvByte426 || c.pvWord432 != f.pvWord432 ||
                   c.pvWord434 != f.pvWord434) {
            return 0;
        }
    }
    // 4: the media geometry.
    if (c.pvMediaForm != f.pvMediaForm || c.pvDword780 != f.pvDword780 || c.pvDword784 != f.pvDword784 ||
        c.pvDword788 != f.pvDword788 || c.pvDword792 != f.pvDword792 ||
        !same(c.pvBlock796, f.pvBlock796, sizeof c.pvBlock796) || c.pvDword812 != f.pvDword812 ||
        c.pvDword816 != f.pvDword816 || c.pvLabelGapLeft != f.pvLabelGapLeft ||
        c.pvLabelGapRight != f.pvLabelGapRight)
        return 0;
    // 5
    const uint32_t fm = f.pvMediaFlags, cm = c.pvMediaFlags;
    if (!bitEqual(cm, fm, 0x100))
        return 0;
    // This test is one-sided: with 0x20 in both, a 0x400 in the favourite must be present, but one
    // that only the current settings have, such as 0x420 against 0x20, still matches. Without 0x20
    // in either, 0x400 is ignored.
    if (fm & 0x20) {
        if (!(cm & 0x20) || ((fm & 0x400) && !(cm & 0x400)))
            return 0;
    } else if (cm & 0x20) {
        return 0;
    }
    // 6
    const uint32_t f4 = f.pvFlags488, c4 = c.pvFlags488;
    if (!bitEqual(c4, f4, 0x1))
        return 0;
    // The first bit outranks the second: favourite 0x10 matches current 0x30, because 0x20 is then
    // not looked at. If the favourite has neither, the settings must have neither.
    const auto oneOf = [&](uint32_t first, uint32_t second) {
        if (f4 & first)
            return (c4 & first) != 0;
        if (f4 & second)
            return (c4 & second) != 0;
        return (c4 & (first | second)) == 0;
    };
    // Bit 0x1 is already known to agree, so the favourite's copy can choose the pair for both.
    if (!((f4 & 0x1) ? oneOf(0x10, 0x20) : oneOf(0x80, 0x100)))
        return 0;
    // 7, 8
    if (!bitEqual(c.pvWatermarkFlags, f.pvWatermarkFlags, 0x1) || c.pvWatermarkIndex != f.pvWatermarkIndex)
        return 0;
    if ((f4 & 0x1) && (f4 & 0x40) && c.pvWord1082 != f.pvWord1082)
        return 0;
    // 9
    return c.pvNotify == f.pvNotify && c.pvPositionAdjustHDots == f.pvPositionAdjustHDots &&
                   c.pvPositionAdjustVDots == f.pvPositionAdjustVDots &&
                   bitEqual(c.pvFlags952, f.pvFlags952, 0x2) && c.pvPlatenVacuum == f.pvPlatenVacuum &&
                   c.pvPlatenVacuum2 == f.pvPlatenVacuum2 &&
                   same(c.pvPair9816, f.pvPair9816, sizeof c.pvPair9816) &&
                   c.pvCustomWidthMm == f.pvCustomWidthMm && c.pvCustomLengthMm == f.pvCustomLengthMm &&
                   bitEqual(c.pvOptionFlags, f.pvOptionFlags, 0x80000)
               ? 1
               : 0;
}

// The favourites are mended while the medium is still listed, because FixFavoritesForDeletedMedia
// looks up its id by position. Deleting and saving also happen for an id that is not found, which
// gives 0.
int CData::DeleteUserMediaById(int id) {
    int result = 0, count = 0;
    GetUserMediaCount(&count);
    for (int i = 0; i < count; ++i) {
        int mediaId = 0;
        if (GetUserMediaId(static_cast<WORD>(i), &mediaId) && mediaId == id) {
            FixFavoritesForDeletedMedia(static_cast<WORD>(i));
            result = 1;
        }
    }
    CUcf::DeleteUserMediaById(id);
    Save(1);
    return result;
}

// Puts the default paper in place of the deleted medium and adjusts the paper index of favourites
// that use a later one. A favourite is copied and pushed as the current DEVMODE, so that
// ChangePaperSize and the like act on it, then popped and stored. After a successful push each way
// out must pop, or the settings would be left on a favourite's copy.
int CData::FixFavoritesForDeletedMedia(WORD position) {
    int deleted = 0;
    if (!GetUserMediaId(position, &deleted))
        return 0;
    int defaultPaper = 0;
    GetPaperSizeAt0(static_cast<WORD>(GetDefaultMediaIndex()), &defaultPaper);
    auto snapshot = std::unique_ptr<DriverDevMode>(new (std::nothrow) DriverDevMode);
    if (snapshot == nullptr)
        return 0;
    int favorites = 0;
    GetFavoriteCount(&favorites);
    for (int f = 0; f < favorites; ++f) {
        const WORD fw = static_cast<WORD>(f);
        if (!GetFavoriteDevMode(fw, snapshot.get(), kDevModeSize) || !PushDevMode(snapshot.get()))
            continue;
        DriverDevMode& d = *m_pDevMode;
        const int paper = d.dmPublic.dmPaperSize, output = d.pvOutputPaperSize;
        WORD user = 0;
        // user becomes the position of the paper, or of the output paper if only that one is a
        // user medium; with neither, the favourite stays as it is.
        if (!FindUserMediaById(paper, &user) && !FindUserMediaById(output, &user)) {
            PopDevMode(nullptr);
            continue;
        }
        if (paper != deleted && output != deleted && user < position) {
            PopDevMode(nullptr);
            continue;
        }
        if (paper == deleted)
            ChangePaperSize(defaultPaper);
        if (output == deleted) {
            ApplyPaperSizeFromModel();
            ChangePaperSize(defaultPaper);
            ChangeOutputPaperSize(defaultPaper);
        }
        // Media behind the deleted one move up: with position 2 deleted, medium 4 becomes 3. Index
        // 0 is left alone so that it cannot go below zero.
        if (user > position && m_pDevMode->pvPaperIndex != 0)
            --m_pDevMode->pvPaperIndex;
        PopDevMode(snapshot.get());
        SetFavoriteDevMode(fw, snapshot.get(), kDevModeSize);
    }
    return 1;
}

namespace {
void loadUiString(HINSTANCE module, UINT id, WCHAR* out, int size) {
    out[0] = 0;
    if (module != nullptr && LoadStringW(module, id, out, size) <= 0)
        out[0] = 0;
}
} // namespace

// Adds the favourite once: an existing default or one with the same name ends it with 0. The
// snapshot must come after ApplyDefaultColorMode, since it is a plain copy of the settings at that
// moment.
int CData::AddDefaultFavorite() {
    int defaults = 0;
    GetDefaultFavoriteCount(&defaults);
    if (defaults != 0)
        return 0;
    if (IsIndirectColorMode())
        ApplyDefaultColorMode();
    WCHAR name[256] = {}, comment[256] = {};
    {
        std::unique_ptr<COXRes> resources(new (std::nothrow)
                                              COXRes(printerName_, m_pDevMode->pvModelName, printer_));
        if (resources == nullptr)
            return 0;
        loadUiString(resources->LanguageModule(), kDefaultFavoriteName, name, 256);
        loadUiString(resources->LanguageModule(), kDefaultFavoriteComment, comment, 256);
    }
    auto record = std::unique_ptr<FavoriteRecord>(new (std::nothrow) FavoriteRecord{});
    if (record == nullptr)
        return 0;
    SnapshotUserSetting(record.get());
    record->devMode.pvSettingSource = 7;
    if (FindFavoriteByName(name) >= 0)
        return 0;
    DWORD id = 0;
    return AddFavorite(name, comment, record.get(), &id, 0) == kAddStored ? 1 : 0;
}

int CData::ImportSettingsFileForNewQueue(const WCHAR* path) {
    int result = 1;
    {
        std::unique_ptr<COXRes> resources(new (std::nothrow)
                                              COXRes(printerName_, m_pDevMode->pvModelName, printer_));
        auto context = std::unique_ptr<SettingsImportContext>(new (std::nothrow) SettingsImportContext{});
        if (resources != nullptr && context != nullptr) {
            context->settings = this;
            context->resources = resources.get();
            context->flag1 = 1;
            context->flag2 = 1;
            result = settingsFileImport != nullptr && settingsFileImport(context.get(), path) == 1 ? 1 : 0;
        }
    }
    if (result == 1) {
        int favorites = 0, defaults = 0;
        GetFavoriteCount(&favorites);
        GetDefaultFavoriteCount(&defaults);
        int applied = 0;
        // With 4 favourites, 1 of them a default, position 4 - 1 - 1 = 2 is applied. Without a
        // default favourite nothing is applied.
        if (favorites > 0 && defaults > 0 && favorites - defaults > 0 &&
            ApplyUserSetting(favorites - defaults - 1, &applied) && applied)
            SaveRearFanTypeEnable();
    }
    return result;
}

// At most the 60 entries the DEVMODE holds, whatever capacity the model gives.
int CData::LoadBarcodeFontSettings() {
    int count = 0, capacity = 0;
    GetBarcodeFontCount(&count);
    // Stored before the list is checked, so the count is written even when there is no list and
    // the table stays as it was.
    m_pDevMode->pvDword1112 = static_cast<uint32_t>(count);
    BarcodeFontEntry* list = nullptr;
    if (!GetBarcodeFontList(&list) || list == nullptr)
        return 0;
    GetBarcodeCapacity(&capacity);
    // A capacity above the table size is cut, so the slots written stay inside pvTableA; slots
    // past n are not touched.
    const int n =
        capacity < static_cast<int>(kTableRecordCount) ? capacity : static_cast<int>(kTableRecordCount);
    for (int i = 0; i < n; ++i) {
        const BarcodeFontEntry* entry = BarcodeFontAt(static_cast<WORD>(i));
        uint8_t* slot = reinterpret_cast<uint8_t*>(m_pDevMode->pvTableA) + i * kTableRecordSize;
        if (entry != nullptr)
            std::memcpy(slot, entry, kTableRecordSize);
        else
            std::memset(slot, 0, kTableRecordSize);
    }
    return 1;
}

// Unlike the barcode list this one has no early exit: all kTableRecordCount slots are written, and
// zeros go where no entry exists, so nothing of an earlier list remains.
int CData::LoadFontReplacementSettings() {
    int count = 0;
    GetFontReplacementCount(&count);
    m_pDevMode->pvDword9824 = static_cast<uint32_t>(count);
    for (WORD i = 0; i < kTableRecordCount; ++i) {
        const FontReplacementEntry* entry = FontReplacementAt(i);
        uint8_t* slot = reinterpret_cast<uint8_t*>(m_pDevMode->pvTableB) + i * kTableRecordSize;
        if (entry != nullptr)
            std::memcpy(slot, entry, kTableRecordSize);
        else
            std::memset(slot, 0, kTableRecordSize);
    }
    return 1;
}
