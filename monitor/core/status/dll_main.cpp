// The entry point of Watchcore: the module is the library's instance and, until an export loads a
// language module, the module that strings and resources come from.
#include "base_info.h"
#include "library.h"
#include "resource_modules.h"

#include <windows.h>

VKR_API BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        SetLibraryInstance(module);
        SetCurrentStringModule(module);
        SetCurrentResourceModule(module);
        InitializeStatusLibrary();
    }
    return TRUE;
}
