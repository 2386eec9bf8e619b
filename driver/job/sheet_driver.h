// The page driver as the job entry sees it. The sheet renderer and the output-table reset live behind
// this interface so that tests can put a recording double in their place.
#pragma once

#include <cstdint>

struct JobContext;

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

// What the page driver does with a finished sheet's renderers: releases and frees slots 0..count-1
// (outside label-sheet mode and outside the first of two passes).
void ReleaseSheetRenderers(JobContext* job, uint32_t count, int32_t pass);
