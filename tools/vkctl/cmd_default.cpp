#include "command.h"
#include "printer_handle.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(0, 1);
    if (args.positional().empty()) {
        WCHAR name[256];
        DWORD cch = 256;
        if (!GetDefaultPrinterW(name, &cch))
            throw Failure("no default printer");
        std::printf("%s\n", narrow(name).c_str());
        return 0;
    }
    std::u16string name = wide(args.positional()[0]);
    if (!SetDefaultPrinterW(name.c_str()))
        failLast("printer '" + args.positional()[0] + "'");
    return 0;
}

} // namespace

const Command defaultCommand{"default", "default [NAME]", "show or set the default printer", {}, {}, run};

} // namespace vkr::vkctl
