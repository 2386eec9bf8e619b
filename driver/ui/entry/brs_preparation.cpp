#include "brs_preparation.h"

#include "c_data.h"
#include "c_utility.h"
#include "job_parameter_record.h"
#include "module_output_record.h"
#include "record_sources.h"
#include "config/safe_string.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kFilesPathId = 105, kBrsResultId = 260;
constexpr WORD kKeyBrsModule = 42;
constexpr DWORD kBrsPreparationView32 = 2;
constexpr size_t kBrsPreparationPathChars = 260;
// A response file beyond this is not one the converter was made for.
constexpr DWORD kLargestResponse = 64u << 20;
// Zeroed bytes behind the response data: the converter reads its header before it knows the length.
constexpr DWORD kInputSlack = 16;

// The serial number names a registry key, so only a plain alphanumeric one is used.
bool readSerial(CData& s, WCHAR* out) {
    if (!s.GetPrinterSerialNo(out) || out[0] == 0)
        return false;
    for (const WCHAR* p = out; *p; ++p)
        if (!((*p >= u'0' && *p <= u'9') || (*p >= u'A' && *p <= u'Z') || (*p >= u'a' && *p <= u'z')))
            return false;
    return true;
}

bool resultIsZero(CData& s) {
    WCHAR serial[260] = {};
    if (!readSerial(s, serial))
        return false;
    DWORD value = 1, size = sizeof value;
    return s.RegGetByTable(serial, nullptr, kBrsResultId, &value, &size, kBrsPreparationView32) ==
               ERROR_SUCCESS &&
           size == sizeof value && value == 0;
}

bool filesFolder(CData& s, WCHAR* out) {
    WCHAR folder[kBrsPreparationPathChars + 1] = {};
    DWORD size = kBrsPreparationPathChars * sizeof(WCHAR);
    if (s.RegGetById(kFilesPathId, folder, &size, 0) != ERROR_SUCCESS || folder[0] == 0)
        return false;
    SafeStrCopyW(out, kBrsPreparationPathChars, folder);
    return true;
}

bool opensForReading(const WCHAR* path) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(f);
    return true;
}

// A registered name, accepted only inside the files folder; `out` gets its normalised form.
using NameReader = int (CData::*)(WCHAR*);
bool registeredFile(CData& s, NameReader read, const WCHAR* folder, WCHAR* out) {
    WCHAR serial[260] = {}, name[kBrsPreparationPathChars + 1] = {};
    return folder != nullptr && readSerial(s, serial) && (s.*read)(name) &&
           PathInsideFolder(folder, name, out, DWORD(kBrsPreparationPathChars));
}

WCHAR* keepPath(WCHAR*& slot, const WCHAR* path) {
    if (slot == nullptr)
        slot = static_cast<WCHAR*>(AllocLockedBlock(kBrsPreparationPathChars * sizeof(WCHAR)));
    if (slot != nullptr)
        SafeStrCopyW(slot, DWORD(kBrsPreparationPathChars), path);
    return slot;
}

struct Check {
    bool resultOk = false, extractedReady = false, responseOpens = false;
};

// The result value and the two registered files, as step 5 asks them.
Check checkResponse(CData& s, const WCHAR* folder, WCHAR* response, WCHAR* extracted) {
    Check c;
    c.resultOk = resultIsZero(s);
    c.extractedReady = c.resultOk && registeredFile(s, &CData::GetBrsExtractFileName, folder, extracted) &&
                       opensForReading(extracted);
    if (!c.extractedReady)
        c.responseOpens =
            registeredFile(s, &CData::GetBrsFileName, folder, response) && opensForReading(response);
    return c;
}

bool readWhole(const WCHAR* path, std::vector<BYTE>& data, int32_t& flags) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return flags |= kBrsUnavailable, false;
    DWORD high = 0;
    const DWORD size = GetFileSize(f, &high);
    bool ok = false;
    if (size == 0 && high == 0)
        flags |= kBrsUnavailable;
    else if (high != 0 || size == INVALID_FILE_SIZE || size > kLargestResponse)
        flags |= kBrsConversionFailed;
    else {
        data.assign(size_t(size) + kInputSlack, 0);
        DWORD read = 0;
        ok = ReadFile(f, data.data(), size, &read, nullptr) && read == size;
        if (!ok)
            flags |= kBrsConversionFailed;
    }
    CloseHandle(f);
    return ok;
}

