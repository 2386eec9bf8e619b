// The record that WM_USER carries to an ink meter: senders zero it, fill what the command reads.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct MeterCommandRecord {
    int32_t kind;      // the background colour for command 26
    int32_t level[13]; // level slot n (1..13) at offset 4n is level[n - 1]
    uint8_t reserved[200];
    HMODULE viewModule; // commands 13 and 21
    int32_t meterIndex;
    int32_t heightPercent;
    int32_t firstWord;
    int32_t secondWord;

    int32_t slot(int n) const { return level[n - 1]; }
    // Commands 0, 5 and 9 read their module over level slots 2 and 3.
    HMODULE module() const {
        HMODULE m;
        std::memcpy(&m, &level[1], sizeof m);
        return m;
    }
    void setModule(HMODULE m) { std::memcpy(&level[1], &m, sizeof m); }
};
static_assert(sizeof(MeterCommandRecord) == 280);
static_assert(offsetof(MeterCommandRecord, kind) == 0 && offsetof(MeterCommandRecord, level) == 4);
static_assert(offsetof(MeterCommandRecord, viewModule) == 256 &&
              offsetof(MeterCommandRecord, meterIndex) == 264);
static_assert(offsetof(MeterCommandRecord, heightPercent) == 268 &&
              offsetof(MeterCommandRecord, firstWord) == 272 &&
              offsetof(MeterCommandRecord, secondWord) == 276);
