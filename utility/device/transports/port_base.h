// What the serial and parallel transports share: the port file, the sync mode, the time-outs, the send
// side with its thread, and the device path that steps around the spooler's pipe.
#pragma once

#include "comm_thread.h"

#include <string>

namespace vkccc {

// "\\.\COM3", or "\\.\ComPortName" when the alias had to be made. prefix is "COM" or "LPT".
std::string PortDevicePath(const char* prefix, int32_t index, const char* alias);

class TPortBase : public TVKCCC {
public:
    TPortBase(int32_t slot, int32_t kind);

    int32_t IsOpen() override { return portHandle_ != INVALID_HANDLE_VALUE; }
    int64_t GetHandle() override { return reinterpret_cast<int64_t>(portHandle_); }
    void SetSyncMode(int32_t mode) override { syncMode_ = mode; }
    int32_t GetSendQueueLength() override { return QueueLength(send_, true); }
    void CancelSend() override { CancelQueuedSend(send_, sendThread_); }
    void ResumeSend() override;
    void SuspendSend() override;
    int32_t GetSendBlockSize() override;
    int32_t SetSendBlockSize(int32_t size) override { return SetQueuedSendBlockSize(send_, size); }
    void ResumeReceive() override;
    void SuspendReceive() override;

    const std::string& devicePath() const { return path_; }
    int32_t syncMode() const { return syncMode_; }
    const COMMTIMEOUTS& timeouts() const { return timeouts_; }

protected:
    void TakeTimeouts(const PortDescriptor& d);
    // Opens the built path; overlapped when threaded.
    bool OpenFile(const char* prefix, int32_t index, const char* alias);
    bool MakeEvents();
    void CloseEvents();
    int32_t SyncWrite(int32_t channel, const void* data, int32_t length, int32_t* written, bool clearErrors);
    int32_t SyncRead(void* buffer, int32_t length, int32_t* read);

    HANDLE portHandle_ = INVALID_HANDLE_VALUE;
    int32_t syncMode_ = 0;
    COMMTIMEOUTS timeouts_{};
    Direction send_;
    Direction receive_;
    TCommThread* sendThread_ = nullptr;
    TCommThread* receiveThread_ = nullptr;
    OVERLAPPED sendOverlapped_{};
    OVERLAPPED readOverlapped_{};
    std::string path_;
};

bool IsBadLength(HANDLE port, int32_t length, int32_t* count);

} // namespace vkccc
