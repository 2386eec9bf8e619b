/*
 * Reads the printer's state, keeps it as registry values and turns those values into warning bits
 * in the device mode. RefreshPrinterStatusValues asks the monitor program first, then has a
 * CStatusReader query the printer and stores the results through RecordPrinterStatusValues.
 * ComputePrePrintFlags later works from the stored values, so its bits are as fresh as the last
 * refresh. Model flags gate both sides, which share the value ids and the encodings the rule
 * functions produce.
 */
#include "pre_print_status.h"

#include "monitor_launch.h"
#include "record_sources.h"

#include "c_data.h"

#include <cstring>
#include <memory>

namespace {

enum : int {
    kPaperFlagId = 110,
    kPrinterStatusId = 112,
    kHeadIdId = 116,
    kPlatenId = 121,
    kStackerId = 128,
    kPagePositionId = 129,
    kOverTempId = 130,
    kBinInfoId = 131,
    kInkLevelId = 134,
    kSlotCodesId = 146,
    kColorCodesId = 147,
    kRotationId = 150,
    kHpiInfoId = 156,
    kHighPrecisionId = 157,
    kCriInfoId = 158,
    kPrePrintStatusSerialNoId = 159,
    kPaperRemainId = 162,
    kPrePrintStatusBrsInfoId = 259,
    kPpckId = 263,
    kIkInfoId = 281,
};

// The warning state takes the last four bytes of the 20-byte record, offsets 16 to 19.
// RecordStatusItems writes it there and ComputePrePrintFlags reads it back.
constexpr size_t kStatusRecordSize = 20, kWarningStateAt = 16;
constexpr int kSerialDigitsFrom = 10;

// The model word a row of the status-value table is written under.
enum class Word { Flags1, Flags2, Flags3, Capabilities2 };

bool modelHas(CData& s, Word w, DWORD mask) {
    switch (w) {
    case Word::Flags1:
        return s.TestModelFlags(mask) != 0;
    case Word::Flags2:
        return s.TestModelFlags2(mask) != 0;
    case Word::Flags3:
        return s.TestModelFlagsB(mask) != 0;
    case Word::Capabilities2:
        return s.TestModelCapabilities2(mask) != 0;
    }
    return false;
}

LONG readDword(CData& s, int id, DWORD* out) {
    DWORD size = sizeof *out;
    return s.RegGetById(id, out, &size, 0);
}

// 0 when it cannot be read.
DWORD dwordOrZero(CData& s, int id) {
    // A failed read and a stored 0 look alike here; callers that must tell them apart use
    // readDword.
    DWORD v = 0;
    return readDword(s, id, &v) == ERROR_SUCCESS ? v : 0;
}

// A missing value and the 255 that the rules store for "not reported" both read as false, so
// neither raises a flag.
bool readsOne(CData& s, int id) {
    DWORD v = 0;
    return readDword(s, id, &v) == ERROR_SUCCESS && v == 1;
}

void setDword(CData& s, int id, DWORD v) {
    s.RegSetById(id, &v, sizeof v, 0);
}

// ---- The status values, from the reader's fields ----

// A value to write, or none (`size` 0).
struct PrePrintStatusValue {
    BYTE bytes[8] = {};
    DWORD size = 0;
    static PrePrintStatusValue dword(DWORD v) {
        PrePrintStatusValue out;
        std::memcpy(out.bytes, &v, 4);
        out.size = 4;
        return out;
    }
};

// An ink code of the slot list: present by the cartridge table, or by its low nibble without one.
bool inkPresent(const CStatusReader& r, BYTE code) {
    // The low nibble is a zero-based slot and the table starts with its count: code 0x12 looks at
    // t[3], provided t[0] is above 2. A table reported without its data counts as present.
    const BYTE slot = code & 0x0F;
    if (r.rcPresent) {
        const BYTE* t = r.rcList.get();
        return t == nullptr || (slot < t[0] && t[1 + slot] != 0);
    }
    return slot != 0;
}

// The high word says some ink is present, the low word that some is absent. Only codes with high
// nibble 1 count: 0x11 present and 0x12 absent give 0x00010001. ComputePrePrintFlags takes the two
// halves apart again.
PrePrintStatusValue inkLevel(const CStatusReader& r) {
    BYTE codes[8] = {};
    if (!r.GetInkSlotCodes(codes))
        return PrePrintStatusValue::dword(0);
    DWORD present = 0, absent = 0;
    for (int i = 1; i <= codes[0] && i < 8; ++i) {
        if ((codes[i] >> 4) != 1)
            continue;
        (inkPresent(r, codes[i]) ? present : absent) = 1;
    }
    return PrePrintStatusValue::dword(present << 16 | absent);
}

PrePrintStatusValue binInfo(const CStatusReader& r) {
    const BYTE* b = r.record32Block.get();
    // At least 2 in b[1] is required before b[2] and b[3] are read. The result 255 stands for no
    // report and matches neither bin state tested later.
    if (!r.record32Present || b == nullptr || b[1] < 2)
        return PrePrintStatusValue::dword(255);
    const BYTE state = b[2], sub = b[3];
    return PrePrintStatusValue::dword(state == 3 && sub == 1 ? 1 : state == 3 && sub == 2 ? 2 : 0);
}

// Shares record 28 with pagePosition: value 2 raises this one and value 5 the other, so they are
// not both 1 after the same read.
PrePrintStatusValue stacker(const CStatusReader& r) {
    return PrePrintStatusValue::dword(!r.record28Present ? 255 : r.record28Value == 2 ? 1 : 0);
}

PrePrintStatusValue pagePosition(const CStatusReader& r) {
    return PrePrintStatusValue::dword(!r.record28Present ? 255 : r.record28Value == 5 ? 1 : 0);
}

PrePrintStatusValue overTemperature(const CStatusReader& r) {
    return PrePrintStatusValue::dword(!r.record29Present ? 255 : r.record29Value == 1 ? 1 : 0);
}

// An unread or empty list keeps size 0, which matches no row's byte count, so the registry keeps
// its previous list.
PrePrintStatusValue countedList(int (CStatusReader::*get)(BYTE*) const, const CStatusReader& r) {
    PrePrintStatusValue v;
    if ((r.*get)(v.bytes) && v.bytes[0] != 0)
        v.size = 8;
    return v;
}

PrePrintStatusValue slotCodes(const CStatusReader& r) {
    return countedList(&CStatusReader::GetInkSlotCodes, r);
}

PrePrintStatusValue colorCodes(const CStatusReader& r) {
    return countedList(&CStatusReader::GetInkColorCodes, r);
}

PrePrintStatusValue rotation(const CStatusReader& r) {
    return PrePrintStatusValue::dword(r.record40Value);
}

// One registry value: the model word and mask that allow it, its type and the rule that computes
// it. `bytes` must equal the size the rule returns, or the value is not written.
struct StatusValueRow {
    int id;
    const WCHAR* name;
    DWORD bytes, type;
    Word word;
    DWORD mask;
    PrePrintStatusValue (*rule)(const CStatusReader&);
};

// Written after a successful read, in this order; "OX_INKLEVEL" first of all.
constexpr StatusValueRow kStatusValues[] = {
    {kInkLevelId, u"OX_INKLEVEL", 4, REG_DWORD, Word::Flags1, 0x10000000, inkLevel},
    {kBinInfoId, u"OX_BININFO", 4, REG_DWORD, Word::Flags3, 0x4, binInfo},
    {kStackerId, u"BD_STACKER", 4, REG_DWORD, Word::Flags2, 0x2, stacker},
    {kPagePositionId, u"BD_PGPOS", 4, REG_DWORD, Word::Flags2, 0x1002100, pagePosition},
    {kOverTempId, u"BD_OVTEMP", 4, REG_DWORD, Word::Flags1, 0x1000, overTemperature},
    {kSlotCodesId, u"OXIWF_INFO", 8, REG_BINARY, Word::Capabilities2, 0x1, slotCodes},
    {kColorCodesId, u"OXHT_INFO", 8, REG_BINARY, Word::Capabilities2, 0x2, colorCodes},
    {kRotationId, u"OXRT_INFO", 4, REG_DWORD, Word::Flags2, 0x4000, rotation},
};

void writeStatusValue(CData& s, const StatusValueRow& row, const CStatusReader& r) {
    if (!modelHas(s, row.word, row.mask))
        return;
    const PrePrintStatusValue v = row.rule(r);
    if (v.size == row.bytes)
        CData::SetRegistryValue(&s, nullptr, nullptr, row.id, row.type, v.bytes, v.size, 0);
}

struct ReaderRelease {
    void operator()(CStatusReader* r) const { delete r; }
};

// The per-slot states hold a warning (low or refill) for some slot.
bool perColourWarning(const CStatusReader& r) {
    // f[0] is the number of slots and the states start at f[1]. Without a table the answer is
    // false, so callers check separately whether there is one.
    const LONG* f = r.iqFlags.get();
    for (LONG i = 1; f != nullptr && i <= f[0]; ++i)
        if (f[i] & (kInkStateWarning | kInkStateRefill))
            return true;
    return false;
}

bool dataFileKeyIsOne(CData& s, const WCHAR* key) {
    WCHAR dataFile[260] = {};
    return s.GetDataFilePath(dataFile, 260) &&
           GetPrivateProfileIntW(u"User Mode Printer Driver Information", key, 0, dataFile) == 1;
}

void paperSourceFlags(CData& s, int index, uint32_t* first, uint32_t* second) {
    const RecordView v = ModelRecord(s, kTablePaperSource, index);
    *first = uint32_t(v.s32(8));
    *second = uint32_t(v.s32(12));
}

// Both callers go on to printer data only when the answer is 3 or 4.
int monitorAnswer(HANDLE printer, CData& s, int kind) {
    WCHAR line[260] = {};
    return LaunchMonitorProgram(line, 260, printer, kind, nullptr, &s);
}

} // namespace

