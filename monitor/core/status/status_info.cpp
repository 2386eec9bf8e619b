/*
 * Turns a printer's raw status reply into a CPrinterStatus object. CreateStatusObject drives the
 * work: ConvertStatusInfo decodes a binary or ASCII reply into a record, GetStatusNo matches the
 * record against a table to get a status number, and DeriveBits condenses it into bit sets. The
 * number then selects a row that is copied, has its buttons adjusted, and is joined with a display
 * row and the trouble help. The decoders write into the record as they go, so after a failure it
 * may be half filled and must not be used. Printer, driver and port names come from the shared
 * BaseInfo() object.
 */
#include "status_info.h"

#include "base_info.h"
#include "bd_api.h"
#include "bounded_format.h"
#include "driver_lookup.h"
#include "resource_modules.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_reply_data_log.h"
#include "nation_table.h"
#include "status_tables.h"
#include "target_values.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace status_tables;

namespace {

// Compared over 10 and 9 bytes, without the terminating null. The two differ at the eighth byte,
// so no reply matches both and the order of the tests does not matter.
constexpr char kBinaryHeader[] = "@BDC ST2\r\n";
constexpr char kAsciiHeader[] = "@BDC ST\r\n";

// Levels from 0 to 100 pass unchanged. Five codes above 100 become markers between 251 and 255,
// which must happen before the clamp or they would read as full: 0x69 gives 253, while 0x78 (120)
// gives 100. The ASCII decoder produces 253, 254 and 255 as well, so later code need not know the
// reply's format.
uint8_t ConvertRemain(uint8_t v) {
    switch (v) {
    case 0x6E:
        return 255;
    case 0x72:
    case 0x77:
        return 254;
    case 0x69:
        return 253;
    case 0x67:
        return 251;
    default:
        return v > 100 ? 100 : v;
    }
}

// The ink code of an item-15 entry: a known code as it is, else by the colour byte.
int NormaliseInkCode(uint8_t code, uint8_t colour) {
    if (code == 1 || code == 3 || code == 4 || code == 5)
        return code;
    static constexpr int kByColour[] = {1, 3, 4, 5};
    // The colour byte serves as an index when the code is unknown: code 9 with colour 2 gives 4. A
    // colour above 3 gives -1, which fails the reply.
    return colour < 4 ? kByColour[colour] : -1;
}

// Marks the inks of the cartridges that failed the logo check, where the user's nation asks for it.
void MarkFailedCartridges(PrinterStatusRecord& r) {
    int nation = GetNation();
    if (nation == -1 || LookupNationNotice(nation).keepFailedRemains != 0)
        return;
    unsigned low = static_cast<unsigned>(r.logoCheck) & 0xFFFF;
    // A slot counts when its bit is set in either of the two low bytes: 0x0201 gives 0x01 | 0x02 =
    // 3, so inks 0 and 1 are marked.
    unsigned slots = ((low & 0xFF) | (low >> 8)) & 0x0F;
    // Only real levels from 1 to 100 are overwritten; an empty ink and the markers stay. This
    // works on the remains decoded so far, so item 15 has to precede item 36 for the mark to last.
    for (int k = 0; k < 4; ++k)
        if ((slots & (1u << k)) && r.inkRemain[k] >= 1 && r.inkRemain[k] <= 100)
            r.inkRemain[k] = 253;
}

// Takes at most four bytes, as more would shift the first ones out. Fewer make a smaller number:
// 01 02 gives 258. Shifting is done unsigned, so a set top bit is no signed overflow.
bool BigEndianInt(const BYTE* p, int n, int32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    *out = static_cast<int32_t>(v);
    return true;
}

// Decodes one item whose data lies within the available bytes; false fails the reply.
bool DecodeItem(PrinterStatusRecord& r, uint8_t type, const BYTE* d, int n, bool* sawStatus) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 37:
        // These items hold exactly one byte; any other length fails the whole reply.
        if (n != 1)
            return false;
        if (type == 1) {
            r.statusByte = d[0];
            *sawStatus = true;
        } else if (type == 2)
            r.errorCode = d[0];
        else if (type == 3)
            r.item3 = (d[0] == 0 || d[0] == 3) ? d[0] : 0;
        else
            r.item37 = d[0];
        return true;
    case 4:
        // A longer list is cut to 32 codes and does not fail the reply.
        r.warningCount = static_cast<uint8_t>(std::min(n, 32));
        std::memcpy(r.warningCode, d, r.warningCount);
        return true;
    case 6:
        if (n < 2)
            return false;
        r.item6 = (d[0] == 2 && d[1] == 0) ? 2 : 1;
        return true;
    case 13:
        r.tankCount = static_cast<uint8_t>(std::min(n, 10));
        for (int i = 0; i < r.tankCount; ++i)
            r.tankRemain[i] = ConvertRemain(d[i]);
        return true;
    case 14:
        if (n > 0)
            BigEndianInt(d, std::min(n, 4), &r.cartridgeFlags);
        return true;
    case 15: {
        if (n < 1)
            return true;
        // The first byte selects the entry size, and the entries follow it. With 13 bytes and a
        // first byte of 3 there are (13 - 1) / 3 = 4 entries. Trailing bytes too few for an entry
        // are ignored, but an eleventh whole entry fails the reply.
        int size = d[0] == 4 ? 4 : 3;
        int count = 0;
        for (int at = 1; at + size <= n; at += size) {
            if (count == 10)
                return false;
            int code = NormaliseInkCode(d[at], d[at + 1]);
            if (code < 0)
                return false;
            r.inkCode[count] = static_cast<uint16_t>(code);
            r.inkColour[count] = d[at + 1];
            r.inkRemain[count] = ConvertRemain(d[at + 2]);
            if (size == 4)
                r.inkExtra[count] = d[at + 3];
            ++count;
        }
        r.inkCount = r.inkEntryCount = static_cast<uint8_t>(count);
        return true;
    }
    case 25:
        // A short item, or one with a first byte above 3, is passed over without failing the
        // reply.
        if (n < 5 || d[0] > 3)
            return true;
        // Low byte first, unlike items 14 and 36, which go through BigEndianInt.
        r.item25Value = static_cast<uint32_t>(d[1]) | static_cast<uint32_t>(d[2]) << 8 |
                        static_cast<uint32_t>(d[3]) << 16 | static_cast<uint32_t>(d[4]) << 24;
        {
            int text = std::min(n - 5, 32);
            std::memcpy(r.item25Text, d + 5, text);
            // With the longest text this writes index 32, so the field needs room for 33
            // characters.
            r.item25Text[text] = 0;
        }
        return true;
    case 31:
        // The count keeps the item's full length although at most 20 bytes are copied, so code
        // that reads item31Data must cap it at 20.
        r.item31Count = n;
        std::memcpy(r.item31Data, d, std::min(n, 20));
        return true;
    case 36:
        if (n > 0)
            BigEndianInt(d, std::min(n, 4), &r.logoCheck);
        MarkFailedCartridges(r);
        return true;
    default:
        // Unknown types are accepted, because the caller can step over them by their length byte.
        return true;
    }
}

