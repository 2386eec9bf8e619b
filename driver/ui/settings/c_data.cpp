// The settings object: its lifetime, the acceptance of an incoming DEVMODE with the merge by size, the
// reset to defaults, the status reader and the registry values by id.
#include "c_data.h"

#include "config/safe_string.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Builds, validates and tears down a settings object around one DEVMODE. The constructor takes the
// caller's DEVMODE or allocates its own, attaches the registry and file accessors by printer and
// model name, and marks the object valid as its last step. An incoming DEVMODE is checked, laid
// over the current one by the sizes it states, merged by the rules, and then the dependent flag
// bits are worked out again. Printer defaults come from the spooler's stored DEVMODE when it fits
// this driver exactly, otherwise they are rebuilt. The registry functions at the end turn the
// accessor's 0 for success into 1.
constexpr WORD kSpecVersion = 0x401;
// Range accepted from a caller. The printer's stored default is held to 1333 alone: a DEVMODE of
// version 1320 passes ValidateDevMode, but as the stored default it is discarded and the defaults
// are rebuilt.
constexpr int kDriverVersionLow = 1315, kDriverVersionHigh = 1333;
constexpr int kMessageFlagsValueId = 120;
constexpr size_t kDataPublicSize = sizeof(DEVMODEW);
// The offsets in kPublicFields assume this layout; the last entry, 216 + 4, ends exactly at 220,
// where the private part starts.
static_assert(kDataPublicSize == 220);

// The public fields after dmDeviceName in their order, each taken only when dmSize reaches its end.
struct PublicField {
    uint16_t offset, width;
};
// The entries leave no gap: each starts where the one before ends, from 64 to 220. The merge stops
// at the first one that does not fit, so they must stay in ascending order.
constexpr PublicField kPublicFields[] = {
    {64, 2},   {66, 2},  {68, 2},  {70, 2},  {72, 4},  {76, 2},  {78, 2},  {80, 2},  {82, 2},
    {84, 2},   {86, 2},  {88, 2},  {90, 2},  {92, 2},  {94, 2},  {96, 2},  {98, 2},  {100, 2},
    {102, 64}, {166, 2}, {168, 4}, {172, 4}, {176, 4}, {180, 4}, {184, 4}, {188, 4}, {192, 4},
    {196, 4},  {200, 4}, {204, 4}, {208, 4}, {212, 4}, {216, 4},
};

// Memory the object releases on every path.
struct GlobalBlock {
    HGLOBAL handle = nullptr;
    void* data = nullptr;
    explicit GlobalBlock(size_t bytes) {
        handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        // data is null when either the allocation or the lock failed, so callers need to test this
        // one pointer only. The memory starts as zeros.
        data = handle != nullptr ? GlobalLock(handle) : nullptr;
    }
    ~GlobalBlock() {
        if (handle != nullptr) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
    // A copy would hold the same handle and free it a second time.
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    DriverDevMode* devMode() const { return static_cast<DriverDevMode*>(data); }
};

// The bytes of a DEVMODE its own sizes vouch for, at most a whole driver DEVMODE.
size_t vouchedSize(const DEVMODEW& dm) {
    // With dmSize 220 and dmDriverExtra 100 the answer is 320. The cap keeps larger stated sizes
    // from running past a kDevModeSize buffer.
    return std::min<size_t>(size_t{dm.dmSize} + dm.dmDriverExtra, kDevModeSize);
}

// The printer's information block of a level: one call when it fits a first guess (a block with this
// driver's DEVMODE and its texts does), else sized by a second. Each call is a spooler transaction.
std::vector<BYTE> printerInfo(HANDLE printer, DWORD level) {
    constexpr DWORD kFirstGuess = kDevModeSize + 8192;
    // The structure at the start of the block holds pointers into the block itself. Returning the
    // vector hands over the same storage, so they stay good; a copy would still point into the
    // original.
    std::vector<BYTE> block(kFirstGuess, 0);
    DWORD needed = 0;
    if (GetPrinterW(printer, level, block.data(), kFirstGuess, &needed))
        return block;
    // Another error, or no size reported, ends here with an empty vector, which callers read as
    // "no information".
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return {};
    block.assign(needed, 0);
    if (!GetPrinterW(printer, level, block.data(), needed, &needed))
        return {};
    return block;
}

} // namespace

