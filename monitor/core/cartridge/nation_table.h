// Which cartridge warning a nation gets, how often, with help or not, and whether the status decoding
// marks cartridges that failed the logo check.
#pragma once

#include <cstdint>

struct NationNoticeRow {
    int32_t nation; // -1 ends the table
    int32_t warningType;
    int32_t intervalType;
    int32_t helpFlag;
    int32_t keepFailedRemains; // 1: the decoding leaves the remains of failed cartridges as they are
    int32_t unused;
};

constexpr int kNationNoticeRows = 170;
// The rows and the terminator.
const NationNoticeRow* NationNoticeTable();
// The first row of the nation, else the terminator (also for -1).
const NationNoticeRow& LookupNationNotice(int nation);
