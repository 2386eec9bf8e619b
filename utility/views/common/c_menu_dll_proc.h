// The host's binding of one view plug-in: the library loaded by the name its menu item gives and the
// FORMVIEWDLL_ entry points looked up by name, and the plug-in operations of a menu item built on it.
#pragma once

#include "formview_exports.h"
#include "host_shared_block.h"

#include <afxstr.h>
#include <windows.h>

#include <cstdint>

class CWnd;

class CMenuDLLProc {
public:
    CMenuDLLProc() = default;
    CMenuDLLProc(const CMenuDLLProc&) = delete;
    CMenuDLLProc& operator=(const CMenuDLLProc&) = delete;
    virtual ~CMenuDLLProc() = default;

    // 0 bound; -1 the library did not load or lacks one of the ten required names (then it is freed).
    int32_t Bind(LPCWSTR fileName);
    // -1 not bound; -7 the plug-in has no FORMVIEWDLL_GetMenuName; otherwise the plug-in's result.
    virtual int32_t GetMenuName(LPCWSTR key, size_t keyChars, LPWSTR out, size_t outChars, size_t* needed);
    // Frees the library and clears the entry points; the caller finalises the plug-in first.
    void Unbind();
    bool IsLoaded() const { return m_loaded != 0; }

    HMODULE m_module = nullptr;
    PFN_FORMVIEWDLL_Initialize m_initialize = nullptr;
    PFN_FORMVIEWDLL_Finalize m_finalize = nullptr;
    PFN_FORMVIEWDLL_GetActiveView m_getActiveView = nullptr;
    PFN_FORMVIEWDLL_ChangeMenuState m_changeMenuState = nullptr;
    PFN_FORMVIEWDLL_GetPluginInfo m_getPluginInfo = nullptr;
    PFN_FORMVIEWDLL_ReadCalibrixs m_readCalibrixs = nullptr;
    PFN_FORMVIEWDLL_SetDefaltDataToPluginDataMgr m_setDefaltDataToPluginDataMgr = nullptr;
    PFN_FORMVIEWDLL_GetDependPluginData m_getDependPluginData = nullptr;
    PFN_FORMVIEWDLL_GetMenuName m_getMenuName = nullptr;
    PFN_FORMVIEWDLL_UpdatePrinter m_updatePrinter = nullptr;
    PFN_FORMVIEWDLL_InitializeUpdatePrinter m_initializeUpdatePrinter = nullptr;
    uint8_t m_loaded = 0;
};

// The plug-in side of a menu item: its plug-in file name, its ids and the binding. The tree menu's item
// embeds one.
struct MenuItemPlugin {
    CString DllName;
    int32_t ItemId = 0;
    int32_t ParentItemId = 0;
    CMenuDLLProc proc;

    // 1 success (also when the item names no plug-in), 0 the plug-in did not bind or initialise.
    int32_t LoadItemPlugin(CWnd* frame, CWnd* parent, HostSharedBlock* block);
    bool IsItemValid() const;
    // The plug-in's menu name for the key; empty on any failure.
    CString ItemMenuName(LPCWSTR key);
};
