// Stand-in declarations of the printer property sheets until the printer DC work provides them in
// vkr/win/spooler.h; this header and properties_stub.cpp are meant to be removed then.
#pragma once

#include "vkr/win/spooler.h"

#ifndef DM_OUT_BUFFER
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_IN_BUFFER DM_MODIFY
#define DM_IN_PROMPT DM_PROMPT
#define DM_OUT_BUFFER DM_COPY
#define DM_OUT_DEFAULT DM_UPDATE
#endif

VKR_API BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter);
VKR_API LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                 PDEVMODEW pDevModeInput, DWORD fMode);
