#include "command.h"
#include "printer_handle.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    Printer printer(args.positional()[0], PRINTER_ALL_ACCESS);
    if (!DeletePrinter(printer.handle()))
        failLast("printer '" + args.positional()[0] + "'");
    std::printf("removed %s\n", args.positional()[0].c_str());
    return 0;
}

} // namespace

const Command removePrinterCommand{"remove-printer",
                                   "remove-printer NAME",
                                   "remove a print queue with its jobs and printer data",
                                   {},
                                   {},
                                   run};

} // namespace vkr::vkctl
