// vkctl status: the printer's state in the status monitor's words; the reading lives in vkctl_status.so
// beside the program (see status_module.cpp).
#include "command.h"

#include <dlfcn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    std::error_code ec;
    const fs::path module = fs::read_symlink("/proc/self/exe", ec).parent_path() / "vkctl_status.so";
    void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        throw Failure(e ? e : module.string() + " will not load");
    }
    auto status = reinterpret_cast<int (*)(const char*, int, int)>(::dlsym(h, "VkctlStatus"));
    if (!status)
        throw Failure(module.string() + " offers no status reading");
    return status(args.positional()[0].c_str(), args.flag("json") ? 1 : 0, args.flag("watch") ? 1 : 0);
}

} // namespace

const Command statusCommand = {
    "status",
    "status PRINTER [--watch] [--json]\n"
    "  the printer's state in the status monitor's words, each cartridge with its level, the maintenance\n"
    "  tank and the advice for an error; --watch follows it at the monitor's polling period, --json for\n"
    "  scripts; exit 0 ready, 3 warning, 4 error, 5 the printer cannot be reached",
    "show the printer's status and ink levels",
    {},
    {"watch", "json"},
    run};

} // namespace vkr::vkctl
