#include "command.h"
#include "printer_handle.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    std::u16string name = wide(args.positional()[0]);
    std::u16string driver = wide(args.required("driver"));
    std::u16string port = wide(args.required("port"));
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    info.pDriverName = driver.data();
    info.pPortName = port.data();
    info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    info.pDatatype = const_cast<LPWSTR>(u"RAW");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h)
        failLast("printer '" + args.positional()[0] + "'");
    ClosePrinter(h);
    std::printf("added %s\n", args.positional()[0].c_str());
    return 0;
}

} // namespace

const Command addPrinterCommand{
    "add-printer",
    "add-printer NAME --driver DRIVER --port PORT",
    "add a print queue; PORT is FILE:<path>, TCP:<host>[:<port>], SIM:<name>, USB001, COM1, "
    "LPT1 or a port of add-port",
    {"driver", "port"},
    {},
    run};

} // namespace vkr::vkctl
