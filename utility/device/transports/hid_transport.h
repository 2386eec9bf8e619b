// The HID transport (port kind 5): short commands and replies, and long data blocks, as feature reports.
#pragma once

#include "hid_binding.h"
#include "vkccc.h"

#include <mutex>
#include <vector>

namespace vkccc {

// Owners keep these by value in featureReports_, so a report's size is looked up by its id, not by
// its position.
struct FeatureReport {
    uint16_t id;
    uint16_t size;
};

// The mask for a kind is 1 shifted left by the kind: kind 1 gives 0x02 and kind 4 gives 0x10. Bit
// 0 belongs to no kind, and an index into this array is the kind minus 1.
inline constexpr uint8_t kHidStatusMasks[] = {0x02, 0x04, 0x08, 0x10}; // flag kinds 1 to 4
inline constexpr DWORD kHidWaitLimitMs = 2000;
inline constexpr DWORD kHidPollMs = 50;

class TVKHID : public TVKCCC {
public:
    explicit TVKHID(int32_t slot);
    ~TVKHID() override;

    int32_t Open() override;
    int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) override {
        return WriteReport(channel, 1, data, length, written);
    }
    int32_t Read(void* buffer, int32_t length, int32_t* read) override { return ReadReport(1, buffer, length, read); }
    int32_t Close() override;
    int32_t ResetDevice() override { return 0; }
    int32_t GetDeviceInfo(UsbDeviceInfo*) override { return 0; }
    // Only infoHandle_ decides whether the port counts as open; the write and read handles are not
    // looked at.
    int32_t IsOpen() override { return infoHandle_ != INVALID_HANDLE_VALUE ? 1 : 0; }
    int32_t IsReady() override { return IsOpen(); }
    int64_t GetHandle() override { return reinterpret_cast<int64_t>(infoHandle_); }
    int32_t SetParameters(const PortDescriptor* descriptor) override;
    void SetSyncMode(int32_t mode) override { syncMode_ = mode; }
    int32_t GetSendQueueLength() override { return 0; }
    void CancelSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    // caps_ starts zeroed, so this is 0 until the capabilities have been read. The HID length
    // counts the report ID byte as well as the data.
    int32_t GetSendBlockSize() override { return caps_.OutputReportByteLength; }
    int32_t SetSendBlockSize(int32_t) override { return 0; }
    int32_t GetReceiveQueueLength() override { return 0; }
    void PurgeReceive() override {}
    void ResumeReceive() override {}
    void SuspendReceive() override {}
    int32_t GetReceiveBlockSize() override { return caps_.InputReportByteLength; }
    int32_t SetReceiveBlockSize(int32_t) override { return 0; }
    int32_t SetFlowControlOff(int32_t) override { return 0; }
    int32_t WriteReport(int32_t channel, int32_t reportKind, const void* data, int32_t length,
                        int32_t* written) override;
    int32_t ReadReport(int32_t reportKind, void* buffer, int32_t length, int32_t* read) override;
    int32_t GetLocationID(char* buffer, int32_t size, int32_t* length) override;

    // The reference points at the live list, so it must not be kept beyond this object's life or
    // across a change of the list.
    const std::vector<FeatureReport>& featureReports() const { return featureReports_; }

private:
    void CloseHandles();
    uint16_t ReportSize(uint16_t id) const;
    // 1 when the status report shows every bit of the flag kind's mask within the wait limit.
    int32_t WaitStatus(int32_t kind);
    int32_t SendReport(uint8_t id, uint8_t second, const uint8_t* data, int32_t length);

    HIDP_CAPS caps_{};
    int32_t syncMode_ = 0;
    int32_t deviceNumber_ = 0;
    // The closed value is INVALID_HANDLE_VALUE and not null, because IsOpen compares with it; a
    // handle reset to null would read as open.
    HANDLE infoHandle_ = INVALID_HANDLE_VALUE, writeHandle_ = INVALID_HANDLE_VALUE, readHandle_ = INVALID_HANDLE_VALUE;
    char locationId_[64] = {};
    char learnedLocationId_[64] = {};
    std::vector<FeatureReport> featureReports_;
    CTvkAldHidIF hid_;
    // A std::mutex is not recursive: a method that holds it must not call another one that takes
    // it.
    std::mutex lock_;
};

} // namespace vkccc
