// The spooler-port transport (port kind 4): the USB printing interface of a printer opened directly,
// plain or in IEEE 1284.4 packet mode with separate control and data channels.
#pragma once

#include "cbt_opt.h"
#include "port_base.h"

#include <atomic>
#include <mutex>

namespace vkccc {

// The transport's own 1284.4 parameters.
inline constexpr D4Param kPrnD4Param{1, 64, 512, 50, 4096, 30, 500, 10};

class TVKPRN : public TPortBase {
public:
    explicit TVKPRN(int32_t slot);
    ~TVKPRN() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override { return 0; }
    int32_t GetDeviceInfo(UsbDeviceInfo*) override { return 0; }
    int32_t IsReady() override { return IsOpen(); }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    int32_t GetReceiveQueueLength() override { return QueueLength(receive_, false); }
    void PurgeReceive() override;
    int32_t GetReceiveBlockSize() override;
    int32_t SetReceiveBlockSize(int32_t size) override { return SetQueuedReceiveBlockSize(receive_, size); }
    int32_t SetFlowControlOff(int32_t) override { return 0; }
    int32_t GetDeviceID(int32_t size, char* buffer) override;
    int32_t D4Initialize() override;
    int32_t D4Termination() override;
    int32_t IsD4Initialized() override { return d4_.load() ? 1 : 0; }
    int32_t SendReceiveControlChannel(int32_t channel, const void* data, int32_t length, int32_t* done) override;
    int32_t SendReceiveDataChannel(int32_t channel, const void* data, int32_t length, int32_t* done) override;
    int32_t ReadReply(void* buffer, int32_t length, int32_t* read) override;
    int32_t SetProgressFunction(VKCCCProgressFunction function, intptr_t value) override;
    int32_t GetLocationID(char* buffer, int32_t size, int32_t* length) override;

    // Data through the 1284.4 data channel with the retry of an OpenChannel failure; 1 when all went.
    int32_t SendPacketData(const void* data, int32_t length, int32_t* written);
    const char* learnedLocationId() const { return learnedLocationId_; }
    // Held by the receive thread around each plain read.
    std::mutex& plainReadLock() { return plainReadLock_; }

private:
    static int32_t Progress(uint32_t total, uint32_t done, void* self);

    int32_t deviceNumber_ = 0;
    char locationId_[64] = {};
    char learnedLocationId_[64] = {};
    // The layer lives while a send on the send thread or a call on the caller's uses it: each use and
    // its end hold d4Lock_.
    std::atomic<CCBTOpt*> d4_{nullptr};
    std::recursive_mutex d4Lock_;
    std::mutex plainReadLock_;
    uint8_t replyBuffer_[1024] = {};
    int32_t replyLength_ = 0;
    VKCCCProgressFunction progress_ = nullptr;
    intptr_t progressUser_ = 0;
};

// Tries a packet-mode send again while the layer reports an OpenChannel failure (class 0x07xx): after
// 100 ms and ClearError, at most five more times.
template <class Send> int32_t RetryOpenChannelFailure(CCBTOpt& d4, Send send) {
    int32_t r = send();
    for (int i = 0; i < 5 && r != 1 && (d4.GetLastError() & 0xFF00) == 0x0700; ++i) {
        Sleep(100);
        d4.ClearError();
        r = send();
    }
    return r;
}

} // namespace vkccc
