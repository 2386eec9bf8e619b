// The merge of an incoming DEVMODE by its dmFields.
#include "c_data.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPublicSize = sizeof(DEVMODEW);

} // namespace

int CData::IsUserPaperId(int paperId) {
    WORD position = 0;
    return paperId >= 3000 && FindUserMediaById(paperId, &position) ? 1 : 0;
}

int CData::MergeIncomingDevMode(const void* incoming) {
    if (incoming == nullptr)
        return 0;
    // The incoming block is the settings object's own working copy of 18848 bytes.
    auto* in = static_cast<DriverDevMode*>(const_cast<void*>(incoming));
    if (!TestHeaderFlagsC(512) && (in->pvPaperFlags & 64))
        in->pvPaperFlags &= ~(1u | 2u | 4u | 8u | 64u);
    int supported = 0;
    GetModelFields(&supported);
    const DWORD mask = in->dmPublic.dmFields & static_cast<DWORD>(supported);
    if (IsSamePrivatePart(*in)) {
        // Where files go is this machine's choice, never the incoming block's.
        WCHAR logPath[260];
        WCHAR path18284[260];
        static_assert(sizeof logPath == sizeof(DriverDevMode::pvLogFilePath) &&
                      sizeof path18284 == sizeof(DriverDevMode::pvPath18284));
        const auto logDefault = m_pDevMode->pvLogUseDefaultPath;
        std::memcpy(logPath, m_pDevMode->pvLogFilePath, sizeof logPath);
        std::memcpy(path18284, m_pDevMode->pvPath18284, sizeof path18284);
        std::memcpy(reinterpret_cast<uint8_t*>(m_pDevMode) + kPublicSize,
                    reinterpret_cast<const uint8_t*>(in) + kPublicSize, kDevModeDriverExtra);
        std::memcpy(m_pDevMode->pvLogFilePath, logPath, sizeof logPath);
        std::memcpy(m_pDevMode->pvPath18284, path18284, sizeof path18284);
        m_pDevMode->pvLogUseDefaultPath = logDefault;
        SanitizePrivateSettings();
        m_pDevMode->dmPublic.dmPrintQuality = static_cast<short>(m_pDevMode->pvResolution[0]);
        m_pDevMode->dmPublic.dmYResolution = static_cast<short>(m_pDevMode->pvResolution[1]);
    }
    DWORD merged = mask;
    DWORD previewOff = 0, size = sizeof previewOff;
    if (Reg().GetById(kPrintPreviewOffValueId, &previewOff, &size, 0) == 0 && previewOff == 1)
        merged &= ~static_cast<DWORD>(DM_DUPLEX);
    // Settings that came from a favourite stay marked so only while that favourite still exists.
    if (IsSettingSourceFavorite() || IsDefaultSettingsFavorite()) {
        WCHAR name[256] = {};
        if (m_pDevMode->pvSettingSource == 7 || !FindUserSettingIndex(name, 256) ||
            FindFavoriteByName(name) < 0)
            MarkSettingsChanged();
    }
    int current = 0;
    BYTE key[16] = {};
    if (GetCurrentInkVariant(&current) && CCfgDat::GetInkVariantKey(static_cast<WORD>(current), key))
        std::memcpy(m_pDevMode->pvInkVariantKey, key, sizeof key);
    if (merged & DM_DITHERTYPE)
        m_pDevMode->dmPublic.dmDitherType = in->dmPublic.dmDitherType;
    if (merged & DM_COPIES)
        SetCopies(in->dmPublic.dmCopies);
    if (merged & DM_COLLATE) {
        m_pDevMode->dmPublic.dmCollate = in->dmPublic.dmCollate;
        SetCollateBySourceKind(0);
        if (m_pDevMode->pvMediaFlags & 256)
            m_pDevMode->dmPublic.dmCollate = 1;
    }
    return 1;
}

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
