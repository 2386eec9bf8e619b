// The printer escapes that lead to the escape bridge: the queue's data file names the bridge, and each
// of its two codes reaches the export of the same name.
#pragma once

#include <windows.h>

// Answers QUERYESCSUPPORT and the bridge's two codes for the queue behind the printer handle, with the
// escape's value in result; false when the escape is not one of them or the bridge cannot be reached
// (the DC then answers it as unsupported).
bool RouteEscape(HANDLE printer, int code, DWORD cbIn, LPCVOID in, DWORD cbOut, LPVOID out, int* result);
