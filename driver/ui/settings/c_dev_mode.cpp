#include "c_dev_mode.h"

#include "config/safe_string.h"

#include <algorithm>
#include <cstring>

namespace {

template <size_t N> void copyText(WCHAR (&field)[N], const WCHAR* text) {
    if (text == nullptr) {
        field[0] = 0;
        return;
    }
    SafeStrCopyW(field, N, text);
}

template <size_t N> void copyTextOut(const WCHAR (&field)[N], WCHAR* out, UINT capacity) {
    if (out == nullptr || capacity == 0)
        return;
    // The field may arrive unterminated from outside; never read past it.
    WCHAR bounded[N + 1];
    std::memcpy(bounded, field, sizeof(field));
    bounded[N] = 0;
    SafeStrCopyW(out, capacity, bounded);
}

DriverDevMode* allocBlock() {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kDevModeSize);
    if (memory == nullptr)
        return nullptr;
    auto* block = static_cast<DriverDevMode*>(GlobalLock(memory));
    if (block == nullptr)
        GlobalFree(memory);
    return block;
}

bool freeBlock(void* block) {
    HGLOBAL memory = GlobalHandle(block);
    if (memory == nullptr)
        return false;
    GlobalUnlock(memory);
    return GlobalFree(memory) == nullptr;
}

} // namespace

CDevMode::~CDevMode() {
    if (m_pSaved != nullptr)
        freeBlock(m_pSaved);
}

void CDevMode::Attach(void* block) {
    m_pDevMode = static_cast<DriverDevMode*>(block);
    m_pPublic = block != nullptr ? &m_pDevMode->dmPublic : nullptr;
}

#define VKR_DM_DEFINE_BYTES(Name, member)                                                                    \
    void CDevMode::Get##Name(void* out) const {                                                              \
        std::memcpy(out, &m_pDevMode->member, sizeof(m_pDevMode->member));                                   \
    }                                                                                                        \
    void CDevMode::Set##Name(const void* in) {                                                               \
        std::memcpy(&m_pDevMode->member, in, sizeof(m_pDevMode->member));                                    \
    }
VKR_DEVMODE_BYTE_FIELDS(VKR_DM_DEFINE_BYTES)
#undef VKR_DM_DEFINE_BYTES

#define VKR_DM_DEFINE_TEXT(Name, member)                                                                     \
    void CDevMode::Set##Name(const WCHAR* text) {                                                            \
        copyText(m_pDevMode->member, text);                                                                  \
    }
VKR_DEVMODE_TEXT_FIELDS(VKR_DM_DEFINE_TEXT)
#undef VKR_DM_DEFINE_TEXT

void CDevMode::SetOrientation(LONG value) {
    if (value == DMORIENT_PORTRAIT || value == DMORIENT_LANDSCAPE)
        m_pPublic->dmOrientation = static_cast<short>(value);
}

void CDevMode::SetCopies(LONG value) {
    m_pPublic->dmCopies = static_cast<short>(std::clamp<LONG>(value, 1, 9999));
}

void CDevMode::SetColor(LONG value) {
    if (value == 1 || value == 2)
        m_pPublic->dmColor = static_cast<short>(value);
}

void CDevMode::SetDuplex(LONG value) {
    m_pPublic->dmDuplex = static_cast<short>(value >= 1 && value <= 3 ? value : 1);
}

void CDevMode::SetCollate(LONG value) {
    if (value == 0 || value == 1)
        m_pPublic->dmCollate = static_cast<short>(value);
}

void CDevMode::SetOutputPaperSize(DWORD value) {
    // 2000 names the paper size itself and is never stored as an output paper.
    if (value != 2000)
        m_pDevMode->pvOutputPaperSize = static_cast<uint16_t>(value);
}

void CDevMode::GetResolution(LONG* horizontal, LONG* vertical) const {
    if (horizontal != nullptr)
        *horizontal = m_pDevMode->pvResolution[0];
    if (vertical != nullptr)
        *vertical = m_pDevMode->pvResolution[1];
}

void CDevMode::SetResolution(LONG horizontal, LONG vertical) {
    m_pDevMode->pvResolution[0] = horizontal;
    m_pDevMode->pvResolution[1] = vertical;
}

void CDevMode::GetCustomSize(LONG* pair) const {
    pair[0] = m_pDevMode->pvCustomWidth;
    pair[1] = m_pDevMode->pvCustomLength;
}