int HexDigit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The ASCII reply under a cursor that never reads past its end.
struct AsciiReader {
    const BYTE* p;
    DWORD size;
    DWORD at;

    // Moves the cursor only on success, so after a failure it still points at the pair.
    bool Pair(int* v) {
        if (at + 2 > size)
            return false;
        int h = HexDigit(p[at]), l = HexDigit(p[at + 1]);
        if (h < 0 || l < 0)
            return false;
        *v = h * 16 + l;
        at += 2;
        return true;
    }
    bool Is(BYTE c) const { return at < size && p[at] == c; }
    // Only the reply's letters are raised to upper case, so the name must be passed in upper case.
    // The cursor stays where it is and callers add the name's length themselves.
    bool Name(const char* name) const {
        size_t n = std::strlen(name);
        if (at + n > size)
            return false;
        for (size_t i = 0; i < n; ++i) {
            BYTE c = p[at + i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<BYTE>(c - 'a' + 'A');
            if (c != static_cast<BYTE>(name[i]))
                return false;
        }
        return true;
    }
};

// One pair and its ";".
bool AsciiSingle(AsciiReader& in, uint8_t* out) {
    int v;
    if (!in.Pair(&v) || !in.Is(';'))
        return false;
    ++in.at;
    *out = static_cast<uint8_t>(v);
    return true;
}

bool AsciiInks(AsciiReader& in, PrinterStatusRecord& r) {
    int count = 0;
    while (!in.Is(';')) {
        // At the end of the reply Is gives false, so this size test is what stops a list without a
        // closing ";".
        if (in.at + 2 > in.size || count == 10)
            return false;
        uint8_t v;
        if (in.Name("NA"))
            v = 255;
        else if (in.Name("RE") || in.Name("WE"))
            v = 254;
        else if (in.Name("CI"))
            v = 253;
        else {
            int n;
            if (!in.Pair(&n))
                return false;
            // Pair has already moved past the digits. Stepping back lets the shared advance below
            // serve both the letter codes and the numbers. Numbers are hexadecimal: "32" is 50,
            // and "FF" is cut to 100.
            in.at -= 2;
            v = static_cast<uint8_t>(n > 100 ? 100 : n);
        }
        in.at += 2;
        r.inkRemain[count++] = v;
    }
    ++in.at;
    r.inkCount = static_cast<uint8_t>(count);
    return true;
}

bool AsciiWarnings(AsciiReader& in, PrinterStatusRecord& r) {
    int count = 0;
    while (!in.Is(';')) {
        int v;
        // A thirty-first code fails the reply, and so does a list that ends without ";", since
        // Pair finds no digits there.
        if (count == 30 || !in.Pair(&v))
            return false;
        r.warningCode[count++] = static_cast<uint8_t>(v);
        // The comma is optional: "10,21;" and "1021;" both give the codes 16 and 33.
        if (in.Is(','))
            ++in.at;
    }
    ++in.at;
    r.warningCount = static_cast<uint8_t>(count);
    return true;
}

bool AsciiInkCodes(AsciiReader& in, PrinterStatusRecord& r) {
    int count = 0;
    while (!in.Is(';')) {
        int hi, lo;
        if (count == 20 || !in.Pair(&hi) || !in.Pair(&lo))
            return false;
        // Each group is four hex digits, high byte first: "000B" gives 11. Codes from 11 to 20 are
        // also stored as the colour; for others the colour keeps its earlier value.
        uint16_t code = static_cast<uint16_t>(hi << 8 | lo);
        // The record keeps ten codes; the reply may list twenty groups.
        if (count < 10) {
            r.inkCode[count] = code;
            if (code >= 11 && code <= 20)
                r.inkColour[count] = code;
        }
        ++count;
        if (in.Is(','))
            ++in.at;
    }
    ++in.at;
    r.inkEntryCount = static_cast<uint8_t>(std::min(count, 10));
    return true;
}

// Compares one table cell with a record field. kAny accepts everything, and kNone accepts the
// value that means the field is absent, which the caller supplies because it differs: 255 for the
// status and error bytes, -1 for the rest.
bool Matches(int16_t cell, int value, int noneValue) {
    if (cell == kAny)
        return true;
    if (cell == kNone)
        return value == noneValue;
    return value == cell;
}

int ChosenWarning(const PrinterStatusRecord& r) {
    int n = std::min<int>(r.warningCount, 32);
    if (n == 0)
        return -1;
    // Codes 71 and 33 outrank the rest wherever they stand in the list, 71 first. After them the
    // high nibble decides in the order 2, 4, 3, 1, and within a nibble the earliest code wins. For
    // 0x31, 0x45, 0x22 the answer is 0x22. If no nibble fits, the first code is taken.
    for (int want : {71, 33})
        for (int i = 0; i < n; ++i)
            if (r.warningCode[i] == want)
                return want;
    for (int nibble : {2, 4, 3, 1})
        for (int i = 0; i < n; ++i)
            if ((r.warningCode[i] >> 4) == nibble)
                return r.warningCode[i];
    return r.warningCode[0];
}

bool QueueIsEmpty(const WCHAR* printer) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    // A queue that cannot be opened counts as not empty, so the caller leaves the button in place.
    if (!printer || !*printer || !OpenPrinterW(const_cast<LPWSTR>(printer), &h, &defaults))
        return false;
    BYTE one = 0;
    DWORD needed = 0, returned = 0;
    // The one-byte buffer is too small for a job entry on purpose: the call is made for the size
    // it reports, which stays 0 when there is no job to list.
    EnumJobsW(h, 0, 2, 1, &one, 1, &needed, &returned);
    ClosePrinter(h);
    return needed == 0;
}

} // namespace