// The extracted file's name: the fourth character of the extension, counting its dot, becomes '2'.
bool extractedName(const WCHAR* response, WCHAR* out) {
    SafeStrCopyW(out, DWORD(kBrsPreparationPathChars), response);
    WCHAR* name = out;
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            name = p + 1;
    WCHAR* dot = nullptr;
    for (WCHAR* p = name; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (dot == nullptr || dot[1] == 0 || dot[2] == 0 || dot[3] == 0)
        return false;
    dot[3] = u'2';
    return true;
}

// A file written whole or not at all.
bool writeWhole(const WCHAR* path, const BYTE* data, DWORD size) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, data, size, &written, nullptr) && written == size;
    CloseHandle(f);
    if (!ok)
        DeleteFileW(path);
    return ok;
}

void convertAndExtract(CData& s, StructBuildState& b, const WCHAR* folder, const WCHAR* response) {
    std::vector<BYTE> input;
    if (!readWhole(response, input, b.brsFlags))
        return;
    CUtility utility(&s);
    int32_t size = 0;
    if (utility.ConvertBrs(input.data(), nullptr, &size) != 2 || size <= 0) {
        b.brsFlags |= kBrsConversionFailed;
        return;
    }
    std::vector<BYTE> output(size_t(size), 0);
    if (utility.ConvertBrs(input.data(), output.data(), &size) != 0 || size < 0 ||
        size_t(size) > output.size()) {
        b.brsFlags |= kBrsConversionFailed;
        return;
    }
    WCHAR path[kBrsPreparationPathChars] = {}, back[kBrsPreparationPathChars] = {};
    if (!extractedName(response, path) || !writeWhole(path, output.data(), DWORD(size)) ||
        !s.SetBrsExtractFileName(path)) {
        b.brsFlags |= kBrsExtractFailed;
        return;
    }
    if (registeredFile(s, &CData::GetBrsExtractFileName, folder, back) && opensForReading(back) &&
        keepPath(b.brsExtractedPath, back))
        b.brsFlags |= kBrsReady;
    else
        b.brsFlags |= kBrsExtractFailed;
}

} // namespace

bool PathInsideFolder(const WCHAR* folder, const WCHAR* path, WCHAR* normalised, DWORD capacity) {
    if (folder == nullptr || path == nullptr || path[0] == 0 || capacity == 0)
        return false;
    // No parent steps at all, whatever the normalisation would make of them.
    for (const WCHAR* p = path; *p; ++p)
        if (p[0] == u'.' && p[1] == u'.' && (p == path || p[-1] == u'\\' || p[-1] == u'/') &&
            (p[2] == 0 || p[2] == u'\\' || p[2] == u'/'))
            return false;
    WCHAR base[kBrsPreparationPathChars] = {}, full[kBrsPreparationPathChars] = {};
    const DWORD n = GetFullPathNameW(folder, DWORD(kBrsPreparationPathChars), base, nullptr);
    const DWORD m = GetFullPathNameW(path, DWORD(kBrsPreparationPathChars), full, nullptr);
    if (n == 0 || n >= kBrsPreparationPathChars || m == 0 || m >= kBrsPreparationPathChars)
        return false;
    DWORD length = n;
    while (length > 0 && base[length - 1] == u'\\')
        base[--length] = 0;
    if (length == 0 || m <= length + 1 || full[length] != u'\\' || _wcsnicmp(full, base, length) != 0)
        return false;
    return SafeStrCopyW(normalised, capacity, full) >= 0;
}

