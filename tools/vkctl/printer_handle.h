// An open printer for the commands: closes itself, fails with a clear line when the printer is unknown.
#pragma once

#include "command.h"
#include "vkr/win/spooler.h"

#include <string>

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

} // namespace vkr::vkctl
