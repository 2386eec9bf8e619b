// The pre-print checks: before a job the printer's status is read once and the values the job side needs
// are kept as per-printer values; the pre-print flag word (DEVMODE byte 480) is then made from them.
//
// The reader's items named by the checks are these fields of its reply (the reader keeps them as they
// come): the high-precision id is the counted list of record 41, the serial number the bytes of record
// 31, the paper item the counted list of record 42, the source item the byte of record 24, the bin state
// and sub-state data bytes 0 and 1 of record 32, the stacker and page-position state the byte of record
// 28, the over-temperature state the byte of record 29 and the further 4-byte item record 40. The
// cartridge table of the ink codes is the counted list of record 14; the state flag and state item of the
// warning state are the error field's presence and code, the warning items the warning codes and the
// per-slot levels, the per-colour table the per-slot state words (a low or refill state counts).
#pragma once

#include <windows.h>

#include <cstdint>

class CData;
class CStatusReader;
struct PrinterIdRecord;

// Pre-print flag word bits.
enum : uint32_t {
    kPrePrintPaperFlag = 0x8,
    kPrePrintBin1 = 0x20,
    kPrePrintInkLow = 0x40,
    kPrePrintInkOut = 0x80,
    kPrePrintStacker = 0x100,
    kPrePrintPagePos1 = 0x200,
    kPrePrintPagePos2 = 0x400,
    kPrePrintPagePos3 = 0x800,
    kPrePrintOverTemp = 0x1000,
    kPrePrintPlaten = 0x2000,
    kPrePrintBin2 = 0x4000,
    kPrePrintPaperRemain = 0x8000,
};

void RefreshPrinterStatusValues(HANDLE printer, CData& settings);
void ComputePrePrintFlags(HANDLE printer, CData& settings);
// 1 when the status was read, 0 otherwise. `statusRecord` is the 20-byte "BD_PRNSTATUS" record.
int RecordPrinterStatusValues(CData& settings, PrinterIdRecord* inkLevels, BYTE* statusRecord);
// What a successful status read records: the status values, the warning state and the ink levels.
void RecordStatusItems(CData& settings, CStatusReader& reader, PrinterIdRecord* inkLevels,
                       BYTE* statusRecord);
int StoreStatusIdentityValues(CStatusReader& reader, CData& settings);
void EnsureIkInfo(CData& settings);
int32_t GetStatusWarningState(CStatusReader& reader, CData& settings);
// "BD_PGPOS", -1 when it cannot be read.
int32_t GetPagePosition(CData& settings);