BOOL CStatusInfo::Initialize(const WCHAR* profilePath) {
    m_profilePath = (profilePath && *profilePath) ? profilePath : static_cast<const WCHAR*>(u"");
    HKEY key = nullptr;
    // The key is opened only to learn whether the extension is registered; nothing is read from
    // it.
    m_hasHtm = RegOpenKeyExW(HKEY_CLASSES_ROOT, u".HTM", 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key)
        RegCloseKey(key);
    return TRUE;
}

BOOL CStatusInfo::ConvertStatusInfo(PrinterStatusRecord* record, const BYTE* reply, DWORD length) {
    if (!record || !reply)
        return FALSE;
    // Reset first, so that items missing from the reply keep their initial values and nothing
    // remains from an earlier decode.
    InitStatusRecord(*record);
    if (length >= 10 && std::memcmp(reply, kBinaryHeader, 10) == 0)
        return ConvertBinaryStatus(record, reply, length);
    if (length >= 9 && std::memcmp(reply, kAsciiHeader, 9) == 0)
        return ConvertAsciiStatus(record, reply, length);
    return FALSE;
}

BOOL CStatusInfo::ConvertBinaryStatus(PrinterStatusRecord* record, const BYTE* reply, DWORD length) {
    CBaseInfo& info = BaseInfo();
    {
        // Logged before any check, so refused replies are recorded too. The inner scope ends the
        // log object before decoding starts.
        CReplyDataLog log(info.m_printerName, info.m_driverName);
        log.WriteRecord(reply, static_cast<int>(length));
    }
    if (IsFuncLogOn()) {
        CFuncLog f(u"CStatusInfo::ConvertBinaryStatus");
        f.WriteHexDump(reply, static_cast<int>(length), u"Binary Status Reply:");
    }
    if (length <= 11)
        return FALSE;
    // The declared size of the items, low byte first, at offsets 10 and 11. Reads are bounded by
    // the bytes received, while this value decides when the list is complete, so a reply shorter
    // than it declares fails.
    DWORD declared = reply[10] | static_cast<DWORD>(reply[11]) << 8;
    DWORD avail = length - 12;
    if (declared == 0)
        return FALSE;
    const BYTE* items = reply + 12;
    bool sawStatus = false;
    for (DWORD at = 0;;) {
        if (at + 2 > avail)
            return FALSE;
        uint8_t type = items[at];
        int n = items[at + 1];
        DWORD next;
        if (type == 6) {
            // Its end is fixed by the two value bytes, whatever the length byte says.
            if (at + 4 > avail)
                return FALSE;
            // Two header bytes and two value bytes. For 06 05 02 00 the next item starts at offset
            // 4, where trusting the 5 would give 7.
            next = at + 4;
            if (!DecodeItem(*record, type, items + at + 2, 2, &sawStatus))
                return FALSE;
        } else {
            if (at + 2 + n > avail)
                return FALSE;
            if (!DecodeItem(*record, type, items + at + 2, n, &sawStatus))
                return FALSE;
            next = at + 2 + n;
        }
        // With a declared size of 6, the items 01 01 06 and 02 01 00 move the offset from 0 to 3
        // to 6 and end the list. The reply is valid only if a type 1 item was among them.
        if (next >= declared)
            return sawStatus;
        at = next;
    }
}

