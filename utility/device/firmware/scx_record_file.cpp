/*
 * Loads a firmware record file, finds its records and converts their S-record text, either into a
 * part file on disk or into record sets in memory. LoadRecords fills content_ and records_ through
 * Read and ParseRecords; Convert and BuildRecordSet then pass each body through PrepareBody into
 * the shared work_, which the next record overwrites. PrepareRecordSet loads a file for the first
 * set, while AddRecordSet reads none and needs an earlier load. Convert takes no lock, so it must
 * not run beside the set methods.
 */
#include "scx_record_file.h"
#include "rcx_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace romwriter {

namespace {

// The \x01 escape ends at '@' because that is no hex digit; a letter from A to F in its place
// would be read as part of the escape.
const char kSwitch[] = "\x1B\x01@OJL ENTER LANGUAGE = RCC";
constexpr size_t kSwitchLength = sizeof kSwitch - 1; // 27
const char kTrailer[] = "@OJL PRINTERRESET EXEC";
const char kFooter[] = "\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n";
const char kRecordStart[] = "\x1B\x1D\x55";

// Without a zero among the n bytes all of them are taken: 41 42 00 43 gives "AB", 41 42 43 gives
// "ABC".
std::string textUpToZero(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(std::find(p, p + n, uint8_t{0}) - p));
}

// Adds in unsigned arithmetic, where wrapping at 32 bits is defined; a sum from 0x80000000 on
// comes out negative.
int32_t byteSum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return static_cast<int32_t>(s);
}

} // namespace

std::string PartFileName(const std::string& path, const char* ending) {
    // Six characters are the shortest path accepted: "ab.rcc" becomes "abs.rcc". The four
    // characters cut off are not looked at.
    if (path.size() <= 5)
        return {};
    return path.substr(0, path.size() - 4) + ending;
}

CScxRecordFile::~CScxRecordFile() {
    DeleteWorkFiles();
}

