// The device sheet's only page (31108): the driver's version, read from the driver data file.
#pragma once

#include "c_com_prop_sheet.h"

class CPropVersion final : public CComPropSheet {
public:
    ~CPropVersion() = default;
    void OnInitPage(HWND window, PROPSHEETPAGEW* page) override;
    void ShowDriverVersion();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
};
