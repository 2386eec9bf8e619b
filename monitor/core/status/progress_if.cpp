/*
 * Gives callers one set of job-progress calls that run either in a library loaded into this
 * process or, over RPC, in a service on the computer sharing the printer. Load picks the side and
 * records it in m_mode; the later calls branch on that value, going through Ordinal in mode 0 and
 * through the Remote helpers in mode 1. Remote calls carry the context handle that the load
 * procedure returned, so Load must succeed before Open and the job calls. The handle a caller
 * passes matters only to the library, since the service goes by its context. Free ends the
 * connection.
 */
#include "progress_if.h"

#include "c_func_log.h"
#include "system_helpers.h"

#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxServerChars = 259;

using OpenFn = ProgressHandle (*)(const WCHAR*, const WCHAR*, DWORD, DWORD*);
using HandleFn = int (*)(ProgressHandle);
using CurrentFn = DWORD (*)(ProgressHandle);
using JobFn = int (*)(ProgressHandle, DWORD);
using SetFn = int (*)(ProgressHandle, DWORD, DWORD, const void*);
using GetFn = int (*)(ProgressHandle, DWORD, DWORD, void*, DWORD, DWORD*);

// The computer's own name, read once per process, at most 16 characters.
const std::u16string& ownComputerName() {
    // The initialiser runs on the first call only, so a failure is kept too: the name then stays
    // empty for the life of the process, and Bind no longer recognises this computer by its own
    // name.
    static const std::u16string name = [] {
        WCHAR buffer[17] = {};
        DWORD size = 17;
        return GetComputerNameW(buffer, &size) ? std::u16string(buffer) : std::u16string();
    }();
    return name;
}

// The server part of "\\SERVER\SHARE"; false when the name is not of that form. Too long: true with
// tooLong set.
bool serverPart(const WCHAR* printer, std::u16string& server, bool& tooLong) {
    tooLong = false;
    // The order keeps the read inside the string: the second character is looked at only when the
    // first was a backslash, so an empty name stops at its terminator.
    if (!printer || printer[0] != u'\\' || printer[1] != u'\\')
        return false;
    const std::u16string rest(printer + 2);
    // "\\SRV\Laser" leaves "SRV\Laser" in rest and "SRV" in server. With no further backslash find
    // answers npos and the whole rest becomes the server.
    server = rest.substr(0, rest.find(u'\\'));
    if (server.empty())
        return false;
    // A name of 259 characters still passes; 260 sets the flag, which makes Load give up.
    tooLong = server.size() > kMaxServerChars;
    return true;
}

// Asks for the job twice: the first GetJobW has no buffer and only yields the size, the second
// fills a buffer of that size. A printer that does not open, a job that is gone or a job without a
// data type all answer false, which sends Load to the local library.
bool jobIsEmf(const WCHAR* printer, DWORD jobId) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr))
        return false;
    DWORD needed = 0;
    GetJobW(h, jobId, 2, nullptr, 0, &needed);
    bool emf = false;
    if (needed) {
        std::vector<BYTE> info(needed);
        if (GetJobW(h, jobId, 2, info.data(), needed, &needed)) {
            // The structure's strings lie in the same buffer, so pDatatype is valid only while
            // info lives. The search accepts any data type containing "EMF", such as "NT EMF
            // 1.008".
            const auto* job = reinterpret_cast<const JOB_INFO_2W*>(info.data());
            emf = job->pDatatype && std::u16string(job->pDatatype).find(u"EMF") != std::u16string::npos;
        }
    }
    ClosePrinter(h);
    return emf;
}

// Before Windows version 6 the answer is yes without asking the printer; from 6 on the printer's
// own setting decides.
bool emfDespooling(const WCHAR* printer) {
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    if (GetVersionExW(&os) && os.dwMajorVersion < 6)
        return true;
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr))
        return false;
    DWORD type = 0, value = 0, needed = 0;
    // A missing setting, or one that does not fit the four bytes of value, returns an error and
    // counts as no.
    const DWORD r = GetPrinterDataW(h, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type,
                                    reinterpret_cast<BYTE*>(&value), sizeof value, &needed);
    ClosePrinter(h);
    return r == ERROR_SUCCESS && value != 0;
}

} // namespace