// ---- Lifetime -----------------------------------------------------------------------------------------

CData* CData::Create(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
                     int defaultsOption) {
    CData* settings = new (std::nothrow) CData(devmode, printer, printerName, driverName, defaultsOption);
    if (settings == nullptr)
        return nullptr;
    // The constructor cannot return a result, so an early exit shows only as an object that is not
    // valid. Releasing it here frees whatever was already allocated.
    if (!settings->IsValid()) {
        Release(settings);
        return nullptr;
    }
    return settings;
}

void CData::Release(CData* settings) {
    delete settings;
}

CData::CData(void* devmode, HANDLE printer, const WCHAR* printerName, const WCHAR* driverName,
             int defaultsOption) {
    Attach(devmode);
    if (printer == nullptr)
        return;
    if (devmode == nullptr) {
        // Without a DEVMODE from the caller the object makes its own. The ownership flag is set
        // right after the allocation, so the destructor frees it on the early returns below.
        if (!AllocDevMode())
            return;
        ownsDevMode_ = 1;
        std::memset(m_pDevMode, 0, kDevModeSize);
    }
    printer_ = printer;
    std::vector<BYTE> info;
    const WCHAR* printerText = printerName;
    const WCHAR* driverText = driverName;
    // The spooler is asked only when a name is missing, and a name the caller gave wins over the
    // spooler's.
    if (printerText == nullptr || driverText == nullptr) {
        info = printerInfo(printer, 2);
        if (info.empty())
            return;
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (printerText == nullptr)
            printerText = p2->pPrinterName;
        if (driverText == nullptr)
            driverText = p2->pDriverName;
        if (printerText == nullptr || driverText == nullptr)
            return;
    }
    SafeStrCopyW(printerName_, 260, printerText);
    // Writes the model name into the DEVMODE in use, which is the caller's own when one was
    // passed. Both accessors are then attached with this copy.
    SafeStrCopyW(m_pDevMode->pvModelName, 32, driverText);
    Reg().Attach(printerName_, m_pDevMode->pvModelName, printer_);
    // Both accessors of this object reach the same driver module: it is found and loaded once.
    Flnx().Attach(printerName_, m_pDevMode->pvModelName, printer_, Reg());
    // The block read above for the names serves the defaults too: one read of the printer a creation.
    if (ownsDevMode_ && !(info.empty() ? LoadPrinterDefaultDevMode(defaultsOption)
                                       : loadPrinterDefaultDevMode(defaultsOption, info))) {
        // Freed here, so the flag must drop to 0 with it; otherwise the destructor would free the
        // block again.
        FreeDevMode();
        ownsDevMode_ = 0;
        return;
    }
    DWORD flags = 0, size = sizeof flags;
    // The stored value replaces the DEVMODE's only when the read succeeds; without one the flags
    // stay as loaded.
    if (Reg().GetById(kMessageFlagsValueId, &flags, &size, 0) == 0)
        m_pDevMode->pvMessageFlags = flags;
    barcodeRecord_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kBarcodeRecordSize);
    if (barcodeRecord_ != nullptr && (barcodeRecordData_ = GlobalLock(barcodeRecord_)) != nullptr)
        barcodeRecordReady_ = 1;
    loadPictureResources();
    // Set last, so each earlier return leaves the object invalid. A missing barcode record is
    // tolerated and does not prevent this.
    valid_ = 1;
}

CData::~CData() {
    if (ownsDevMode_)
        FreeDevMode();
    for (HGLOBAL* block : {&profiles_, &profiles2_, &barcodeRecord_})
        if (*block != nullptr) {
            GlobalUnlock(*block);
            GlobalFree(*block);
            *block = nullptr;
        }
}

int CData::IsValid() {
    return valid_ ? 1 : 0;
}

void CData::SetCallerKind(int16_t kind) {
    callerKind_ = kind;
}

int16_t CData::GetCallerKind() {
    return callerKind_;
}

