/*
 * Turns a status record into what is shown or acted on: a message with cartridge names in it, an
 * ink address carrying the levels, whether an error counts as fatal, and the shut-off status
 * numbers. InitStatusRecord gives a record its starting values, and the text functions read it
 * directly or through CPrinterStatus. Printer name, model, profile and registry key come from the
 * shared BaseInfo, which therefore has to be filled first; the texts come from the current string
 * module.
 */
#include "printer_status.h"

#include "base_info.h"
#include "bounded_format.h"
#include "c_registry_key.h"
#include "prn_ink_info.h"
#include "resource_modules.h"
#include "status_tables.h"
#include "target_values.h"

#include <algorithm>
#include <cstring>

void InitStatusRecord(PrinterStatusRecord& r) {
    // Has to come first, since it would wipe the non-zero defaults set below.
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
    // On FALSE the target is left unchanged, so the caller has to test the result before using it.
    if (!m_valid || !out)
        return FALSE;
    *out = m_record;
    return TRUE;
}

int CPrinterStatus::GetTroubleDialogInfo(CTroubleDialogInfo* out) const {
    // A null target is allowed, for a caller that wants only the type.
    if (out) {
        out->type = m_troubleType;
        out->text = m_troubleText;
        out->resource = m_troubleResource;
        out->parameter = m_troubleParameter;
    }
    return m_troubleType;
}

