// The ink-order settings of the driver and the printer, the purchase and introduction addresses the
// driver's installation keeps under HKLM, and opening the purchase page.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

// TRUE when the value of "software\Orvex\<driver> IO_URL" is not empty (at most 129 characters).
BOOL GetNewInkOrderURL(const WCHAR* valueName, const WCHAR* driver, int type, CRefString& out);
// Always "INK_IntroURL", whatever name it is given.
BOOL GetSmrtQuillaIntroURL(const WCHAR* valueName, const WCHAR* driver, int type, CRefString& out);
BOOL GetInkTankType(const WCHAR* valueName, const WCHAR* printer, int type, CRefString& out);
// Asks first unless the profile's "BuyInkMsgDlg" is 0; opens only web addresses.
void OpenBuyNowURL(HWND owner, const WCHAR* suffix);

class CInkOrder : public CBaseObject {
public:
    CInkOrder();
    BOOL InitOrderLevels(const WCHAR* targetKeyPath);
    void SetDisableState(const WCHAR* targetKeyPath);
    static CRefString GetWhereToBuyButtonText(const WCHAR* driver);

    int m_borderLine[4] = {20, 10, 5, 0};
    BOOL m_inkOrder = FALSE;
};
