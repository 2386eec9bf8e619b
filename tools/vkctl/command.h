// The commands of vkctl: one source file each, registered in main.cpp.
#pragma once

#include "vkr/win/types.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkr::vkctl {

// A failure that ends the command: one line on standard error, exit status 1 (2 for bad usage).
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& what, int status = 1) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The command line of one command: positional words and --options, checked against what the command
// takes.
class Args {
public:
    Args(std::vector<std::string> words, std::vector<std::string> valueOptions,
         std::vector<std::string> flags);
    const std::vector<std::string>& positional() const { return positional_; }
    std::optional<std::string> option(const std::string& name) const;
    std::string required(const std::string& name) const;
    // The option as a whole number within [low, high]; none when it is not given; fails (status 2) when
    // it is something else.
    std::optional<long> number(const std::string& name, long low, long high) const;
    bool flag(const std::string& name) const;
    // Fails unless the number of positional words is within [min, max].
    void expect(size_t min, size_t max) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
    std::vector<std::string> flags_;
};

struct Command {
    const char* name;
    const char* usage;   // after "vkctl "
    const char* summary; // one line
    std::vector<std::string> valueOptions;
    std::vector<std::string> flags;
    int (*run)(const Args& args);
};

// A Windows error number as a short phrase.
std::string errorText(DWORD error);
// Fails with "what: <error text>" for the last error.
[[noreturn]] void failLast(const std::string& what);
std::u16string wide(const std::string& utf8);
// A window handle as vkctl shows it ("0x...").
std::string handleText(HWND window);
std::string narrow(const std::u16string& text);

// The commands, each in its own file.
extern const Command setupCommand;
extern const Command devicesCommand;
extern const Command printersCommand;
extern const Command addPrinterCommand;
extern const Command removePrinterCommand;
extern const Command defaultCommand;
extern const Command jobsCommand;
extern const Command printCommand;
extern const Command optionsCommand;
extern const Command pauseCommand;
extern const Command resumeCommand;
extern const Command regCommand;
extern const Command runCommand;
extern const Command eventsCommand;
extern const Command barcodeFontCommand;
extern const Command capabilitiesCommand;
extern const Command printTicketCommand;
extern const Command addPortCommand;
extern const Command netCommand;
extern const Command serviceCommand;
extern const Command escapeCommand;
extern const Command windowCommand;
extern const Command utilityCommand;
extern const Command trayCommand;
extern const Command oxddCommand;
extern const Command maintenanceCommand;
extern const Command firmwareCommand;
extern const Command picCommand;
extern const Command monitorCommand;
extern const Command desktopCommand;
// A program of the package by its bare name, as `vkctl run` finds it; none when the machine lacks it.
std::optional<std::filesystem::path> installedProgram(const std::string& name);
// --status-monitor on|off of the commands that add a queue; none when not given.
std::optional<bool> statusMonitorOption(const Args& args);
// The status monitor of a new queue switched as the installer switches it (on unless asked otherwise):
// on writes the model's monitoring defaults and the tray's start-up entry too.
void setUpStatusMonitor(const std::string& printer, std::optional<bool> asked);
extern const Command statusCommand;
extern const Command backupCommand;
extern const Command restoreCommand;
// Registers the driver's PrintTicket provider class (part of setup).
void registerTicketProvider();

} // namespace vkr::vkctl