// ---- Defaults -----------------------------------------------------------------------------------------

int CData::ResetDevModeToDefaults(const WCHAR* driverName, int defaultsOption) {
    WCHAR name[32] = {};
    // The name is copied before the wipe because the caller may pass a pointer into this very
    // DEVMODE, such as pvModelName. The device name is saved for the same reason and put back.
    SafeStrCopyW(name, 32, driverName != nullptr ? driverName : u"");
    WCHAR device[CCHDEVICENAME] = {};
    std::memcpy(device, m_pDevMode->dmPublic.dmDeviceName, sizeof device);
    std::memset(m_pDevMode, 0, kDevModeSize);
    std::memcpy(m_pDevMode->dmPublic.dmDeviceName, device, sizeof device);
    return BuildDefaultDevMode(name, defaultsOption);
}

int CData::LoadPrinterDefaultDevMode(int defaultsOption) {
    return loadPrinterDefaultDevMode(defaultsOption, printerInfo(printer_, 2));
}

int CData::loadPrinterDefaultDevMode(int defaultsOption, const std::vector<BYTE>& info) {
    if (!info.empty()) {
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        const auto* stored = reinterpret_cast<const DriverDevMode*>(p2->pDevMode);
        // The spooler's block holds what the DEVMODE's own sizes say; only a whole one of this driver counts.
        if (stored != nullptr && p2->pDriverName != nullptr &&
            stored->dmPublic.dmSpecVersion == kSpecVersion && stored->dmPublic.dmDriverVersion == 1333 &&
            stored->dmPublic.dmSize == kDataPublicSize &&
            stored->dmPublic.dmDriverExtra == kDevModeDriverExtra &&
            SafeStrEqualW(stored->pvModelName, p2->pDriverName, 32)) {
            // The && chain above tests the sizes before it reads pvModelName, which lies in the
            // private part and exists only if the sizes cover it. The copy then replaces the whole
            // DEVMODE.
            std::memcpy(m_pDevMode, stored, kDevModeSize);
            const int output = m_pDevMode->pvOutputPaperSize, paper = m_pDevMode->dmPublic.dmPaperSize;
            // Ids from 3000 up must still name a user paper. If 3005 has been deleted since the
            // default was stored, the copy is given up and the defaults are built anew.
            if ((output < 3000 || IsUserPaperId(output)) && (paper < 3000 || IsUserPaperId(paper))) {
                LoadLogSettings();
                LoadPrinterUtilityButtonEnable();
                LoadRearFanTypeEnable();
                if (defaultsOption == 0)
                    AddDefaultFavorite();
                ApplyModelTripleRecords();
                return 1;
            }
        }
    }
    return ResetToDefaults(defaultsOption);
}

// ---- Incoming DEVMODE ---------------------------------------------------------------------------------

bool CData::IsSamePrivatePart(const DriverDevMode& in) const {
    const DriverDevMode& cur = *m_pDevMode;
    return in.dmPublic.dmSpecVersion == kSpecVersion && in.dmPublic.dmDriverVersion >= kDriverVersionLow &&
           in.dmPublic.dmDriverVersion <= kDriverVersionHigh && in.dmPublic.dmSize == cur.dmPublic.dmSize &&
           in.dmPublic.dmDriverExtra == cur.dmPublic.dmDriverExtra &&
           SafeStrEqualW(in.pvModelName, cur.pvModelName, 32) && in.pvStartWord == cur.pvStartWord &&
           in.pvEndWord == cur.pvEndWord;
}

int CData::IsKnownPaperSize(int paperId) {
    // The custom size is known without a lookup. Other ids are sought among the model's papers
    // first, then in the user media.
    if (paperId == 256)
        return 1;
    int count = 0;
    GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(i), &id) && id == paperId)
            return 1;
    }
    WORD position = 0;
    return FindUserMediaById(paperId, &position);
}

