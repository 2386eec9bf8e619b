// The serial transport (port kind 0).
#pragma once

#include "port_base.h"

namespace vkccc {

struct BaudEntry {
    int32_t index;
    DWORD baud;
};
inline constexpr BaudEntry kBaudTable[] = {
    {-2, 300}, {-1, 600}, {0, 1200}, {1, 2400}, {2, 4800}, {3, 9600}, {4, 19200}, {5, 38400}, {6, 57600}, {7, 115200},
};
inline constexpr DWORD kDefaultBaud = 19200;
DWORD BaudForIndex(int32_t index);

struct FlowEntry {
    bool ctsFlow;
    bool dsrFlow;
    BYTE dtrControl;
    BYTE rtsControl;
    bool xonXoff;
};
// Indexed by the descriptor's flowControl, 0 to 6; other values leave the fields.
inline constexpr FlowEntry kFlowTable[] = {
    {false, true, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_ENABLE, false},
    {false, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, false},
    {true, false, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, false},
    {false, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, true},
    {false, true, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_ENABLE, true},
    {true, true, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, false},
    {true, false, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, true},
};

// The maker's USB driver requests that the serial transport sends too.
inline constexpr DWORD kIoctlReset = 0x2221FC;
inline constexpr DWORD kIoctlDeviceDescriptor = 0x222040;
inline constexpr DWORD kIoctlDriverVersion = 0x222000;
inline constexpr DWORD kIoctlStrings = 0x222048;
inline constexpr DWORD kIoctlSerialNumber = 0x2220CC;
inline constexpr DWORD kIoctlPortStatus = 0x2220C0;

// What the serial and the USB driver transports ask the maker's driver alike: the reset request, and the
// device information record (strings asked with stringsSize bytes; usbStates picks the state column).
int32_t DriverReset(HANDLE port);
void ReadDriverDeviceInfo(HANDLE port, bool open, DWORD stringsSize, bool usbStates, UsbDeviceInfo* info);

class TVKCOM : public TPortBase {
public:
    explicit TVKCOM(int32_t slot);
    ~TVKCOM() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    int32_t GetDeviceInfo(UsbDeviceInfo* info) override;
    int32_t IsReady() override;
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    int32_t GetReceiveQueueLength() override;
    void PurgeReceive() override;
    int32_t GetReceiveBlockSize() override { return 4096; }
    int32_t SetReceiveBlockSize(int32_t size) override { return size >= 1 && size <= kStagingReceive ? 1 : 0; }
    int32_t SetFlowControlOff(int32_t off) override;

    const DCB& dcb() const { return dcb_; }

private:
    void Shutdown();
    int32_t comIndex_ = 0;
    DCB dcb_{};
};

} // namespace vkccc
