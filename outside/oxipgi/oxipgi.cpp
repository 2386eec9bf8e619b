// Stand-in for the maker's progress library "oxipgi10.dll": it follows a queue's spooler jobs (the
// current job is the first the spooler lists; document name and pages come from the spooler) and takes
// what the spooler does not know from <machine>/run/oxipgi-<printer>.ini, read at every call:
//   [job N]  (N the spooler job id)
//   status=0x10  sheets=1,2  progress=1,3  aux=5  property=1,2,3  source=, media=, size= (texts)
//   host=text (the 34-byte host information: its length, then the text)  wait=0x2000 (wait-reason bits)
//   inkset=count,entry,...
// Set job-info 201, 202 and 203 are recorded in <machine>/log/outside/oxipgi10.log; bits resolved by
// 203 leave the scripted wait reason for as long as the library is loaded.
#include "oxipgi_abi.h"
#include "recorder.h"

#include <windows.h>
#include <winspool.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using oxipgi::Handle;
using oxipgi::kJobIdBase;
using Storage = std::vector<std::vector<BYTE>>; // the blocks the listed jobs' texts point into

namespace {

// What a handle stands for: a printer, not a job. The job passed to OXMA_Open is only checked for
// existence, and the later calls name their job themselves.
struct Session {
    std::u16string printer, port;
    DWORD level = 0;
};

// Guards the three variables below. It is not recursive, so code holding it must not call
// session() or waitBits(), which lock it themselves. Spooler and script reads run outside it.
std::mutex gLock;
std::map<Handle, Session> gSessions;
// Incremented before use, so the first handle is 1 and 0 stays free to mean failure.
Handle gNext = 0;
// Keyed by the spooler's job id, without kJobIdBase. OXMA_Close leaves the entries alone, so a
// session opened later on the same printer still sees the bits as resolved.
std::map<std::pair<std::u16string, DWORD>, DWORD> gResolved; // (printer, job) -> resolved wait bits

void record(const std::string& line) {
    bdagent::record("oxipgi10", line);
}

// Copies the session out, so the caller can go on without the lock even if another thread closes
// the handle.
bool session(Handle h, Session& out) {
    std::lock_guard hold(gLock);
    auto it = gSessions.find(h);
    if (it == gSessions.end())
        return false;
    out = it->second;
    return true;
}

// Adds one queue's jobs to the list. The text pointers in each JOB_INFO_1W point into the block
// added to storage, so storage must outlive the jobs. A printer that can't be opened adds nothing.
void appendJobs(const std::u16string& printer, std::vector<JOB_INFO_1W>& jobs, Storage& storage) {
    HANDLE p = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &p, nullptr))
        return;
    DWORD needed = 0, count = 0;
    // Asks only for the size. If the queue outgrows it before the second call, that call fails and
    // the queue adds no jobs.
    EnumJobsW(p, 0, 0xFFFF, 1, nullptr, 0, &needed, &count);
    // Growing the outer vector moves the inner ones without relocating their bytes, so pointers
    // from earlier queues stay valid.
    storage.emplace_back(needed ? needed : 1, 0);
    if (needed && EnumJobsW(p, 0, 0xFFFF, 1, storage.back().data(), needed, &needed, &count)) {
        auto* list = reinterpret_cast<JOB_INFO_1W*>(storage.back().data());
        jobs.insert(jobs.end(), list, list + count);
    }
    ClosePrinter(p);
}

// The spooler's jobs of a printer, in its order. A shared queue also holds the jobs that this machine's
// own connections to it ("\\SERVER\<printer>") send: on a test machine one computer plays both.
std::vector<JOB_INFO_1W> jobsOf(const std::u16string& printer, Storage& storage) {
    // Ends the life of texts from an earlier listing made with the same storage.
    storage.clear();
    std::vector<JOB_INFO_1W> jobs;
    appendJobs(printer, jobs, storage);
    // A name with a backslash is already a connection, so only its own queue is listed.
    if (printer.find(u'\\') != std::u16string::npos)
        return jobs;
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<BYTE> list(needed ? needed : 1);
    if (needed && EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, list.data(), needed, &needed, &count)) {
        auto* info = reinterpret_cast<PRINTER_INFO_4W*>(list.data());
        for (DWORD i = 0; i < count; ++i) {
            const std::u16string name(info[i].pPrinterName ? info[i].pPrinterName : u"");
            // The search starts behind the two leading backslashes: in "\\SERVER\Office" it finds
            // index 8, and the rest, "Office", is compared with the printer's name.
            const size_t share = name.size() > 2 ? name.find(u'\\', 2) : std::u16string::npos;
            if (share != std::u16string::npos && name.substr(share + 1) == printer)
                appendJobs(name, jobs, storage);
        }
    }
    return jobs;
}

// The copied job still points into storage for its texts, so the caller keeps storage alive while
// using them.
bool findJob(const std::u16string& printer, DWORD windowsId, JOB_INFO_1W& out, Storage& storage) {
    for (const auto& j : jobsOf(printer, storage))
        if (j.JobId == windowsId) {
            out = j;
            return true;
        }
    return false;
}