BOOL CStatusInfo::ConvertAsciiStatus(PrinterStatusRecord* record, const BYTE* reply, DWORD length) {
    // Starts at offset 9, just past the header.
    AsciiReader in{reply, length, 9};
    PrinterStatusRecord& r = *record;
    bool sawStatus = false;
    while (in.at < length) {
        bool ok = true, field = true;
        if (in.Name("ST:")) {
            in.at += 3;
            ok = AsciiSingle(in, &r.statusByte);
            sawStatus = sawStatus || ok;
        } else if (in.Name("ER:")) {
            in.at += 3;
            ok = AsciiSingle(in, &r.errorCode);
        } else if (in.Name("RC:")) {
            in.at += 3;
            ok = AsciiSingle(in, &r.rcValue);
        } else if (in.Name("IQ:")) {
            in.at += 3;
            ok = AsciiInks(in, r);
        } else if (in.Name("WR:")) {
            in.at += 3;
            ok = AsciiWarnings(in, r);
        } else if (in.Name("INK:")) {
            in.at += 4;
            ok = AsciiInkCodes(in, r);
        } else {
            field = false;
            // Anything that is not a known field is skipped one byte at a time, so an unknown
            // field is passed over until a known name appears.
            ++in.at;
        }
        if (!ok)
            return FALSE;
        // The end mark counts only directly after a field. Running out of bytes without it fails
        // the reply, even if the status was read.
        if (field && (in.Is(0xFF) || in.Is(0x0C)))
            return sawStatus;
    }
    return FALSE;
}

