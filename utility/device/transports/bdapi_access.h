// Access to one printer queue through the maker's bidirectional library: which library file the
// printer's driver names, the library loaded once per process and counted by use, channels opened per
// send and closed by the receive or status read, and whole buffers written to the queue as RAW jobs.
#pragma once

#include "tstring.h"
#include "vkccc.h"

#include <cstdint>

namespace vkccc {

// Codes of this binding; other negative values come from the library unchanged.
inline constexpr int32_t kBdNoChannel = -6;
inline constexpr int32_t kBdNotBoundReceive = -13;
inline constexpr int32_t kBdBadArgument = -15;
inline constexpr int32_t kBdNotBound = -16;
inline constexpr int32_t kBdNoOpenChannel = -19;
inline constexpr int32_t kBdNeedBuffer = -4;

inline constexpr uint32_t kBdChannelData = 0x10010003;
inline constexpr uint32_t kBdChannelControl = 0x10000005;

#pragma pack(push, 1)
struct BdChannelEntry {
    int32_t type;
    int16_t available;
    uint8_t reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(BdChannelEntry) == 8);

// The library file for a queue (a full path), or empty.
TString ResolveBdApiLibraryPath(const char* queue);
inline TString FindBdapiLibraryPath(const char* queue) { return ResolveBdApiLibraryPath(queue); }

class CCtrlPrinter {
public:
    CCtrlPrinter() = default;
    virtual ~CCtrlPrinter();
    CCtrlPrinter(const CCtrlPrinter&) = delete;
    CCtrlPrinter& operator=(const CCtrlPrinter&) = delete;

    void SetPrinterName(const char* queue) { printer_.Assign(queue ? queue : ""); }
    int32_t Initialize();
    void Terminate();
    int32_t Send(const void* data, int32_t length, int32_t channelType);
    int32_t Receive(uint8_t** buffer, int32_t* length);
    int32_t GetStatus(uint8_t** buffer, int32_t* length, int32_t channelType);
    int32_t GetDeviceID(uint8_t** buffer, int32_t* length);
    void CloseChannel();
    int32_t SetProgressFunction(VKCCCProgressFunction function, intptr_t value);
    int32_t WriteRawJob(const void* data, int32_t length, const char* queue = nullptr);

    static int32_t CheckBdApiLibrary(const char* queue);
    static void FreeBuffer(uint8_t** buffer);
    static void InitLock() { InitBdapiLibraryLock(); }
    static void DeleteLock() { DeleteBdapiLibraryLock(); }

    int32_t channelHandle() const { return channel_; }

    // The receive time-out a printer object starts with: the product's 20 s, shorter only in tests
    // whose printer never answers.
    static inline int32_t initialReceiveTimeoutMs = 20000;

private:
    // Steps 1 and 2 of a send: the device id read, the channel list and the first usable entry.
    int32_t ChooseChannel(int32_t channelType);
    void Forget();

    TString printer_;
    int32_t channel_ = -1;
    int32_t receiveTimeout_ = initialReceiveTimeoutMs;
    int32_t sentType_ = -1;
    BdChannelEntry chosen_{};
    VKCCCProgressFunction progress_ = nullptr;
    intptr_t progressValue_ = 0;
};

namespace testing {
// The process-wide use count of the library and whether one is loaded.
int32_t BdApiUseCount();
bool BdApiLoaded();
} // namespace testing

} // namespace vkccc