std::u16string scriptPath(const std::u16string& printer) {
    std::string name;
    // Other characters become "_", so "Office (2)" reads oxipgi-Office _2_.ini and a backslash in
    // a connection's name can't act as a folder separator. The test for c < 128 comes first
    // because isalnum accepts only a limited range.
    for (char16_t c : printer)
        name += (c < 128 && (std::isalnum(int(c)) || c == '-' || c == '_' || c == '.' || c == ' ')) ? char(c) : '_';
    return vkr::toUtf16((vkr::machine::root() / "run" / ("oxipgi-" + name + ".ini")).string());
}

std::u16string scripted(const std::u16string& printer, DWORD windowsId, const char16_t* key, bool& present) {
    const std::u16string section = u"job " + vkr::toUtf16(std::to_string(windowsId));
    WCHAR value[256] = {};
    // The default "\x01" tells a missing key or file from a key with an empty value: the first
    // clears present, the second sets it and gives an empty text. Values are cut at 255
    // characters.
    const DWORD n = GetPrivateProfileStringW(section.c_str(), key, u"\x01", value, 256, scriptPath(printer).c_str());
    present = !(n == 1 && value[0] == 1);
    return present ? std::u16string(value, n) : std::u16string();
}

// Splits at commas and reads each piece with base 0: "0x10,5" gives 16 and 5. An empty text gives
// no numbers, and an empty piece between commas gives 0.
std::vector<uint32_t> numbers(const std::u16string& text) {
    std::vector<uint32_t> out;
    std::stringstream in(vkr::toUtf8(text));
    for (std::string item; std::getline(in, item, ',');)
        out.push_back(uint32_t(std::strtoul(item.c_str(), nullptr, 0)));
    return out;
}

// Copies bytes, so the target needs no alignment; the caller makes sure that the value fits.
template <class T> void put(BYTE* buffer, size_t at, T value) {
    std::memcpy(buffer + at, &value, sizeof value);
}

// A text of at most 64 characters and its terminator in 130 bytes.
void putText(BYTE* buffer, const std::u16string& text) {
    // 64 characters take 128 bytes, which leaves the last two zero as the terminator.
    const size_t n = std::min<size_t>(text.size(), 64);
    std::memset(buffer, 0, 130);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
}

// Must agree with what OXMA_GetJobInfo writes for each code: 21 holds three 16-bit values, 22
// holds 32 of them, 102 and 103 two 32-bit ones. 0 marks a code that can't be read; 201 and 202
// can only be set.
DWORD neededSize(DWORD code) {
    switch (code) {
    case 3: case 101: case 104: case 203: return 4;
    case 4: return 34;
    case 21: return 6;
    case 22: return 64;
    case 23: case 24: case 25: case 26: return 130;
    case 102: case 103: return 8;
    default: return 0;
    }
}

DWORD waitBits(const std::u16string& printer, DWORD windowsId) {
    bool present = false;
    const std::u16string w = scripted(printer, windowsId, u"wait", present);
    const DWORD bits = present ? DWORD(std::strtoul(vkr::toUtf8(w).c_str(), nullptr, 0)) : 0;
    std::lock_guard hold(gLock);
    // With wait=0x6000 and 0x2000 resolved, 0x4000 remains. The lookup inserts a zero entry for a
    // job not seen before, so even this read needs the lock.
    return bits & ~gResolved[{printer, windowsId}];
}

} // namespace

