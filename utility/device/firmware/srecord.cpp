/*
 * Turns S-record text into checked binary records with an index. PrepareBody runs the steps in
 * order on one RecordWork: ClassifySRecords fixes the address class, ConvertSRecordText decodes
 * the hex, ResplitSRecords regroups the data of 24-bit and 32-bit files, and IndexRecords notes
 * where each record lies. The later steps rely on the class, which sets the data type, terminator
 * type and address length they accept. DecodeSRecord also serves callers that read single records
 * from raw text.
 */
#include "srecord.h"

namespace romwriter {

namespace {

// With 4 address bytes and the checksum this makes 255, the largest value the count byte can hold.
constexpr size_t kSplit = 250;

bool isS(uint8_t c) {
    return c == 'S' || c == 's';
}

// The complement of the sum's low byte. For a terminator with count 03 and address 0000 the sum is
// 3 and the result FC.
uint8_t checksum(const uint8_t* p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return static_cast<uint8_t>(~sum);
}

// Binary form: S, the type character, a count byte, the address with its high byte first, the
// data, the checksum. The count covers address, data and checksum, so abytes + n + 1 must not
// exceed 255.
void putRecord(std::vector<uint8_t>& out, char type, uint32_t address, int32_t abytes, const uint8_t* data,
               size_t n) {
    size_t at = out.size();
    out.push_back('S');
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(abytes + n + 1));
    for (int k = abytes - 1; k >= 0; --k)
        out.push_back(static_cast<uint8_t>(address >> (8 * k)));
    out.insert(out.end(), data, data + n);
    // The sum starts at the count byte; the S and the type are left out.
    out.push_back(checksum(out.data() + at + 2, out.size() - at - 2));
}

} // namespace

