// Turning a device record into an open device session: port settings by kind, USB and HID devices found
// again after they changed their identity, the packet protocol, and the switch from the disc-drive side.
#pragma once

#include "romwriter.h"

#include <cstdint>

namespace romwriter {

class CRomwriter;

// The disc-drive device interface class.
inline constexpr GUID kDiscDriveInterface = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// RCCQueryDevice's search by kind.
void QueryDevice(int32_t kind, int32_t max, DeviceRecord* records, int32_t* found, const int32_t* products,
                 const int32_t* vendors, const char* locationFilter);
// 0 with at most *count (1 when null) devices behind the location id's hub; -6 when more were found.
int32_t FindUsbDevice(const char* locationId, int32_t kind, DeviceRecord* records, int32_t* count);
// 1 when the device of the descriptor was found and its kind and location id now name it.
int32_t RelocateDevice(const CRomwriter& session, PortDescriptor& descriptor);
void SetPowerUpNotice(HWND window, UINT start, UINT end);

// A printer port's read without any time-out would wait for ever; it gets the port's own 50 ms.
inline constexpr uint32_t kPrinterPortReadMs = 50;
void BoundReads(PortDescriptor& descriptor);

} // namespace romwriter
