// Processes: CreateProcessW over posix_spawn, the child's side of its start (exact command line,
// start-up data, suspended start), process handles, exit codes and WaitForInputIdle.
#include "cmdline.h"
#include "program_image.h"
#include "objects.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "kernel/process.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;
// Defined by window programs (VKR_GUI_PROGRAM); resolved against the program at load time.
extern "C" __attribute__((weak)) const int vkrGuiProgram;
// The memory area's allocator, when present, so that LocalFree releases CommandLineToArgvW's block.
extern "C" __attribute__((weak)) HANDLE LocalAlloc(UINT uFlags, SIZE_T uBytes);

namespace fs = std::filesystem;

namespace vkr::kernel {

namespace {

constexpr const char* kCommandLineVar = "VKR_COMMAND_LINE";
constexpr const char* kStartupVar = "VKR_STARTUP";
constexpr const char* kSuspendedVar = "VKR_SUSPENDED";

struct Self {
    std::mutex lock;
    std::u16string commandLine;
    bool haveCommandLine = false;
    DWORD startupFlags = 0;
    WORD showWindow = 0;
};

Self& self() {
    static Self* s = new Self;
    return *s;
}

std::u16string commandLineFromArgv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string line;
    size_t pos = 0;
    bool first = true;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        if (!first)
            line += u' ';
        line += quoteArgument(toUtf16(all.substr(pos, end - pos)));
        first = false;
        pos = end + 1;
    }
    return line;
}

void updateSelfRecord(uint32_t set) {
    Segment& seg = Segment::current();
    {
        Locked l(seg);
        if (ProcessRecord* r = seg.record(selfPid(), selfStart()))
            r->flags |= set;
    }
    seg.bump();
}

// A program that imports a message loop or window entry point of the platform is a window program even
// without VKR_GUI_PROGRAM; a program that does not link the platform is none.
constexpr std::string_view kWindowEntries[] = {"GetMessageW",
                                               "GetMessageA",
                                               "PeekMessageW",
                                               "PeekMessageA",
                                               "DialogBoxParamW",
                                               "DialogBoxParamA",
                                               "DialogBoxIndirectParamW",
                                               "CreateDialogParamW",
                                               "CreateDialogIndirectParamW",
                                               "PropertySheetW",
                                               "RegisterClassW",
                                               "RegisterClassExW",
                                               "CreateWindowExW",
                                               "MessageBoxW",
                                               "MessageBoxA"};

bool importsWindows(const ProgramImage& image) {
    for (const auto& name : image.imports)
        for (auto entry : kWindowEntries)
            if (name == entry)
                return true;
    return false;
}

bool linksPlatform(const ProgramImage& image) {
    for (const auto& library : image.libraries)
        if (library.rfind("libvkrplatform", 0) == 0)
            return true;
    return false;
}

// Runs in every process before main: a process started by CreateProcessW takes its command line and
// start-up data from the environment, registers itself and, after a suspended start, waits to be resumed.
__attribute__((constructor)) void startProcess() {
    handles::setPseudoResolver([](HANDLE pseudo) -> std::shared_ptr<KernelObject> {
        return reinterpret_cast<intptr_t>(pseudo) == -1 ? currentProcessObject() : currentThreadObject();
    });
    Self& s = self();
    const char* line = std::getenv(kCommandLineVar);
    if (!line)
        return;
    s.commandLine = toUtf16(line);
    s.haveCommandLine = true;
    if (const char* startup = std::getenv(kStartupVar)) {
        unsigned long flags = 0, show = 0;
        if (std::sscanf(startup, "%lu,%lu", &flags, &show) == 2) {
            s.startupFlags = static_cast<DWORD>(flags);
            s.showWindow = static_cast<WORD>(show);
        }
    }
    const bool suspended = std::getenv(kSuspendedVar) != nullptr;
    unsetenv(kCommandLineVar);
    unsetenv(kStartupVar);
    unsetenv(kSuspendedVar);

    const bool gui = &vkrGuiProgram != nullptr || importsWindows(readProgramImage("/proc/self/exe"));
    Segment* segment = nullptr;
    try {
        segment = &Segment::current();
    } catch (const std::exception&) {
        return; // no shared segment: the process runs, unseen by WaitForInputIdle
    }
    Segment& seg = *segment;
    seg.lock();
    ProcessRecord* r = seg.record(selfPid(), selfStart());
    while (suspended && r && !(r->flags & kResumed)) {
        uint32_t seen = __atomic_load_n(&seg.h->generation, __ATOMIC_SEQ_CST);
        seg.unlock();
        futexWait(&seg.h->generation, seen, UINT64_MAX);
        seg.lock();
        r = seg.record(selfPid(), selfStart());
    }
    if (r)
        r->flags |= kStarted | (gui ? uint32_t{kGui} : 0u);
    seg.unlock();
    seg.bump();
}