int CData::MergeDevModeBySize(const void* incoming, void* out) {
    if (incoming == nullptr || out == nullptr)
        return 0;
    // Starting from the current settings means that whatever the incoming block is too short to
    // supply keeps its present value.
    std::memcpy(out, m_pDevMode, kDevModeSize);
    const auto* in = static_cast<const uint8_t*>(incoming);
    auto* dst = static_cast<uint8_t*>(out);
    const auto& pub = *static_cast<const DEVMODEW*>(incoming);
    const size_t n = pub.dmSize;
    if (n < sizeof pub.dmDeviceName)
        return 0;
    WCHAR name[CCHDEVICENAME] = {};
    std::memcpy(name, pub.dmDeviceName, sizeof name);
    // The name may fill all 32 characters without a terminator, so the last one is forced to zero.
    name[CCHDEVICENAME - 1] = 0;
    std::memcpy(reinterpret_cast<DEVMODEW*>(dst)->dmDeviceName, name, sizeof name);
    for (const PublicField& f : kPublicFields) {
        // A shorter DEVMODE ends the merge here. With dmSize 100 the field at 98 is taken, the one
        // at 100 would need 102, and the result is 0 with `out` holding what was merged so far.
        if (n < size_t{f.offset} + f.width)
            return 0;
        std::memcpy(dst + f.offset, in + f.offset, f.width);
    }
    // The private part follows only when the public part was complete, and is capped at this
    // driver's own length.
    if (pub.dmDriverExtra > 0)
        std::memcpy(dst + kDataPublicSize, in + kDataPublicSize,
                    std::min<size_t>(pub.dmDriverExtra, kDevModeDriverExtra));
    return 1;
}

int CData::ValidateDevMode(const void* incoming, HANDLE printer) {
    if (incoming == nullptr)
        return 0;
    const auto& pub = *static_cast<const DEVMODEW*>(incoming);
    if (pub.dmSpecVersion != kSpecVersion || pub.dmDriverVersion < kDriverVersionLow ||
        pub.dmDriverVersion > kDriverVersionHigh || pub.dmSize != kDataPublicSize ||
        pub.dmDriverExtra != kDevModeDriverExtra || m_pDevMode->pvStartWord != kDevModeBoundaryWord ||
        m_pDevMode->pvEndWord != kDevModeBoundaryWord)
        return 0;
    GlobalBlock working(kDevModeSize);
    if (working.data == nullptr)
        return 0;
    // An unknown paper cannot be merged as it stands, so the other branch first swaps in the paper
    // of the printer's default.
    if (IsKnownPaperSize(pub.dmPaperSize)) {
        MergeDevModeBySize(incoming, working.data);
    } else {
        const std::vector<BYTE> info = printerInfo(printer_, 8);
        const auto* p8 = info.empty() ? nullptr : reinterpret_cast<const PRINTER_INFO_8W*>(info.data());
        if (p8 == nullptr || p8->pDevMode == nullptr)
            return 0;
        const auto* def = reinterpret_cast<const DriverDevMode*>(p8->pDevMode);
        // The default's private fields are read only where its own sizes vouch for them.
        const size_t defSize = vouchedSize(def->dmPublic);
        if (def->dmPublic.dmFields & DM_PAPERSIZE) {
            GlobalBlock temp(kDevModeSize);
            if (temp.data != nullptr) {
                std::memcpy(temp.data, incoming, vouchedSize(pub));
                DriverDevMode* t = temp.devMode();
                t->dmPublic.dmPaperSize = def->dmPublic.dmPaperSize;
                // For paper 2000 the id alone does not describe the medium, so the private size
                // and media fields travel with it. They are read only when the default is a whole
                // driver DEVMODE.
                if (def->dmPublic.dmPaperSize == 2000 && defSize == kDevModeSize) {
                    t->pvMediaForm = def->pvMediaForm;
                    // Copies the run of fields from pvDword780 up to, but not including,
                    // pvCustomWidth. A field moved into or out of that stretch changes what is
                    // carried over.
                    std::memcpy(&t->pvDword780, &def->pvDword780,
                                offsetof(DriverDevMode, pvCustomWidth) - offsetof(DriverDevMode, pvDword780));
                    t->pvCustomWidth = def->pvCustomWidth;
                    t->pvCustomLength = def->pvCustomLength;
                    t->pvCustomUnit = def->pvCustomUnit;
                    t->pvOutputPaperSize = def->pvOutputPaperSize;
                    t->pvDword848 = def->pvDword848;
                    t->pvFlags952 = def->pvFlags952;
                    // The 88 bytes from offset 852 up to 940; the destination offsets are the
                    // same.
                    std::memcpy(reinterpret_cast<uint8_t*>(t) + 852,
                                reinterpret_cast<const uint8_t*>(def) + 852, 940 - 852);
                    t->pvPaperFlags = def->pvPaperFlags;
                    t->pvZoom = def->pvZoom;
                    t->pvCustomWidthMm = def->pvCustomWidthMm;
                    t->pvCustomLengthMm = def->pvCustomLengthMm;
                }
                MergeDevModeBySize(temp.data, working.data);
            }
        }
    }
    const int result = MergeIncomingDevMode(working.data);
    // Must follow the merge, because it reads the merged paper, source, media and mode. The
    // merge's result is what the caller gets.
    RederiveFlags(printer);
    return result;
}

