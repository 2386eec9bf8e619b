// The bidirectional communication library ("BDAPI") as Carekit binds it: the nine names, all required,
// the two-call size protocol, printer names in ANSI after the constant 1, and the last error.
#pragma once

#include <windows.h>

#include <cstdint>

namespace bdlib {
constexpr int kNeedSize = -4, kMissingArgument = -15, kNotBound = -16, kNotOpen = -19, kNotLoadable = -100,
              kNameMissing = -101;
constexpr DWORD kPacketChannel = 0x10000005, kPlainChannel = 4, kSecondData = 0x10010003, kThirdData = 0x10000003;
} // namespace bdlib

// One record of the channel list, as the library fills it.
struct UtChannelRecord {
    DWORD type;
    WORD flags;
    WORD unused;
};

class CUtBdLibrary {
public:
    virtual ~CUtBdLibrary() { Unload(); }

    int Load(const WCHAR* libraryPath);
    int Bind();
    void Unload();
    // The channel list in a new heap block of size + 1 bytes (UtFree), with its record count.
    int GetChannelList(const char* printer, BYTE** buffer, int* count);
    int OpenChannel(const char* printer, DWORD type);
    int CloseChannel();
    int GetStatus(BYTE** buffer, int* length);
    int SendReceive(const BYTE* data, int length, BYTE** reply, int* replyLength);
    int Send(const BYTE* data, int length);
    int Receive(BYTE* buffer, int32_t* size, DWORD timeout);
    int QueryChannelList(const char* printer, BYTE* buffer, int32_t* size);
    int GetStatusRaw(BYTE* buffer, int32_t* size);
    int GetDeviceId(const char* printer, BYTE* buffer, int32_t* length);

    int Handle() const { return handle_; }
    int LastError() const { return lastError_; }
    bool Initialized() const { return initialized_ != 0; }
    DWORD receiveTimeout = 20000;

private:
    // A negative result is kept as the last error; the result is answered.
    int keep(int result) {
        if (result < 0)
            lastError_ = result;
        return result;
    }

    HMODULE module_ = nullptr;
    DWORD initialized_ = 0;
    int handle_ = -1;
    int lastError_ = 0;
    int32_t (*initialize_)() = nullptr;
    int32_t (*release_)() = nullptr;
    int32_t (*getAvailableChannel_)(int32_t, const char*, BYTE*, int32_t*) = nullptr;
    int32_t (*openChannel_)(int32_t, const char*, uint32_t) = nullptr;
    int32_t (*closeChannel_)(int32_t) = nullptr;
    int32_t (*receive_)(int32_t, BYTE*, int32_t*, uint32_t) = nullptr;
    int32_t (*send_)(int32_t, const BYTE*, int32_t) = nullptr;
    int32_t (*getStatus_)(int32_t, BYTE*, int32_t*) = nullptr;
    int32_t (*getDeviceId_)(int32_t, const char*, BYTE*, int32_t*) = nullptr;
};