struct Children {
    std::mutex lock;
    std::map<int, std::weak_ptr<ProcessState>> byPid;
};

Children& children() {
    static Children* c = new Children;
    return *c;
}

class RemoteThread : public ThreadLike {
public:
    RemoteThread(std::shared_ptr<ProcessState> state, DWORD suspendCount)
        : state_(std::move(state)), suspendCount_(suspendCount) {}
    const char* kindName() const override { return "thread"; }
    State check(bool, uint64_t) override {
        state_->refresh();
        std::lock_guard guard(state_->lock);
        return state_->exited ? State::ready : State::busy;
    }
    int watchPid() override { return state_->pid; }
    DWORD resume() override {
        DWORD previous;
        {
            std::lock_guard guard(lock_);
            previous = suspendCount_;
            if (!previous || --suspendCount_)
                return previous;
        }
        Segment& seg = *state_->segment;
        {
            Locked l(seg);
            if (ProcessRecord* r = seg.record(state_->pid, state_->start))
                r->flags |= kResumed;
        }
        seg.bump();
        return previous;
    }
    DWORD suspend() override {
        std::lock_guard guard(lock_);
        return suspendCount_++; // counted; a child that runs already is not stopped
    }
    DWORD exitCode() override {
        state_->refresh();
        std::lock_guard guard(state_->lock);
        return state_->exited ? state_->exitCode : STILL_ACTIVE;
    }
    DWORD id() override { return static_cast<DWORD>(state_->pid); }
    bool setPriority(int p) override {
        std::lock_guard guard(lock_);
        priority_ = p;
        return true;
    }
    int priority() override {
        std::lock_guard guard(lock_);
        return priority_;
    }

private:
    std::shared_ptr<ProcessState> state_;
    std::mutex lock_;
    DWORD suspendCount_;
    int priority_ = 0;
};

bool endsWithExe(std::u16string_view name) {
    return name.size() > 4 && equalsNoCase(name.substr(name.size() - 4), u".exe");
}

fs::path inFolderNoCase(const fs::path& folder, std::u16string_view name) {
    std::error_code ec;
    fs::path direct = folder / toUtf8(name);
    if (fs::is_regular_file(direct, ec))
        return direct;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (equalsNoCase(toUtf16(it->path().filename().string()), name) && it->is_regular_file(ec))
            return it->path();
    }
    return {};
}

// "X.exe" is the program X; a name with a path is mapped into the machine, a bare name is looked for in
// the caller's folder, the current folder, System32, the Windows folder and VKR_MODULE_PATH.
fs::path findProgram(std::u16string_view name) {
    if (name.empty())
        return {};
    std::vector<std::u16string> names{std::u16string(name)};
    if (endsWithExe(name))
        names.insert(names.begin(), std::u16string(name.substr(0, name.size() - 4)));
    std::error_code ec;
    const bool explicitPath =
        name.find_first_of(u"\\/") != std::u16string_view::npos || (name.size() >= 2 && name[1] == u':');
    if (explicitPath) {
        for (const auto& candidate : names) {
            fs::path p = machine::hostPath(candidate);
            if (fs::is_regular_file(p, ec))
                return p;
        }
        return {};
    }
    std::vector<fs::path> folders;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        folders.push_back(exe.parent_path());
    folders.push_back(fs::current_path(ec));
    folders.push_back(machine::hostPath(u"C:\\Windows\\System32"));
    folders.push_back(machine::hostPath(u"C:\\Windows"));
    if (const char* modulePath = std::getenv("VKR_MODULE_PATH")) {
        std::stringstream list(modulePath);
        std::string folder;
        while (std::getline(list, folder, ':'))
            if (!folder.empty())
                folders.emplace_back(folder);
    }
    for (const auto& folder : folders)
        for (const auto& candidate : names)
            if (fs::path p = inFolderNoCase(folder, candidate); !p.empty())
                return p;
    return {};
}