// The code alone decides the size because SetJobInfo gets no length from its caller: data must
// point to at least 8 readable bytes for 103 and at least 4 for 104 and 200 to 203.
int RemoteJobInfoSize(DWORD code) {
    if (code == 103)
        return 8;
    if (code == 104 || (code >= 200 && code <= 203))
        return 4;
    return 0;
}

CProgressRpcBinding::~CProgressRpcBinding() {
    if (m_binding)
        RpcBindingFree(&m_binding);
}

// Deletes the binding holder only; unloading the library and telling the service are the work of
// Free.
CProgressIf::~CProgressIf() {
    delete m_bindingHolder;
}

// Null in service mode, before a library is loaded, or when the library lacks the ordinal. Callers
// test for it and answer 0.
FARPROC CProgressIf::Ordinal(WORD ordinal) const {
    return m_mode == 0 && m_handle ? GetProcAddress(reinterpret_cast<HMODULE>(m_handle), MAKEINTRESOURCEA(ordinal))
                                   : nullptr;
}

// The call runs in three steps: fill writes the arguments, take reads the output values, and the
// last 32-bit number is the result. take must therefore consume exactly what the procedure returns
// ahead of its result, or the final read lands on the wrong bytes.
template <class Fill, class Take> uint32_t CProgressIf::Remote(uint32_t procedure, Fill&& fill, Take&& take) {
    if (!m_bindingHolder || !m_bindingHolder->m_binding)
        return 0;
    try {
        vkr::rpc::Writer w;
        fill(w);
        vkr::rpc::Reader r(vkr::rpc::call(m_bindingHolder->m_binding, kProgressInterface, procedure, w));
        take(r);
        return r.u32();
    } catch (const vkr::rpc::Raised& raised) {
        CFuncLog log(u"CProgressIf::Remote");
        log.Write(u"procedure %u raised %d\n", procedure, int(raised.status()));
        // Set after the log lines, so that logging cannot replace the status the caller reads with
        // GetLastError.
        SetLastError(DWORD(raised.status()));
        return 0;
    }
}

uint32_t CProgressIf::Remote(uint32_t procedure) {
    return Remote(procedure, [&](vkr::rpc::Writer& w) { w.context(m_context); }, [](vkr::rpc::Reader&) {});
}

uint32_t CProgressIf::RemoteJob(uint32_t procedure, DWORD job) {
    return Remote(procedure, [&](vkr::rpc::Writer& w) { w.context(m_context).u32(job); }, [](vkr::rpc::Reader&) {});
}

int CProgressIf::Bind(const WCHAR* server, const WCHAR* pipe) {
    CFuncLog log(u"CProgressIf::Bind");
    const std::u16string address = server ? server : u"";
    // An empty name, one starting with a dot and the computer's own name all mean this computer.
    // They use local RPC without an endpoint; other names go over the named pipe built next.
    const bool local = address.empty() || address[0] == u'.' || address == ownComputerName();
    const std::u16string endpoint = std::u16string(u"\\pipe\\") + (pipe && *pipe ? pipe : kProgressDefaultPipe);
    RPC_WSTR text = nullptr;
    RPC_STATUS status =
        local ? RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr, nullptr, nullptr, &text)
              : RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"),
                                         const_cast<RPC_WSTR>(address.c_str()),
                                         const_cast<RPC_WSTR>(endpoint.c_str()), nullptr, &text);
    RPC_BINDING_HANDLE binding = nullptr;
    if (status == RPC_S_OK) {
        // The composed string belongs to the RPC runtime and is freed whether or not the
        // conversion worked.
        status = RpcBindingFromStringBindingW(text, &binding);
        RpcStringFreeW(&text);
    }
    log.Write(u"server = %s, local = %d, status = %d\n", address.c_str(), local ? 1 : 0, int(status));
    SetLastError(DWORD(status));
    // Leaving here keeps an earlier binding in place; it is replaced only once the new one exists.
    if (status != RPC_S_OK)
        return 0;
    if (!m_bindingHolder)
        m_bindingHolder = new CProgressRpcBinding;
    if (m_bindingHolder->m_binding)
        RpcBindingFree(&m_bindingHolder->m_binding);
    m_bindingHolder->m_binding = binding;
    return 1;
}

