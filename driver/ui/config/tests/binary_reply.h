// A printer status reply in its binary form: the "@BDC ST2" header and the records behind their length.
#pragma once

#include <windows.h>

#include <vector>

inline std::vector<BYTE> binaryReply(const std::vector<BYTE>& records) {
    std::vector<BYTE> out = {'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'};
    const size_t length = records.size() + 2;
    out.push_back(BYTE(length));
    out.push_back(BYTE(length >> 8));
    out.insert(out.end(), records.begin(), records.end());
    return out;
}
