// The driver utility dialogs that the Driver Utilities page opens, by template.
#pragma once

#include "pages/utility/util_common.h"

#include <cstdint>
#include <vector>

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
// The printer and option information dialog (6230) and the settings sheet it sends to the printer.
namespace CPrinterInfoUI {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
// What the model asks the settings sheet to carry.
struct SheetContent {
    bool preamble = false, printerId = false, option1 = false, option2 = false, option3 = false;
    bool timeStamp = false;
};
// The sheet's byte stream, stamped with `now` when the model asks for the time.
std::vector<uint8_t> BuildSettingsSheet(const SheetContent& content, const SYSTEMTIME& now);
} // namespace CPrinterInfoUI
// The font replacement dialog (7800).
namespace CDlgTTFont {
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
}
