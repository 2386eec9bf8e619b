// The mode master table: parsing its text and selecting the row of a job.
#pragma once

#include <cstdint>

#include "ht_bytes.h"
#include "ht_pool.h"
#include "ht_records.h"
#include "ht_resource.h"

namespace halftone {

struct ModeKey {
    int32_t subType;
    int32_t media;
    int32_t docIndex;
    int32_t method;
    int32_t inkConfig;
    int32_t hRes;
    int32_t vRes;
    int32_t outBits;
};

constexpr int kRowTextMax = 15;

struct ModeRow {
    int32_t cmmId;
    int32_t htId;
    int32_t inkId;
    int32_t smbId;
    int32_t smbId2;
    int32_t csMatId;
    int32_t srcProfId;
    char inkSetText[kRowTextMax + 1];
    char microText[kRowTextMax + 1];
    int32_t ditherId;
    int32_t extblId;
    int32_t vinfoId;
    int32_t tmpId;
};

ModeKey HtModeKeyFrom(const HalftoneSourceDesc& source, const HalftoneOutputDesc& output);

// Parses the table text and fills the row that matches the key; 0, 13 or 18.
int32_t HtTableParse(ByteView text, const ModeKey& key, ModeRow& row);
ModeRow* HtTableSelectMode(HtPool* pool, HtResContext* context, const ModeKey& key, int32_t* code);

// The decimal value of the leading digits of the ink-set text, 0 when there are none.
int32_t HtInkSetNumber(const ModeRow& row);

} // namespace halftone