int CData::CurrentSourceId() {
    int id = -1;
    if (!GetPaperSourceAt0(static_cast<WORD>(m_pDevMode->pvPaperSourceIndex), &id))
        return -1;
    return id;
}

int CData::CurrentMediaIndex() {
    int count = 0;
    GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetMediaTypeAt0(static_cast<WORD>(i), &id) && id == m_pDevMode->pvMediaTypeId)
            return i;
    }
    // Also the answer when no media type matches, so a caller cannot tell that case from a match
    // at index 0.
    return 0;
}

int CData::CurrentPrintModeIndex() {
    int count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        int id = 0, media = 0;
        if (!GetPrintModeAt0(w, &id) || !GetPrintModeAt12(w, &media))
            continue;
        // A mode with flag 128 counts only while hidden modes are allowed. The mode id alone is
        // not enough: the media type must match as well.
        if ((hiddenModes_ || !TestPrintModeAt24(w, 128)) && id == m_pDevMode->pvModeId &&
            media == m_pDevMode->pvMediaTypeId)
            return i;
    }
    return 0;
}

// The flags that follow from the merged settings and the model.
void CData::RederiveFlags(HANDLE printer) {
    DriverDevMode& d = *m_pDevMode;
    UpdateOptionFlag8();
    const int sourceIndex = d.pvPaperSourceIndex;
    const int sourceId = CurrentSourceId();
    const WORD source = static_cast<WORD>(sourceIndex);
    if (TestHeaderFlagsC(0x200)) {
        const bool kindCondition = TestPaperSourceAt12(source, 16) || TestPaperSourceAt12(source, 4);
        const bool secondSource = sourceId == 530 || sourceId == 531;
        // Bit 64 follows pvMediaFlags bit 8 unless bit 256 blocks it. When it has to go, the mask
        // ~0x4F takes the low four bits too: 0x43 becomes 0.
        if (((d.pvLayoutFlags & 4) || (d.pvMediaFlags & 8)) && d.pvWord494 == 0) {
            if ((d.pvMediaFlags & 8) && !(d.pvMediaFlags & 256))
                d.pvPaperFlags |= 64;
            else if (d.pvPaperFlags & 64)
                d.pvPaperFlags &= ~0x4Fu;
        }
        // Bits 16 and 32 are both cleared first and at most one is set again, so a source change
        // cannot leave a stale one behind.
        d.pvPaperFlags &= ~0x30u;
        if ((d.pvMediaFlags & 8) && kindCondition && ((d.pvPaperFlags & 2) || d.pvWord494 == 0))
            d.pvPaperFlags |= 32;
        else if ((d.pvMediaFlags & 8) && secondSource && (d.pvWord494 == 0 || (d.pvPaperFlags & 2)))
            d.pvPaperFlags |= 16;
    }
    d.pvLayoutFlags &= ~0x200u;
    d.pvFlags480 &= ~16u;
    // Called without a buffer, for its answer alone; 3 and 4 are the two monitor generations.
    const int monitor = BuildMonitorCommand(nullptr, 0, 5, nullptr);
    if (TestHeaderFlagsA(0x10000000) && (monitor == 3 || monitor == 4) &&
        TestPrintModeAt20(static_cast<WORD>(CurrentPrintModeIndex()), 0x10000000))
        d.pvFlags480 |= 64;
    else
        d.pvFlags480 &= ~64u;
    // When this test fails, bit 0x200 of pvFlags480 is left as the merge delivered it.
    if (TestHeaderFlagsB(0x1002100)) {
        int modelIndex = -1, userIndex = -1;
        LocateCurrentPaper(&modelIndex, &userIndex);
        bool paper = false;
        if (modelIndex >= 0)
            paper = TestPaperSizeAt20(static_cast<WORD>(modelIndex), 0x200);
        else if (userIndex >= 0)
            paper = TestUserMediaFlags20(static_cast<WORD>(userIndex), 0x200) != 0;
        if (paper && TestHeaderFlagsB(0x1000000))
            paper = TestMediaTypeAt8(static_cast<WORD>(CurrentMediaIndex()), 0x8000000);
        if (paper)
            d.pvFlags480 |= 0x200;
        else
            d.pvFlags480 &= ~0x200u;
    }
    // Bit 0x400 of pvLayoutFlags is cleared for all models and set again only below. The 0x400 in
    // pvOptionFlags is a separate bit with its own conditions.
    d.pvLayoutFlags &= ~0x400u;
    if (TestHeaderFlagsC(0x200)) {
        if (TestMediaTypeAt8(static_cast<WORD>(CurrentMediaIndex()), 0x200000) &&
            (sourceId == 258 || sourceId == 264))
            d.pvOptionFlags |= 0x400;
        else
            d.pvOptionFlags &= ~0x400u;
        if ((TestPaperSourceAt12(source, 4) || TestPaperSourceAt12(source, 16)) &&
            TestPaperSourceAt8(source, 0x40000))
            d.pvLayoutFlags |= 0x400;
    } else {
        d.pvOptionFlags &= ~0x400u;
    }
    // Bit 16 mirrors bit 1 unless 256 is set: 1 becomes 17, while 257 stays 257.
    if ((d.pvMediaFlags & 1) && !(d.pvMediaFlags & 256))
        d.pvMediaFlags |= 16;
    else
        d.pvMediaFlags &= ~16u;
    d.pvGamma = static_cast<uint16_t>(ResolveGamma(0, 0, 0));
    if (printer != nullptr && IsPrinterWsd(printer))
        d.pvOptionFlags |= 32;
}