void CProgressIf::FreeBinding() {
    delete m_bindingHolder;
    // Cleared so that later remote calls answer 0 and the destructor has nothing left to delete.
    m_bindingHolder = nullptr;
}

ProgressHandle CProgressIf::Load(const WCHAR* library, const WCHAR* printer, DWORD jobId, const WCHAR* service) {
    CFuncLog log(u"CProgressIf::Load");
    std::u16string server;
    bool tooLong = false;
    if (IsWindowsNT() && serverPart(printer, server, tooLong)) {
        // m_mode is left as it was, so on a new object it is still -1 and the later calls answer 0
        // as well.
        if (tooLong)
            return 0;
        // Both must hold for the remote route; otherwise even a shared printer is served by the
        // local library.
        if (jobIsEmf(printer, jobId) && emfDespooling(printer))
            return LoadRemote(server.c_str(), library, printer, service);
    }
    m_mode = 0;
    std::u16string path;
    WCHAR program[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::u16string programPath(program, n);
    const size_t slash = programPath.rfind(u'\\');
    // The library is looked for beside the running program: "C:\App\Mon.exe" gives "C:\App\". A
    // length of MAX_PATH means the path was cut off; path then stays empty and LoadLibraryW
    // searches for the bare name.
    if (n > 0 && n < MAX_PATH && slash != std::u16string::npos)
        path = programPath.substr(0, slash + 1);
    path += library ? library : u"";
    m_handle = reinterpret_cast<ProgressHandle>(LoadLibraryW(path.c_str()));
    log.Write(u"library = %s, module = %d\n", path.c_str(), m_handle ? 1 : 0);
    return m_handle;
}

ProgressHandle CProgressIf::LoadRemote(const WCHAR* server, const WCHAR* library, const WCHAR* printer,
                                       const WCHAR* service) {
    CFuncLog log(u"CProgressIf::LoadRemote");
    // Set before binding, so after a failed Bind the object still counts as remote.
    m_mode = 1;
    if (!Bind(server, service))
        return 0;
    // The reply holds the context handle first and the result after it; the handle is kept for
    // every later remote call.
    const uint32_t handle = Remote(
        kProcLoad, [&](vkr::rpc::Writer& w) { w.text(printer).text(library); },
        [&](vkr::rpc::Reader& r) { m_context = r.context(); });
    m_handle = handle;
    log.Write(u"remote handle = %u\n", handle);
    return handle;
}

int CProgressIf::Free(ProgressHandle) {
    if (m_mode == 0) {
        if (m_handle)
            FreeLibrary(reinterpret_cast<HMODULE>(m_handle));
        // Cleared so that a second Free does not unload the module again; that second call still
        // answers 1.
        m_handle = 0;
        return 1;
    }
    if (m_mode != 1)
        return 0;
    const int answer = int(Remote(kProcFree));
    // Any other answer keeps the binding and the handle, so Free can be called again.
    if (answer == 1) {
        FreeBinding();
        m_handle = 0;
    }
    return answer;
}

ProgressHandle CProgressIf::Open(const WCHAR* printer, const WCHAR* port, DWORD level, DWORD* jobId) {
    if (!printer || !*printer || !port || !*port)
        return 0;
    ProgressHandle handle = 0;
    if (m_mode == 0) {
        if (auto f = reinterpret_cast<OpenFn>(Ordinal(kOrdOpen)))
            handle = f(printer, port, level, jobId);
    } else if (m_mode == 1) {
        // The service knows its printers by their own names, without "\\SERVER\".
        std::u16string name(printer);
        // In "\\SRV\Laser" the search from position 2 finds the backslash at 5, leaving "Laser".
        // "\\SRV" alone has no share part and becomes an empty name.
        if (name.rfind(u"\\\\", 0) == 0) {
            const size_t share = name.find(u'\\', 2);
            name = share == std::u16string::npos ? std::u16string() : name.substr(share + 1);
        }
        // The job number is sent by value and nothing is read back, so *jobId stays unchanged
        // here, while the library gets the pointer itself.
        const DWORD job = jobId ? *jobId : 0;
        handle = Remote(
            kProcOpen, [&](vkr::rpc::Writer& w) { w.context(m_context).text(name.c_str()).text(port).u32(level).u32(4).u32(job); },
            [](vkr::rpc::Reader&) {});
    }
    // A failed open leaves the handle of an earlier one in m_open.
    if (handle)
        m_open = handle;
    return handle;
}

int CProgressIf::Close(ProgressHandle handle) {
    int answer = 0;
    if (m_mode == 0) {
        if (auto f = reinterpret_cast<HandleFn>(Ordinal(kOrdClose)))
            answer = f(handle);
    } else if (m_mode == 1) {
        answer = int(Remote(kProcClose));
    }
    if (answer)
        m_open = 0;
    return answer;
}

int CProgressIf::Test(ProgressHandle handle) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<HandleFn>(Ordinal(kOrdTest));
        return f ? f(handle) : 0;
    }
    return m_mode == 1 ? int(Remote(kProcTest)) : 0;
}

