// One open local device (COM, LPT, USB printer port, HID device or library port) and the printer
// command dialogue the firmware writer holds with it over the transport handle API.
#pragma once

#include "vkccc.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vkccc {
struct DeviceRecord;
}

namespace romwriter {

class CBSFile;

using SessionPollCallback = int32_t (*)(void* value);

class CDeviceSession {
public:
    CDeviceSession();
    ~CDeviceSession();
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;

    // Port operations.
    int32_t Connect(const PortDescriptor* descriptor);
    int32_t OpenPort();
    int32_t Close();
    int32_t Read(void* buffer, int32_t size, int32_t* count);
    int32_t GetLocationId(char* buffer, int32_t size);
    void SetKey(uint16_t key);
    void SetPollCallback(SessionPollCallback callback, void* value);
    int32_t D4Initialize();
    int32_t IsPacketMode();
    void DrainInput();
    int32_t QueryPacketSupport();
    int32_t IsPrinterReady();
    int32_t SupportsClass(int32_t deviceType);

    // Reply readers.
    int32_t ReadByte(int32_t flag);
    int32_t ReadReply(char* buffer, int32_t* length);
    int32_t ReadReplyNoWait(char* buffer, int32_t* length);
    int32_t ReadStatusByte(int32_t seconds);
    int32_t ReadAcknowledgement();

    // Job-language and firmware-language commands.
    int32_t EnterPacketMode();
    int32_t ResetPrinter();
    int32_t ResetPrinterByKind(int32_t kind = -1);
    int32_t EnterRccLanguage(int32_t kind = -1);
    int32_t EnterRccLanguageNoLf(int32_t kind = -1);
    int32_t ReadFirmwareVersionRcc(char* out, size_t size);
    int32_t ReadRccVersion(char* out, size_t size);
    int32_t ReadSerialNumberRcc(char* out, size_t size);
    int32_t ReadSerialSettings(char* out, size_t size);
    int32_t SetSerialSettings(const char settings[4]);
    int32_t TestLine();
    int32_t ReadBoardId(char* out, size_t size);
    int32_t ReadMemorySize(int32_t* kilobytes);
    int32_t ReadModelNameEjl(char* out, size_t size);

    // Remote mode.
    int32_t QueryStatusRemote(char* status, size_t statusSize, char* error, size_t errorSize, char* revision,
                              size_t revisionSize);
    int32_t StatusReplyOff();
    int32_t ReadVersionRemoteVi(char* out, size_t size);

    // Control channel (packet mode).
    int32_t QueryLoaderState(int32_t* state);
    int32_t ReadVersionVi00(char* out, size_t size);
    int32_t ReadVersionVi03(char* out, size_t size);
    int32_t QueryStatusControl(char* status, size_t statusSize, char* error, size_t errorSize, char* revision,
                               size_t revisionSize);
    int32_t ReadSerialNumber(char* out, size_t size);
    int32_t ReadVersionField(char* out, size_t size);

    // HID requests.
    int32_t HidRequest(const uint8_t* request, int32_t length, int32_t replySize, uint8_t* reply, int32_t* got);
    int32_t HidTextRequest(const uint8_t request[7], char* out, size_t size);
    int32_t GetDeviceIdOverHid(char* out, size_t size);
    int32_t ReadHidState(uint32_t* value, uint16_t* value2, uint8_t* flags);

    // By device type.
    int32_t ReadStatusValues(int32_t deviceType, int32_t* status, int32_t* error);
    int32_t ReadModelName(int32_t deviceType, char* out, size_t size);
    int32_t ReadFirmwareVersion(int32_t deviceType, char* out, size_t size);
    int32_t ReadImageVersion(int32_t deviceType, char* out, size_t size);
    int32_t ReadDeviceIdFields(size_t modelSize, char* model, int32_t* mode, int32_t* selector, char* version,
                               size_t versionSize, char* fileName, size_t fileNameSize);

    // Sending.
    int32_t SendDataFile(CBSFile* file, VKCCCProgressFunction progress, intptr_t value);
    int32_t SendRccRecords(CBSFile* file, int32_t memorySize, VKCCCProgressFunction progress, intptr_t value);
    int32_t NegotiateSerialSpeed();
    int32_t RestoreSerialSettings();
    int32_t WriteAndExpect(const void* data, int32_t length, const void* expected, int32_t expectedLength,
                           uint32_t milliseconds);
    int32_t WriteDataAndExpect(const void* data, int32_t length, const void* expected, int32_t expectedLength,
                               uint32_t milliseconds);

    // The switch of a HID device from its disc-drive side to its loader side (1 done or not needed).
    int32_t DriveControlSwitch();

    const PortDescriptor& descriptor() const { return descriptor_; }
    SessionPollCallback pollCallback() const { return poll_; }
    void* pollValue() const { return pollValue_; }
    int32_t transport() const { return transport_; }

private:
    int32_t kind() const { return descriptor_.kind; }
    bool queued() const { return kind() == kPortPrn || kind() == kPortHid; }
    bool polledAbort();
    // Channel 0, or a HID output report of kind 3 where the device is one; true when all went out.
    bool writeCommand(const void* data, int32_t length, bool asReport);
    bool writeAll(const void* data, int32_t length);
    int32_t rccRequest(uint8_t command, const char* field, char* out, size_t size, bool asReport = false);
    int32_t controlRequest(const uint8_t* request, uint8_t* reply, int32_t* got);
    int32_t statusOverControl(uint8_t* reply, int32_t size, int32_t* got);

    PortDescriptor descriptor_;
    int32_t transport_;
    SessionPollCallback poll_;
    void* pollValue_;
    int32_t savedBaud_ = 0, savedDataBits_ = 0, savedParity_ = 0, savedStopBits_ = 0;
    std::deque<uint8_t> queue_;
    uint8_t keyHigh_;
    uint8_t keyLow_;
};

} // namespace romwriter
