// Record kind 30: job options read by the band writer's job start, which rejects version 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Job options as a fixed 64-byte block whose byte positions are the contract with its reader. The
// reserved members spell out the gaps, so a field can be added only by taking bytes from one of
// them.
struct JobOptionRecord {
    uint16_t version;
    uint8_t reserved2[2];
    uint32_t mediaForm;     // DEVMODE 776
    uint32_t labelGapLeft;  // 822
    uint32_t labelGapRight; // 824
    uint32_t dword792;
    uint8_t optionModeA;
    uint8_t reserved21;
    uint16_t optionValueA;
    uint8_t optionModeB;
    uint8_t notify; // 1084, 1 or 2, else 0
    uint8_t reserved26[10];
    uint32_t platenVacuum;  // 1104
    uint32_t platenVacuum2; // 1108
    uint8_t mediaFlagsMode; // from 484
    uint8_t reserved45[3];
    uint32_t mediaId;
    uint8_t reserved52[12];
};
// A shifted member stops the build: notify at 25 and ten reserved bytes from 26 put platenVacuum
// at 36.
static_assert(sizeof(JobOptionRecord) == 64);
static_assert(offsetof(JobOptionRecord, mediaForm) == 4);
static_assert(offsetof(JobOptionRecord, dword792) == 16);
static_assert(offsetof(JobOptionRecord, optionModeA) == 20);
static_assert(offsetof(JobOptionRecord, optionValueA) == 22);
static_assert(offsetof(JobOptionRecord, optionModeB) == 24);
static_assert(offsetof(JobOptionRecord, notify) == 25);
static_assert(offsetof(JobOptionRecord, platenVacuum) == 36);
static_assert(offsetof(JobOptionRecord, mediaFlagsMode) == 44);
static_assert(offsetof(JobOptionRecord, mediaId) == 48);
