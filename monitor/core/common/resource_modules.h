// The library's two process-wide module handles: where strings are loaded from (null: the host
// program) and where dialog templates are taken from. The status acquisition's load-time code and its
// window entry points set them.
#pragma once

#include <windows.h>

HMODULE GetCurrentStringModule();
void SetCurrentStringModule(HMODULE module);
HMODULE GetCurrentResourceModule();
void SetCurrentResourceModule(HMODULE module);
// The bitmap module ("BmpDll") the status window's pictures come from; null while none is loaded.
HMODULE GetBitmapModule();
void SetBitmapModule(HMODULE module);
