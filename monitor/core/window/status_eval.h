// The status window's decisions that need no window: which dialog type a status and the job state call
// for, which lamp a decoded status asks for, which synthetic status stands in for a failed read, and how
// the window's copy of the job record follows the meter.
#pragma once

#include "job_progress_record.h"
#include "printer_status.h"
#include "view_base.h"

#include <cstdint>

// Condition words: the low 16 bits are a job part plus a notice part, the bits above extra conditions.
constexpr uint32_t kConditionNoNotice = 1;
constexpr uint32_t kConditionNotice = 2;
constexpr uint32_t kConditionReady = 0x100;
constexpr uint32_t kConditionPrinting = 0x200;
constexpr uint32_t kConditionWaiting = 0x400;
constexpr uint32_t kConditionAutoClose = 0x10000;
constexpr uint32_t kConditionSameStatus = 0x20000;
constexpr uint32_t kConditionHelpWindow = 0x100000;

struct DialogConditionRow {
    int32_t currentType; // -1 any type; 0 ends the table
    uint32_t condition;
    int32_t resultType; // 0 closes the window
};
inline constexpr DialogConditionRow ConditionTable[] = {
    {2, 1025 | kConditionAutoClose, 4},
    {3, 1025 | kConditionAutoClose, 4},
    {4, 1025, 4},
    {4, 1026 | kConditionSameStatus, 4},
    {4, 1026, 1},
    {1, 1026, 1},
    {-1, 257 | kConditionAutoClose | kConditionHelpWindow, 4},
    {-1, 257 | kConditionAutoClose, 0},
    {-1, 257, 2},
    {-1, 258, 2},
    {-1, 513, 3},
    {-1, 514, 1},
    {-1, 1025, 2},
    {-1, 1026, 2},
    {0, 0, 0},
};

struct ConditionFacts {
    int currentType;
    uint32_t code; // job part + notice part
    bool autoClose;
    bool sameStatus;
    bool helpWindow;
};
// The job part: a shown record wins, then an empty meter.
uint32_t ConditionCode(bool notice, bool hasRecord, int jobCount);
// The index of the first row that fits, or -1 (the last rows fit every code, so only a bad code misses).
int FindConditionRow(const ConditionFacts& facts);

// Lamp states of the signal-lamp client; 0 asks for none.
constexpr int kLampNone = 0;
// The real status numbers that light the error lamp.
inline constexpr int kErrorLampStatuses[] = {2,  3,  4,  5,  6,  9,  14, 19, 23, 24, 25, 26, 27, 31,
                                             34, 35, 44, 60, 69, 70, 73, 74, 75, 76, 77, 79, 80};
int LampForStatus(int realStatus, int simpleStatus, const PrinterStatusRecord& record);

// Synthetic status numbers that stand in for a reply.
constexpr int kStatusOtherModel = 16;
constexpr int kStatusCommError = 21;
constexpr int kStatusCommErrorShown = 22;
constexpr int kStatusOffline = 59;
constexpr int kStatusSearching = 1000;
// For a failed device-ID, channel or watchdog read: -2 another model, -3 and -4 as such, else offline
// or a communication error by the profile's switch.
int SyntheticStatus(int result, bool offline, int statusErrorSwitch);

// The window's copy of the meter's job record and the flags that go with it.
struct ProgressState {
    CProgressInfo info;
    BOOL jobFinished = FALSE;
    BOOL jobFollowed = TRUE;
    DWORD lastJobId = 0;
};
// What a step asks of the window besides the state it changed.
constexpr int kProgressClearInkOrder = 1;
constexpr int kProgressInkTankView = 2;
constexpr int kProgressEnableButtons = 4;
// One step with the meter's record (null when the meter has none); answers kProgress* bits.
int StepProgress(ProgressState& state, const JobProgressRecord* meterRecord);
