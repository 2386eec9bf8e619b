// vkctl: the machine tool. It sets up a machine, manages its print queues and registry, and prints.
#include "command.h"
#include "vkr/machine.h"

#include <cstdio>
#include <cstring>
#include <exception>

using namespace vkr::vkctl;

namespace {

const Command* const kCommands[] = {
    &setupCommand,        &printersCommand,    &addPrinterCommand, &removePrinterCommand, &defaultCommand,
    &jobsCommand,         &printCommand,       &pauseCommand,      &resumeCommand,        &regCommand,
    &runCommand,          &windowCommand,      &trayCommand,       &eventsCommand,        &barcodeFontCommand,
    &capabilitiesCommand, &printTicketCommand, &devicesCommand,    &addPortCommand,       &netCommand,
    &serviceCommand,      &escapeCommand,      &oxddCommand,       &maintenanceCommand,   &firmwareCommand,
    &picCommand,          &utilityCommand,     &optionsCommand,    &monitorCommand,       &desktopCommand,
    &statusCommand,       &backupCommand,      &restoreCommand};

void overview(FILE* out) {
    std::fprintf(out, "usage: vkctl [--machine DIR] COMMAND [ARGS]\n\ncommands:\n");
    for (const Command* c : kCommands)
        std::fprintf(out, "  %-16s %s\n", c->name, c->summary);
    std::fprintf(out, "\n'vkctl COMMAND --help' describes a command. The machine is VKR_MACHINE, else "
                      "~/.local/share/vkr/machine.\n");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // --machine may stand anywhere: it picks the machine for every command.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--machine" || words[i].rfind("--machine=", 0) == 0) {
            std::string dir;
            if (words[i] == "--machine") {
                if (i + 1 >= words.size()) {
                    std::fprintf(stderr, "vkctl: --machine needs a folder\n");
                    return 2;
                }
                dir = words[i + 1];
                words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
            } else {
                dir = words[i].substr(10);
                words.erase(words.begin() + static_cast<long>(i));
            }
            if (dir.empty()) {
                std::fprintf(stderr, "vkctl: --machine needs a folder\n");
                return 2;
            }
            vkr::machine::setRoot(std::filesystem::absolute(dir));
            --i;
        }
    }
    if (words.empty()) {
        overview(stderr);
        return 2;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        overview(stdout);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command* c : kCommands)
        if (words[0] == c->name)
            command = c;
    if (!command) {
        std::fprintf(stderr, "vkctl: unknown command '%s' (see vkctl --help)\n", words[0].c_str());
        return 2;
    }
    std::vector<std::string> rest(words.begin() + 1, words.end());
    for (const auto& w : rest) {
        if (w == "--")
            break;
        if (w == "--help" || w == "-h") {
            std::printf("usage: vkctl %s\n%s\n", command->usage, command->summary);
            return 0;
        }
    }
    try {
        Args args(rest, command->valueOptions, command->flags);
        return command->run(args);
    } catch (const Failure& f) {
        std::fprintf(stderr, "vkctl %s: %s\n", command->name, f.what());
        return f.status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vkctl %s: %s\n", command->name, e.what());
        return 1;
    }
}
