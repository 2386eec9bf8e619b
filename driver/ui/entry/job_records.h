// The job engine's ordinals 100 and 101: records by kind, built from a MirelInfo handle.
#pragma once

#include "job_option_record.h"
#include "mirel_info.h"
#include "module_output_record.h"

#include <cstdint>

enum StructKind : int32_t {
    kStructPage = 0,
    kStructJob = 1,
    kStructModules = 2,
    kStructDataVersion = 10,
    kStructOutputModule = 20,
    kStructJobOptions = 30,
};

struct DriverDevMode;
// The media id the records give for the job.
uint32_t JobMediaId(const DriverDevMode& d);
void FillJobOptionRecord(const DriverDevMode& d, JobOptionRecord* out);

// Bound by ordinal by the job engine.
VKR_API INT_PTR CreateStruct(int32_t kind, MirelInfo* info, void* unused1, void* unused2);
VKR_API int DestroyStruct(int32_t kind, void* record, MirelInfo* info);
