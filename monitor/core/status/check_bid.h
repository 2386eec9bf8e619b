// Which generation of the bidirectional library a driver uses, whether printers shared from another
// computer may be monitored, and whether the library's request router shares printers.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

class CCheckBid : public CBaseObject {
public:
    CCheckBid(const WCHAR* driverName, const WCHAR* printerName);

    void JudgementBiDirectionalModule();
    BOOL IsMonitoringAllowed();

    int m_generation = 1;
    CRefString m_driverName, m_printerName;
};

// The generation a "BDAPI32" file name calls for: case-sensitive substrings, 1 when none fits.
int GenerationOfLibraryName(const WCHAR* name);
// The generation of a "BDAPI_VERSION" value other than 0.
int GenerationOfVersion(int version);
int IsRequestRouterShared();
// "BDP" and two digits.
bool IsRouterValueName(const WCHAR* name);
