// The host's small services: the two checks of its surroundings that the tree menu uses, the warning
// box, the coloured static text and the conversion to the ANSI code page.
#pragma once

#include <afxwin.h>

#include <cstdint>

// The control kinds of a colour request.
inline constexpr UINT kCtlColorBtn = 3, kCtlColorStatic = 6;

// The product code under which the virtual port driver's uninstall entry lives.
inline constexpr char16_t kVirtualPortDriverProductCode[] = u"{6B3A2F10-5C4E-4D8B-9A71-3E2C0D4F8B21}";

// True when the driver's "DisplayVersion" (either registry view) begins with a number of 8 or more.
bool IsVirtualPortDriverReady();
// A COM or LPT name whose DOS device targets name no "Serial" (COM) or "Parallel" (LPT) device.
bool IsVirtualSerialOrParallelPort(LPCWSTR name);
// "Failed to change settings." when there is no text; caption "VK-R2210 Utility", warning icon.
int ShowWarning(CWnd* owner, LPCWSTR text);
// A new[] buffer in the ANSI code page, or null; the caller deletes it.
char* WideToAnsi(LPCWSTR text);

// A static text with a background colour of its owner's choosing and an optional bold font.
class CStaticItem : public CStatic {
public:
    COLORREF m_background = RGB(255, 255, 255);
    void SetBoldFont();
    // The reflected colour request: the brush for a static control, nothing for other kinds.
    HBRUSH CtlColor(CDC* dc, UINT kind);

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnReflectedColor(WPARAM wParam, LPARAM lParam);
    CBrush m_brush;
    CFont m_boldFont;
};

// Whether the firmware id is too old for this utility against a pattern such as "*AD30899".
bool IsBlockedFirmware(const CString& id, const CString& pattern);
