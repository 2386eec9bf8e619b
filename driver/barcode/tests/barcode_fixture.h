// Building requests and reading back what MakeBarcode returns.
#pragma once

#include "barcode_records.h"
#include "vkr/win/memory.h"
#include "exports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace barcode::testing {

struct Request {
    int type = BarcodeType::Code128;
    std::string data;
    int moduleWidth = 2;
    int deviceX = 203, deviceY = 203;
    int moduleUnit = 203, textUnit = 203, resolution = 203;
    int quietZones = 1;
    int rotation = 0;
    int width = 400, height = 120;
    int mode = 0;
    BarcodeLinearOptions linear{0, 10.0f, 0, 0, 0, 0, nullptr, 0};
    Barcode2DOptions twoD{0, 0, 3, 0, 2, 0, 2, 0, 1, 2};
};

struct Outcome {
    int result = 0;
    int width = 0, height = 0;
    int margins[4] = {-1, -1, -1, -1};
    std::string nibbles;
    std::vector<uint8_t> bmp; // the file the nibble text describes

    // Pixels of the BMP, top-down, true for black.
    int bmpWidth() const { return static_cast<int>(read32(18)); }
    int bmpHeight() const { return static_cast<int>(read32(22)); }
    bool dark(int x, int y) const {
        const uint32_t off = read32(10);
        const uint32_t stride = ((bmpWidth() + 31) / 32) * 4;
        const uint8_t* row = bmp.data() + off + static_cast<size_t>(bmpHeight() - 1 - y) * stride;
        const int index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        uint32_t colour;
        std::memcpy(&colour, bmp.data() + 54 + 4 * index, 4);
        return (colour & 0xFFFFFF) == 0;
    }
    uint32_t read32(size_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, bmp.data() + at, 4);
        return v;
    }
};

inline Outcome make(const Request& r) {
    BarcodeRequest q{};
    q.moduleWidth = r.moduleWidth;
    q.dataLength = static_cast<int32_t>(r.data.size());
    q.data = reinterpret_cast<const unsigned char*>(r.data.data());
    q.deviceResolutionX = r.deviceX;
    q.deviceResolutionY = r.deviceY;
    q.moduleUnitResolution = r.moduleUnit;
    q.textUnitResolution = r.textUnit;
    q.resolution = r.resolution;
    q.quietZones = r.quietZones;
    q.rotation = r.rotation;
    q.linear = &r.linear;
    q.twoD = &r.twoD;
    Outcome o;
    o.width = r.width;
    o.height = r.height;
    BSTR image = nullptr;
    o.result = MakeBarcode(r.type, &q, &o.width, &o.height, o.margins, &image, r.mode);
    if (image) {
        const UINT n = SysStringByteLen(image);
        o.nibbles.assign(reinterpret_cast<const char*>(image), n);
        SysFreeString(image);
        for (size_t i = 0; i + 1 < o.nibbles.size(); i += 2)
            o.bmp.push_back(static_cast<uint8_t>(((o.nibbles[i] - '0') << 4) | (o.nibbles[i + 1] - '0')));
    }
    return o;
}

// Standard output of an outside program (a reader or converter), its errors discarded.
inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The same without the line ends at its end.
inline std::string runTrimmed(const std::string& command) {
    std::string out = runCommand(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A folder of this process for the files handed to the outside programs.
inline std::filesystem::path scratchFolder(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vkr-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace barcode::testing
