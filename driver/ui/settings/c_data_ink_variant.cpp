// The switch of the printer to another ink variant: INKINF, the printer's default DEVMODE re-keyed and
// checked under that variant's tables, and the question whether the working DEVMODE is of another one.
#include "c_data.h"

#include <cstring>
#include <memory>

namespace {

constexpr DWORD kDataInkVariantBothViews = 4;

} // namespace

LONG CData::WriteInkInfo(const InkInfoRecord* record) {
    if (record == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Reg().Set(nullptr, nullptr, kInkInfoValueId, REG_BINARY, record, sizeof *record,
                     kDataInkVariantBothViews);
}

// The result tells whether the record was written: a failed write leaves the printer's variant as it was.
int CData::SelectInkVariant(WORD variant) {
    InkInfoRecord record{};
    GetInkInfoKey(&record);
    if (FindInkVariant(record.key) == variant)
        return 0;
    if (!CCfgDat::GetInkVariantKey(variant, record.key))
        return 0;
    record.valid = 1;
    record.inkPositions = static_cast<DWORD>(GetInkPositionCount());
    return WriteInkInfo(&record) == ERROR_SUCCESS ? 1 : 0;
}

int CData::IsInkVariantChanged() {
    BYTE key[kInkVariantKeySize] = {};
    CDevMode::GetInkVariantKey(key, sizeof key);
    InkInfoRecord record{};
    GetInkInfoKey(&record);
    return std::memcmp(key, record.key, 8) != 0 || std::memcmp(key + 8, record.key + 8, 8) != 0 ? 1 : 0;
}

// Stops with 0, storing nothing, when the printer's default cannot be read: a zero block would otherwise
// become the printer's default DEVMODE.
LONG CData::ApplyInkInfoToPrinterDefault(const InkInfoRecord* record) {
    if (record == nullptr)
        return 0;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kDevModeSize);
    auto* block = handle != nullptr ? static_cast<DriverDevMode*>(GlobalLock(handle)) : nullptr;
    if (block == nullptr) {
        if (handle != nullptr)
            GlobalFree(handle);
        return 0;
    }
    const auto release = [&] {
        GlobalUnlock(handle);
        GlobalFree(handle);
    };
    if (!GetPrinterDefaultDevMode(block, kDevModeSize)) {
        release();
        return 0;
    }
    std::memcpy(block->pvInkVariantKey, record->key, kInkVariantKeySize);
    if (m_pSaved != nullptr || !PushDevMode(block)) {
        release();
        return 0;
    }
    auto copy = std::make_unique<DriverDevMode>();
    std::memcpy(copy.get(), m_pDevMode, kDevModeSize);
    LoadCfgFile();
    ValidateDevMode(copy.get(), printer_);
    PopDevMode(block);
    SetPrinterDefaultDevMode(block, kDevModeSize);
    release();
    InkInfoRecord old{};
    DWORD size = sizeof old;
    const LONG read = Reg().Get(nullptr, nullptr, kInkInfoValueId, &old, &size, 0);
    if (read != ERROR_SUCCESS)
        return read;
    InkInfoRecord temp = old;
    CDevMode::GetInkVariantKey(temp.key, sizeof temp.key);
    WriteInkInfo(&temp);
    LoadCfgFile();
    return WriteInkInfo(&old);
}