// After a good read content_ ends in an added zero, so the range is closed even for a file without
// zeros. A match must lie wholly before the zero: whatever stands behind an embedded one is
// invisible to the parser and to the trailer check.
size_t CScxRecordFile::Find(size_t at, const char* needle) const {
    if (at >= content_.size())
        return std::string::npos;
    auto from = content_.begin() + static_cast<long>(at);
    auto zero = std::find(from, content_.end(), uint8_t{0});
    size_t n = std::strlen(needle);
    auto hit = std::search(from, zero, needle, needle + n,
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return hit == zero ? std::string::npos : static_cast<size_t>(hit - content_.begin());
}

int32_t CScxRecordFile::Read(const std::string& path) {
    content_.clear();
    records_.clear();
    size_ = 0;
    int32_t code = 0;
    try {
        if (!ReadWholeFile(path, content_, code)) {
            content_.clear();
            // A file that cannot be opened gets this class's own code; other read errors pass
            // through unchanged.
            return code == kRcxCannotOpen ? kRecordCannotRead : code;
        }
        size_ = content_.size();
        // size_ leaves this byte out. Even an empty file makes content_ non-empty, which is how
        // AddRecordSet tells that a file was loaded.
        content_.push_back(0);
    } catch (const std::bad_alloc&) {
        content_.clear();
        return kRecordNoMemory;
    }
    path_ = path;
    return kRecordOk;
}

int32_t CScxRecordFile::ParseRecords() {
    records_.clear();
    size_t search = kSwitchLength;
    uint64_t sum = 0;
    for (;;) {
        // Kept for LoadRecords, which looks for the trailer from the start of the last, fruitless
        // search; the same text further ahead does not count.
        searchEnd_ = search;
        size_t p = Find(search, kRecordStart);
        if (p == std::string::npos)
            break;
        size_t first = Find(p + 3, ";");
        // An incomplete header ends the list without an error, here and at the breaks below.
        // LoadRecords then decides by the trailer.
        if (first == std::string::npos || p + 7 > size_)
            break;
        // 0 for the one-character code Z alone, 1 for other codes, "Z1" included. BuildRecordSet
        // picks the item dropping by it.
        int32_t packing = content_[p + 3] == 'Z' && first == p + 4 ? 0 : 1;
        // The length field follows the code and the format field: 7 bytes in for a one-character code,
        // further on for a longer one ("Z1").
        size_t format = Find(first + 1, ";");
        if (format == std::string::npos)
            break;
        // With "Z;0;" the second semicolon is at p + 6 and both values are p + 7; with "Z1;0;" it
        // is at p + 7 and the length starts at p + 8.
        size_t from = std::max(p + 7, format + 1);
        size_t second = Find(from, ";");
        if (second == std::string::npos)
            break;
        int64_t length = 0;
        // Stops at the first non-digit: "12x" reads as 12, and an empty field as 0, which is
        // refused below. The cap of 2^40 keeps a long run of digits from overflowing.
        for (size_t i = from; i < second && content_[i] >= '0' && content_[i] <= '9'; ++i)
            length = std::min<int64_t>(length * 10 + (content_[i] - '0'), int64_t{1} << 40);
        size_t brace = Find(second, "}S");
        if (brace == std::string::npos)
            break;
        if (length <= 0)
            return kRecordBadLength;
        // The 64-bit sum is tested before the cast to size_t, so a length too large for a 32-bit
        // size_t is refused before it could be cut short.
        sum += static_cast<uint64_t>(length);
        // Every body lies inside the file.
        if (sum >= size_ || brace + 1 + static_cast<size_t>(length) > size_)
            return kRecordBadLength;
        // The 128th record is refused, so a loaded file has 127 at most.
        if (records_.size() + 1 == kMaxRecords)
            return kRecordNoMemory;
        RecordInfo r;
        r.start = p;
        // The closing brace still belongs to the header; the S behind it is the first byte of the
        // body.
        r.headerLength = brace - p + 1;
        r.bodyStart = brace + 1;
        r.bodyLength = static_cast<size_t>(length);
        r.packing = packing;
        records_.push_back(r);
        // Counts from the header's start, so it falls short of the body's end: by 13 bytes with a
        // 20-byte header. It still lies beyond p, so the loop moves on.
        search = p + 7 + static_cast<size_t>(length);
    }
    return kRecordOk;
}

int32_t CScxRecordFile::LoadRecords(const std::string& path) {
    if (int32_t code = Read(path); code != 0)
        return code;
    // The size is tested first, because a shorter file may hold fewer bytes than memcmp reads.
    if (size_ < kSwitchLength || std::memcmp(content_.data(), kSwitch, kSwitchLength) != 0)
        return kRecordFileFault;
    if (int32_t code = ParseRecords(); code != 0)
        return code;
    return Find(searchEnd_, kTrailer) == std::string::npos ? kRecordFileFault : kRecordOk;
}

int32_t CScxRecordFile::WritePacketFile(const std::string& path) {
    return Convert(path, true);
}

int32_t CScxRecordFile::WriteBinaryRecordFile(const std::string& path) {
    return Convert(path, false);
}

int32_t CScxRecordFile::Convert(const std::string& path, bool items) {
    // From here on DeleteWorkFiles removes the input file as well as the outputs, even when the
    // conversion fails. Loading for record sets does not raise this flag.
    workFiles_ = true;
    // A file without the switch, or without its trailer, is refused: no part file that was never made.
    if (int32_t code = LoadRecords(path); code != 0)
        return code;
    std::string& out = items ? part1Path_ : part2Path_;
    out.clear();
    std::string name = PartFileName(path, items ? "s.rcc" : "b.rcc");
    if (name.empty())
        return kRecordFileFault;
    CFile f;
    if (!f.Open(WidePath(name).c_str(), CFile::modeCreate | CFile::modeWrite))
        return kRecordFileFault;
    // Stored only once the file is open, so DeleteWorkFiles never gets the name of an output that
    // could not be created. After a later error the name stays, and the unfinished file can still
    // be deleted.
    out = name;
    try {
        f.Write(kSwitch, kSwitchLength);
        f.Write("\r\n", 2);
        for (size_t i = 0; i < records_.size(); ++i) {
            const RecordInfo& r = records_[i];
            if (int32_t code = PrepareBody(Body(r), r.bodyLength, work_); code != 0)
                return code;
            // ESC, GS, U and two more bytes: Z and the semicolon for the code Z, both characters
            // for the code "Z1".
            std::string five(reinterpret_cast<const char*>(content_.data() + r.start), 5);
            std::vector<uint8_t> body;
            if (items) {
                RecordItems list;
                if (!BuildItems(work_, 2048, ItemDropping::Plain, list))
                    return kRecordBadSRecords;
                body = list.AllBytes();
                if (i + 1 == records_.size())
                    boardId_ = ExtractBoardIdText();
            } else {
                for (const IndexedRecord& x : work_.index)
                    body.insert(body.end(), work_.records().begin() + static_cast<long>(x.start),
                                work_.records().begin() + static_cast<long>(x.start + x.length));
                // Conversion drops S0 records, so the text has to come from the raw file.
                if (i == 0) {
                    // The data of the first S0 record starting within the first 257 bytes.
                    boardId_.clear();
                    for (size_t q = 0; q < std::min<size_t>(257, size_) && q + 1 < size_; ++q)
                        if (content_[q] == 'S' && content_[q + 1] == '0') {
                            std::vector<uint8_t> b;
                            // Two address bytes, one data byte and the checksum make four, the
                            // least that holds text. If this S0 record is damaged or too short the
                            // text stays empty; no second one is tried.
                            if (DecodeSRecord(content_.data(), size_, q + 2, b) && b.size() > 3)
                                boardId_ = textUpToZero(b.data() + 2, b.size() - 3);
                            break;
                        }
                }
            }
            // The header is made after the body, since its size and sum are those of the converted
            // bytes and not of the S-record text.
            std::string head = ConvertedHeader(five, static_cast<int32_t>(body.size()),
                                               byteSum(body.data(), body.size()));
            f.Write(head.data(), static_cast<UINT>(head.size()));
            f.Write(body.data(), static_cast<UINT>(body.size()));
        }
        f.Write(kFooter, sizeof kFooter - 1);
    } catch (const CFileException&) {
        return kRecordFileFault;
    } catch (const std::bad_alloc&) {
        return kRecordNoMemory;
    }
    return kRecordOk;
}

std::string CScxRecordFile::ExtractBoardIdText() const {
    if (size_ < 2)
        return {};
    // Starts at the last pair of bytes, so i + 1 stays inside the file. The first hit from the end
    // settles the result: if it does not decode, no earlier record is tried.
    for (size_t i = size_ - 1; i-- > 0;) {
        if (content_[i] != 'S' || content_[i + 1] < '1' || content_[i + 1] > '3')
            continue;
        std::vector<uint8_t> b;
        // S1 has 2 address bytes, S2 3 and S3 4. For S1 with count 06, address 0000 and data 41 42
        // 00, six bytes are decoded, three are left without address and checksum, and the result
        // is "AB".
        size_t abytes = static_cast<size_t>(content_[i + 1] - '0') + 1;
        if (!DecodeSRecord(content_.data(), size_, i + 2, b) || b.size() < abytes + 1)
            return {};
        return textUpToZero(b.data() + abytes, b.size() - abytes - 1);
    }
    return {};
}

// Once it has run, a second call such as the destructor's does nothing until Convert raises the
// flag again.
void CScxRecordFile::DeleteWorkFiles() {
    if (!workFiles_)
        return;
    for (const std::string* p : {&path_, &part1Path_, &part2Path_})
        if (!p->empty()) {
            // DeleteFileA fails on a read-only file, so the attribute is reset first.
            SetFileAttributesA(p->c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(p->c_str());
        }
    part1Path_.clear();
    part2Path_.clear();
    workFiles_ = false;
}

// The entries are only sized here and filled by BuildRecordSet; null means that memory ran out.
std::unique_ptr<CSCXFormatRecordInfoManager> CScxRecordFile::CreateRecordSet() const {
    try {
        auto set = std::make_unique<CSCXFormatRecordInfoManager>();
        set->entries.resize(records_.size());
        set->entryCount = static_cast<int32_t>(records_.size());
        return set;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t CScxRecordFile::BuildRecordSet(CSCXFormatRecordInfoManager& set, int32_t memorySize) {
    // The limit for BuildItems is memorySize - 10, so 2048 gives 2038. A smaller size would give
    // zero, or a negative number that turns huge as size_t.
    if (memorySize <= 10)
        return kRecordBadSRecords;
    set.entries.resize(records_.size());
    set.entryCount = static_cast<int32_t>(records_.size());
    set.totalDataBytes = 0;
    try {
        for (size_t i = 0; i < records_.size(); ++i) {
            const RecordInfo& r = records_[i];
            if (int32_t code = PrepareBody(Body(r), r.bodyLength, work_); code != 0)
                return code;
            RecordSetEntry& e = set.entries[i];
            ItemDropping d = r.packing == 1 ? ItemDropping::Packed : ItemDropping::None;
            if (!BuildItems(work_, static_cast<size_t>(memorySize - 10), d, e.items))
                return kRecordBadSRecords;
            // One record with fewer than two items or no data bytes fails the whole set.
            if (e.items.items.size() < 2 || e.items.dataBytes == 0)
                return kRecordNoMemory;
            std::string five(reinterpret_cast<const char*>(content_.data() + r.start), 5);
            std::string head = ConvertedHeader(five, e.items.totalLength, e.items.byteSum);
            // A header longer than the field is cut, and the field still ends in a zero.
            std::snprintf(e.headerCommand, sizeof e.headerCommand, "%s", head.c_str());
            e.dataBytes = e.items.dataBytes;
            e.itemCount = static_cast<int32_t>(e.items.items.size());
            if (i + 1 == records_.size()) {
                boardId_.clear();
                boardId_ = ExtractBoardIdText();
            }
            set.totalDataBytes += e.dataBytes;
        }
    } catch (const std::bad_alloc&) {
        return kRecordNoMemory;
    }
    return kRecordOk;
}

int32_t CScxRecordFile::PrepareRecordSet(const char* path, int32_t memorySize) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!path)
        return kRecordCannotRead;
    if (memorySize == 0)
        memorySize = 2048;
    // The size alone decides: the path is not compared with that of the loaded file.
    if (sets_.count(memorySize))
        return kRecordOk;
    // Another load would replace content_ and records_, from which the existing sets were built.
    // Further sizes go through AddRecordSet.
    if (!sets_.empty())
        return kRecordNoMemory;
    if (int32_t code = LoadRecords(path); code != 0)
        return code;
    // LoadRecords accepts a file without records, and Convert writes just switch and footer for
    // it; a set needs at least one.
    if (records_.empty())
        return kRecordFileFault;
    return StoreNewSet(memorySize);
}

int32_t CScxRecordFile::AddRecordSet(int32_t memorySize) {
    if (content_.empty())
        return kRecordNoMemory;
    if (records_.empty())
        return kRecordFileFault;
    if (memorySize == 0)
        memorySize = 2048;
    std::lock_guard<std::mutex> hold(lock_);
    return sets_.count(memorySize) ? kRecordOk : StoreNewSet(memorySize);
}

int32_t CScxRecordFile::StoreNewSet(int32_t memorySize) {
    auto set = CreateRecordSet();
    if (!set)
        return kRecordNoMemory;
    // The set enters the map only after a full build, so FindRecordSet never returns an unfinished
    // one.
    set->memorySize = memorySize;
    if (int32_t code = BuildRecordSet(*set, memorySize); code != 0)
        return code; // the failed set goes, the others stay
    sets_[memorySize] = std::move(set);
    return kRecordOk;
}

// The set stays owned by sets_. No entry is replaced or removed while the object lives, so the
// pointer holds until its destruction.
const CSCXFormatRecordInfoManager* CScxRecordFile::FindRecordSet(int32_t memorySize) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = sets_.find(memorySize);
    return it == sets_.end() ? nullptr : it->second.get();
}

} // namespace romwriter
