// vkctl backup and restore: the settings utility of the printer's model run in its silent modes (-mb
// writes the printer's settings to a file, -mr writes a file's settings to the printer), its result in
// the utility's own words.
#include "command.h"
#include "printer_handle.h"
#include "result_messages.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

// The utility's own exit codes before it reaches the operation.
constexpr struct {
    int32_t code;
    const char* meaning;
} kStartResults[] = {
    {-81, "another printer answers where the queue's printer was"},
    {-101, "the utility found no printer behind the queue's port"},
    {-102, "the utility's printer search did not run"},
    {-103, "the utility's printer search did not end"},
    {-104, "the printer is another model than the queue's"},
    {-200, "the settings utility is running already"},
    {-201, "the utility's language files are missing (reinstall with vkctl setup)"},
    {-7, "the file's path is too long"},
};

std::u16string driverOf(const std::string& queue) {
    const Printer printer(queue, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterW(printer.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !GetPrinterW(printer.handle(), 2, buffer.data(), needed, &needed))
        failLast("cannot read the printer '" + queue + "'");
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return p->pDriverName ? p->pDriverName : u"";
}

// The message text with its code, on one line.
std::string words(const ResultMessage* row, int32_t code) {
    std::string text = narrow(row->text);
    if (const size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(code));
    std::string out;
    for (char c : text)
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else if (c != ' ' || out.empty() || out.back() != ' ') {
            out += c;
        }
    return out;
}

int runUtility(bool backup, const Args& args) {
    args.expect(2, 2);
    const std::string queue = args.positional()[0];
    const fs::path file = fs::absolute(args.positional()[1]);
    const std::u16string program =
        u"C:\\Program Files\\Orvex\\Calibrix\\" + driverOf(queue) + u"\\Calibrix.exe";
    std::error_code ec;
    if (!fs::is_regular_file(machine::hostPath(program), ec))
        throw Failure("the settings utility of '" + queue + "' is not installed (" + narrow(program) + ")");
    if (!backup && !fs::is_regular_file(file, ec))
        throw Failure("cannot read " + file.string());
    std::u16string line = u"\"" + program + u"\" " + (backup ? u"-mb" : u"-mr") + u" -q\"" + wide(queue) +
                          u"\" -f\"" + machine::windowsPath(file) + u"\" -hide";
    std::printf("%s the settings of %s %s %s\n", backup ? "saving" : "restoring", queue.c_str(),
                backup ? "to" : "from", file.string().c_str());
    std::fflush(stdout);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        failLast("cannot start the settings utility");
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD exit = 1;
    GetExitCodeProcess(pi.hProcess, &exit);
    CloseHandle(pi.hProcess);
    // Only the exit code's low byte survives the process: the utility's codes are 0, 1 and negative.
    const int32_t code = int32_t(exit & 0xFF) <= 1 ? int32_t(exit & 0xFF) : int32_t(exit & 0xFF) - 256;
    for (const auto& start : kStartResults)
        if (start.code == code)
            throw Failure(std::string(backup ? "backup" : "restore") + " failed: " + start.meaning +
                          " (code " + std::to_string(code) + ")");
    const std::string said = words(backup ? BackupResultMessage(code) : RestoreResultMessage(code), code);
    if (code != 0 && code != 1)
        throw Failure(std::string(backup ? "backup" : "restore") + " failed: " + said);
    std::printf("%s\n", said.c_str());
    return 0;
}

int backup(const Args& args) {
    return runUtility(true, args);
}
int restore(const Args& args) {
    return runUtility(false, args);
}

} // namespace

const Command backupCommand{"backup",
                            "backup PRINTER FILE",
                            "save the printer's settings to a file with the settings utility's silent backup",
                            {},
                            {},
                            backup};
const Command restoreCommand{
    "restore",
    "restore PRINTER FILE",
    "write a backup file's settings to the printer with the settings utility's silent "
    "restore",
    {},
    {},
    restore};

} // namespace vkr::vkctl
