// The printer status reader: gets one printer's status reply, directly from the status library or
// through the status program and the printer's registry values, and answers the driver's questions
// about it.
#pragma once

#include "c_flnx.h"
#include "c_reg.h"
#include "status_reply.h"

#include <cstddef>
#include <string>

#pragma pack(push, 1)
struct PrinterIdRecord {
    DWORD filled;
    DWORD inkSlots;
    DWORD row1[10];
    DWORD cdPresent;
    DWORD cdValue;
    DWORD ppPresent1;
    DWORD ppPresent2;
    BYTE reserved[8];
    DWORD row2[10];
};
#pragma pack(pop)
static_assert(sizeof(PrinterIdRecord) == 112);
static_assert(offsetof(PrinterIdRecord, cdPresent) == 48);
static_assert(offsetof(PrinterIdRecord, row2) == 72);

enum : DWORD {
    kStatusFlagNoStatus = 0x80000000u,
};

class CStatusReader : public CStatusReply {
public:
    CStatusReader(const WCHAR* driverName, const WCHAR* printerName, const StatusLayout* layout,
                  HANDLE printer);
    ~CStatusReader();

    WORD Refresh();
    LONG GetRequestState();
    LONG ReadStatusReply();
    int LaunchStatusHelper();
    int LaunchStatusHelperA();
    LONG QueryStatusModule();
    DWORD GetErrorFlags() const;
    static int IsError(DWORD flags);
    int GetInkSlotCodes(BYTE* dst) const;
    int GetInkColorCodes(BYTE* dst) const;
    void GetPrinterIdRecord(PrinterIdRecord* record) const;
    // The names the printer information dialog reads the reply and the request state by.
    void GetInkLevels(PrinterIdRecord* record) const { GetPrinterIdRecord(record); }
    LONG GetStatusRoute() { return GetRequestState(); }
    int FindReplyField15(BYTE* dst, DWORD* size) const;

    int IsReplyFresh();
    int WriteHelperParamFile(const WCHAR* tempFolder, WCHAR* fileNameOut);
    int GetStatusLibraryInfo(int which, WCHAR* pathOut);
    int GetMonitorProgramInfo(WCHAR* pathOut);

    DWORD UsesStatus2() const { return usesStatus2; }
    BYTE GenuineFlag() const { return genuineFlag; }

private:
    int askStatusModule(WORD request, DWORD nameOffset, WCHAR* pathOut);
    int launch(WORD request);
    void setRequestState(DWORD state);

    WCHAR printerName[260];
    WCHAR driverName[260];
    CFlnx flnx;
    CReg reg;
    bool attached = false;
    DWORD usesStatus2 = 0;
    BYTE genuineFlag = 0;
    WCHAR driverFolder[260];
};

// The "/FU" parameter file text for the status program. A value that a double quote or a line end
// would cut short is written in the counted form that the file's reader takes whole.
std::u16string BuildStatusHelperParams(const WCHAR* printerName, const WCHAR* driverName);