std::vector<std::string> childEnvironment(LPVOID block, bool unicode) {
    std::vector<std::string> env;
    if (block) {
        if (unicode) {
            for (auto* p = static_cast<const char16_t*>(block); *p;
                 p += std::char_traits<char16_t>::length(p) + 1)
                env.push_back(toUtf8(p));
        } else {
            for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1)
                env.emplace_back(p);
        }
    } else {
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    }
    std::vector<std::string> out;
    bool haveMachine = false;
    for (auto& entry : env) {
        if (entry.empty() || entry[0] == '=' || entry.find('=') == std::string::npos)
            continue; // "=C:=C:\..." entries are the shell's per-drive folders
        std::string key = entry.substr(0, entry.find('='));
        if (key == kCommandLineVar || key == kStartupVar || key == kSuspendedVar)
            continue;
        haveMachine = haveMachine || key == "VKR_MACHINE";
        out.push_back(std::move(entry));
    }
    if (!haveMachine)
        out.push_back("VKR_MACHINE=" + machine::root().string());
    return out;
}

DWORD spawnError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::shared_ptr<ProcessObject> processOf(HANDLE h) {
    auto p = handles::get<ProcessObject>(h);
    if (!p)
        SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

void recordExitCode(Segment& seg, int pid, uint64_t start, DWORD code) {
    Locked l(seg);
    if (ProcessRecord* r = seg.record(pid, start)) {
        r->exitCode = code;
        r->flags |= kExitCode;
    }
}

} // namespace

void ProcessState::refresh() {
    if (pid == selfPid())
        return;
    std::lock_guard guard(lock);
    if (exited)
        return;
    DWORD code = 0;
    if (child) {
        siginfo_t info{};
        int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        if (rc == 0 && info.si_pid == 0)
            return;
        if (rc == 0)
            code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                              : 128u + static_cast<DWORD>(info.si_status);
        else if (errno != ECHILD || processAlive(pid, start))
            return; // ECHILD: collected elsewhere, and gone
    } else if (processAlive(pid, start)) {
        return;
    }
    // A code the process itself or TerminateProcess recorded wins: it keeps all 32 bits.
    Segment& seg = *segment;
    {
        Locked l(seg);
        if (ProcessRecord* r = seg.findRecord(pid, start); r && (r->flags & kExitCode))
            code = r->exitCode;
    }
    exitCode = code;
    exited = true;
}

Waitable::State ProcessObject::check(bool, uint64_t) {
    state->refresh();
    std::lock_guard guard(state->lock);
    return state->exited ? State::ready : State::busy;
}

int ProcessObject::watchPid() {
    if (state->pid == selfPid())
        return 0;
    std::lock_guard guard(state->lock);
    return state->exited ? 0 : state->pid;
}

std::shared_ptr<KernelObject> currentProcessObject() {
    static std::shared_ptr<ProcessObject>* self = [] {
        auto state = std::make_shared<ProcessState>();
        state->pid = selfPid();
        state->start = selfStart();
        state->segment = &Segment::current();
        return new std::shared_ptr<ProcessObject>(std::make_shared<ProcessObject>(state));
    }();
    return *self;
}

} // namespace vkr::kernel

namespace vkr::process {

void markGui() {
    static std::atomic<bool> done{false};
    if (!done.exchange(true))
        kernel::updateSelfRecord(kernel::kGui);
}

void signalInputIdle() {
    static std::atomic<bool> done{false};
    if (!done.exchange(true))
        kernel::updateSelfRecord(kernel::kGui | kernel::kIdle);
}

} // namespace vkr::process