int32_t GetPagePosition(CData& s) {
    DWORD v = 0;
    return readDword(s, kPagePositionId, &v) == ERROR_SUCCESS ? int32_t(v) : -1;
}

// Keeps a stored value whose first byte is 0 and second is not, such as 00 05. Anything else,
// including a single byte or a failed read, is replaced by two zeros.
void EnsureIkInfo(CData& s) {
    BYTE value[260] = {};
    DWORD size = sizeof value;
    if (s.RegGetById(kIkInfoId, value, &size, 0) == ERROR_SUCCESS && size >= 2 && value[0] == 0 &&
        value[1] != 0)
        return;
    const BYTE zeros[2] = {};
    s.RegSetById(kIkInfoId, zeros, sizeof zeros, 0);
}

// A model without capability 0x1000 gives 0. Otherwise the er field decides alone when present,
// and the code list and per-slot table are consulted only without it.
int32_t GetStatusWarningState(CStatusReader& r, CData& s) {
    if (!s.TestModelCapabilities(0x1000))
        return 0;
    if (r.erPresent == 1)
        return r.erValue == 1 ? 1 : 0;
    const bool table = r.iqFlags != nullptr;
    const BYTE* codes = r.wrCodes.get();
    if (!dataFileKeyIsOne(s, u"MKIWT")) {
        // Without the key, a non-empty code list and the iq field must both be there. A per-slot
        // table then has the last word; without one the answer is 1.
        const bool bothSet = r.wrPresent && codes != nullptr && codes[0] != 0 && r.iqPresent;
        if (!bothSet)
            return 0;
        return table ? (perColourWarning(r) ? 1 : 0) : 1;
    }
    BYTE any = 0;
    for (int i = 1; codes != nullptr && i <= codes[0]; ++i)
        any |= codes[i];
    // With the key, a missing or empty list counts as a warning, while a list of zeros does not:
    // codes {2, 0, 0} give 0. A per-slot table, when there is one, must also show a warning.
    const bool warned = codes == nullptr || codes[0] == 0 || any != 0;
    return warned && (!table || perColourWarning(r)) ? 1 : 0;
}

