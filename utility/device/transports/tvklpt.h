// The parallel transport (port kind 1).
#pragma once

#include "port_base.h"

namespace vkccc {

// A parallel port whose received bytes wait in the base's receive queue, so queue length, purge
// and block size act on that queue and not on the driver. Call SetParameters before Open, since it
// supplies the port index and sync mode. Reset, device information and flow control have no action
// here and answer 0, while IsReady answers 1.
class TVKLPT : public TPortBase {
public:
    explicit TVKLPT(int32_t slot);
    ~TVKLPT() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override { return 0; }
    int32_t GetDeviceInfo(UsbDeviceInfo*) override { return 0; }
    int32_t IsReady() override { return 1; }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    int32_t GetReceiveQueueLength() override { return QueueLength(receive_, false); }
    void PurgeReceive() override;
    int32_t GetReceiveBlockSize() override;
    int32_t SetReceiveBlockSize(int32_t size) override { return SetQueuedReceiveBlockSize(receive_, size); }
    int32_t SetFlowControlOff(int32_t) override { return 0; }
    int32_t GetDeviceID(int32_t size, char* buffer) override;

private:
    int32_t lptIndex_ = 0;
};

} // namespace vkccc
