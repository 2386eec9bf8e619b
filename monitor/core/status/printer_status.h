// The decoded printer status and the status object every consumer of the status library works with.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Internal to Watchcore: no export hands it out, but its layout is the one the monitors were built for.
struct PrinterStatusRecord {
    uint8_t statusByte;
    uint8_t errorCode;
    uint8_t inkCount;
    uint8_t inkRemain[10];
    uint8_t inkEntryCount;
    uint16_t inkCode[10];
    uint16_t inkColour[10];
    uint64_t inkBits;
    uint64_t warningBits;
    uint8_t warningCount;
    uint8_t warningCode[32];
    uint16_t reserved106;
    uint8_t rcValue;
    uint32_t item25Value;
    char item25Text[33];
    int32_t shutOffState;
    int32_t logoCheck;
    int32_t cartridgeFlags;
    int32_t item31Count;
    uint8_t item31Data[20];
    uint8_t inkExtra[10];
    uint8_t tankCount;
    uint8_t tankRemain[10];
    uint64_t tankBits;
    uint64_t secondWarningBits;
    uint64_t reserved232;
    int32_t item3;
    int32_t reserved244;
    uint16_t item6;
    int32_t item37;
};
static_assert(sizeof(PrinterStatusRecord) == 256);
static_assert(offsetof(PrinterStatusRecord, reserved106) == 106 && offsetof(PrinterStatusRecord, rcValue) == 108 &&
              offsetof(PrinterStatusRecord, item25Value) == 112 && offsetof(PrinterStatusRecord, item25Text) == 116 &&
              offsetof(PrinterStatusRecord, shutOffState) == 152 && offsetof(PrinterStatusRecord, logoCheck) == 156 &&
              offsetof(PrinterStatusRecord, cartridgeFlags) == 160 && offsetof(PrinterStatusRecord, item31Count) == 164 &&
              offsetof(PrinterStatusRecord, item31Data) == 168 && offsetof(PrinterStatusRecord, inkExtra) == 188 &&
              offsetof(PrinterStatusRecord, tankCount) == 198 && offsetof(PrinterStatusRecord, tankRemain) == 199 &&
              offsetof(PrinterStatusRecord, tankBits) == 216 && offsetof(PrinterStatusRecord, secondWarningBits) == 224 &&
              offsetof(PrinterStatusRecord, reserved232) == 232 && offsetof(PrinterStatusRecord, item3) == 240 &&
              offsetof(PrinterStatusRecord, reserved244) == 244 && offsetof(PrinterStatusRecord, item6) == 248 &&
              offsetof(PrinterStatusRecord, item37) == 252);

// The values a decoder starts from.
void InitStatusRecord(PrinterStatusRecord& r);

struct CTroubleDialogInfo {
    int type = 0;
    CRefString text;
    HANDLE resource = nullptr;
    int16_t parameter = 0;
};

// Status row columns by name.
enum StatusColumn {
    kColKind = 0,
    kColRealStatus = 1,
    kColSimpleStatus = 2,
    kColNotice = 3,
    kColText = 4,
    kColMessage = 5,
    kColDisplayKind = 6,
    kColInkParameter = 7,
    kColHelpTopic = 8,
    kColSound = 10,
    kColButton1 = 11,
    kColButton2 = 12,
};

class CPrinterStatus : public CBaseObject {
public:
    BOOL CopyRecord(PrinterStatusRecord* out) const;
    int GetTroubleDialogInfo(CTroubleDialogInfo* out) const;
    int RealStatus() const { return m_statusRow[kColRealStatus]; }
    int SimpleStatus() const { return m_statusRow[kColSimpleStatus]; }
    int NoticeNumber() const { return m_statusRow[kColNotice]; }
    int MessageId() const { return m_statusRow[kColMessage]; }
    int SoundId() const { return m_statusRow[kColSound]; }

    int32_t m_valid = 0;
    PrinterStatusRecord m_record{};
    int32_t m_statusRow[14]{};
    int32_t m_displayRow[6]{};
    int32_t m_troubleType = 0;
    CRefString m_troubleText;
    HANDLE m_troubleResource = nullptr;
    int16_t m_troubleParameter = 0;
    int32_t m_jobReset = 0;
};

// The ink code's slot: 1 → 1, 3 → 2, 4 → 3, 5 → 4, else 0.
int LookupStatusTable(int inkCode);

// The notice the user asked for on this fatal error ("FtErrNtfy" of the context's target).
BOOL IsFatalError(int realStatus);
// The ink status address for a record's first four inks; mode 1 puts the model's address in front.
CRefString GetInkStatusURL(const PrinterStatusRecord& record, int mode);
CRefString GetInkStatusURL(const int inks[4], int mode);
// The status object's message with the cartridge names its slots call for; 0 when the string is missing.
int BuildStatusMessage(const CPrinterStatus& status, CRefString* text);
// The profile value "ShutOffDefON" and the string ids of its two states.
int GetShutOffStatusNumbers(int* first, int* second);
