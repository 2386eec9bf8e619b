// libjpeg's ways of decoding a JPEG into blue-green-red rows padded to four bytes, for the print benchmark
// (apart from the platform's headers, whose types libjpeg's clash with).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A photo-sized JPEG, and the pixels its default decoding gives.
struct JpegWays {
    enum Way { Default, BgrRows, FastDct };
    std::vector<uint8_t> file, reference;
    std::string error;

    JpegWays();
    // The default: RGB a line a call, reordered pixel by pixel; libjpeg's own BGR output several lines a
    // call; the fast integer DCT.
    bool decode(Way way, std::vector<uint8_t>& bgr) const;
};
