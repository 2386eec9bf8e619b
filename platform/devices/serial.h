// Inside the devices area: a serial line over a terminal (a pseudo-terminal the emulator holds, or with
// HOST_DEVICES=yes a host /dev/tty*).
#pragma once

#include "devices/device_object.h"

#include <mutex>
#include <vector>

namespace vkr::devices {

class SerialLine : public DeviceObject {
public:
    // Takes fd (opened non-blocking); puts the line into raw mode with its present speed and framing.
    SerialLine(int fd, DWORD access, bool overlapped);
    ~SerialLine() override;
    const char* kindName() const override { return "serial line"; }

    bool read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override;

    bool getState(DCB* dcb);
    bool setState(const DCB* dcb);
    bool setupQueues(DWORD in, DWORD out);
    bool purge(DWORD flags);
    bool clearError(DWORD* errors, COMSTAT* stat);
    bool escape(DWORD function);
    bool modemStatus(DWORD* status);
    bool getMask(DWORD* mask);
    bool setMask(DWORD mask);
    bool waitEvent(DWORD* mask, OVERLAPPED* overlapped);

private:
    DWORD modemBits();
    int fd_;
    std::mutex lock_;
    DCB dcb_{};
    bool dtr_ = false;
    bool rts_ = false;
    DWORD mask_ = 0;
    uint64_t maskGeneration_ = 0;
    std::vector<Transfer*> waits_;
};

} // namespace vkr::devices
