// Services of the driver entry points that the configuration store and the settings model call.
#pragma once

#include <windows.h>
#include <winspool.h>

// Called wherever text was cut or a lookup that must succeed failed. With bit 0 of the per-user value
// "OXDRV_DEBUG" set it stops the process in an attached debugger; otherwise it only returns.
void DebugHook();
// How often DebugHook ran in this process: the trace of cut text that diagnosis and tests read.
unsigned long DebugHookCallCount();

// 1 when the printer sits on a WSD port (*isWsd then 1) or is a network printer; 0 otherwise.
int IsWsdPortPrinter(HANDLE printer, int* isWsd);
// 1 when one entry of a comma-separated port list begins with "WSD-".
int IsWsdPortList(const WCHAR* ports);
