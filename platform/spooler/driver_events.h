// Driver events the spooler raises in the calling process when printers and drivers come and go.
#pragma once

#include "vkr/win/types.h"

#include <string>
#include <string_view>

namespace vkr::spooler::events {

// A new queue: DrvPrinterEvent(INITIALIZE), then the driver's default DEVMODE when the queue has none.
// False (last error set) when the configuration module will not load or the driver refuses the queue.
bool printerAdded(std::u16string_view printer, std::u16string_view driver, bool hasDevmode);
void attributesChanged(std::u16string_view printer, std::u16string_view driver, DWORD oldAttributes,
                       DWORD newAttributes);
void printerDeleting(std::u16string_view printer, std::u16string_view driver);
// DRIVER_EVENT_INITIALIZE after a driver is added, DRIVER_EVENT_DELETE before it is removed.
void driverEvent(DWORD event, std::u16string_view driver, LPCWSTR environment);

} // namespace vkr::spooler::events
