// An open printer for the commands: closes itself, fails with a clear line when the printer is unknown.
#pragma once

#include "command.h"
#include "vkr/win/spooler.h"

#include <string>
#include <vector>

namespace vkr::vkctl {

class Printer {
public:
    Printer(const std::string& name, DWORD access);
    ~Printer() { ClosePrinter(handle_); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// The module the printer's driver data file names under [section] key, as a path in the data file's
// folder; empty when the data file names none.
std::u16string driverModulePath(const std::string& printerName, const char16_t* section, const char16_t* key);

// A size-then-data enumeration, asked again while the list grows between the two calls (other processes
// add printers or print meanwhile). The records; their count in `returned`. Fails naming `what`.
template <class Call> std::vector<BYTE> enumerated(const std::string& what, DWORD& returned, Call call) {
    std::vector<BYTE> buf;
    DWORD needed = 0;
    for (int attempt = 0;; ++attempt) {
        returned = 0;
        if (call(buf.empty() ? nullptr : buf.data(), static_cast<DWORD>(buf.size()), &needed, &returned))
            return buf;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || attempt == 20)
            failLast(what);
        buf.assign(needed, 0);
    }
}

// The jobs of an open printer at level 2.
std::vector<BYTE> jobsOf(HANDLE printer, const std::string& name, DWORD& returned);

// Tells how a job sent again fared; false when it failed again.
bool reportRestarted(HANDLE printer, DWORD id);

} // namespace vkr::vkctl