void CDevMode::SetCustomSize(const LONG* pair) {
    if (pair[0] > 0 && pair[1] > 0) {
        m_pDevMode->pvCustomWidth = pair[0];
        m_pDevMode->pvCustomLength = pair[1];
    }
}

void CDevMode::SetCustomWidth(LONG value) {
    if (value > 0)
        m_pDevMode->pvCustomWidth = value;
}

void CDevMode::SetCustomLength(LONG value) {
    if (value > 0)
        m_pDevMode->pvCustomLength = value;
}

uint64_t CDevMode::GetCustomSizeMm() const {
    return static_cast<uint32_t>(m_pDevMode->pvCustomWidthMm) |
           (static_cast<uint64_t>(static_cast<uint32_t>(m_pDevMode->pvCustomLengthMm)) << 32);
}

void CDevMode::SetCustomSizeMm(uint64_t value) {
    m_pDevMode->pvCustomWidthMm = static_cast<int32_t>(static_cast<uint32_t>(value));
    m_pDevMode->pvCustomLengthMm = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
}

LONG CDevMode::GetAdjust(int index) const {
    if (index < 0 || index >= 12)
        return 0;
    int16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(m_pDevMode) + kAdjustOffsets[index], sizeof(value));
    return value;
}

void CDevMode::SetAdjust(int index, LONG value) {
    if (index < 0 || index >= 12)
        return;
    auto stored = static_cast<int16_t>(value);
    std::memcpy(reinterpret_cast<uint8_t*>(m_pDevMode) + kAdjustOffsets[index], &stored, sizeof(stored));
}

LONG CDevMode::GetOptionByte(int index) const {
    if (index < 0 || index >= 11)
        return 0;
    uint8_t value = m_pDevMode->pvOptionBytes[index];
    return index < 2 ? static_cast<LONG>(static_cast<int8_t>(value)) : static_cast<LONG>(value);
}

void CDevMode::SetOptionByte(int index, LONG value) {
    if (index >= 0 && index < 11)
        m_pDevMode->pvOptionBytes[index] = static_cast<uint8_t>(value);
}

void CDevMode::CopyWatermarkTo(void* out) const {
    std::memcpy(out, &m_pDevMode->pvWatermarkIndex, kWatermarkSelectionSize);
}
void CDevMode::CopyWatermarkFrom(const void* in) {
    std::memcpy(&m_pDevMode->pvWatermarkIndex, in, kWatermarkSelectionSize);
}
int CDevMode::IsWatermarkEqual(const void* record) const {
    return std::memcmp(&m_pDevMode->pvWatermarkIndex, record, kWatermarkSelectionSize) == 0 ? 1 : 0;
}
void CDevMode::CopyPrintSettingTo(void* out) const {
    std::memcpy(out, &m_pDevMode->pvPresetIndex, kPrintSettingSize);
}
void CDevMode::CopyPrintSettingFrom(const void* in) {
    std::memcpy(&m_pDevMode->pvPresetIndex, in, kPrintSettingSize);
}
int CDevMode::IsPrintSettingEqual(const void* record) const {
    return std::memcmp(&m_pDevMode->pvPresetIndex, record, kPrintSettingSize) == 0 ? 1 : 0;
}
void CDevMode::CopyBlock496To(void* out) const {
    std::memcpy(out, m_pDevMode->pvBlock496Head, kBlock496Size);
}
void CDevMode::CopyBlock496From(const void* in) {
    std::memcpy(m_pDevMode->pvBlock496Head, in, kBlock496Size);
}

void CDevMode::CopyTableATo(void* out, UINT n) const {
    std::memcpy(out, m_pDevMode->pvTableA, std::min(n, kTableRecordCount) * kTableRecordSize);
}
void CDevMode::CopyTableAFrom(const void* in, UINT n) {
    std::memcpy(m_pDevMode->pvTableA, in, std::min(n, kTableRecordCount) * kTableRecordSize);
}
void CDevMode::CopyTableBTo(void* out, UINT n) const {
    std::memcpy(out, m_pDevMode->pvTableB, std::min(n, kTableRecordCount) * kTableRecordSize);
}
void CDevMode::CopyTableBFrom(const void* in, UINT n) {
    std::memcpy(m_pDevMode->pvTableB, in, std::min(n, kTableRecordCount) * kTableRecordSize);
}

void CDevMode::SetTriple96Record(const void* source, UINT byteCount, UINT index) {
    if (source == nullptr || index > 2)
        return;
    std::memcpy(m_pDevMode->pvTriple96[index], source,
                std::min<UINT>(byteCount, sizeof(m_pDevMode->pvTriple96[0])));
}