// ---- Status reader and registry values ----------------------------------------------------------------

CStatusReader* CData::CreateStatusReader() {
    StatusQueryOptions options{};
    GetStatusQueryOptions(&options);
    // Ink slots and the ID rows a slot has (1 or 2, the reply kind).
    StatusLayout layout{};
    layout.reserved = options.inkCountByte;
    layout.inkSlots = options.inkPositions;
    layout.idRows = options.queryKind;
    // The object comes from new, or is null when memory is short, and deleting it falls to the
    // caller.
    return new (std::nothrow) CStatusReader(m_pDevMode->pvModelName, printerName_, &layout, printer_);
}

int CData::SetRegistryValue(CData* settings, const WCHAR* name1, const WCHAR* name2, int valueId,
                            DWORD valueType, const void* data, DWORD byteCount, DWORD view) {
    if (settings == nullptr)
        return 0;
    // A write with any view other than 1 or 2 goes out as 4, whereas GetRegistryValue passes 0 in
    // that case.
    const DWORD selector = (view == 1 || view == 2) ? view : 4;
    return settings->Reg().Set(name1, name2, valueId, valueType, data, byteCount, selector) == 0 ? 1 : 0;
}

int CData::GetRegistryValue(CData* settings, const WCHAR* name1, const WCHAR* name2, int valueId, void* data,
                            DWORD* byteCount, DWORD view) {
    if (settings == nullptr)
        return 0;
    const DWORD flags = (view == 1 || view == 2) ? view : 0;
    return settings->Reg().Get(name1, name2, valueId, data, byteCount, flags) == 0 ? 1 : 0;
}
