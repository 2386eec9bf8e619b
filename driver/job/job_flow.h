// The job's flow, the top of the engine beside the exports: a job is started, its pages are built into
// page renderers and played by the sheet driver, and the job ends or is aborted.
#pragma once

#include "job_context.h"

JobContext* JobStart(const JobRecord* record, void* devmode, PrintObject* out, PrinterInfoRecord* info,
                     uint32_t flags);
int32_t JobSendPage(JobContext* job, uint8_t* block, int32_t size, LPCWSTR path, int32_t lastCopy,
                    uint32_t mask, PageInfoRecord* info);
// Plays the sheet an imposition left unfinished.
int32_t FlushPartialSheet(JobContext* job);
int32_t JobEnd(JobContext* job);
int32_t JobAbort(JobContext* job);
