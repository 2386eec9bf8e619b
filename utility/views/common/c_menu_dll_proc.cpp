/*
 * Loads one plug-in library, resolves its exports into typed function pointers and calls them for
 * a menu item. LoadItemPlugin binds first and initialises second, and ItemMenuName works only on a
 * bound library. m_loaded is the shared gate: Bind sets it once the required pointers are all
 * present, and Unbind clears it together with the pointers. The destructor does not unload, so a
 * bound library stays loaded until Unbind is called.
 */
#include "c_menu_dll_proc.h"

#include <afxwin.h>

#include <vector>

namespace {

// A name the library does not export leaves a null pointer. F comes from the member passed in, so
// that member's type alone decides the signature used for the call.
template <class F> void Look(HMODULE module, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

int32_t CMenuDLLProc::Bind(LPCWSTR fileName) {
    HMODULE module = LoadLibraryW(fileName);
    if (!module)
        return -1;
    // Stored before the lookups, because Unbind on the failure path frees whatever m_module holds.
    m_module = module;
    Look(module, "FORMVIEWDLL_Initialize", m_initialize);
    Look(module, "FORMVIEWDLL_Finalize", m_finalize);
    Look(module, "FORMVIEWDLL_GetActiveView", m_getActiveView);
    Look(module, "FORMVIEWDLL_ChangeMenuState", m_changeMenuState);
    Look(module, "FORMVIEWDLL_GetPluginInfo", m_getPluginInfo);
    Look(module, "FORMVIEWDLL_ReadCalibrixs", m_readCalibrixs);
    Look(module, "FORMVIEWDLL_SetDefaltDataToPluginDataMgr", m_setDefaltDataToPluginDataMgr);
    Look(module, "FORMVIEWDLL_GetDependPluginData", m_getDependPluginData);
    Look(module, "FORMVIEWDLL_UpdatePrinter", m_updatePrinter);
    Look(module, "FORMVIEWDLL_InitializeUpdatePrinter", m_initializeUpdatePrinter);
    if (!m_initialize || !m_finalize || !m_getActiveView || !m_changeMenuState || !m_getPluginInfo ||
        !m_readCalibrixs || !m_setDefaltDataToPluginDataMgr || !m_getDependPluginData || !m_updatePrinter ||
        !m_initializeUpdatePrinter) {
        Unbind();
        return -1;
    }
    m_loaded = 1;
    // Looked up after the check because it is optional: when it is null, GetMenuName answers -7
    // and the binding still counts.
    Look(module, "FORMVIEWDLL_GetMenuName", m_getMenuName);
    return 0;
}

void CMenuDLLProc::Unbind() {
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
    m_initialize = nullptr;
    m_finalize = nullptr;
    m_getActiveView = nullptr;
    m_changeMenuState = nullptr;
    m_getPluginInfo = nullptr;
    m_readCalibrixs = nullptr;
    m_setDefaltDataToPluginDataMgr = nullptr;
    m_getDependPluginData = nullptr;
    m_getMenuName = nullptr;
    m_updatePrinter = nullptr;
    m_initializeUpdatePrinter = nullptr;
    m_loaded = 0;
}

int32_t CMenuDLLProc::GetMenuName(LPCWSTR key, size_t keyChars, LPWSTR out, size_t outChars, size_t* needed) {
    if (!m_loaded)
        return -1;
    if (!m_getMenuName)
        return -7;
    return m_getMenuName(key, keyChars, out, outChars, needed);
}

int32_t MenuItemPlugin::LoadItemPlugin(CWnd* frame, CWnd* parent, HostSharedBlock* block) {
    // An item without a plug-in is a success and leaves proc unbound.
    if (DllName.IsEmpty())
        return 1;
    if (proc.Bind(DllName) != 0)
        return 0;
    // A failed initialisation leaves the library loaded and bound.
    return proc.m_initialize(frame ? frame->m_hWnd : nullptr, parent ? parent->m_hWnd : nullptr, block) == 0
               ? 1
               : 0;
}

bool MenuItemPlugin::IsItemValid() const {
    // With a plug-in name the ids do not count, only the binding does.
    if (!DllName.IsEmpty())
        return proc.IsLoaded();
    return ItemId != 0 || ParentItemId != 0;
}

CString MenuItemPlugin::ItemMenuName(LPCWSTR key) {
    if (!proc.IsLoaded())
        return CString();
    bool hasKey = key && *key;
    size_t keyChars = hasKey ? (size_t)lstrlenW(key) : 0;
    size_t needed = 0;
    // The first call passes no buffer and only asks for the size; -8 with a nonzero size is the
    // one answer that leads on to the second call.
    int32_t r = proc.GetMenuName(hasKey ? key : nullptr, keyChars, nullptr, 0, &needed);
    if (r != -8 || needed == 0)
        return CString();
    std::vector<WCHAR> buffer(needed, 0);
    if (proc.GetMenuName(hasKey ? key : nullptr, keyChars, buffer.data(), needed, &needed) != 0)
        return CString();
    // The size includes the terminator, so "Stub:Key" needs 9 characters; the last one is forced
    // to zero before CString reads the buffer.
    buffer.back() = 0;
    return CString(buffer.data());
}
