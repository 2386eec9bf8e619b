// A plug-in of entry points only, for the host's binder: it records the calls it gets. Built once with
// every name, once without FORMVIEWDLL_GetMenuName and once without FORMVIEWDLL_UpdatePrinter (the
// export files decide which names are visible).
#include "formview_exports.h"
#include "manager_entry_table.h"

#include <cstring>

namespace {
int32_t initializeCalls = 0;
HostSharedBlock* lastBlock = nullptr;
} // namespace

extern "C" {

VKR_API int32_t FORMVIEWDLL_Initialize(HWND, HWND, HostSharedBlock* block) {
    ++initializeCalls;
    lastBlock = block;
    // A block whose language id is -1 refuses the initialisation.
    return block && block->LanguageId == -1 ? -9 : 0;
}
VKR_API int32_t FORMVIEWDLL_InitializeEngine() { return 0; }
VKR_API int32_t FORMVIEWDLL_Finalize() { return 0; }
VKR_API CWnd* FORMVIEWDLL_GetActiveView() { return nullptr; }
VKR_API int32_t FORMVIEWDLL_ChangeMenuState(int32_t) { return 0; }
VKR_API int32_t FORMVIEWDLL_GetPluginInfo(PluginInfo* info) {
    *info = PluginInfo{0x00010007, 0x00010000, 0};
    return 0;
}
VKR_API int32_t FORMVIEWDLL_ReadCalibrixs() { return 1; }
VKR_API int32_t FORMVIEWDLL_SetDefaltDataToPluginDataMgr(uint32_t) { return 1; }
VKR_API int32_t FORMVIEWDLL_GetDependPluginData(PluginInfo*, int32_t*) { return 1; }
VKR_API int32_t FORMVIEWDLL_UpdatePrinter() { return 1; }
VKR_API int32_t FORMVIEWDLL_InitializeUpdatePrinter() { return 1; }
// The name is "Stub:" and the key; the size needed counts the terminating zero.
VKR_API int32_t FORMVIEWDLL_GetMenuName(LPCWSTR key, size_t keyChars, LPWSTR out, size_t outChars,
                                        size_t* needed) {
    static const char16_t prefix[] = u"Stub:";
    size_t prefixChars = 5;
    size_t total = prefixChars + (key ? keyChars : 0) + 1;
    if (needed)
        *needed = total;
    if (!out || outChars < total)
        return -8;
    memcpy(out, prefix, prefixChars * sizeof(WCHAR));
    if (key)
        memcpy(out + prefixChars, key, keyChars * sizeof(WCHAR));
    out[total - 1] = 0;
    return 0;
}
VKR_API int32_t StubInitializeCalls() { return initializeCalls; }
// What a plug-in built apart reads of the block it was given: the target port, the quiet flag and the
// manager table.
VKR_API int32_t StubReadBlock(LPWSTR port, size_t portChars, int32_t* quiet, ManagerEntryTable** table) {
    if (!lastBlock)
        return -1;
    lstrcpynW(port, lastBlock->TargetPort, (int)portChars);
    *quiet = lastBlock->QuietFlag;
    *table = lastBlock->ManagerTable;
    return 0;
}
}
