// The two utility pages of the document sheet: Printer Utilities (902) and Driver Utilities (903).
#pragma once

#include "form_obj.h"

namespace UtilityTab {

inline constexpr int kPrinterUtilitiesTemplate = 902;
// The page number is also the key by which the window list finds and unregisters a form, so it
// must differ from that of the other page.
inline constexpr int kPrinterUtilitiesPage = 1;

class CPropUtilityTab final : public WinObj::CFormObj {
public:
    CPropUtilityTab();
    int IsButtonEnabled(int) override { return 1; }
    void OnInitDialog(HWND window, PROPSHEETPAGEW* page) override;
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
};

} // namespace UtilityTab

namespace DrvUtilityTab {

inline constexpr int kDriverUtilitiesTemplate = 903;
inline constexpr int kDriverUtilitiesPage = 2;

class CPropDrvUtilityTab final : public WinObj::CFormObj {
public:
    CPropDrvUtilityTab();
    void Refresh() override;
    // Besides answering 1 or 0, this shows or hides the control groups that depend on the status
    // monitor.
    int IsButtonEnabled(int controlId) override;
    void OnInitDialog(HWND window, PROPSHEETPAGEW* page) override;
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

private:
    // Runs after page setup and again on each Refresh, so the notice follows the current settings.
    void showNotice();
};

} // namespace DrvUtilityTab