void CDevMode::SetTriple4Value(const void* source, UINT byteCount, UINT index) {
    if (source == nullptr || index > 2)
        return;
    std::memcpy(&m_pDevMode->pvTriple4[index], source, std::min<UINT>(byteCount, sizeof(uint32_t)));
}

BYTE* CDevMode::GetWatermark996(BYTE* out) const {
    if (out != nullptr)
        std::memcpy(out, m_pDevMode->pvWatermark996, sizeof(m_pDevMode->pvWatermark996));
    return out;
}

void CDevMode::SetWatermark996(const BYTE* in) {
    if (in != nullptr)
        std::memcpy(m_pDevMode->pvWatermark996, in, sizeof(m_pDevMode->pvWatermark996));
}

int CDevMode::GetInkVariantKey(void* out, UINT size) const {
    if (out == nullptr || size != kInkVariantKeySize)
        return 0;
    std::memcpy(out, m_pDevMode->pvInkVariantKey, kInkVariantKeySize);
    return 1;
}

int CDevMode::SetInkVariantKey(const void* in, UINT size) {
    if (in == nullptr || size != kInkVariantKeySize)
        return 0;
    std::memcpy(m_pDevMode->pvInkVariantKey, in, kInkVariantKeySize);
    return 1;
}

void CDevMode::SetOptionFlagsBits(DWORD mask, int on) {
    m_pDevMode->pvOptionFlags = on ? (m_pDevMode->pvOptionFlags | mask) : (m_pDevMode->pvOptionFlags & ~mask);
    if (mask & kOptionMarkerBit)
        m_pDevMode->pvOptionMarker = on ? kOptionMarker : 1;
}

int CDevMode::TestOptionFlagsBits(DWORD mask) const {
    // The preview bit is not trusted from the flag word: a foreign or zeroed block must read it as clear.
    if (mask & kOptionMarkerBit)
        return m_pDevMode->pvOptionMarker == kOptionMarker ? 1 : 0;
    return (m_pDevMode->pvOptionFlags & mask) ? 1 : 0;
}

void CDevMode::SetWatermarkFlagsBits(DWORD mask, int on) {
    m_pDevMode->pvWatermarkFlags =
        on ? (m_pDevMode->pvWatermarkFlags | mask) : (m_pDevMode->pvWatermarkFlags & ~mask);
}

void CDevMode::SetDeviceName(const WCHAR* text) {
    copyText(m_pPublic->dmDeviceName, text);
}
void CDevMode::CopyDeviceName(WCHAR* out, UINT capacity) const {
    copyTextOut(m_pPublic->dmDeviceName, out, capacity);
}
void CDevMode::CopyFormName(WCHAR* out, UINT capacity) const {
    copyTextOut(m_pPublic->dmFormName, out, capacity);
}

void CDevMode::SetDevMode(const void* block) {
    std::memcpy(m_pDevMode, block, kDevModeSize);
}
void CDevMode::SetPublicDevMode(const void* publicPart) {
    std::memcpy(m_pPublic, publicPart, kDevModePublicSize);
}

int CDevMode::AllocDevMode() {
    DriverDevMode* block = allocBlock();
    Attach(block);
    return block != nullptr ? 1 : 0;
}

int CDevMode::FreeDevMode() {
    if (m_pDevMode == nullptr || !freeBlock(m_pDevMode))
        return 0;
    m_pDevMode = nullptr;
    m_pPublic = nullptr;
    return 1;
}

int CDevMode::PushDevMode(const void* source) {
    // One snapshot at a time: a second push would lose the first one.
    if (m_pSaved != nullptr || source == nullptr)
        return 0;
    DriverDevMode* saved = allocBlock();
    if (saved == nullptr)
        return 0;
    std::memcpy(saved, m_pDevMode, kDevModeSize);
    std::memcpy(m_pDevMode, source, kDevModeSize);
    copyText(m_pDevMode->pvModelName, saved->pvModelName);
    m_pSaved = saved;
    return 1;
}

int CDevMode::PopDevMode(void* out) {
    if (m_pSaved == nullptr)
        return 0;
    if (out != nullptr)
        std::memcpy(out, m_pDevMode, kDevModeSize);
    std::memcpy(m_pDevMode, m_pSaved, kDevModeSize);
    freeBlock(m_pSaved);
    m_pSaved = nullptr;
    return 1;
}
