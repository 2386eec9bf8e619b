#include "command.h"
#include "printer_handle.h"

#include <cstdio>
#include <vector>

namespace vkr::vkctl {

namespace {

std::string statusText(DWORD s) {
    static const struct {
        DWORD bit;
        const char* text;
    } bits[] = {
        {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},
        {JOB_STATUS_DELETING, "deleting"}, {JOB_STATUS_SPOOLING, "spooling"},
        {JOB_STATUS_PRINTING, "printing"}, {JOB_STATUS_PRINTED, "printed"},
    };
    std::string out;
    for (const auto& b : bits)
        if (s & b.bit)
            out += (out.empty() ? "" : ",") + std::string(b.text);
    return out.empty() ? "queued" : out;
}

void list(const std::string& name, bool header) {
    Printer printer(name, PRINTER_ACCESS_USE);
    DWORD needed = 0, returned = 0;
    BYTE probe = 0;
    if (EnumJobsW(printer.handle(), 0, 0xFFFFFFFF, 2, &probe, 1, &needed, &returned))
        return; // no jobs
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        failLast("jobs of '" + name + "'");
    std::vector<BYTE> buf(needed);
    if (!EnumJobsW(printer.handle(), 0, 0xFFFFFFFF, 2, buf.data(), needed, &needed, &returned))
        failLast("jobs of '" + name + "'");
    (void)header;
    auto* jobs = reinterpret_cast<JOB_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i) {
        std::printf("%u\t%s\t%s\t%u bytes\t%u pages\t%s%s%s\n", jobs[i].JobId, name.c_str(),
                    narrow(jobs[i].pDocument ? jobs[i].pDocument : u"").c_str(), jobs[i].Size,
                    jobs[i].TotalPages, statusText(jobs[i].Status).c_str(), jobs[i].pStatus ? "\t" : "",
                    jobs[i].pStatus ? narrow(jobs[i].pStatus).c_str() : "");
    }
}

int run(const Args& args) {
    args.expect(0, 1);
    if (!args.positional().empty()) {
        list(args.positional()[0], false);
        return 0;
    }
    DWORD needed = 0, returned = 0;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed,
                       &returned) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        failLast("printers");
    std::vector<BYTE> buf(needed);
    if (needed && !EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(),
                                 needed, &needed, &returned))
        failLast("printers");
    auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i)
        list(narrow(info[i].pPrinterName), true);
    return 0;
}

} // namespace

const Command jobsCommand{
    "jobs",
    "jobs [PRINTER]",
    "list the queued jobs: id, printer, document, size, pages, status and the port's error",
    {},
    {},
    run};

} // namespace vkr::vkctl
