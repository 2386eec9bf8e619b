// A whole driver DEVMODE of this driver with recognisable public and private values, for the tests of
// the settings object and of the users that build one.
#pragma once

#include "dev_mode_record.h"

#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> driverDevMode(const char16_t* model = u"VK-R2200") {
    std::vector<uint8_t> block(kDevModeSize, 0);
    auto* d = reinterpret_cast<DriverDevMode*>(block.data());
    std::memcpy(d->dmPublic.dmDeviceName, u"Labels", 14);
    d->dmPublic.dmSpecVersion = 0x401;
    d->dmPublic.dmDriverVersion = 1333;
    d->dmPublic.dmSize = 220;
    d->dmPublic.dmDriverExtra = kDevModeDriverExtra;
    d->dmPublic.dmPaperSize = 1001;
    d->dmPublic.dmCopies = 1;
    d->pvStartWord = kDevModeBoundaryWord;
    d->pvEndWord = kDevModeBoundaryWord;
    std::memcpy(d->pvModelName, model, (std::char_traits<char16_t>::length(model) + 1) * 2);
    return block;
}

inline DriverDevMode* asDevMode(std::vector<uint8_t>& b) {
    return reinterpret_cast<DriverDevMode*>(b.data());
}