uint64_t CStatusInfo::InkStateBits(const PrinterStatusRecord& r) {
    // Each ink takes one byte of the result, so no more than eight fit into 64 bits.
    int inks = std::min({GetModelProfile().inkColorNum, 8, 10});
    uint64_t bits = 0;
    for (int k = 0; k < inks; ++k) {
        int bit;
        switch (r.inkRemain[k]) {
        case 0:
            bit = 0;
            break;
        case 254:
            bit = 1;
            break;
        case 255:
            bit = 2;
            break;
        case 253:
            bit = 3;
            break;
        case 251:
            bit = 4;
            break;
        default:
            // Continues with the next ink: an ordinary level sets no bit.
            continue;
        }
        // Ink 2 with a remain of 253 sets bit 8 * 2 + 3 = 19.
        bits |= uint64_t{1} << (8 * k + bit);
    }
    return bits;
}

void CStatusInfo::DeriveBits(PrinterStatusRecord& r) {
    r.warningBits = 0;
    r.secondWarningBits = 0;
    for (int i = 0; i < std::min<int>(r.warningCount, 32); ++i) {
        int c = r.warningCode[i];
        if (c >= 16 && c <= 23)
            r.warningBits |= uint64_t{1} << (4 * (c - 16));
        else if (c >= 48 && c <= 55)
            r.warningBits |= uint64_t{1} << (4 * (c - 48) + 1);
        else if (c == 32)
            r.secondWarningBits |= 1;
    }
    r.inkBits = InkStateBits(r);
    r.tankBits = 0;
    // Only the first tank counts, and its bits have the same meaning as those in one ink's byte of
    // InkStateBits.
    if (GetModelProfile().maintenanceTankNum >= 1) {
        switch (r.tankRemain[0]) {
        case 0:
            r.tankBits = 0x01;
            break;
        case 254:
            r.tankBits = 0x02;
            break;
        case 255:
            r.tankBits = 0x04;
            break;
        case 253:
            r.tankBits = 0x08;
            break;
        case 251:
            r.tankBits = 0x10;
            break;
        default:
            break;
        }
    }
}

uint16_t CStatusInfo::GetStatusNo(const PrinterStatusRecord* record) {
    const PrinterStatusRecord& r = *record;
    int warning = ChosenWarning(r);
    bool haveInk = false;
    uint64_t inkBits = 0;
    // The first matching row wins, so a narrow row has to stand before a broader one that would
    // also match.
    for (const StatusCodeRow& row : kStatusCodeTable) {
        if (!Matches(row.statusByte, r.statusByte, 255) || !Matches(row.errorCode, r.errorCode, 255) ||
            !Matches(row.warning, warning, -1) || !Matches(row.item3, r.item3, -1) ||
            !Matches(row.item6, r.item6, -1) || !Matches(row.item37, r.item37, -1))
            continue;
        // The multiplication copies the row's mask into all eight ink bytes: 0x02 becomes 0x02 in
        // each. Masking with 0x17 keeps bits 0, 1, 2 and 4, so the 253 state on bit 3 never
        // decides a match. One ink in one of the wanted states is enough.
        uint64_t mask = (row.inkMask * 0x0101010101010101ull) & 0x1717171717171717ull;
        if (mask != 0) {
            // Computed at the first row that needs it and then reused, as the record does not
            // change during the search.
            if (!haveInk) {
                inkBits = InkStateBits(r);
                haveInk = true;
            }
            if ((inkBits & mask) == 0)
                continue;
        }
        return static_cast<uint16_t>(row.realStatus);
    }
    return 0;
}

int CStatusInfo::SearchStatusInfo(int kind, int realStatus) {
    for (int i = 0; i < kStatusInfoRows; ++i) {
        const int32_t* row = kStatusInfoTable[i];
        // The end row is itself compared before the search stops, so a search for kind 0 and
        // status -1 can find it.
        bool last = row[kColKind] == 0 && row[kColRealStatus] == -1;
        if (row[kColKind] == kind && row[kColRealStatus] == realStatus)
            return i;
        if (last)
            break;
    }
    return -1;
}

