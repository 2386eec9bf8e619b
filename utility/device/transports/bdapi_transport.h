// The bidirectional-library transport (port kind 7): every transfer goes to the maker's library through
// the printer access object; print data goes as a RAW spooler job.
#pragma once

#include "bdapi_access.h"
#include "vkccc.h"

namespace vkccc {

// One pointer, printer_, is the whole connection state: IsOpen, IsReady and GetHandle all derive
// from it, and null means closed. The queue, suspend, resume, flow-control and D4 overrides exist
// to satisfy the base interface; they touch no state and return fixed values.
class TVKBDAPI : public TVKCCC {
public:
    explicit TVKBDAPI(int32_t slot) : TVKCCC(slot, kPortBdapi) {}
    // Inside a destructor the call resolves to this class's own Close, not to an override in a
    // derived class.
    ~TVKBDAPI() override { Close(); }

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t Read(void* buffer, int32_t length, int32_t* read) override;
    int32_t Close() override;
    int32_t ResetDevice() override { return 0; }
    int32_t GetDeviceInfo(UsbDeviceInfo*) override { return 0; }
    // Readiness follows from this too, so an open port counts as ready without the printer being
    // asked.
    int32_t IsOpen() override { return printer_ ? 1 : 0; }
    int32_t IsReady() override { return IsOpen(); }
    // The handle is the access object's address as an integer, 0 while the port is closed. It does
    // not pass ownership.
    int64_t GetHandle() override { return reinterpret_cast<int64_t>(printer_); }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    void SetSyncMode(int32_t mode) override { syncMode_ = mode; }
    int32_t GetSendQueueLength() override { return 0; }
    void CancelSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return sendBlockSize_; }
    // The size is stored as given, with no range check, and 1 is returned whatever the value.
    int32_t SetSendBlockSize(int32_t size) override {
        sendBlockSize_ = size;
        return 1;
    }
    int32_t GetReceiveQueueLength() override { return 0; }
    void PurgeReceive() override {}
    void ResumeReceive() override {}
    void SuspendReceive() override {}
    int32_t GetReceiveBlockSize() override { return receiveBlockSize_; }
    int32_t SetReceiveBlockSize(int32_t size) override {
        receiveBlockSize_ = size;
        return 1;
    }
    int32_t SetFlowControlOff(int32_t) override { return 0; }
    int32_t GetDeviceID(int32_t size, char* buffer) override;
    int32_t D4Initialize() override { return 0; }
    int32_t D4Termination() override { return 0; }
    // Reports an initialized session although D4Initialize above does no work and returns 0, so a
    // caller that tests this flag goes straight on to transfers.
    int32_t IsD4Initialized() override { return 1; }
    int32_t SendReceiveControlChannel(int32_t channel, const void* data, int32_t length, int32_t* done) override;
    // Only sends, through Write; despite the name no reply is returned here, and a caller fetches
    // one separately with ReadReply, which is Read.
    int32_t SendReceiveDataChannel(int32_t channel, const void* data, int32_t length, int32_t* done) override {
        return Write(channel, data, length, done);
    }
    int32_t ReadReply(void* buffer, int32_t length, int32_t* read) override { return Read(buffer, length, read); }
    int32_t SetProgressFunction(VKCCCProgressFunction function, intptr_t value) override;
    int32_t GetLocationID(char* buffer, int32_t size, int32_t* length) override;
    int32_t WriteJob(int32_t channel, const void* data, int32_t length, int32_t* written) override;
    int32_t GetStatus(void* buffer, int32_t length, int32_t* read) override;
    int32_t GetControlStatus(void* buffer, int32_t length, int32_t* read) override;

    int32_t timeout() const { return timeout_; }

private:
    int32_t SendOn(uint32_t type, const void* data, int32_t length, int32_t* done);
    // Copies a buffer of the library when it fits; the count is its length either way.
    static int32_t HandOut(int32_t result, uint8_t* reply, int32_t replyLength, void* buffer, int32_t length,
                           int32_t* count);
    int32_t StatusOf(uint32_t type, void* buffer, int32_t length, int32_t* read);

    // Null until a port is opened; the state queries above test nothing else.
    CCtrlPrinter* printer_ = nullptr;
    int32_t sendBlockSize_ = 1024, receiveBlockSize_ = 256, syncMode_ = 0;
    char locationId_[64] = {};
    char printerName_[128] = {};
    int32_t timeout_ = 20000;
    VKCCCProgressFunction progress_ = nullptr;
    intptr_t progressUser_ = 0;
};

} // namespace vkccc
