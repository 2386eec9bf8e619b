// Stand-in for the maker's progress service "Watchserver.EXE": serves the progress interface over RPC
// on the pipe "\pipe\" + the /N name (default "ORVEX_PM_RPCV2_01") of this computer and by local RPC,
// each connection's load binding the progress library from the service's own folder. "/IS" makes and
// starts its service record before serving; "/R" stops and deletes it and ends. Every call is appended
// to <machine>/log/outside/Watchserver.log; SIGTERM ends it.
#include "oxipgi_abi.h"
#include "recorder.h"

#include <rpc.h>
#include <vkr/rpc.h>
#include <vkr/unicode.h>
#include <windows.h>

#include <array>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Forwards remote calls to a progress library that the client names, finding the library's
// functions by ordinal. Procedure 1 loads the library and gives the client a context; the other
// procedures start from that context, which leads to the session in the shared map. Procedure 6
// stores the library's own handle there, later calls pass it on, and procedure 2 ends the session.
// The main function handles the service switches, blocks the stop signals, listens on both
// transports with the same handler and then waits for a signal.
constexpr vkr::rpc::Interface kIface{{0x749286b0, 0xbbf4, 0x11d2, {0xb3, 0xc8, 0x00, 0x90, 0xcc, 0x00, 0x30, 0x31}}, 1, 0};

struct Session {
    HMODULE library = nullptr;
    // Stays 0 until procedure 6 stores what ordinal 53 returned; the later procedures pass it on
    // unchecked.
    oxipgi::Handle open = 0;
};

// Guards lookups, inserts and erases in the map. It is not held during library calls, so a slow
// one does not keep other connections from finding their sessions.
std::mutex gLock;
std::map<std::array<uint8_t, 20>, Session> gSessions;

// The handle's 20 bytes become a std::array because that has the ordering std::map needs.
std::array<uint8_t, 20> key(const vkr::rpc::ContextHandle& h) {
    std::array<uint8_t, 20> k;
    std::memcpy(k.data(), h.bytes, 20);
    return k;
}

void record(const std::string& line) {
    bdagent::record("Watchserver", line);
}

// Keeps the trailing backslash so that a file name can be appended directly: "C:\a\b.exe" gives
// "C:\a\".
std::u16string ownFolder() {
    WCHAR path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string p(path, n);
    const size_t slash = p.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash + 1);
}

// Gives null when the library has no such ordinal, so callers test the result and otherwise leave
// their answer at 0. The cast checks nothing: Fn must match the export's real signature.
template <class Fn> Fn entry(const Session& s, WORD ordinal) {
    return reinterpret_cast<Fn>(GetProcAddress(s.library, MAKEINTRESOURCEA(ordinal)));
}

// The session of the call's context, copied out of the lock; the handle is what the library's open gave.
Session& sessionOf(vkr::rpc::Server::Call& c, vkr::rpc::ContextHandle& ctx) {
    // Handed back through the reference because procedure 2 needs the context again to erase and
    // drop it.
    ctx = c.ownContext();
    std::lock_guard hold(gLock);
    auto it = gSessions.find(key(ctx));
    if (it == gSessions.end())
        throw vkr::rpc::Raised(RPC_X_SS_CONTEXT_MISMATCH);
    // References into a std::map survive changes to other entries, so this one holds until
    // procedure 2 erases the entry.
    return it->second;
}

