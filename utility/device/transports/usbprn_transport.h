// The USB printer class transport (made for kind 8, reports kind 4): the printing interface opened
// for overlapped I/O, with the printer's vendor requests for a counted, restartable write.
#pragma once

#include "vkccc.h"

namespace vkccc {

// get tells the direction: true for a request that returns data, false for one that only sends the
// code.
struct VendorRequest {
    uint8_t code;
    bool get;
    const char* use;
};
// The device code uses these numbers as literals and does not look them up here, so a change
// belongs in both places.
inline constexpr VendorRequest kVendorRequests[] = {
    {0x11, false, "before every write attempt"},
    {0x12, true, "4 bytes: the number of bytes the printer took"},
    {0x20, false, "after a write that timed out or failed with ERROR_GEN_FAILURE"},
    {0x21, false, "when the printer took nothing of that write"},
    {0x7F, false, "reset"},
};

class UsbPrintClassDevice {
public:
    UsbPrintClassDevice() = default;
    // Close returns at once when nothing is open, so destroying an already closed device does no
    // harm.
    ~UsbPrintClassDevice() { Close(); }
    // The object owns a handle and two events; a copy would close them a second time.
    UsbPrintClassDevice(const UsbPrintClassDevice&) = delete;
    UsbPrintClassDevice& operator=(const UsbPrintClassDevice&) = delete;

    int32_t Open();
    int32_t Write(const void* data, int32_t length, int32_t* written);
    int32_t Read(void* buffer, int32_t length, int32_t* read);
    int32_t Close();
    // The bool becomes 1 for a request that went through and 0 for one that failed.
    int32_t Reset() { return Vendor(0x7F); }
    // handle_ alone marks the open state, and Close must set it back to INVALID_HANDLE_VALUE.
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    int32_t deviceNumber = 0;
    // Milliseconds. With the default multiplier of 0 a write may take 2000 whatever its length.
    int32_t timeoutConstant = 2000;
    int32_t timeoutMultiplier = 0;
    // Ranges from 0 to 511, because a read that gets a packet hands out at least one byte of its
    // 512.
    int32_t leftoverCount() const { return leftoverCount_; }

private:
    bool Vendor(uint8_t code);
    bool TakenCount(uint32_t* count);
    // Waits for the pending write; 1 done, 0 timed out or failed with ERROR_GEN_FAILURE.
    int WaitWrite(DWORD start, int32_t bytes, DWORD* done);
    // One packet or more straight in: the count, or -1 when the read gave up.
    int32_t ReadPackets(void* buffer, DWORD length, bool stopWhenUnplugged);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // Windows writes to these records while a transfer is pending, so they are members and not
    // locals.
    OVERLAPPED writeOverlapped_{};
    OVERLAPPED readOverlapped_{};
    uint8_t leftover_[512] = {};
    int32_t leftoverCount_ = 0;
    uint8_t packet_[512] = {};
};

// Passing kPortPrn to the base makes VKCCC_GetPortKind answer 4 for an object created with kind 8.
class TVKUSBPRN : public TVKCCC {
public:
    explicit TVKUSBPRN(int32_t slot) : TVKCCC(slot, kPortPrn) {}
    ~TVKUSBPRN() override { device_.Close(); }

    int32_t Open() override { return device_.Open(); }
    // The channel is ignored, as the device has a single data path.
    int32_t Write(int32_t, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override { return device_.Close(); }
    int32_t ResetDevice() override { return device_.Reset(); }
    int32_t GetDeviceInfo(UsbDeviceInfo*) override { return 0; }
    int32_t IsOpen() override { return 0; }
    int32_t IsReady() override { return 1; }
    int64_t GetHandle() override { return 0; }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    void SetSyncMode(int32_t) override {}
    // There are no queues or worker threads behind this transport, so the queue and block-size
    // calls give fixed answers and the setters accept a size without keeping it.
    int32_t GetSendQueueLength() override { return 0; }
    void CancelSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return 0; }
    int32_t SetSendBlockSize(int32_t) override { return 1; }
    int32_t GetReceiveQueueLength() override { return 0; }
    void PurgeReceive() override {}
    void ResumeReceive() override {}
    void SuspendReceive() override {}
    int32_t GetReceiveBlockSize() override { return 0; }
    int32_t SetReceiveBlockSize(int32_t) override { return 1; }
    int32_t SetFlowControlOff(int32_t) override { return 0; }

    UsbPrintClassDevice& device() { return device_; }

private:
    UsbPrintClassDevice device_;
};

} // namespace vkccc