void PrepareBrs(CData& s, StructBuildState& b, int passKind) {
    if (!s.TestHeaderFlagsB(kBrsModelFlag))
        return;
    DWORD flags = 0;
    if (!s.GetBrsInfo(&flags))
        return;
    b.brsFlags = int32_t(flags);
    b.brsRead = 1;
    if ((b.brsFlags & kBrsSwitchedOff) || (passKind == 2 && !(b.brsFlags & kBrsReady)))
        return;
    b.brsFlags &= ~kBrsReady;
    const RecordSources src = GatherSources(s);
    if (!src.paper.has(20, 0x2000)) {
        b.brsFlags |= kBrsPaperRefused;
        return;
    }
    if (!src.mode.has(24, 0x40)) {
        b.brsFlags |= kBrsModeRefused;
        return;
    }
    if (!(b.brsFlags & (kBrsWanted | kBrsWantedByStatus)))
        return;
    // The registered names count only inside the driver's files folder.
    WCHAR folder[kBrsPreparationPathChars] = {};
    const bool haveFolder = filesFolder(s, folder);
    WCHAR response[kBrsPreparationPathChars] = {}, extracted[kBrsPreparationPathChars] = {};
    Check c = checkResponse(s, haveFolder ? folder : nullptr, response, extracted);
    if (!c.resultOk)
        b.brsFlags |= kBrsResultBad;
    if (c.extractedReady) {
        if (keepPath(b.brsExtractedPath, extracted))
            b.brsFlags |= kBrsReady;
        return;
    }
    b.brsFlags |= kBrsExtractionNeeded;
    if (!c.responseOpens)
        b.brsFlags |= kBrsResponseUnopened;
    // The result and the response are asked once more, as the values may have come in meanwhile.
    if (!c.resultOk || !c.responseOpens) {
        if (!haveFolder) {
            b.brsFlags |= kBrsUnavailable;
            return;
        }
        c = checkResponse(s, folder, response, extracted);
        if (!c.resultOk || !(c.extractedReady || c.responseOpens)) {
            b.brsFlags |= kBrsUnavailable;
            return;
        }
        if (c.extractedReady) {
            if (keepPath(b.brsExtractedPath, extracted))
                b.brsFlags |= kBrsReady;
            return;
        }
    }
    keepPath(b.brsResponsePath, response);
    convertAndExtract(s, b, folder, response);
}

JobRecordBrsBlock* BuildBrsBlock(CData& s, StructBuildState& b) {
    if (b.brsBlock != 1 || !(b.brsFlags & kBrsReady) || b.brsExtractedPath == nullptr)
        return nullptr;
    auto* block = static_cast<JobRecordBrsBlock*>(BuildAlloc(&b, sizeof(JobRecordBrsBlock)));
    if (block == nullptr)
        return nullptr;
    block->version = b.brsBlock;
    block->modulePath = static_cast<char*>(BuildAlloc(&b, kModulePathBytes));
    WCHAR module[kBrsPreparationPathChars] = {};
    char ansi[kModulePathBytes] = {};
    if (block->modulePath == nullptr ||
        !s.GetModuleMapPath(kKeyBrsModule, module, DWORD(kBrsPreparationPathChars)) ||
        WideCharToMultiByte(CP_ACP, 0, module, -1, block->modulePath, int(kModulePathBytes), nullptr,
                            nullptr) <= 0 ||
        WideCharToMultiByte(CP_ACP, 0, b.brsExtractedPath, -1, ansi, int(kModulePathBytes), nullptr,
                            nullptr) <= 0) {
        FreeBrsBlock(block);
        return nullptr;
    }
    // The build state's buffer becomes the record's: the ANSI path takes its place.
    std::memset(b.brsExtractedPath, 0, kModulePathBytes);
    std::memcpy(b.brsExtractedPath, ansi, sizeof ansi);
    block->extractedPath = reinterpret_cast<char*>(b.brsExtractedPath);
    b.brsExtractedPath = nullptr;
    b.brsFlags |= kBrsHandedOver;
    return block;
}

void FreeBrsBlock(JobRecordBrsBlock* block) {
    if (block == nullptr)
        return;
    FreeLockedBlock(block->modulePath);
    FreeLockedBlock(block->extractedPath);
    FreeLockedBlock(block);
}