void handle(vkr::rpc::Server::Call& c) {
    using namespace oxipgi;
    // Handled before the session lookup, since a client that is still loading has no context yet.
    if (c.procedure == 1) {
        std::u16string printer, library;
        c.in.text(printer);
        c.in.text(library);
        // Only a bare file name passes. "sub\x.dll" or "C:x.dll" leaves the module null and gets
        // the same answer as a failed load.
        const bool plain = !library.empty() && library.find_first_of(u"\\/:") == std::u16string::npos;
        HMODULE module = plain ? LoadLibraryW((ownFolder() + library).c_str()) : nullptr;
        record("Load printer=" + vkr::toUtf8(printer) + " library=" + vkr::toUtf8(library) +
               (module ? "" : " failed"));
        if (!module) {
            c.out.context(vkr::rpc::ContextHandle{}).u32(0);
            return;
        }
        const vkr::rpc::ContextHandle ctx = c.newContext();
        {
            std::lock_guard hold(gLock);
            // Stored before the reply carries the context, so the client's next call finds it.
            // Windows counts loads per module, so each session owns one reference, which procedure
            // 2 releases.
            gSessions[key(ctx)] = Session{module, 0};
        }
        c.out.context(ctx).u32(1);
        return;
    }
    vkr::rpc::ContextHandle ctx;
    Session& s = sessionOf(c, ctx);
    uint32_t answer = 0;
    switch (c.procedure) {
    case 2:
        record("Free");
        // Must come before the erase, because s refers into the map entry and is gone afterwards.
        FreeLibrary(s.library);
        {
            std::lock_guard hold(gLock);
            gSessions.erase(key(ctx));
        }
        c.dropContext(ctx);
        answer = 1;
        break;
    case 6: {
        std::u16string printer, port;
        c.in.text(printer);
        c.in.text(port);
        const DWORD level = c.in.u32();
        // Read although unused: arguments are taken in order, and without this the job id would
        // receive the size.
        c.in.u32(); // the size of the job id
        DWORD job = c.in.u32();
        if (auto f = entry<OpenFn>(s, 53))
            s.open = f(printer.c_str(), port.c_str(), level, &job);
        record("Open printer=" + vkr::toUtf8(printer) + " job=" + std::to_string(job) + " handle=" +
               std::to_string(s.open));
        // The reply carries the low 32 bits; later calls use the full value kept in the session.
        answer = uint32_t(s.open);
        break;
    }
    case 7:
        if (auto f = entry<HandleFn>(s, 4))
            answer = uint32_t(f(s.open));
        break;
    case 8:
        if (auto f = entry<HandleFn>(s, 5))
            answer = uint32_t(f(s.open));
        break;
    case 11:
        if (auto f = entry<CurrentFn>(s, 102))
            answer = f(s.open);
        break;
    case 12: case 16: case 17: {
        const DWORD job = c.in.u32();
        const WORD ordinal = c.procedure == 12 ? 103 : c.procedure == 16 ? 300 : 301;
        if (auto f = entry<JobFn>(s, ordinal))
            answer = uint32_t(f(s.open, job));
        break;
    }
    case 13: {
        // Declarators are initialised from left to right, so the three values are read in the
        // order they were sent.
        const DWORD job = c.in.u32(), code = c.in.u32(), size = c.in.u32();
        std::vector<uint8_t> data = c.in.block();
        record("SetJobInfo job=" + std::to_string(job) + " code=" + std::to_string(code) + " size=" +
               std::to_string(size) + " bytes=" + std::to_string(data.size()) +
               (size == 15 ? " data=" + std::string(data.begin(), data.end()) : std::string()));
        // Pads short data with zeros to four bytes, so the library gets a readable 32-bit value
        // even from an empty block: a single byte 05 becomes 05 00 00 00.
        data.resize(std::max<size_t>(data.size(), 4), 0);
        if (auto f = entry<SetFn>(s, 200))
            answer = uint32_t(f(s.open, job, code, data.data()));
        break;
    }
    case 15: {
        const DWORD job = c.in.u32(), code = c.in.u32(), size = c.in.u32();
        std::vector<uint8_t> buffer = c.in.block();
        // Makes the buffer exactly as long as the size told to the library: 4 bytes sent with size
        // 8 gain 4 zeros, and a longer block is cut.
        buffer.resize(size, 0);
        DWORD returned = 0;
        if (auto f = entry<GetFn>(s, 202))
            answer = uint32_t(f(s.open, job, code, buffer.data(), size, &returned));
        // The block and the returned count precede the answer, which the common end of the
        // function writes last.
        c.out.block(buffer.data(), uint32_t(buffer.size())).u32(returned);
        break;
    }
    default:
        throw vkr::rpc::Raised(RPC_S_PROCNUM_OUT_OF_RANGE);
    }
    c.out.u32(answer);
}

} // namespace

// "/IS": the service record made with this program's own path and started; "/R": stopped and deleted.
// "done", else the failing call and its error.
std::string serviceSwitch(const std::u16string& name, bool install) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, install ? SC_MANAGER_CREATE_SERVICE : SC_MANAGER_CONNECT);
    if (!manager)
        return "OpenSCManager " + std::to_string(GetLastError());
    std::string result = "done";
    if (install) {
        WCHAR self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The quotes keep a path with spaces together as one program name.
        const std::u16string image = u"\"" + std::u16string(self) + u"\"";
        SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (!service)
            result = "CreateService " + std::to_string(GetLastError());
        else if (!StartServiceW(service, 0, nullptr))
            result = "StartService " + std::to_string(GetLastError());
        if (service)
            CloseServiceHandle(service);
    } else {
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
        if (!service) {
            result = "OpenService " + std::to_string(GetLastError());
        } else {
            SERVICE_STATUS status{};
            // The result is not checked, since stopping fails for a service that is not running
            // and the deletion should still be tried.
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            if (!DeleteService(service))
                result = "DeleteService " + std::to_string(GetLastError());
            CloseServiceHandle(service);
        }
    }
    CloseServiceHandle(manager);
    return result;
}

int main() {
    int argc = 0;
    // Gives null on failure; the loop is then skipped and the default pipe name stays.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::u16string pipe = u"ORVEX_PM_RPCV2_01";
    std::string switches;
    for (int i = 1; argv && i < argc; ++i) {
        const std::u16string a(argv[i]);
        if ((a == u"/N" || a == u"/n") && i + 1 < argc)
            pipe = argv[++i];
        else
            switches += " " + vkr::toUtf8(a);
    }
    if (argv)
        LocalFree(argv);
    const bool install = switches.find(" /IS") != std::string::npos, remove = switches.find(" /R") != std::string::npos;
    if (install || remove) {
        const std::string what = serviceSwitch(pipe, install);
        record((install ? "install service=" : "remove service=") + vkr::toUtf8(pipe) + " " + what);
        if (remove)
            return what == "done" ? 0 : 1;
    }
    // The signals are taken by this thread alone, before the servers start theirs.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Threads inherit the mask of the thread that creates them, so blocking must precede both
    // listen calls; sigwait also needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    vkr::rpc::Server named, local;
    const RPC_STATUS a = named.listen(u"ncacn_np", (u"\\pipe\\" + pipe).c_str(), kIface, handle);
    const RPC_STATUS b = local.listen(u"ncalrpc", nullptr, kIface, handle);
    record("start pipe=" + vkr::toUtf8(pipe) + switches + " status=" + std::to_string(a) + "," + std::to_string(b));
    // Only the named pipe's status decides whether to go on; a local RPC failure is just logged.
    if (a != RPC_S_OK)
        return 1;
    int signal = 0;
    sigwait(&stop, &signal);
    named.stop();
    local.stop();
    record("stop");
    return 0;
}