// Each block depends on its own model flag and stores one group of values.
// RecordPrinterStatusValues calls this even after a failed query, so the absent cases matter: they
// take back what an earlier read had reported.
int StoreStatusIdentityValues(CStatusReader& r, CData& s) {
    if (s.TestModelFlags2(0x10000)) {
        const DWORD old = dwordOrZero(s, kHpiInfoId);
        const BYTE* item = r.record41Present ? r.record41List.get() : nullptr;
        if (item != nullptr) {
            // Bit 1 says the printer reported the item, and bit 0 is carried over. An old value of
            // 1 becomes 3 with an item and stays 1 without. BuildPageParameterRecord reads this
            // value and the data stored with it.
            setDword(s, kHpiInfoId, (old & 3) | 2);
            // Count + 2 bytes as the value is kept, of which only the item's own count + 1 are its.
            BYTE value[257] = {};
            // The count is at most 255, so at most 256 bytes are copied and 257 stored, exactly
            // the buffer's size. The last byte stored is a zero.
            std::memcpy(value, item, size_t(item[0]) + 1);
            s.RegSetById(kHighPrecisionId, value, DWORD(item[0]) + 2, 0);
        } else {
            setDword(s, kHpiInfoId, old & 1);
        }
    }
    const char* serial = r.record31Present ? r.record31Text.get() : nullptr;
    const DWORD serialBytes = serial != nullptr && r.record31Size > 0 ? r.record31Size - 1 : 0;
    if (s.TestModelFlags2(0x20000)) {
        const DWORD old = dwordOrZero(s, kCriInfoId);
        if (serial != nullptr) {
            setDword(s, kCriInfoId, (old & 3) | 2);
            WCHAR text[257] = {};
            // MultiByteToWideChar fails on a length of 0, so an empty serial skips it. That case
            // and a failed conversion both store just the terminator, 2 bytes.
            const int n =
                serialBytes == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, serial, int(serialBytes), text, 256);
            text[n > 0 ? n : 0] = 0;
            s.RegSetById(kPrePrintStatusSerialNoId, text, DWORD((n > 0 ? n + 1 : 1) * sizeof(WCHAR)), 0);
        } else {
            setDword(s, kCriInfoId, old & 1);
        }
    }
    if (s.TestModelFlags2(0x80000)) {
        const BYTE* paper = r.record42Present ? r.record42List.get() : nullptr;
        bool zero = false;
        // A single zero entry is enough to store 1; a missing list stores 0.
        for (int i = 1; paper != nullptr && i <= paper[0]; ++i)
            zero |= paper[i] == 0;
        setDword(s, kPaperRemainId, zero ? 1 : 0);
    }
    if (s.TestModelFlags2(0x4000000) && r.record24Present) {
        uint32_t first = 0, second = 0;
        paperSourceFlags(s, s.GetDevMode()->pvPaperSourceIndex, &first, &second);
        const bool state2 = r.record24Value == 2;
        // The source's bits and the reported state are compared both ways: a source with 0x2 or
        // 0x4 and a state other than 2 stores 0x20000, a source with neither and state 2 stores
        // 0x10000. ComputePrePrintFlags adds the value to its flags as it stands.
        if (first & (0x2 | 0x4)) {
            if (!state2)
                setDword(s, kPpckId, 0x20000);
        } else if (state2) {
            setDword(s, kPpckId, 0x10000);
        }
    }
    DWORD brs = 0;
    // A missing value or one with the top bit set is left untouched.
    if (s.TestModelFlags2(0x200000) && readDword(s, kPrePrintStatusBrsInfoId, &brs) == ERROR_SUCCESS &&
        int32_t(brs) >= 0) {
        // Twenty digits need ten bytes of the item; a shorter one counts as none.
        if (serial != nullptr && serialBytes >= DWORD(kSerialDigitsFrom)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            WCHAR digits[21] = {};
            for (int i = 0; i < kSerialDigitsFrom; ++i) {
                const BYTE b = BYTE(serial[i]);
                // Each byte becomes two hex digits, 0x4F giving "4F". This uses the same value id
                // as the text serial above, so on a model with both flags the hex form is what
                // remains.
                digits[2 * i] = WCHAR(kHex[b >> 4]);
                digits[2 * i + 1] = WCHAR(kHex[b & 0xF]);
            }
            s.RegSetById(kPrePrintStatusSerialNoId, digits, sizeof digits, 0);
            setDword(s, kPrePrintStatusBrsInfoId, 8);
        } else {
            // Bit 0 survives and bit 2 marks a missing serial: 3 becomes 5. A serial that was
            // found replaces the whole value with 8.
            setDword(s, kPrePrintStatusBrsInfoId, (brs & 1) | 4);
        }
    }
    if (s.TestModelFlags3(0x200)) {
        BYTE field[260] = {};
        DWORD size = 0;
        // The first call, with a null buffer, fetches the length, and the second fills the buffer.
        // A missing, empty or oversized field falls back to EnsureIkInfo.
        if (r.FindReplyField15(nullptr, &size) && size > 0 && size <= sizeof field &&
            r.FindReplyField15(field, &size))
            s.RegSetById(kIkInfoId, field, size, 0);
        else
            EnsureIkInfo(s);
    }
    return 1;
}

