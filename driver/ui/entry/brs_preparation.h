// The BRS preparation before a job or page record: the printer's response file, registered under its
// serial number by the maintenance module, is converted into the extracted file the band writer reads.
#pragma once

#include "mirel_info.h"

#include <cstdint>

struct JobRecordBrsBlock;

// BRS flags ("BRSInfo").
enum : int32_t {
    kBrsWanted = 0x1,
    kBrsReady = 0x2,
    kBrsWantedByStatus = 0x8,
    kBrsPaperRefused = 0x10,
    kBrsModeRefused = 0x20,
    kBrsResultBad = 0x40,
    kBrsResponseUnopened = 0x80,
    kBrsExtractionNeeded = 0x100,
    kBrsUnavailable = 0x200,
    kBrsConversionFailed = 0x400,
    kBrsExtractFailed = 0x800,
    kBrsNoPrintMode = 0x1000,
    kBrsHandedOver = 0x40000000,
    kBrsSwitchedOff = int32_t(0x80000000u),
};

// The header flag of the models that take BRS data.
inline constexpr DWORD kBrsModelFlag = 0x200000;

// Pass kind 0 for the job record, 2 for a page record. Leaves the flags in the build state and the
// response and extracted paths in its buffers; never fails the record.
void PrepareBrs(CData& settings, StructBuildState& build, int passKind);
// The BRS block of the job record when data header byte 149 is 1 and the extracted file is ready; it
// takes the extracted path over from the build state. Null otherwise.
JobRecordBrsBlock* BuildBrsBlock(CData& settings, StructBuildState& build);
void FreeBrsBlock(JobRecordBrsBlock* block);

// The normalised form of `path` when it names a file inside `folder` (no ".." anywhere); false otherwise.
bool PathInsideFolder(const WCHAR* folder, const WCHAR* path, WCHAR* normalised, DWORD capacity);
