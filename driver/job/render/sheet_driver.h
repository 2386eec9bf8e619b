// The page driver: renders a collected sheet of page renderers through the job's output table, and
// ends or aborts the output tables between sheets and at the end of the job. The job entry reaches it
// through this interface so that tests can put a recording double in its place.
#pragma once

#include <cstdint>

struct JobContext;
struct PrinterInfoRecord;

class SheetDriver {
public:
    virtual ~SheetDriver() = default;
    // Plays the renderers in slots 0..count-1 as one sheet; 1 or 0.
    virtual int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t cell, int32_t pass) = 0;
    virtual void ResetOutputTables(JobContext* job, int32_t mode) = 0;
};

SheetDriver& CurrentSheetDriver();
// Null puts the built-in driver back.
void SetSheetDriver(SheetDriver* driver);

int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t cell, int32_t pass);
// Mode 0 frees the object caches and the bitmap table; 1 also ends every table, 2 aborts them.
void ResetOutputTables(JobContext* job, int32_t mode);

// The job's page heap for a sheet of this 8-bit complexity sum, when it has none: (sum + 1) MB, less
// while above the free physical memory.
bool CreatePageHeap(JobContext* job, uint8_t complexitySum);

// How the page driver waits while the preview host holds the sheet (Sleep by default).
using HoldSleepFn = void (*)(uint32_t ms);
void SetHoldSleep(HoldSleepFn sleep);
// Polls in a row without a readable command after which a hold ends as a stop.
inline constexpr int32_t kHoldUnreadablePolls = 60;

// What the page driver does with a finished sheet's renderers: releases and frees slots 0..count-1
// (outside label-sheet mode and outside the first of two passes).
void ReleaseSheetRenderers(JobContext* job, uint32_t count, int32_t pass);