int LookupStatusTable(int inkCode) {
    // Code 2 has no entry of its own and gives 0, like an unknown code.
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

namespace {

constexpr int kStatusTextChars = 1024;

// Each ink has eight bits, one per state: ink 2 in state 3 is bit 8 * 2 + 3 = 19.
bool InkInState(uint64_t bits, int ink, int state) { return (bits >> (8 * ink + state)) & 1; }

// The message with the names put where its one "%s" stands; the message is never used as a format.
CRefString Substitute(const WCHAR* message, const CRefString& names) {
    const WCHAR* at = wcsstr(message, u"%s");
    if (!at)
        return CRefString(message);
    CRefString head(message);
    // Only the first "%s" is replaced: in "Out: %s!" it stands at 5, so the five characters before
    // it, the names and the rest from position 7 are joined.
    CRefString result = head.Left(uint64_t(at - message)) + names;
    result += at + 2;
    return result;
}

} // namespace

// A status is fatal only if it is one of the five listed here and the current user's registry
// value for it is 1; for 79 that value is named 701.
BOOL IsFatalError(int realStatus) {
    const WCHAR* value = nullptr;
    if (realStatus == 31 || realStatus == 32)
        value = u"702";
    else if (realStatus == 79 || realStatus == 80)
        value = u"701";
    else if (realStatus == 81)
        value = u"704";
    const CRefString& target = BaseInfo().m_targetKey;
    if (!value || target.IsEmpty())
        return FALSE;
    CRegistryKey key(HKEY_CURRENT_USER, (target + u"\\FtErrNtfy").GetString(), FALSE, KEY_READ);
    return key.IsOpen() && key.QueryDword(value, 0) == 1;
}

CRefString GetInkStatusURL(const PrinterStatusRecord& record, int mode) {
    int inks[4];
    // Places beyond the record's ink count get 252, which the other overload writes as NA: with a
    // count of 2, the last two are NA.
    for (int k = 0; k < 4; ++k)
        inks[k] = k < std::min<int>(record.inkCount, 4) ? record.inkRemain[k] : 252;
    return GetInkStatusURL(inks, mode);
}

CRefString GetInkStatusURL(const int inks[4], int mode) {
    HMODULE module = GetCurrentStringModule();
    WCHAR address[kStatusTextChars] = {};
    if (LoadStringW(module, 31086, address, kStatusTextChars) <= 0)
        return CRefString();
    CRefString format(address);
    WCHAR model[kStatusTextChars] = {};
    if (mode == 1 && LoadStringW(module, 31087, model, kStatusTextChars) > 0) {
        CBaseInfo& info = BaseInfo();
        WCHAR name[261] = {};
        GetPrivateProfileStringW(info.m_modelId, u"IOURLMDL", u"", name, 261, info.m_profilePath);
        int nation = GetModelProfile().isWindowsNT ? GetNation() : 0;
        // The number goes into the address, so an unknown nation is written as 0.
        if (nation == -1)
            nation = 0;
        WCHAR prefix[kStatusTextChars] = {};
        FormatToBuffer(prefix, kStatusTextChars, model, name, nation);
        format = CRefString(prefix) + format;
    }
    WCHAR texts[4][8];
    for (int k = 0; k < 4; ++k) {
        // Levels from 252 upwards are not numbers to show: 80 gives "80", 252 gives "NA".
        if (inks[k] < 252)
            FormatToBuffer(texts[k], 8, u"%d", inks[k]);
        else
            FormatToBuffer(texts[k], 8, u"NA");
    }
    WCHAR out[kStatusTextChars] = {};
    // The loaded text is itself the format, so it has to take one number and then four strings, in
    // this order.
    FormatToBuffer(out, kStatusTextChars, format, 4, texts[0], texts[1], texts[2], texts[3]);
    return CRefString(out);
}

int BuildStatusMessage(const CPrinterStatus& status, CRefString* text) {
    HMODULE module = GetCurrentStringModule();
    WCHAR message[kStatusTextChars] = {};
    const int id = status.MessageId();
    if (LoadStringW(module, static_cast<UINT>(id), message, kStatusTextChars) <= 0) {
        if (text)
            text->Empty();
        return 0;
    }
    const PrinterStatusRecord& r = status.m_record;
    bool slots[4] = {};
    // Stays true only for the messages that list inks; others are returned as loaded, without
    // looking for a "%s".
    bool filled = true;
    switch (id) {
    case 3024:
    case 3029:
    case 3032:
    case 3047: {
        // State 3 counts only when all four inks are in it. Bits 0x08080808 select all four, while
        // 0x0208, ink 0 in state 3 and ink 1 in state 1, selects ink 1 alone.
        bool allFailed = true;
        for (int k = 0; k < 4; ++k)
            allFailed = allFailed && InkInState(r.inkBits, k, 3);
        for (int k = 0; k < 4; ++k)
            slots[k] = allFailed || InkInState(r.inkBits, k, 0) || InkInState(r.inkBits, k, 1) ||
                       InkInState(r.inkBits, k, 2);
        break;
    }
    case 3026:
        for (int k = 0; k < 4; ++k)
            slots[k] = InkInState(r.inkBits, k, 1) || InkInState(r.inkBits, k, 2) || InkInState(r.inkBits, k, 3) ||
                       InkInState(r.inkBits, k, 4);
        break;
    case 3051:
        // Here each ink has four bits, of which this message reads bit 0 and the next one bit 1:
        // 0x20 selects ink 1 for message 3052.
        for (int k = 0; k < 4; ++k)
            slots[k] = (r.warningBits >> (4 * k)) & 1;
        break;
    case 3052:
        for (int k = 0; k < 4; ++k)
            slots[k] = (r.warningBits >> (4 * k + 1)) & 1;
        break;
    case 3140:
        for (int k = 0; k < 4; ++k)
            slots[k] = InkInState(r.inkBits, k, 4);
        break;
    default:
        filled = false;
        break;
    }
    CRefString result(message);
    if (filled) {
        CPrnInkInfo names(BaseInfo().m_printerName, module);
        CRefString list;
        for (int k = 0; k < 4; ++k) {
            if (!slots[k])
                continue;
            const status_tables::SlotNameRow& slot = status_tables::kSlotNameTable[k];
            // A selected slot is named only if the record has the table's ink code at the same
            // position.
            if (slot.inkCode != r.inkCode[k])
                continue;
            const WCHAR* name = names.GetCardridgeTypeNum(BaseInfo().m_printerName, slot.nameId, slot.colourNumber);
            if (name) {
                list += name;
                list += u"\r\n";
            }
        }
        // If no name was found, the list is empty and the "%s" simply disappears.
        result = Substitute(message, list);
    }
    if (text)
        *text = result;
    return static_cast<int>(result.GetLength());
}

int GetShutOffStatusNumbers(int* first, int* second) {
    CBaseInfo& info = BaseInfo();
    int value = static_cast<int>(GetPrivateProfileIntW(info.m_modelId, u"ShutOffDefON", 0, info.m_profilePath));
    // Only the value 1 selects 1620 and 1621; a missing entry reads as 0 and selects 1618 and
    // 1619.
    if (first)
        *first = value == 1 ? 1620 : 1618;
    if (second)
        *second = value == 1 ? 1621 : 1619;
    return value;
}