int RecordPrinterStatusValues(CData& s, PrinterIdRecord* inkLevels, BYTE* statusRecord) {
    if (s.TestModelFlags(0x10000000)) {
        // Stored before the reader exists, so a failure further on leaves -1, which
        // ComputePrePrintFlags treats as unknown, rather than an old ink level.
        const DWORD unknown = DWORD(-1);
        CData::SetRegistryValue(&s, nullptr, nullptr, kInkLevelId, REG_DWORD, &unknown, 4, 0);
    }
    std::unique_ptr<CStatusReader, ReaderRelease> reader(s.CreateStatusReader());
    if (!reader)
        return 0;
    const bool read = reader->QueryStatusModule() >= 1;
    if (read)
        RecordStatusItems(s, *reader, inkLevels, statusRecord);
    StoreStatusIdentityValues(*reader, s);
    return read ? 1 : 0;
}

// Expects a successful query and a statusRecord of at least 20 bytes. Row 0, the ink level, is
// written ahead of the warning state and the id record; the loop therefore starts at row 1.
void RecordStatusItems(CData& s, CStatusReader& reader, PrinterIdRecord* inkLevels, BYTE* statusRecord) {
    writeStatusValue(s, kStatusValues[0], reader);
    const int32_t state = GetStatusWarningState(reader, s);
    std::memcpy(statusRecord + kWarningStateAt, &state, sizeof state);
    reader.GetPrinterIdRecord(inkLevels);
    for (size_t i = 1; i < std::size(kStatusValues); ++i)
        writeStatusValue(s, kStatusValues[i], reader);
}

