#include "printer_status.h"

#include <cstring>

void InitStatusRecord(PrinterStatusRecord& r) {
    std::memset(&r, 0, sizeof r);
    r.statusByte = 255;
    r.errorCode = 255;
    r.reserved106 = 0xFFFF;
    r.rcValue = 255;
    r.shutOffState = 2;
    r.logoCheck = -1;
    r.cartridgeFlags = -1;
    std::memset(r.item31Data, 0xFF, sizeof r.item31Data);
    std::memset(r.inkExtra, 0xFF, sizeof r.inkExtra);
    std::memset(r.tankRemain, 0xFF, sizeof r.tankRemain);
}

BOOL CPrinterStatus::CopyRecord(PrinterStatusRecord* out) const {
    if (!m_valid || !out)
        return FALSE;
    *out = m_record;
    return TRUE;
}

int CPrinterStatus::GetTroubleDialogInfo(CTroubleDialogInfo* out) const {
    if (out) {
        out->type = m_troubleType;
        out->text = m_troubleText;
        out->resource = m_troubleResource;
        out->parameter = m_troubleParameter;
    }
    return m_troubleType;
}

int LookupStatusTable(int inkCode) {
    switch (inkCode) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 5:
        return 4;
    default:
        return 0;
    }
}
