// The settings manager bound by name into the table the host and every plug-in call through.
#pragma once

#include "manager_entry_table.h"

// True when every entry but CXMGR_SetCallbackWnd was found; the manager is then initialised. A library
// with a missing entry stays loaded and unmarked.
bool LoadManager(ManagerEntryTable& table);
// Terminates a marked manager and frees the library.
void UnloadManager(ManagerEntryTable& table);
