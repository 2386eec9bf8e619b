// The FORMVIEWDLL_ exports of a view plug-in as the host binds them by name.
#pragma once

#include "host_shared_block.h"
#include "plugin_records.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

class CWnd;

using PFN_FORMVIEWDLL_Initialize = int32_t (*)(HWND host, HWND parent, HostSharedBlock* block);
using PFN_FORMVIEWDLL_InitializeEngine = int32_t (*)();
using PFN_FORMVIEWDLL_Finalize = int32_t (*)();
using PFN_FORMVIEWDLL_GetActiveView = CWnd* (*)();
using PFN_FORMVIEWDLL_ChangeMenuState = int32_t (*)(int32_t state);
using PFN_FORMVIEWDLL_GetPluginInfo = int32_t (*)(PluginInfo* info);
using PFN_FORMVIEWDLL_ReadCalibrixs = int32_t (*)();
using PFN_FORMVIEWDLL_SetDefaltDataToPluginDataMgr = int32_t (*)(uint32_t pluginId);
using PFN_FORMVIEWDLL_GetDependPluginData = int32_t (*)(PluginInfo* infos, int32_t* count);
// (key or null, key length, output or null, output size, size needed): 0, -8 output too small.
using PFN_FORMVIEWDLL_GetMenuName = int32_t (*)(LPCWSTR key, size_t keyChars, LPWSTR out, size_t outChars,
                                                size_t* needed);
using PFN_FORMVIEWDLL_UpdatePrinter = int32_t (*)();
using PFN_FORMVIEWDLL_InitializeUpdatePrinter = int32_t (*)();

// FORMVIEWDLL_ChangeMenuState's states.
enum : int32_t { kMenuStateLeaveView = 1, kMenuStateEnterView = 2 };