BOOL CStatusInfo::CheckPrinterOffline(const WCHAR* printerName) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    // FALSE also covers a printer that cannot be opened or queried, so it is no proof that the
    // printer is online.
    if (!printerName || !OpenPrinterW(const_cast<LPWSTR>(printerName), &h, &defaults))
        return FALSE;
    DWORD needed = 0;
    // Called without a buffer to learn the size; the second call fills a buffer of that size.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    BOOL offline = FALSE;
    if (needed > 0) {
        std::vector<BYTE> buffer(needed);
        if (GetPrinterW(h, 2, buffer.data(), needed, &needed))
            offline = (reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    }
    ClosePrinter(h);
    return offline;
}

// Returns a new object that the caller must delete, or null when the reply cannot be decoded or no
// table row fits. A forced status replaces the decoded number but does not excuse a bad reply,
// which still gives null.
CPrinterStatus* CStatusInfo::CreateStatusObject(uint32_t channel, const BYTE* reply, DWORD length, int forcedStatus,
                                                int networkFlag, int jobReset) {
    int kind = ChannelKind(channel);
    PrinterStatusRecord record{};
    bool valid = false;
    int decoded = -1;
    if (reply && kind == 1) {
        if (!ConvertStatusInfo(&record, reply, length))
            return nullptr;
        decoded = GetStatusNo(&record);
        DeriveBits(record);
        valid = true;
    } else if (reply && kind == 2) {
        // Setting bit 0x20 folds upper case to lower, so the three letters are accepted in either
        // case.
        if (length < 3 || (reply[0] | 0x20) != 'h' || (reply[1] | 0x20) != 'b' || (reply[2] | 0x20) != 'm')
            return nullptr;
        // Entries are a tag, a length and the data. Tag 0xFE carries the status number, and 0xFF
        // ends the list without one. After the three letters, 01 02 AA BB FE 01 05 moves the
        // offset from 3 to 7 and gives 5.
        for (DWORD at = 3;;) {
            if (at + 2 > length)
                return nullptr;
            BYTE tag = reply[at], n = reply[at + 1];
            if (at + 2 + n > length)
                return nullptr;
            if (tag == 0xFF)
                return nullptr;
            if (tag == 0xFE) {
                if (n < 1)
                    return nullptr;
                decoded = reply[at + 2];
                break;
            }
            at += 2 + n;
        }
    }
    // 0 means that nothing is forced. Without a decoded reply the number is then -1, which asks
    // for the kind's default row; an unknown number falls back to the same row below.
    int number = forcedStatus != 0 ? forcedStatus : decoded;
    int index = SearchStatusInfo(kind, number);
    if (index < 0)
        index = SearchStatusInfo(kind, -1);
    if (index < 0)
        return nullptr;

    auto* status = new CPrinterStatus;
    // A copy, because the buttons are changed below and the table is shared by all status objects.
    std::memcpy(status->m_statusRow, kStatusInfoTable[index], sizeof status->m_statusRow);
    int32_t* row = status->m_statusRow;
    if (row[kColButton2] == 1614) {
        if (QueueIsEmpty(BaseInfo().m_printerName))
            row[kColButton2] = 0;
    } else if ((networkFlag != 0 || (channel != 0 && channel != 0x10000005)) &&
               !(row[kColButton1] == 1600 && row[kColButton2] == 0)) {
        // Example: buttons 1606 and 1630 with real status 9 become 1601 and 1630 when jobReset is
        // set, but 1601 and 0 when it is not.
        if (jobReset) {
            if (row[kColButton1] == 1605 || row[kColButton1] == 1612)
                row[kColButton1] = 1601;
            else if (row[kColButton1] == 1606 && row[kColRealStatus] != 5 && row[kColRealStatus] != 74)
                row[kColButton1] = 1601;
            if (row[kColButton2] != 1630)
                row[kColButton2] = 0;
        } else {
            row[kColButton1] = 1601;
            row[kColButton2] = 0;
        }
    }
    for (const auto& d : kDisplayTable) {
        // A first cell of 0 ends the table. If the kind is not found, m_displayRow keeps its
        // constructed content.
        if (d[0] == 0)
            break;
        if (d[0] == row[kColDisplayKind]) {
            std::memcpy(status->m_displayRow, d, sizeof status->m_displayRow);
            break;
        }
    }
    if (!m_profilePath.IsEmpty())
        SetTroubleDialogInfo(*status);
    // Only the kind 1 path fills the record, so readers must check m_valid before using m_record.
    status->m_valid = valid ? 1 : 0;
    if (valid)
        status->m_record = record;
    status->m_jobReset = jobReset;
    return status;
}

