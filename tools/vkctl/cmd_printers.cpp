#include "command.h"
#include "printer_handle.h"

#include <cstdio>
#include <vector>

namespace vkr::vkctl {

namespace {

std::string statusText(DWORD status, DWORD attributes) {
    std::string s;
    if (status & PRINTER_STATUS_PAUSED)
        s += "paused ";
    if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE)
        s += "offline ";
    if (status & PRINTER_STATUS_ERROR)
        s += "error ";
    if (s.empty())
        s = "ready";
    else
        s.pop_back();
    return s;
}

int run(const Args& args) {
    args.expect(0, 0);
    DWORD returned = 0;
    // Any failure but a short buffer (an unreadable machine database) must not look like an empty machine.
    std::vector<BYTE> buf = enumerated("printers", returned, [](BYTE* b, DWORD n, DWORD* need, DWORD* got) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, b, n, need, got);
    });
    WCHAR def[256] = {};
    DWORD cch = 256;
    if (!GetDefaultPrinterW(def, &cch))
        def[0] = 0;
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i) {
        std::u16string name = info[i].pPrinterName;
        std::printf("%s%s\tdriver=%s\tport=%s\tjobs=%u\t%s\n", name == def ? "* " : "", narrow(name).c_str(),
                    narrow(info[i].pDriverName).c_str(), narrow(info[i].pPortName).c_str(), info[i].cJobs,
                    statusText(info[i].Status, info[i].Attributes).c_str());
    }
    return 0;
}

} // namespace

const Command printersCommand{"printers", "printers", "list the print queues (* marks the default)",
                              {},         {},         run};

} // namespace vkr::vkctl
