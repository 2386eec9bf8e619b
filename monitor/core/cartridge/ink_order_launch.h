// The way into the ink-order pop-up: one request per printer and program at a time, and the launcher
// started again for every printer of a driver with the ink-order switches.
#pragma once

#include "ink_order_dialog.h"

#include <windows.h>

// The four texts the launcher hands over: mode word, ink-left, notify codes, ink codes.
struct InkOrderParams {
    const WCHAR* mode;
    const WCHAR* inkLeft;
    const WCHAR* notifyCode;
    const WCHAR* inkCode;
};

// The order type of a mode word compared without case; 0 for a word outside the table.
int32_t InkOrderTypeOfMode(const WCHAR* mode);

void CallInkOrder2(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                   const InkOrderParams* params);
// TRUE when the printers could be listed; only the mode "MENU", exactly, starts anything.
BOOL ExecuteInkOrderWithSameDrivers(const WCHAR* driver, const WCHAR* modelId, const WCHAR* mode);

class CInkOrderDlgCall {
public:
    // ExpInkOrderDoModal's answer; 2 without a path or when the module does not load.
    static int DoModal(const WCHAR* resourceModulePath, const InkOrderExpInfo* expInfo);
};
