#include "manager_loader.h"

namespace {
constexpr int kSetCallbackWndEntry = 10;
}

bool LoadManager(ManagerEntryTable& table) {
    table.module = LoadLibraryW(u"CalibrixManager.dll");
    if (!table.module)
        return false;
    void** slots = ManagerEntrySlots(table);
    bool complete = true;
    for (int i = 0; i < 16; ++i) {
        slots[i] = reinterpret_cast<void*>(GetProcAddress(table.module, kManagerEntryNames[i]));
        if (!slots[i] && i != kSetCallbackWndEntry)
            complete = false;
    }
    if (!complete)
        return false;
    table.loaded = 1;
    table.Initialize();
    return true;
}

void UnloadManager(ManagerEntryTable& table) {
    if (!table.module)
        return;
    if (table.loaded && table.Terminate)
        table.Terminate();
    FreeLibrary(table.module);
    table = ManagerEntryTable{};
}
