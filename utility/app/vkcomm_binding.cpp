/*
 * Loads VKComm.dll at run time and fills a table with its entry points, so the program can start
 * even where the library is absent.
 */
#include "vkcomm_binding.h"

uint32_t BindVKComm(VKCommBinding& table) {
    table = VKCommBinding{};
    HMODULE lib = LoadLibraryW(u"VKComm.dll");
    if (!lib)
        return kVKCommBindFailed;
    bool complete = true;
#define VKCOMM_BIND(name)                                                                                    \
    table.name = reinterpret_cast<void*>(GetProcAddress(lib, "VKC_" #name));                                 \
    complete = complete && table.name;
    VKCOMM_ENTRIES(VKCOMM_BIND)
#undef VKCOMM_BIND
    if (!complete) {
        // Entries found before the miss point into the library, so the table is cleared once it is
        // freed.
        FreeLibrary(lib);
        table = VKCommBinding{};
        return kVKCommBindFailed;
    }
    table.module = lib;
    return 0;
}

void UnbindVKComm(VKCommBinding& table) {
    if (table.module)
        FreeLibrary(table.module);
    table = VKCommBinding{};
}
