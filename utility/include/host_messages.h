// The window messages the view plug-ins and the host's own panes send to the host frame.
#pragma once

#include <windows.h>

#include <cstdint>

enum : uint32_t {
    UWM_COMM_DIALOG_SHOW = 1124,  // wParam owner window object or null; result: the dialog's handle
    UWM_COMM_DIALOG_CLOSE = 1125, // wParam requester's record, lParam window to disable; 0, -1 no dialog
    UWM_COMM_DIALOG_START = 1126, // sent to the communicating dialog when its modal loop starts
    UWM_COMM_DIALOG_PROGRESS = 1127, // to the dialog, wParam the new position; -1 when lower
    UWM_STATUS_REFRESH = 1224,    // posted on to the status pane
    UWM_STATUS_GET = 1225,        // sent on to the status pane
    UWM_STATUS_UPDATE = 1226,
    UWM_STATUS_RESET = 1227,
    UWM_APPLY_ENABLE = 1424,       // wParam 1 enable, other disable
    UWM_APPLY_SHOW = 1425,         // wParam 1 show, other hide
    UWM_RUN_APPLY = 1426,          // wParam int* result or null
    UWM_RUN_BACKUP = 1427,         // wParam file path, lParam int* result or null
    UWM_RUN_RESTORE = 1428,        // wParam file path, lParam int* result or null
    UWM_BACKUP_FLOW = 1429,        // wParam backup result code
    UWM_RESTORE_FLOW = 1430,       // wParam restore result code
    UWM_RUN_OPERATION5 = 1431,     // wParam int* result or null: same-printer check
    UWM_SET_VIEW_CONTEXT = 1432,   // wParam help context id
    UWM_APPLY_VIEW_CONTEXT = 1433, // open the help at the kept context
};

// What a requester hands the frame with UWM_COMM_DIALOG_CLOSE: the events it sets from its own thread
// and how long the dialog waits before it shows.
struct CommStateRequest {
    HANDLE* doneEvent;
    HANDLE* progressEvent;
    int32_t showDelayMs;
};
