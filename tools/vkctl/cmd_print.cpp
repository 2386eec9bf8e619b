#include "command.h"
#include "printer_handle.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    if (!args.flag("raw"))
        throw Failure(
            "printing documents is not available yet; use --raw to send a file's bytes as they are");
    args.expect(1, 1);
    const std::string file = args.positional()[0];
    const std::string printerName = args.required("printer");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + file);
    Printer printer(printerName, PRINTER_ACCESS_USE);
    std::u16string document = wide(std::filesystem::path(file).filename().string());
    DOC_INFO_1W doc{document.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(printer.handle(), 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job)
        failLast("printer '" + printerName + "'");
    std::vector<char> chunk(1 << 16);
    bool ok = StartPagePrinter(printer.handle());
    while (ok && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        DWORD n = static_cast<DWORD>(in.gcount()), written = 0;
        if (n && !WritePrinter(printer.handle(), chunk.data(), n, &written))
            ok = false;
    }
    if (!ok || in.bad()) {
        DWORD error = GetLastError();
        AbortPrinter(printer.handle());
        throw Failure("job " + std::to_string(job) +
                      " not spooled: " + (in.bad() ? "cannot read " + file : errorText(error)));
    }
    if (!EndPagePrinter(printer.handle()) || !EndDocPrinter(printer.handle()))
        failLast("job " + std::to_string(job));
    // The job leaves the queue once its port took it; what stays is held or failed.
    DWORD needed = 0;
    BYTE probe;
    if (!GetJobW(printer.handle(), job, 1, &probe, 1, &needed) && needed) {
        std::vector<BYTE> buf(needed);
        if (GetJobW(printer.handle(), job, 1, buf.data(), needed, &needed)) {
            auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
            if (info->Status & JOB_STATUS_ERROR)
                throw Failure("job " + std::to_string(job) + " failed and stays in the queue: " +
                              (info->pStatus ? narrow(info->pStatus) : std::string("port error")));
            if (!(info->Status & JOB_STATUS_PRINTED)) {
                std::printf("job %u queued on %s\n", job, printerName.c_str());
                return 0;
            }
        }
    }
    std::printf("job %u printed on %s\n", job, printerName.c_str());
    return 0;
}

} // namespace

const Command printCommand{"print",
                           "print --raw FILE --printer NAME",
                           "send a file's bytes to a printer as one RAW job",
                           {"printer"},
                           {"raw"},
                           run};

} // namespace vkr::vkctl
