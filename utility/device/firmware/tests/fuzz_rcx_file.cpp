// Any bytes as a package file and as a record file: the package reader parses or refuses them and finds
// every block inside the file; the record reader loads them, writes both part files and builds record
// sets, reading nothing past the file. The same bytes as a printer's status reply: parsed or refused,
// no item read past the bytes or the outputs.
#include "rcx_file.h"
#include "scx_record_file.h"
#include "status_reply.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char status[4], error[4], revision[18];
    romwriter::ParseStatusReply(data, size, status, sizeof status, error, sizeof error, revision, sizeof revision);
    romwriter::FindStatusItem(data, size, 0x1F, revision, sizeof revision);
    char item[8];
    std::string text(reinterpret_cast<const char*>(data), size);
    romwriter::GetListItem(text.c_str(), 3, item, sizeof item);
    static const std::string base = "/tmp/fuzz-rcx-" + std::to_string(getpid());
    const std::string path = base + ".rcx", records = base + ".rcc";
    if (!write(path, data, size))
        return 0;
    romwriter::CNewRcxFile r(path);
    if (r.Parse() == 0)
        for (int32_t i = 0; i < r.GetBlockCount(); ++i) {
            uint32_t offset = 0, length = 0;
            if (r.GetBlockOffset(i, &offset, &length) == 0 && (offset > size || length > size - offset))
                std::abort();
        }
    r.IsRcxFile();

    if (!write(records, data, size))
        return 0;
    romwriter::CScxRecordFile f;
    if (f.WriteBinaryRecordFile(records) == 0)
        f.WritePacketFile(records);
    if (f.PrepareRecordSet(records.c_str(), 0) == 0)
        f.AddRecordSet(64);
    f.ExtractBoardIdText();
    return 0; // the reader's destructor removes the record file and its part files
}
