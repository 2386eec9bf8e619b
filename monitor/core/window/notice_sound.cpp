/*
 * Picks, once at construction, the module that notice sounds are loaded from. The model profile's
 * path leads to a language section, which may name a library in the install folder; without a
 * usable name the current resource module serves. An early return leaves m_usable FALSE and
 * m_module null.
 */
#include "notice_sound.h"

#include "base_info.h"
#include "driver_lookup.h"
#include "resource_modules.h"

CNoticeSound::CNoticeSound(const WCHAR* modelId) {
    const CBaseInfo& context = BaseInfo();
    WCHAR buffer[MAX_PATH + 1] = {};
    if (GetModelProfilePath(buffer, MAX_PATH, context.m_driverName, modelId, context.m_printerName))
        m_profilePath = buffer;
    if (!m_profilePath.IsEmpty()) {
        WCHAR section[MAX_PATH + 1] = {};
        int size = int(sizeof section) - int(sizeof(WCHAR));
        if (GetLanguageSection(section, &size, m_profilePath) < 0)
            return;
        m_languageSection = section;
    }
    WCHAR install[MAX_PATH + 1] = {};
    GetInstallPath(install, context.m_driverName, modelId, context.m_printerName);
    m_installPath = install;
    if (m_installPath.IsEmpty()) {
        m_usable = FALSE;
        return;
    }
    WCHAR name[MAX_PATH + 1] = {};
    // A truncated read returns MAX_PATH - 1, that is 259, so names of up to 258 characters are
    // accepted.
    const DWORD count =
        GetPrivateProfileStringW(m_languageSection, u"WAVRES", u"", name, MAX_PATH, m_profilePath);
    // Only a name read whole: a cut one would load another file.
    if (count > 0 && count < MAX_PATH - 1 && std::char_traits<WCHAR>::length(name) == count) {
        CRefString path = m_installPath + name;
        m_module = LoadLibraryW(path);
    } else {
        m_module = GetCurrentResourceModule();
    }
    m_usable = m_module != nullptr;
}

CNoticeSound::~CNoticeSound() {
    // The current resource module is only borrowed, so it must not be freed here.
    if (m_module && m_module != GetCurrentResourceModule())
        FreeLibrary(m_module);
}
