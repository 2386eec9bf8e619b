// The driver utility dialogs that the Driver Utilities page opens, by template.
#pragma once

#include "pages/utility/util_common.h"

// The import and export dialog (7900) and the import's wait box (7950).
namespace CExpImpUI {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
}
namespace CImpWaitUI {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
}
// The log file settings dialog (4700).
namespace CLogUI {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
}
// The driver preferences dialog (6150).
namespace CDriverInfoUI {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
}