extern "C" {

// Takes the spooler's own job id, while the other calls expect it with kJobIdBase added. The
// attempt is logged before an unknown job is refused.
VKR_API Handle OXMA_Open(const WCHAR* printer, const WCHAR* port, DWORD level, DWORD* jobId) {
    if (!printer || !port || !jobId)
        return 0;
    Session s{printer, port, level};
    Storage storage;
    JOB_INFO_1W job{};
    const bool known = findJob(s.printer, *jobId, job, storage);
    record("Open printer=" + vkr::toUtf8(s.printer) + " job=" + std::to_string(*jobId) + " level=" +
           std::to_string(level) + (known ? "" : " unknown"));
    if (!known)
        return 0;
    std::lock_guard hold(gLock);
    const Handle h = ++gNext;
    gSessions[h] = s;
    return h;
}

VKR_API int OXMA_Close(Handle h) {
    std::lock_guard hold(gLock);
    return gSessions.erase(h) ? 1 : 0;
}

// Succeeds only while the queue holds at least one job; an open session alone is not enough.
VKR_API int OXMA_Test(Handle h) {
    Session s;
    Storage storage;
    return session(h, s) && !jobsOf(s.printer, storage).empty() ? 1 : 0;
}

VKR_API DWORD OXMA_GetCurrentJob(Handle h) {
    Session s;
    Storage storage;
    if (!session(h, s))
        return 0;
    const auto jobs = jobsOf(s.printer, storage);
    return jobs.empty() ? 0 : jobs.front().JobId + kJobIdBase;
}

VKR_API int OXMA_TestJob(Handle h, DWORD job) {
    Session s;
    Storage storage;
    JOB_INFO_1W info{};
    // The comparison comes before the subtraction, so an id at or below the base can't wrap around
    // into a false spooler id.
    return session(h, s) && job > kJobIdBase && findJob(s.printer, job - kJobIdBase, info, storage) ? 1 : 0;
}

VKR_API int OXMA_StartProgress(Handle h, DWORD job) {
    record("StartProgress job=" + std::to_string(job));
    return OXMA_TestJob(h, job);
}

// Checks the session but not the job, so progress can be ended after the job has left the queue.
VKR_API int OXMA_EndProgress(Handle h, DWORD job) {
    record("EndProgress job=" + std::to_string(job));
    Session s;
    return session(h, s) ? 1 : 0;
}

VKR_API int OXMA_SetJobInfo(Handle h, DWORD job, DWORD code, const void* data) {
    Session s;
    if (!session(h, s) || job <= kJobIdBase)
        return 0;
    DWORD value = 0;
    // Only these three codes read data, four bytes each. Null data or another code is logged with
    // value 0, and another code then answers 0.
    if (data && (code == 201 || code == 202 || code == 203))
        std::memcpy(&value, data, 4);
    record("SetJobInfo job=" + std::to_string(job - kJobIdBase) + " code=" + std::to_string(code) +
           " value=" + std::to_string(value));
    if (code == 203) {
        std::lock_guard hold(gLock);
        // Bits add up over calls: 0x1 and then 0x2 leave 0x3 resolved.
        gResolved[{s.printer, job - kJobIdBase}] |= value;
    }
    return code == 201 || code == 202 || code == 203 ? 1 : 0;
}

VKR_API int OXMA_GetJobInfo(Handle h, DWORD job, DWORD code, void* out, DWORD size, DWORD* returned) {
    Session s;
    Storage storage;
    JOB_INFO_1W info{};
    const DWORD need = neededSize(code);
    if (returned)
        *returned = 0;
    // All checks come before the first write to out, so a call refused here leaves the buffer
    // untouched and *returned at 0. The job must still be in the queue, even for values that come
    // from the script.
    if (!session(h, s) || job <= kJobIdBase || !out || need == 0 || size < need ||
        !findJob(s.printer, job - kJobIdBase, info, storage))
        return 0;
    const DWORD id = job - kJobIdBase;
    auto* b = static_cast<BYTE*>(out);
    // Clears only the bytes this code defines, even in a larger buffer; values the script leaves
    // out therefore read as 0.
    std::memset(b, 0, need);
    bool present = false;
    switch (code) {
    case 3:
        put(b, 0, id);
        break;
    case 4: {
        // 33 bytes of UTF-8 and the length byte fill the 34. "PC1" becomes 3, P, C, 1 and zeros.
        const std::string host = vkr::toUtf8(scripted(s.printer, id, u"host", present)).substr(0, 33);
        b[0] = BYTE(host.size());
        std::memcpy(b + 1, host.data(), host.size());
        break;
    }
    case 21: {
        const auto v = numbers(scripted(s.printer, id, u"property", present));
        for (size_t k = 0; k < 3 && k < v.size(); ++k)
            put(b, 2 * k, uint16_t(v[k]));
        break;
    }
    case 22: {
        const auto v = numbers(scripted(s.printer, id, u"inkset", present));
        // Without an inkset line the call fails, but with the buffer already cleared; an empty
        // line succeeds with 64 zero bytes.
        if (!present)
            return 0;
        for (size_t k = 0; k < 32 && k < v.size(); ++k)
            put(b, 2 * k, uint16_t(v[k]));
        break;
    }
    case 23:
        putText(b, info.pDocument ? std::u16string(info.pDocument) : std::u16string());
        break;
    case 24: case 25: case 26: {
        static constexpr const char16_t* keys[] = {u"source", u"media", u"size"};
        // A missing key gives an empty text, and the call still succeeds.
        putText(b, scripted(s.printer, id, keys[code - 24], present));
        break;
    }
    case 101:
        put(b, 0, DWORD(numbers(scripted(s.printer, id, u"status", present)).empty()
                            ? 0
                            : numbers(scripted(s.printer, id, u"status", present))[0]));
        break;
    case 102: case 103: {
        auto v = numbers(scripted(s.printer, id, code == 102 ? u"sheets" : u"progress", present));
        // Both codes fall back to the spooler's printed and total pages when the script says
        // nothing.
        if (!present)
            v = {info.PagesPrinted, info.TotalPages};
        // Gives exactly two values: "5" becomes 5 and 0, and a third number is dropped.
        v.resize(2, 0);
        put(b, 0, v[0]);
        put(b, 4, v[1]);
        break;
    }
    case 104: {
        const auto v = numbers(scripted(s.printer, id, u"aux", present));
        // Has no spooler value to fall back on, so a missing or empty entry is a failure, not a 0.
        if (!present || v.empty())
            return 0;
        put(b, 0, v[0]);
        break;
    }
    case 203:
        put(b, 0, waitBits(s.printer, id));
        break;
    }
    if (returned)
        *returned = need;
    return 1;
}

} // extern "C"
