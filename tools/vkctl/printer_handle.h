// An open printer for the commands: closes itself, fails with a clear line when the printer is unknown.
#pragma once

#include "command.h"
#include "vkr/win/spooler.h"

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

} // namespace vkr::vkctl
