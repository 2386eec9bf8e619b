// The maker's USB driver transport (port kind 2): the driver device with its "VK" and "DM"
// sub-channels, the driver's requests for time-outs, status, flow control, reset and device information.
#pragma once

#include "port_base.h"

namespace vkccc {

// The driver's requests (buffered device controls); sizes in bytes.
struct DriverRequest {
    // The sizes count the driver's raw buffers. The first entry takes 16 bytes in and returns
    // none, which is the four 32-bit values of TVKUSB's driverTimeouts_ (4 x 4 = 16).
    DWORD code;
    int32_t inputSize;
    int32_t outputSize;
    const char* use;
};
// These five codes also stand as plain numbers in kDriverRequests. Nothing ties the two together
// at compile time, so a changed code must be changed in both places.
inline constexpr DWORD kIoctlSetTimeouts = 0x222010;
inline constexpr DWORD kIoctlGetTimeouts = 0x22200C;
inline constexpr DWORD kIoctlWrittenCount = 0x222100;
inline constexpr DWORD kIoctlStatusWord = 0x2220C4;
inline constexpr DWORD kIoctlFlowControl = 0x2220C8;
inline constexpr DriverRequest kDriverRequests[] = {
    {0x222010, 16, 0, "set the time-outs of a sub-channel"},
    {0x22200C, 0, 16, "read the time-outs (send thread)"},
    {0x222100, 0, 4, "count of a write that ended with the semaphore time-out error (121)"},
    {0x2220C4, 0, 2, "status word: bit 0 busy, bit 1 flow control still active (4 in SetFlowControlOff)"},
    {0x2220C8, 2, 0, "flow control: 2 off, 0 on"},
    {0x2221FC, 4, 4, "reset request"},
    {0x222040, 0, 18, "the USB device descriptor (device release)"},
    {0x222000, 0, 4, "driver version, 0xFFFFFFFF when the driver has none"},
    {0x222048, 0, 1024, "the device's string descriptors one after another"},
    {0x2220CC, 0, 512, "one string descriptor (serial number)"},
    {0x2220C0, 0, 4, "port status flags"},
};

// VKCCC_Create makes this object for kPortUsb and holds it as a TVKCCC pointer.
class TVKUSB : public TPortBase {
public:
    explicit TVKUSB(int32_t slot);
    // VKCCC_Destroy and VKCCC_Detach delete through the base pointer, so this must stay an
    // override of a virtual destructor.
    ~TVKUSB() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    int32_t GetDeviceInfo(UsbDeviceInfo* info) override;
    int32_t IsReady() override;
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    int32_t GetReceiveQueueLength() override { return QueueLength(receive_, false); }
    void PurgeReceive() override;
    int32_t GetReceiveBlockSize() override;
    int32_t SetReceiveBlockSize(int32_t size) override { return SetQueuedReceiveBlockSize(receive_, size); }
    int32_t SetFlowControlOff(int32_t off) override;

    // Both getters hand out the member as it stands, which is INVALID_HANDLE_VALUE until a channel
    // has been opened.
    HANDLE vkHandle() const { return vkHandle_; }
    HANDLE dmHandle() const { return dmHandle_; }
    int32_t channelSelection() const { return channelSelection_; }
    // Points into the object itself: four values, readable as long as the transport lives.
    const uint32_t* driverTimeouts() const { return driverTimeouts_; }

private:
    // Takes the handle as an argument because the driver keeps time-outs for each sub-channel.
    bool SendTimeouts(HANDLE h);
    void CloseChannels();

    int32_t deviceNumber_ = 0;
    int32_t useDmChannel_ = 0;
    int32_t channelSelection_ = 0;
    // The closed state is INVALID_HANDLE_VALUE, not null, so a null test would take a closed
    // channel for an open one.
    HANDLE vkHandle_ = INVALID_HANDLE_VALUE;
    HANDLE dmHandle_ = INVALID_HANDLE_VALUE;
    // Read multiplier, read constant, write multiplier, write constant: the driver's order.
    uint32_t driverTimeouts_[4] = {5, 50, 5, 2000};
    // Same 64 bytes as PortDescriptor::locationId; keep the two sizes equal.
    char locationId_[64] = {};
};

} // namespace vkccc