void RefreshPrinterStatusValues(HANDLE printer, CData& s) {
    const int answer = monitorAnswer(printer, s, kMonitorLibrary);
    if (answer != 3 && answer != 4) {
        DWORD brs = 0;
        // With no usable monitor, the bits that report a serial as found or missing are cleared
        // and bit 0 is kept. The other stored values stay as they were.
        if (s.TestModelFlags2(0x200000) && readDword(s, kPrePrintStatusBrsInfoId, &brs) == ERROR_SUCCESS &&
            int32_t(brs) >= 0)
            setDword(s, kPrePrintStatusBrsInfoId, brs & 1);
        if (s.TestModelFlags3(0x200))
            EnsureIkInfo(s);
        return;
    }
    PrinterIdRecord rec{};
    const bool counted = s.TestModelCapabilities(0x100) != 0;
    rec.filled = counted ? 1 : 0;
    rec.inkSlots = counted ? DWORD(s.GetInkCount()) : 0;
    if (!s.TestModelCapabilities(0x100 | 0x400 | 0x1000))
        return;
    DWORD size = sizeof rec;
    // A stored record replaces the fields just set. When there is none, the levels start at 50,
    // the same byte as the '2' that BuildDotSizeTable falls back on. Six inks doubled make 12,
    // which is cut to 10.
    if (s.RegGetById(kHeadIdId, &rec, &size, 0) != ERROR_SUCCESS) {
        DWORD n = rec.inkSlots;
        if (s.TestModelCapabilities2(0x400000))
            n *= 2;
        n = n > 10 ? 10 : n;
        for (DWORD i = 0; i < n; ++i) {
            rec.row1[i] = 50;
            if (s.TestModelCapabilities(0x400000))
                rec.row2[i] = 50;
        }
        rec.cdPresent = s.TestModelFlags(0x1) ? 1 : 0;
        rec.ppPresent1 = s.TestModelFlags(0x2) ? 1 : 0;
    }
    BYTE status[kStatusRecordSize] = {};
    // Leaving here on a failed read keeps the previously stored id and status records in place.
    if (!RecordPrinterStatusValues(s, &rec, status))
        return;
    rec.filled = 1;
    s.RegSetById(kHeadIdId, &rec, sizeof rec, 0);
    if (s.TestModelCapabilities(0x1000)) {
        // The status record goes in before the flag that announces it; ComputePrePrintFlags uses
        // the record only when that flag reads 1.
        s.RegSetById(kPrinterStatusId, status, sizeof status, 0);
        setDword(s, kPaperFlagId, 1);
    }
}