DWORD CProgressIf::GetCurrentJob(ProgressHandle handle) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<CurrentFn>(Ordinal(kOrdGetCurrentJob));
        return f ? f(handle) : 0;
    }
    return m_mode == 1 ? Remote(kProcGetCurrentJob) : 0;
}

int CProgressIf::TestJob(ProgressHandle handle, DWORD job) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<JobFn>(Ordinal(kOrdTestJob));
        return f ? f(handle, job) : 0;
    }
    return m_mode == 1 ? int(RemoteJob(kProcTestJob, job)) : 0;
}

int CProgressIf::StartProgress(ProgressHandle handle, DWORD job) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<JobFn>(Ordinal(kOrdStartProgress));
        return f ? f(handle, job) : 0;
    }
    return m_mode == 1 ? int(RemoteJob(kProcStartProgress, job)) : 0;
}

int CProgressIf::EndProgress(ProgressHandle handle, DWORD job) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<JobFn>(Ordinal(kOrdEndProgress));
        return f ? f(handle, job) : 0;
    }
    return m_mode == 1 ? int(RemoteJob(kProcEndProgress, job)) : 0;
}

int CProgressIf::SetJobInfo(ProgressHandle handle, DWORD job, DWORD code, const void* data) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<SetFn>(Ordinal(kOrdSetJobInfo));
        return f ? f(handle, job, code, data) : 0;
    }
    if (m_mode != 1)
        return 0;
    const int size = RemoteJobInfoSize(code);
    // Null data or a code of size 0 sends the 15 characters of the dummy text, so the block is
    // never empty. Code 104 with data sends 4 bytes.
    const void* sent = data && size ? data : kProgressDummyData;
    const uint32_t bytes = data && size ? uint32_t(size) : uint32_t(sizeof kProgressDummyData - 1);
    return int(Remote(
        kProcSetJobInfo, [&](vkr::rpc::Writer& w) { w.context(m_context).u32(job).u32(code).u32(bytes).block(sent, bytes); },
        [](vkr::rpc::Reader&) {}));
}

int CProgressIf::GetJobInfo(ProgressHandle handle, DWORD job, DWORD code, void* buffer, DWORD size, DWORD* returned) {
    if (m_mode == 0) {
        auto f = reinterpret_cast<GetFn>(Ordinal(kOrdGetJobInfo));
        return f ? f(handle, job, code, buffer, size, returned) : 0;
    }
    if (m_mode != 1)
        return 0;
    // The caller's buffer travels both ways: its present contents are sent and then overwritten by
    // the reply, so all size bytes must be readable beforehand.
    const bool dummy = size == 0 || !buffer;
    const void* sent = dummy ? kProgressDummyData : buffer;
    const uint32_t bytes = dummy ? uint32_t(sizeof kProgressDummyData - 1) : size;
    return int(Remote(
        kProcGetJobInfo, [&](vkr::rpc::Writer& w) { w.context(m_context).u32(job).u32(code).u32(bytes).block(sent, bytes); },
        [&](vkr::rpc::Reader& r) {
            // The block precedes the count in the reply, and the call's result after them is left
            // for Remote to read.
            const std::vector<uint8_t> back = r.block();
            const uint32_t got = r.u32();
            // Never more than the caller's buffer holds, whatever the service says.
            if (!dummy)
                std::memcpy(buffer, back.data(), std::min<size_t>(back.size(), size));
            // The count is passed on as the service gave it: with a buffer of 8 and a block of 12
            // bytes, 8 are copied while *returned may say 12.
            if (returned)
                *returned = got;
        }));
}
