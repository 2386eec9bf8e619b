// The tray program's logon entry and its start for one printer, and the printer's document properties
// stored as its default.
#pragma once

#include <windows.h>

// Always 1.
int RegStartupEntry(int trayIconOn, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                    const WCHAR* modelId);
// 1 when the tray program was started.
int StartTrayIconExe(int trayIconOn, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                     const WCHAR* modelId);
// 1 when the user confirmed and the settings were stored.
int DocumentPropertiesForPrinter(const WCHAR* printer);