// Updates the flag word in place, and its old content is also input: the ink and page-position
// steps look at bits already set. The other steps clear their bits before setting them from the
// stored values. The monitor is asked only for the platen.
void ComputePrePrintFlags(HANDLE printer, CData& s) {
    DriverDevMode& d = *s.GetDevMode();
    uint32_t& w = d.pvFlags480;
    if (s.TestModelCapabilities(0x1000)) {
        w &= ~kPrePrintPaperFlag;
        BYTE status[kStatusRecordSize] = {};
        DWORD size = sizeof status;
        int32_t state = 0;
        // The state is copied out inside the condition, after the size check, so a short record is
        // not interpreted.
        if (readsOne(s, kPaperFlagId) && s.RegGetById(kPrinterStatusId, status, &size, 0) == ERROR_SUCCESS &&
            size >= kStatusRecordSize && (std::memcpy(&state, status + kWarningStateAt, 4), state == 1))
            w |= kPrePrintPaperFlag;
    }
    if (s.TestModelFlagsB(0x4)) {
        w &= ~(kPrePrintBin1 | kPrePrintBin2);
        const DWORD bin = dwordOrZero(s, kBinInfoId);
        uint32_t first = 0, second = 0;
        paperSourceFlags(s, s.sourceIndexOrNone(d.dmPublic.dmDefaultSource), &first, &second);
        // Bin 1 can be suppressed by the default source (second word, 0x4000) or by the currently
        // chosen source (first word, 0x80). Bin 2 depends on the default source alone.
        if (bin == 1 && !(second & 0x4000)) {
            uint32_t current = 0, unused = 0;
            paperSourceFlags(s, d.pvPaperSourceIndex, &current, &unused);
            if (!(current & 0x80))
                w |= kPrePrintBin1;
        } else if (bin == 2 && !(first & 0x1)) {
            w |= kPrePrintBin2;
        }
    }
    if (s.TestModelFlags(0x10000000)) {
        DWORD value = 0;
        const bool read = readDword(s, kInkLevelId, &value) == ERROR_SUCCESS;
        if (!read)
            value = 0;
        // Runs only if the low-ink bit was already set and the level is known. 0x00000001 keeps
        // low and clears out, 0x00010001 clears both, and 0x00010000 or a failed read clears low
        // and sets out.
        if ((w & kPrePrintInkLow) && value != DWORD(-1)) {
            if ((value & 0xFFFF) == 0 || (value >> 16) == 1)
                w &= ~kPrePrintInkLow;
            if (read && (value & 0xFFFF) != 0)
                w &= ~kPrePrintInkOut;
            else
                w |= kPrePrintInkOut;
        } else {
            w &= ~(kPrePrintInkLow | kPrePrintInkOut);
        }
    }
    if (s.TestModelFlags2(0x2) && readsOne(s, kStackerId))
        w |= kPrePrintStacker;
    else
        w &= ~kPrePrintStacker;
    // Page-position masks: 0x1002000 here and 0x100 in the other branch; both belong to the 0x1002100
    // the status value is written under.
    const int32_t position = GetPagePosition(s);
    // Taken before either branch clears the bit, since both still need its old state.
    const bool had200 = (w & kPrePrintPagePos1) != 0;
    if (s.TestModelFlags2(0x1002000)) {
        // Position 1 leaves PagePos1 as it was. Position 0 sets PagePos2 if PagePos1 was off; 255
        // (not reported) and -1 (not readable) set nothing.
        if (position == 1) {
            w &= ~(kPrePrintPagePos2 | kPrePrintPagePos3);
        } else {
            w &= ~(kPrePrintPagePos1 | kPrePrintPagePos2 | kPrePrintPagePos3);
            if (position == 0 && !had200)
                w |= kPrePrintPagePos2;
        }
    } else {
        w &= ~kPrePrintPagePos1;
        if (s.TestModelFlags2(0x100) && position == 1 && had200)
            w |= kPrePrintPagePos1;
    }
    DWORD platen = 0;
    // The conditions run left to right, so the monitor program is launched only for models with
    // one of these flags, and the platen value is read only after it answers 3 or 4.
    const bool platenShown = s.TestModelFlags2(0x60) &&
                             [&] {
                                 const int a = monitorAnswer(printer, s, kMonitorQuery);
                                 return a == 3 || a == 4;
                             }() &&
                             readDword(s, kPlatenId, &platen) == ERROR_SUCCESS && (platen & 0x2);
    w = platenShown ? (w | kPrePrintPlaten) : (w & ~kPrePrintPlaten);
    if (s.TestModelFlags2(0x1000) && readsOne(s, kOverTempId))
        w |= kPrePrintOverTemp;
    else
        w &= ~kPrePrintOverTemp;
    if (s.TestModelFlags2(0x80000) && readsOne(s, kPaperRemainId))
        w |= kPrePrintPaperRemain;
    else
        w &= ~kPrePrintPaperRemain;
    w |= dwordOrZero(s, kPpckId);
}
