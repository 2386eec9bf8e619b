#include "filter_driver.h"

#include "device_open.h"
#include "discovery.h"

#include <windows.h>

#include <vector>

namespace romwriter {

namespace {

constexpr int32_t kMaxHidDevices = 128;
constexpr int32_t kDrivesPerDevice = 2;
constexpr int32_t kFilterHidProducts[] = {kProductHid, 0};
constexpr int32_t kFilterMakerVendors[] = {kMakerVendorId, 0};

} // namespace

int32_t SetFilterDriver(int32_t on) {
    std::vector<DeviceRecord> hids(kMaxHidDevices);
    int32_t found = 0;
    QueryDevice(vkccc::kRecordHid, kMaxHidDevices, hids.data(), &found, kFilterHidProducts,
                kFilterMakerVendors, nullptr);
    int32_t result = 1;
    for (int32_t i = 0; i < found && i < kMaxHidDevices; ++i) {
        const char mode = hids[static_cast<size_t>(i)].firmwareId[0];
        if (!mode || mode == '2')
            continue;
        DeviceRecord drives[kDrivesPerDevice] = {};
        int32_t count = kDrivesPerDevice;
        if (FindUsbDevice(hids[static_cast<size_t>(i)].port.locationId, 6, drives, &count) != 0) {
            result = 0;
            continue;
        }
        for (int32_t d = 0; d < count; ++d) {
            char path[vkccc::kDevicePathSize] = {};
            vkccc::FindDevicePathByLocationId(&kDiscDriveInterface, drives[d].port.locationId, path);
            HANDLE h = path[0] ? CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
            if (h == INVALID_HANDLE_VALUE) {
                result = 0;
                continue;
            }
            uint32_t state = 0;
            DWORD got = 0;
            if (DeviceIoControl(h, kFilterStateControl, nullptr, 0, &state, sizeof state, &got, nullptr)) {
                int32_t r = 1;
                if (on && state == 0)
                    r = DeviceIoControl(h, kFilterOnControl, nullptr, 0, nullptr, 0, &got, nullptr) ? 1 : 0;
                else if (!on && state != 0)
                    r = DeviceIoControl(h, kFilterOffControl, nullptr, 0, nullptr, 0, &got, nullptr) ? 1 : 0;
                CloseHandle(h);
                return r;
            }
            // A drive without the filter has nothing to switch.
            result = GetLastError() == ERROR_NOT_SUPPORTED ? 1 : 0;
            CloseHandle(h);
        }
    }
    return result;
}

} // namespace romwriter