using namespace vkr;
using namespace vkr::kernel;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if ((!lpApplicationName && !lpCommandLine) || !lpProcessInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string line(lpCommandLine ? view(lpCommandLine) : view(lpApplicationName));

    fs::path program;
    if (lpApplicationName) {
        program = findProgram(view(lpApplicationName));
    } else {
        bool quoted = false;
        std::u16string_view token = programToken(line, &quoted);
        if (quoted) {
            program = findProgram(token);
        } else {
            // "C:\Program Files\x.exe a" unquoted: the shortest piece that names a program wins.
            for (size_t end = 0; program.empty() && end != std::u16string_view::npos;) {
                end = token.find_first_of(u" \t", end ? end + 1 : 0);
                program = findProgram(token.substr(0, end));
            }
        }
    }
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (access(program.c_str(), X_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }

    std::string folder;
    if (lpCurrentDirectory) {
        fs::path p = machine::hostPath(view(lpCurrentDirectory));
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        folder = p.string();
    }

    std::vector<std::string> args;
    for (const auto& a : splitCommandLine(line))
        args.push_back(toUtf8(a));
    if (args[0].empty())
        args[0] = program.string();
    std::vector<std::string> env =
        childEnvironment(lpEnvironment, dwCreationFlags & CREATE_UNICODE_ENVIRONMENT);
    env.push_back(std::string(kCommandLineVar) + "=" + toUtf8(line));
    DWORD startFlags = lpStartupInfo ? lpStartupInfo->dwFlags : 0;
    WORD show = lpStartupInfo ? lpStartupInfo->wShowWindow : 0;
    env.push_back(std::string(kStartupVar) + "=" + std::to_string(startFlags) + "," + std::to_string(show));
    const bool suspended = dwCreationFlags & CREATE_SUSPENDED;
    if (suspended)
        env.push_back(std::string(kSuspendedVar) + "=1");

    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Attached before the child runs: a child that ends at once would otherwise be the machine segment's
    // last user, remove the segment with the exit code it recorded, and leave only the code's low byte.
    Segment& machineSegment = Segment::current();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (!bInheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3); // nothing of ours leaks into the child
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastError(spawnError(rc));
        return FALSE;
    }

    auto state = std::make_shared<ProcessState>();
    state->pid = pid;
    state->start = processStart(pid);
    state->child = true;
    state->segment = &machineSegment;
    // A program that does not link the platform never reports its start: it has no message loop here.
    const bool foreign = !linksPlatform(readProgramImage(program.c_str()));
    {
        Segment& seg = *state->segment;
        Locked l(seg);
        ProcessRecord* r = seg.record(pid, state->start);
        if (r && foreign)
            r->flags |= kStarted;
    }
    {
        Children& c = children();
        std::lock_guard guard(c.lock);
        std::erase_if(c.byPid, [](const auto& entry) { return entry.second.expired(); });
        c.byPid[pid] = state;
    }
    // Collects the child when it ends, also when every handle to it is closed by then.
    watchPid(pid, [state] { state->refresh(); });

    DWORD pflags = lpProcessAttributes && lpProcessAttributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
    DWORD tflags = lpThreadAttributes && lpThreadAttributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
    lpProcessInformation->hProcess =
        handles::insert(std::make_shared<ProcessObject>(state), pflags, PROCESS_ALL_ACCESS);
    lpProcessInformation->hThread =
        handles::insert(std::make_shared<RemoteThread>(state, suspended ? 1 : 0), tflags, 0x001FFFFF);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

LPWSTR GetCommandLineW(void) {
    Self& s = self();
    std::lock_guard guard(s.lock);
    if (!s.haveCommandLine) {
        s.commandLine = commandLineFromArgv();
        s.haveCommandLine = true;
    }
    return s.commandLine.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    if (!lpCmdLine || !*lpCmdLine) {
        std::error_code ec;
        args.push_back(machine::windowsPath(fs::read_symlink("/proc/self/exe", ec)));
    } else {
        args = splitCommandLine(view(lpCmdLine));
    }
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args)
        bytes += (a.size() + 1) * sizeof(WCHAR);
    void* block = LocalAlloc ? LocalAlloc(0, bytes) : std::malloc(bytes);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto** argv = static_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(argv + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = text;
        std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
        text += args[i].size() + 1;
    }
    argv[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return argv;
}

void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
    if (!lpStartupInfo)
        return;
    Self& s = self();
    *lpStartupInfo = STARTUPINFOW{};
    lpStartupInfo->cb = sizeof(STARTUPINFOW);
    lpStartupInfo->dwFlags = s.startupFlags;
    lpStartupInfo->wShowWindow = s.showWindow;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    const int pid = static_cast<int>(dwProcessId);
    std::shared_ptr<ProcessState> state;
    if (pid == selfPid()) {
        state = std::static_pointer_cast<ProcessObject>(currentProcessObject())->state;
    } else {
        Children& c = children();
        std::lock_guard guard(c.lock);
        if (auto it = c.byPid.find(pid); it != c.byPid.end())
            state = it->second.lock();
    }
    if (!state) {
        uint64_t start = pid > 0 ? processStart(pid) : 0;
        if (!start) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        state = std::make_shared<ProcessState>();
        state->pid = pid;
        state->start = start;
        state->segment = &Segment::current();
    }
    return handles::insert(std::make_shared<ProcessObject>(state), bInheritHandle ? HANDLE_FLAG_INHERIT : 0,
                           dwDesiredAccess);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto p = processOf(hProcess);
    if (!p)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    p->state->refresh();
    std::lock_guard guard(p->state->lock);
    *lpExitCode = p->state->exited ? p->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto p = processOf(hProcess);
    if (!p)
        return FALSE;
    const auto& s = *p->state;
    if (s.pid == selfPid())
        ExitProcess(uExitCode);
    if (!processAlive(s.pid, s.start)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    recordExitCode(*s.segment, s.pid, s.start, uExitCode);
    if (kill(s.pid, SIGKILL) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

void ExitProcess(UINT uExitCode) {
    recordExitCode(Segment::current(), selfPid(), selfStart(), uExitCode);
    // The other threads end with the process, as on Windows: running static destructors while they still
    // serve (a cross-process send, say) would free objects under their feet. Only what outlives the
    // process is finished here.
    std::fflush(nullptr);
    detachAll();
    _exit(static_cast<int>(uExitCode & 0xFF));
}

DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(selfPid());
}

DWORD GetProcessId(HANDLE Process) {
    auto p = processOf(Process);
    return p ? static_cast<DWORD>(p->state->pid) : 0;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds) {
    auto p = processOf(hProcess);
    if (!p)
        return WAIT_FAILED;
    const int pid = p->state->pid;
    const uint64_t deadline =
        dwMilliseconds == INFINITE ? clock::kForever : clock::deadlineAfter(dwMilliseconds);
    Segment& seg = *p->state->segment;
    for (;;) {
        const uint32_t seen = __atomic_load_n(&seg.h->generation, __ATOMIC_SEQ_CST);
        uint32_t flags = 0;
        bool known = false;
        {
            Locked l(seg);
            if (ProcessRecord* r = seg.findRecord(pid, p->state->start)) {
                flags = r->flags;
                known = true;
            }
        }
        if (flags & kIdle)
            return 0;
        p->state->refresh();
        bool ended;
        {
            std::lock_guard guard(p->state->lock);
            ended = p->state->exited;
        }
        // A process that has started without being a window program, one that is not ours to know
        // about, and one that has ended have no message loop to wait for.
        if (ended || !known || ((flags & kStarted) && !(flags & kGui)) || pid == selfPid()) {
            SetLastError(ERROR_NOT_GUI_PROCESS);
            return WAIT_FAILED;
        }
        const uint64_t now = clock::nowMs();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        if (!watchPid(pid))
            continue;
        uint64_t slice = deadline == clock::kForever ? UINT64_MAX : deadline - now;
        if (clock::isVirtual() && deadline != clock::kForever)
            slice = std::min<uint64_t>(slice, 2);
        futexWait(&seg.h->generation, seen, slice);
    }
}
