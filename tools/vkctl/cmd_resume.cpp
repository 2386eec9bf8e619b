#include "command.h"
#include "printer_handle.h"

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    Printer printer(args.positional()[0], PRINTER_ALL_ACCESS);
    // Resuming sends the waiting jobs to the port before it returns.
    if (!SetPrinterW(printer.handle(), 0, nullptr, PRINTER_CONTROL_RESUME))
        failLast("printer '" + args.positional()[0] + "'");
    return 0;
}

} // namespace

const Command resumeCommand{"resume", "resume PRINTER", "let a paused printer send its jobs", {}, {}, run};

} // namespace vkr::vkctl
