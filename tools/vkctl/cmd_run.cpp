// vkctl run: starts a program of the package inside the machine, as Explorer or a shortcut would.
#include "command.h"
#include "driver_package.h"
#include "vkr/command_line.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

bool sameName(const fs::path& file, const std::string& name) {
    return equalsNoCase(toUtf16(file.filename().string()), toUtf16(name));
}

// A program of the package by its bare name: "X.exe" is installed as the program X. The driver folder,
// the package's folders under Program Files and System32 are looked through, in that order.
std::optional<fs::path> findInstalled(const std::string& name) {
    std::vector<std::string> names{name};
    if (name.size() > 4 && equalsNoCase(toUtf16(name.substr(name.size() - 4)), u".exe"))
        names.insert(names.begin(), name.substr(0, name.size() - 4));
    else if (fs::path(name).extension().empty())
        names.push_back(name + ".exe"); // a program kept under its Windows name (the settings utility)
    const fs::path root = machine::root();
    const fs::path folders[] = {driverFolder(root), root / "c" / "Program Files" / "Orvex",
                                root / "c" / "Windows" / "System32"};
    std::error_code ec;
    for (size_t f = 0; f < std::size(folders); ++f) {
        const bool deep = f == 1;
        auto look = [&](const fs::directory_entry& e) -> bool {
            if (!e.is_regular_file(ec))
                return false;
            for (const auto& n : names)
                if (sameName(e.path(), n) &&
                    (fs::status(e.path(), ec).permissions() & fs::perms::owner_exec) != fs::perms::none)
                    return true;
            return false;
        };
        if (deep) {
            for (fs::recursive_directory_iterator it(folders[f], ec), end; !ec && it != end; it.increment(ec))
                if (look(*it))
                    return it->path();
        } else {
            for (fs::directory_iterator it(folders[f], ec), end; !ec && it != end; it.increment(ec))
                if (look(*it))
                    return it->path();
        }
        ec.clear();
    }
    return std::nullopt;
}

// A detached program gets /dev/null as its standard streams while it starts (it inherits ours), so
// that a caller reading our output, as `pid=$(vkctl run ... --detach)` does, sees its end with ours.
class DetachedStreams {
public:
    DetachedStreams() {
        std::fflush(nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3; ++fd) {
            saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (null >= 0)
                ::dup2(null, fd);
        }
        if (null >= 0)
            ::close(null);
    }
    ~DetachedStreams() {
        for (int fd = 0; fd < 3; ++fd)
            if (saved_[fd] >= 0) {
                ::dup2(saved_[fd], fd);
                ::close(saved_[fd]);
            }
    }

private:
    int saved_[3] = {-1, -1, -1};
};

int run(const Args& args) {
    if (args.positional().empty())
        throw Failure("missing program (see --help)", 2);
    const auto timeout = args.number("timeout", 1, 86400);
    const std::string& name = args.positional()[0];
    const bool windowsPath = name.find('\\') != std::string::npos || (name.size() >= 2 && name[1] == ':');
    fs::path program;
    if (windowsPath) {
        std::error_code ec;
        fs::path p = machine::hostPath(wide(name));
        if (!fs::is_regular_file(p, ec) && name.size() > 4 &&
            equalsNoCase(toUtf16(name.substr(name.size() - 4)), u".exe"))
            p = machine::hostPath(wide(name.substr(0, name.size() - 4)));
        if (fs::is_regular_file(p, ec))
            program = p;
    } else if (name.find('/') == std::string::npos) {
        if (auto found = findInstalled(name))
            program = *found;
    }
    if (program.empty())
        throw Failure("no program '" + name + "' in the machine");

    // The program sees the line as Windows builds it from the name it was started by.
    std::u16string line = kernel::quoteArgument(wide(name));
    for (size_t i = 1; i < args.positional().size(); ++i) {
        const std::string& word = args.positional()[i];
        // A word after a "/" switch is that switch's value, as in `/P9 "VK-R2200"`: passed in double
        // quotes and otherwise as typed, for the programs whose own parser reads switch values and knows
        // no escapes. Programs that split their line by the Windows rules see the same words.
        const std::string& before = args.positional()[i - 1];
        if (i > 1 && !before.empty() && before[0] == '/' && !word.empty() && word[0] != '/')
            line += u" \"" + wide(word) + u"\"";
        else
            line += u" " + kernel::quoteArgument(wide(word));
    }
    std::u16string app = toUtf16(program.string());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::optional<DetachedStreams> detached;
    if (args.flag("detach"))
        detached.emplace();
    const BOOL started =
        CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    const DWORD error = GetLastError();
    detached.reset();
    if (!started) {
        SetLastError(error);
        failLast("cannot start '" + name + "'");
    }
    CloseHandle(pi.hThread);
    if (args.flag("detach")) {
        std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
        CloseHandle(pi.hProcess);
        return 0;
    }
    DWORD waited = WaitForSingleObject(pi.hProcess, timeout ? static_cast<DWORD>(*timeout * 1000) : INFINITE);
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        throw Failure(name + " did not end within " + std::to_string(*timeout) + " s and was ended", 124);
    }
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code & 0xFF);
}

} // namespace

std::optional<std::filesystem::path> installedProgram(const std::string& name) {
    return findInstalled(name);
}

const Command runCommand{
    "run",
    "run PROGRAM [ARGS...] [--detach] [--timeout SECONDS] (words after -- go to the program "
    "as they are; a word after a /SWITCH word is passed in double quotes as its value)",
    "start a program of the package inside the machine; exits with its exit code (124 when "
    "--timeout ended it)",
    {"timeout"},
    {"detach"},
    run};

} // namespace vkr::vkctl