// at points to the count field, just behind the type digit. The result holds address, data and
// checksum but not the count: "030000FC" gives 00 00 FC. The checksum is not compared here, and
// after a failure bytes may be partly filled.
bool DecodeSRecord(const uint8_t* p, size_t length, size_t at, std::vector<uint8_t>& bytes) {
    if (at + 2 > length)
        return false;
    int hi = HexValue(p[at]), lo = HexValue(p[at + 1]);
    if (hi < 0 || lo < 0 || hi * 16 + lo == 0)
        return false;
    size_t count = static_cast<size_t>(hi * 16 + lo);
    at += 2;
    if (at + 2 * count > length)
        return false;
    bytes.clear();
    for (size_t i = 0; i < count; ++i, at += 2) {
        hi = HexValue(p[at]), lo = HexValue(p[at + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

char DataType(int32_t c) {
    return c == kClass16 ? '1' : c == kClass24 ? '2' : c == kClass32 ? '3' : 0;
}

char TerminatorType(int32_t c) {
    return c == kClass16 ? '9' : c == kClass24 ? '8' : c == kClass32 ? '7' : 0;
}

int32_t AddressBytes(char type) {
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

// r must be a complete binary record, as its length is not checked here. The high byte comes
// first.
uint32_t RecordAddress(const uint8_t* r) {
    uint32_t a = 0;
    for (int32_t k = 0; k < AddressBytes(static_cast<char>(r[1])); ++k)
        a = a << 8 | r[3 + k];
    return a;
}

const uint8_t* RecordData(const uint8_t* r) {
    return r + 3 + AddressBytes(static_cast<char>(r[1]));
}

size_t RecordDataLength(const uint8_t* r) {
    int32_t a = AddressBytes(static_cast<char>(r[1]));
    // A count of 255 with 4 address bytes leaves 250 data bytes. A count that does not exceed the
    // address length gives 0 instead of a negative number.
    return r[2] > a ? static_cast<size_t>(r[2] - a - 1) : 0;
}

// Looks only at each S and the digit behind it. S1, S1, S9 gives the 16-bit class, S1 with S8
// none. S0 and S5 may appear in any class, but one S without a valid digit rejects the whole text.
int32_t ClassifySRecords(const uint8_t* p, size_t n) {
    int count[10] = {};
    char last = 0; // the type of the last data or terminator record
    for (size_t i = 0; i < n; ++i) {
        if (!isS(p[i]))
            continue;
        if (i + 1 >= n || p[i + 1] < '0' || p[i + 1] > '9' || p[i + 1] == '4' || p[i + 1] == '6')
            return kClassNone;
        char t = static_cast<char>(p[i + 1]);
        ++count[t - '0'];
        if (t != '0' && t != '5')
            last = t;
        ++i;
    }
    int32_t c = kClassNone;
    if (count[1] && count[9] == 1 && !count[2] && !count[3] && !count[7] && !count[8])
        c = kClass16;
    else if (count[2] && count[8] == 1 && !count[1] && !count[3] && !count[7] && !count[9])
        c = kClass24;
    else if (count[3] && count[7] == 1 && !count[1] && !count[2] && !count[8] && !count[9])
        c = kClass32;
    // The counts say nothing of order: S1, S9, S1 passes them and is refused here.
    if (c != kClassNone && last != TerminatorType(c))
        return kClassNone;
    return c;
}

bool ConvertSRecordText(const uint8_t* p, size_t n, RecordWork& w) {
    w.binary.clear();
    w.binaryCount = 0;
    char data = DataType(w.addressClass), end = TerminatorType(w.addressClass);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < n; ++i) {
        // Passes over line ends as well as S0 and S5 records, which therefore never reach the
        // binary form.
        if (!isS(p[i]) || (p[i + 1] != data && p[i + 1] != end))
            continue;
        // The shortest record is an address and a checksum: 3 bytes for S1, 5 for S3.
        if (!DecodeSRecord(p, n, i + 2, bytes) ||
            bytes.size() < static_cast<size_t>(AddressBytes(static_cast<char>(p[i + 1])) + 1))
            return false;
        size_t at = w.binary.size();
        w.binary.push_back('S');
        w.binary.push_back(p[i + 1]);
        w.binary.push_back(static_cast<uint8_t>(bytes.size()));
        w.binary.insert(w.binary.end(), bytes.begin(), bytes.end());
        if (checksum(w.binary.data() + at + 2, bytes.size()) != bytes.back())
            return false;
        ++w.binaryCount;
        // Together with the loop's own step this skips the whole record: "S9030000FC" has count 3,
        // so 9 + 1 = 10 characters.
        i += 3 + 2 * bytes.size();
    }
    return true;
}

// Joins records whose addresses follow on into runs and cuts each run anew. 200 bytes at 0x1000
// and 100 at 0x10C8 form one run of 300, written as 250 at 0x1000 and 50 at 0x10FA.
bool ResplitSRecords(RecordWork& w) {
    char data = DataType(w.addressClass), end = TerminatorType(w.addressClass);
    int32_t abytes = AddressBytes(data);
    struct Run {
        uint32_t start;
        std::vector<uint8_t> bytes;
    };
    std::vector<Run> runs;
    bool haveEnd = false;
    uint32_t endAddress = 0, nextAddress = 0;
    size_t dataBytes = 0;
    for (size_t at = 0; at < w.binary.size();) {
        if (at + 3 > w.binary.size())
            return false;
        const uint8_t* r = w.binary.data() + at;
        size_t len = static_cast<size_t>(r[2]) + 3;
        // haveEnd refuses anything after the terminator, a second terminator included.
        if (at + len > w.binary.size() || (r[1] != data && r[1] != end) || r[2] < abytes + 1 || haveEnd)
            return false;
        uint32_t address = RecordAddress(r);
        if (r[1] == end) {
            haveEnd = true;
            endAddress = address;
        } else {
            size_t n = RecordDataLength(r);
            if (runs.empty() || address != nextAddress)
                runs.push_back({address, {}});
            runs.back().bytes.insert(runs.back().bytes.end(), RecordData(r), RecordData(r) + n);
            nextAddress = address + static_cast<uint32_t>(n);
            dataBytes += n;
        }
        at += len;
    }
    w.resplit.clear();
    size_t records = 0;
    for (const auto& run : runs) {
        // A run without data still gives one record, so its address is not lost.
        if (run.bytes.empty()) {
            putRecord(w.resplit, data, run.start, abytes, nullptr, 0);
            ++records;
        }
        for (size_t i = 0; i < run.bytes.size(); i += kSplit, ++records)
            putRecord(w.resplit, data, run.start + static_cast<uint32_t>(i), abytes, run.bytes.data() + i,
                      std::min(kSplit, run.bytes.size() - i));
    }
    if (haveEnd) {
        putRecord(w.resplit, end, endAddress, abytes, nullptr, 0);
        ++records;
    }
    // The sizes must add up: every data byte once, every record its header, address and checksum.
    return w.resplit.size() == dataBytes + records * static_cast<size_t>(abytes + 4);
}

// Positions refer to w.records(), so the index is void once that vector changes. A body without
// any record fails.
bool IndexRecords(RecordWork& w) {
    std::vector<uint8_t>& b = w.records();
    char data = DataType(w.addressClass), end = TerminatorType(w.addressClass);
    w.index.clear();
    for (size_t at = 0; at < b.size();) {
        if (at + 3 > b.size() || !isS(b[at]) || (b[at + 1] != data && b[at + 1] != end))
            return false;
        size_t len = static_cast<size_t>(b[at + 2]) + 3;
        // len - 3 is the count: the sum covers the count byte and all that follows it except the
        // checksum.
        if (at + len > b.size() || checksum(b.data() + at + 2, len - 3) != b[at + len - 1])
            return false;
        b[at] = 'S';
        w.index.push_back({at, len});
        at += len;
    }
    return !w.index.empty();
}

int32_t PrepareBody(const uint8_t* body, size_t length, RecordWork& w) {
    // Clears what the previous body left, so anything needed from it must be taken before this
    // call.
    w = RecordWork{};
    w.addressClass = ClassifySRecords(body, length);
    if (w.addressClass == kClassNone || !ConvertSRecordText(body, length, w))
        return 520;
    // 16-bit records keep the division they had in the text. The 520 returned here equals
    // kRecordBadSRecords, and callers pass it on unchanged.
    if (w.addressClass != kClass16 && !ResplitSRecords(w))
        return 520;
    return IndexRecords(w) ? 0 : 520;
}

} // namespace romwriter