void CStatusInfo::SetTroubleDialogInfo(CPrinterStatus& status) {
    // Cleared first, so that each early return below leaves a status without trouble help.
    status.m_troubleType = 0;
    status.m_troubleText.Empty();
    status.m_troubleResource = nullptr;
    status.m_troubleParameter = 0;
    const int32_t* row = status.m_statusRow;
    const int real = row[kColRealStatus], inkParameter = row[kColInkParameter], topic = row[kColHelpTopic];

    WCHAR section[260] = {};
    int size = 260;
    GetLanguageSection(section, &size, m_profilePath);
    if (section[0]) {
        WCHAR key[16];
        // The profile can switch off the help of a single topic: topic 7 is looked up as TSS007.
        // Only a value of 0 does so, since a missing key yields the default of 1.
        FormatToBuffer(key, 16, u"TSS%03d", topic);
        if (GetPrivateProfileIntW(section, key, 1, m_profilePath) == 0)
            return;
    }
    CBaseInfo& info = BaseInfo();
    if (inkParameter >= 0) {
        bool direct = false;
        {
            bool byPrinter = !info.m_printerName.IsEmpty();
            // A temporary channel that exists just to learn the selected mode. Its scope ends
            // before the utility library is loaded.
            CBdApiChannel channel(byPrinter ? 1 : 0, byPrinter ? info.m_printerName : info.m_portName, 0x10000005, 3);
            direct = channel.m_selected && (channel.m_selectedMode & 0x8000) == 0;
        }
        HMODULE utility = info.m_utilityPath.IsEmpty() ? nullptr : LoadLibraryW(info.m_utilityPath);
        if (utility) {
            using SupportFn = int (*)(const WCHAR*, const WCHAR*, int);
            auto supports = reinterpret_cast<SupportFn>(GetProcAddress(utility, "UtIsSupportTypeW"));
            // These functions are only looked up by name to see whether the library offers them;
            // the one called here is UtIsSupportTypeW.
            auto has = [&](const char* name) { return GetProcAddress(utility, name) != nullptr; };
            int type = 0;
            // The status picks the branch before the exports are checked. If the chosen branch
            // finds its function missing, the type stays 0 and the help resource is tried instead
            // of another branch.
            if (real == 6 || real == 73) {
                if (supports && supports(info.m_printerName, info.m_driverName, 4) && has("WndMethodPaperJamW"))
                    type = 6;
            } else if (direct && real == 19 && GetModelProfile().setupUtility) {
                if (has("UtSetupfromWlnW"))
                    type = 5;
            } else if (direct) {
                // A library without UtIsSupportTypeW counts as supporting this type, whereas the
                // branch for statuses 6 and 73 requires the function to be there.
                if ((!supports || supports(info.m_printerName, info.m_driverName, 0)) && has("UtInkReplacementW"))
                    type = 3;
                else if (has("WndInkReplacementW"))
                    type = 4;
            } else if (has("WndInkReplacementW")) {
                type = 4;
            }
            // Released on both ways out. Nothing taken from the library is kept, only the chosen
            // type.
            FreeLibrary(utility);
            if (type != 0) {
                status.m_troubleType = type;
                if (type == 4)
                    status.m_troubleParameter = static_cast<int16_t>(inkParameter & 0xFFFF);
                return;
            }
        }
    }
    HMODULE resources = GetCurrentResourceModule();
    // Resource numbers start at 11010, so topic 5 is resource 11015. Without a module or a
    // resource the type stays 0.
    HRSRC help = resources ? FindResourceW(resources, MAKEINTRESOURCEW(topic + 11010), RT_RCDATA) : nullptr;
    if (help) {
        status.m_troubleType = 2;
        // The handle belongs to the resource module and is usable only while that module stays
        // loaded.
        status.m_troubleResource = help;
    }
}
