// The preferences routine behind the preferences export: picks the plain or the ink-order dialog,
// runs it and, after OK, registers and starts the tray program.
#pragma once

#include <windows.h>

// 0 OK (entries written), 1 cancelled, -1 the dialog did not initialize, -3 any other end.
int StatusMonitorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                         const WCHAR* profilePath, const WCHAR* resourcePath);
