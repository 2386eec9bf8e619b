// A job engine for the graphics module's tests: it keeps what it is handed (the job record, the DEVMODE,
// each page's spool chain or memory block, the calls in order) in VKR_JOBDOUBLE_DIR, writes one line per
// page through the print object's band callback, and fails where VKR_JOBDOUBLE_FAIL says ("start", "page:N",
// or "cancel:N": the spooler job is deleted before page N is written).
#include "job_record.h"
#include "spool_format.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Job {
    JobRecord record;
    PrintObject* out;
    PrinterInfoRecord* info;
    int pages = 0;
};

fs::path dir() {
    const char* d = std::getenv("VKR_JOBDOUBLE_DIR");
    return d ? fs::path(d) : fs::path();
}

std::string failure() {
    const char* f = std::getenv("VKR_JOBDOUBLE_FAIL");
    return f ? f : "";
}

void log(const std::string& line) {
    if (dir().empty())
        return;
    std::ofstream(dir() / "calls.log", std::ios::app) << line << "\n";
}

void save(const std::string& name, const void* data, size_t size) {
    if (!dir().empty())
        std::ofstream(dir() / name, std::ios::binary)
            .write(static_cast<const char*>(data), std::streamsize(size));
}

std::string narrow(const WCHAR* s) {
    return s ? vkr::toUtf8(vkr::view(s)) : "";
}

void deleteJobs(const WCHAR* printerName) {
    HANDLE p = nullptr;
    if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &p, nullptr))
        return;
    DWORD needed = 0, count = 0;
    EnumJobsW(p, 0, 100, 1, nullptr, 0, &needed, &count);
    std::string buf(needed, '\0');
    if (needed && EnumJobsW(p, 0, 100, 1, reinterpret_cast<LPBYTE>(buf.data()), needed, &needed, &count))
        for (DWORD i = 0; i < count; ++i)
            SetJobW(p, reinterpret_cast<JOB_INFO_1W*>(buf.data())[i].JobId, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(p);
}

} // namespace

extern "C" {

VKR_API void* JCStartDoc(JobRecord* record, void* devmode, PrintObject* out, PrinterInfoRecord* info,
                         uint32_t flags) {
    if (!record || !out || !info)
        return nullptr;
    const size_t size = kJobRecordFixedPart + record->secondPartSize;
    save("record.bin", record, std::min(size, kJobRecordLargest));
    if (devmode) {
        auto* dm = static_cast<DEVMODEW*>(devmode);
        save("devmode.bin", dm, size_t(dm->dmSize) + dm->dmDriverExtra);
    }
    std::string preview = "none";
    if (info->previewMapping) {
        // The block must be the 60-byte control block, zero-filled, with its command mutex beside it.
        auto* p = static_cast<uint8_t*>(MapViewOfFile(info->previewMapping, FILE_MAP_READ, 0, 0, 60));
        bool zero = p && std::all_of(p, p + 60, [](uint8_t b) { return b == 0; });
        if (p)
            UnmapViewOfFile(p);
        DWORD w = info->previewMutex ? WaitForSingleObject(info->previewMutex, 0) : WAIT_FAILED;
        if (w == WAIT_OBJECT_0)
            ReleaseMutex(info->previewMutex);
        preview = zero && w == WAIT_OBJECT_0 ? "block" : "bad";
    }
    log("start size=" + std::to_string(size) + " flags=" + std::to_string(flags) +
        " handover=" + std::to_string(info->handOverWord) + " release=" +
        std::to_string(info->release ? info->release(1, 0, nullptr, 0) : -1) + " preview=" + preview +
        " band=" + (out->bandWrite ? "set" : "null") + " printer=" + (out->printer ? "set" : "null"));
    if (failure() == "start")
        return nullptr;
    auto* job = new Job{};
    std::memcpy(&job->record, record, std::min(size, kJobRecordLargest));
    job->out = out;
    job->info = info;
    return job;
}

VKR_API int32_t JCSendPage(void* handle, uint8_t* block, int32_t size, LPCWSTR path, int32_t lastCopy,
                           uint32_t mask, PageInfoRecord* info) {
    auto* job = static_cast<Job*>(handle);
    if (!job)
        return 1;
    ++job->pages;
    // The chain as the engine would open it: the first file, then each next-file name in the same folder;
    // a page in memory is one block, kept as a chain of one file.
    fs::path first = block ? fs::path("memory") : vkr::machine::hostPath(vkr::view(path));
    int files = 0;
    for (fs::path p = first; !p.empty(); ++files) {
        std::error_code ec;
        std::string bytes;
        if (block) {
            if (size > 0)
                bytes.assign(reinterpret_cast<const char*>(block), size_t(size));
        } else {
            std::ifstream in(p, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        if (bytes.size() < sizeof(SpoolFileHeader))
            break;
        SpoolFileHeader h{};
        std::memcpy(&h, bytes.data(), sizeof h);
        fs::perms mode = block ? fs::perms::none : fs::status(p, ec).permissions() & fs::perms::all;
        if (files == 0)
            log("page " + std::to_string(job->pages) + " name=" + p.filename().string() +
                " last=" + std::to_string(lastCopy) + " mask=" + std::to_string(mask) + " block=" +
                (block || size ? "yes" : "no") + " number=" + std::to_string(h.pageNumber) + " mode=" +
                (block                                                      ? "memory"
                 : mode == (fs::perms::owner_read | fs::perms::owner_write) ? "0600"
                                                                            : "other") +
                " document=" + narrow(info ? info->string1048 : nullptr) +
                " user=" + narrow(info ? info->string1568 : nullptr));
        h.nextFile[kSpoolNameChars - 1] = 0;
        std::u16string next(h.nextFile);
        // The kept copy names its own next copy, so that it reads back as a chain.
        const std::string copy = "page-" + std::to_string(job->pages) + "-" + std::to_string(files);
        std::u16string nextCopy = next.empty() ? u""
                                               : vkr::toUtf16("page-" + std::to_string(job->pages) + "-" +
                                                              std::to_string(files + 1) + ".spl");
        std::memset(h.nextFile, 0, sizeof h.nextFile);
        std::memcpy(h.nextFile, nextCopy.data(), nextCopy.size() * sizeof(WCHAR));
        std::memcpy(bytes.data(), &h, sizeof h);
        save(copy + ".spl", bytes.data(), bytes.size());
        p = next.empty() || block ? fs::path() : p.parent_path() / vkr::toUtf8(next);
    }
    log("files " + std::to_string(files));
    const std::string f = failure();
    if (f == "page:" + std::to_string(job->pages))
        return 0;
    if (f == "cancel:" + std::to_string(job->pages))
        deleteJobs(job->record.printerName);
    const std::string line =
        "PAGE " + std::to_string(job->pages) + " last " + std::to_string(lastCopy) + "\n";
    return job->out->bandWrite(job->out, line.data(), uint32_t(line.size()));
}

VKR_API int32_t JCEndDoc(void* handle) {
    log("end");
    delete static_cast<Job*>(handle);
    return 1;
}

VKR_API int32_t JCAbortDoc(void* handle) {
    log("abort");
    delete static_cast<Job*>(handle);
    return 1;
}

} // extern "C"
