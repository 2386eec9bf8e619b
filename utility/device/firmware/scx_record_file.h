// The record file a per-device update sends: the language switch, records of a header command and
// S-record text, the printer reset. The reader finds the records, writes the part 1 file (items) and
// the part 2 file (binary S-records), keeps record sets per memory size and takes the board id text.
#pragma once

#include "record_set.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace romwriter {

enum RecordFileResult : int32_t {
    kRecordOk = 0,
    kRecordCannotRead = 1,
    kRecordFileFault = 519,
    kRecordBadSRecords = 520,
    kRecordBadLength = 521,
    kRecordNoMemory = 0xFFFF
};

struct RecordInfo {
    size_t start = 0, headerLength = 0, bodyStart = 0, bodyLength = 0;
    int32_t packing = 1;
};

// The path with its last four characters replaced by the ending ("s.rcc", "b.rcc"); empty for a path
// of five characters or less, whose output would be the input itself.
std::string PartFileName(const std::string& path, const char* ending);

class CScxRecordFile {
public:
    static constexpr int32_t kMaxRecords = 128;
    CScxRecordFile() = default;
    ~CScxRecordFile();
    CScxRecordFile(const CScxRecordFile&) = delete;
    CScxRecordFile& operator=(const CScxRecordFile&) = delete;

    int32_t LoadRecords(const std::string& path);
    int32_t WritePacketFile(const std::string& path);
    int32_t WriteBinaryRecordFile(const std::string& path);

    int32_t PrepareRecordSet(const char* path, int32_t memorySize);
    int32_t AddRecordSet(int32_t memorySize);
    const CSCXFormatRecordInfoManager* FindRecordSet(int32_t memorySize);
    int32_t BuildRecordSet(CSCXFormatRecordInfoManager& set, int32_t memorySize);
    std::unique_ptr<CSCXFormatRecordInfoManager> CreateRecordSet() const;

    void DeleteWorkFiles();

    const std::string& BoardIdText() const { return boardId_; }
    const std::string& Part1Path() const { return part1Path_; }
    const std::string& Part2Path() const { return part2Path_; }
    int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }
    const RecordInfo& Record(int32_t i) const { return records_[static_cast<size_t>(i)]; }

    // The data of the last S1, S2 or S3 record of the file, up to its first zero byte.
    std::string ExtractBoardIdText() const;

private:
    int32_t Read(const std::string& path);
    int32_t ParseRecords();
    int32_t Convert(const std::string& path, bool items);
    // A new set of that size built and kept (the caller holds the lock).
    int32_t StoreNewSet(int32_t memorySize);
    // The position of `needle` from `at`, searching no further than the first zero byte; npos if none.
    size_t Find(size_t at, const char* needle) const;
    const uint8_t* Body(const RecordInfo& r) const { return content_.data() + r.bodyStart; }

    std::string path_;
    std::vector<uint8_t> content_; // the file and one zero byte
    size_t size_ = 0;
    size_t searchEnd_ = 0; // where the search for a further record started
    std::vector<RecordInfo> records_;
    RecordWork work_;
    std::string part1Path_, part2Path_, boardId_;
    bool workFiles_ = false;
    std::map<int32_t, std::unique_ptr<CSCXFormatRecordInfoManager>> sets_;
    std::mutex lock_, spareLock_;
};

} // namespace romwriter
