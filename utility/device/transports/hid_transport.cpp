/*
 * Talks to a HID printer through feature reports: report 1 carries commands and their replies,
 * report 2 carries data blocks and report 3 gives the status that is polled before each send. Open
 * finds the device path by location or index, opens three handles on it and records the size of
 * each feature report. WriteReport and ReadReport need that open state and use those sizes to
 * frame their payload behind a four-byte header. The location learned by a successful Open steers
 * the next one.
 */
#include "hid_transport.h"
#include "discovery.h"

#include <cstring>

namespace vkccc {

namespace {

// Clears all 64 bytes and copies at most 63, so the result is terminated however long the input
// is.
void copyLocation(char* out, const char* in) {
    std::memset(out, 0, 64);
    std::memcpy(out, in, strnlen(in, 63));
}

} // namespace

// The binding result is not needed here: with HID.DLL missing, HidD_GetPreparsedData returns 0 and
// Open fails.
TVKHID::TVKHID(int32_t slot) : TVKCCC(slot, kPortHid) { hid_.BindFunctions(); }

TVKHID::~TVKHID() { Close(); }

int32_t TVKHID::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    std::lock_guard g(lock_);
    // Numbers from 1000 up fall back to index 0, so 999 is kept and 1000 becomes 0. An empty
    // location id leaves the stored one as it was.
    deviceNumber_ = d->deviceNumber >= 1000 ? 0 : d->deviceNumber;
    if (d->locationId[0]) {
        std::memcpy(locationId_, d->locationId, sizeof locationId_);
        locationId_[sizeof locationId_ - 1] = 0;
    }
    return 1;
}

// Takes no lock itself, since Open and Close call it with lock_ held. Resetting each handle makes
// a second call harmless.
void TVKHID::CloseHandles() {
    for (HANDLE* h : {&infoHandle_, &readHandle_, &writeHandle_}) {
        if (*h != INVALID_HANDLE_VALUE)
            CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
    }
}

int32_t TVKHID::Open() {
    std::lock_guard g(lock_);
    if (IsOpen())
        return 1;
    const GUID* cls = GetHidInterfaceGuid();
    char path[kDevicePathSize] = {};
    // The location learned at the last successful open wins over the configured one; the device
    // number counts only when both are empty.
    const char* location = learnedLocationId_[0] ? learnedLocationId_ : locationId_;
    if (location[0])
        FindDevicePathByLocationId(cls, location, path);
    else
        FindDevicePathByIndex(cls, deviceNumber_, path);
    if (!path[0])
        return 0;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Access 0 is enough for the descriptor queries; feature reads and writes go through the other
    // two handles. If one of the three fails to open, the rest are closed below.
    infoHandle_ = CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, 0, nullptr);
    readHandle_ = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    writeHandle_ = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    bool preparsed = false, capsRead = false;
    featureReports_.clear();
    if (infoHandle_ != INVALID_HANDLE_VALUE && readHandle_ != INVALID_HANDLE_VALUE &&
        writeHandle_ != INVALID_HANDLE_VALUE) {
        PHIDP_PREPARSED_DATA data = nullptr;
        preparsed = hid_.HidD_GetPreparsedData(infoHandle_, &data) != 0;
        if (preparsed) {
            capsRead = hid_.HidP_GetCaps(data, &caps_) == HIDP_STATUS_SUCCESS;
            if (capsRead && caps_.NumberFeatureValueCaps > 0) {
                std::vector<HIDP_VALUE_CAPS> values(caps_.NumberFeatureValueCaps);
                // Goes in as the room in values and comes back as the number filled. Each size is
                // the entry's ReportCount plus one byte for the report id, so 63 values give 64.
                USHORT count = caps_.NumberFeatureValueCaps;
                if (hid_.HidP_GetValueCaps(HidP_Feature, values.data(), &count, data) == HIDP_STATUS_SUCCESS)
                    for (USHORT i = 0; i < count && i < values.size(); ++i)
                        featureReports_.push_back(
                            {values[i].ReportID, static_cast<uint16_t>(values[i].ReportCount + 1)});
            }
            hid_.HidD_FreePreparsedData(data);
        }
    }
    // A device whose capabilities were read but gave no feature report sizes is turned away.
    if (preparsed && (!capsRead || !featureReports_.empty())) {
        // When the instance id cannot be found, learned stays empty and clears the earlier
        // location, so the next Open uses the configured location or index.
        char instance[kDevicePathSize] = {};
        char learned[kLocationIdSize] = {};
        if (DevicePathToInstanceId(path, instance, sizeof instance))
            GetUsbLocationId(instance, learned);
        copyLocation(learnedLocationId_, learned);
        return 1;
    }
    CloseHandles();
    return 0;
}

int32_t TVKHID::Close() {
    std::lock_guard g(lock_);
    CloseHandles();
    return 1;
}

// An id missing from the table gets the device's general feature report length.
uint16_t TVKHID::ReportSize(uint16_t id) const {
    for (const auto& r : featureReports_)
        if (r.id == id)
            return r.size;
    return caps_.FeatureReportByteLength;
}

