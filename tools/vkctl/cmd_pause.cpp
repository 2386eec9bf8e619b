#include "command.h"
#include "printer_handle.h"

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    Printer printer(args.positional()[0], PRINTER_ALL_ACCESS);
    if (!SetPrinterW(printer.handle(), 0, nullptr, PRINTER_CONTROL_PAUSE))
        failLast("printer '" + args.positional()[0] + "'");
    return 0;
}

} // namespace

const Command pauseCommand{"pause", "pause PRINTER", "hold the printer's jobs in its queue", {}, {}, run};

} // namespace vkr::vkctl
