// The device interfaces of one class that the simulated bus shows now, as the host enumerates them.
#pragma once

#include "vkr/win/setupapi.h"

#include <string>
#include <vector>
#include <windows.h>

namespace simtest {

// Gives back an empty list both when no interface is present and when the device set can't be
// opened, so callers can test only for presence.
inline std::vector<std::string> interfacePaths(const GUID& g) {
    std::vector<std::string> out;
    HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE)
        return out;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &g, i, &data); ++i) {
        DWORD size = 0;
        // With no buffer this call can only report the size it needs. Its failure is expected, so
        // the result is ignored.
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
        std::vector<char> block(size, 0);
        auto* d = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // The size of the structure's fixed part on 64-bit Windows, not the size of the block.
        d->cbSize = 8;
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, d, size, nullptr, nullptr))
            out.push_back(d->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(list);
    return out;
}

} // namespace simtest