int32_t TVKHID::WaitStatus(int32_t kind) {
    if (kind < 1 || kind > 4)
        return 0;
    const uint8_t mask = kHidStatusMasks[kind - 1];
    // At least 6 bytes, so that the status byte at index 4 exists even if the device declares a
    // shorter report 3.
    std::vector<uint8_t> report(ReportSize(3) > 5 ? ReportSize(3) : 6, 0);
    DWORD start = GetTickCount();
    for (;;) {
        std::fill(report.begin(), report.end(), 0);
        report[0] = 3;
        if (!hid_.HidD_GetFeature(readHandle_, report.data(), static_cast<ULONG>(report.size())))
            return 0;
        // Every bit of the mask has to be set; some of them are not enough.
        if ((report[4] & mask) == mask)
            return 1;
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps to zero.
        if (GetTickCount() - start >= kHidWaitLimitMs)
            return 0;
        Sleep(kHidPollMs);
    }
}

// Header: report id, second byte, then the payload length with its low byte first, so 300 is
// stored as 2C 01. The rest of the report stays zero.
int32_t TVKHID::SendReport(uint8_t id, uint8_t second, const uint8_t* data, int32_t length) {
    uint16_t size = ReportSize(id);
    if (size < 4 || length > size - 4)
        return 0;
    std::vector<uint8_t> report(size, 0);
    report[0] = id;
    report[1] = second;
    report[2] = static_cast<uint8_t>(length);
    report[3] = static_cast<uint8_t>(length >> 8);
    if (length > 0)
        std::memcpy(report.data() + 4, data, static_cast<size_t>(length));
    return hid_.HidD_SetFeature(writeHandle_, report.data(), size) ? 1 : 0;
}

int32_t TVKHID::WriteReport(int32_t, int32_t reportKind, const void* data, int32_t length, int32_t* written) {
    if (written)
        *written = 0;
    if (!IsOpen() || length < 0 || (length > 0 && !data))
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (reportKind == 1) {
        // A command that cannot fit its report is refused before the device is asked anything.
        uint16_t size = ReportSize(1);
        if (size < 4 || length > size - 4)
            return 0;
        if (!WaitStatus(1))
            return 0;
        // Replies left from an earlier command are read away so they are not taken for the answer
        // to this one. The loop ends at the first 0 result or after 16 reads.
        uint8_t stale[120];
        for (int i = 0; i < 16; ++i) {
            int32_t n = 0;
            if (ReadReport(1, stale, sizeof stale, &n) == 0)
                break;
        }
        if (!SendReport(1, 0x01, bytes, length))
            return 0;
        if (written)
            *written = length;
        return 1;
    }
    if (reportKind == 3) {
        uint16_t size = ReportSize(2);
        if (size <= 4)
            return 0;
        const int32_t block = size - 4;
        int32_t sent = 0;
        DWORD last = GetTickCount();
        // With a 64-byte report the block is 60, so 150 bytes go out as 60, 60 and 30. A failed
        // block is tried again from the same offset until the time limit has passed since the last
        // block that went through.
        while (sent < length) {
            int32_t n = length - sent < block ? length - sent : block;
            if (WaitStatus(3) && SendReport(2, 0x03, bytes + sent, n)) {
                sent += n;
                last = GetTickCount();
            } else if (GetTickCount() - last >= kHidWaitLimitMs) {
                return 0;
            }
        }
        if (written)
            *written = sent;
        return 1;
    }
    return 0;
}

// Returns 1 with a reply, 0 when there is none or it cannot be used, and -1 when the status read
// fails.
int32_t TVKHID::ReadReport(int32_t reportKind, void* buffer, int32_t length, int32_t* read) {
    if (read)
        *read = 0;
    if (!buffer)
        return 0;
    if (length > 0)
        std::memset(buffer, 0, static_cast<size_t>(length));
    if (reportKind != 1 || !IsOpen())
        return 0;
    std::vector<uint8_t> status(ReportSize(3) > 5 ? ReportSize(3) : 6, 0);
    status[0] = 3;
    if (!hid_.HidD_GetFeature(readHandle_, status.data(), static_cast<ULONG>(status.size())))
        return -1;
    if (!(status[5] & 0x01))
        return 0;
    // The reply report is as long as report 1 is in the device's table.
    uint16_t size = ReportSize(1);
    if (size < 4)
        return 0;
    std::vector<uint8_t> report(size, 0);
    report[0] = 0x01;
    report[1] = 0x01;
    report[2] = static_cast<uint8_t>(size);
    report[3] = static_cast<uint8_t>(size >> 8);
    if (!hid_.HidD_GetFeature(readHandle_, report.data(), size))
        return 0;
    // The device's answer has overwritten the request, so bytes 2 and 3 now hold the payload
    // length. A length beyond the caller's buffer or the report is refused, not cut short.
    int32_t n = report[2] | report[3] << 8;
    if (n <= 0 || n > length || n > size - 4)
        return 0;
    std::memcpy(buffer, report.data() + 4, static_cast<size_t>(n));
    if (read)
        *read = n;
    return 1;
}

int32_t TVKHID::GetLocationID(char* buffer, int32_t size, int32_t* length) {
    return CopyLocationId(learnedLocationId_, buffer, size, length);
}

} // namespace vkccc
