// The module the status window plays its notice sounds from: the profile's "WAVRES" library in the
// install folder, else the language resource module.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

class CNoticeSound : public CBaseObject {
public:
    explicit CNoticeSound(const WCHAR* modelId);
    CNoticeSound(const CNoticeSound&) = delete;
    CNoticeSound& operator=(const CNoticeSound&) = delete;
    ~CNoticeSound() override;

    CRefString m_profilePath;
    CRefString m_languageSection;
    BOOL m_usable = FALSE;
    BOOL m_playing = FALSE;
    HMODULE m_module = nullptr;
    CRefString m_installPath;
};
