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

void list(const std::string& name) {
    Printer printer(name, PRINTER_ACCESS_USE);
    DWORD returned = 0;
    std::vector<BYTE> buf = jobsOf(printer.handle(), name, returned);
    auto* jobs = reinterpret_cast<JOB_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i) {
        std::printf("%u\t%s\t%s\t%u bytes\t%u pages\t%s%s%s\n", jobs[i].JobId, name.c_str(),
                    narrow(jobs[i].pDocument ? jobs[i].pDocument : u"").c_str(), jobs[i].Size,
                    jobs[i].TotalPages, statusText(jobs[i].Status).c_str(), jobs[i].pStatus ? "\t" : "",
                    jobs[i].pStatus ? narrow(jobs[i].pStatus).c_str() : "");
    }
}

// --restart ID sends a failed job again; --cancel ID removes it and its spool file.
int control(const std::string& name, DWORD id, DWORD command) {
    Printer printer(name, PRINTER_ALL_ACCESS);
    if (!SetJobW(printer.handle(), id, 0, nullptr, command))
        failLast("job " + std::to_string(id) + " of '" + name + "'");
    if (command == JOB_CONTROL_CANCEL) {
        std::printf("job %u cancelled\n", id);
        return 0;
    }
    return reportRestarted(printer.handle(), id) ? 0 : 1;
}

int run(const Args& args) {
    args.expect(0, 1);
    auto restart = args.number("restart", 1, 0x7FFFFFFF), cancel = args.number("cancel", 1, 0x7FFFFFFF);
    if (restart || cancel) {
        if (args.positional().empty() || (restart && cancel))
            throw Failure("--restart and --cancel take one job of one printer: jobs PRINTER --restart ID", 2);
        return control(args.positional()[0], DWORD(restart ? *restart : *cancel),
                       restart ? JOB_CONTROL_RESTART : JOB_CONTROL_CANCEL);
    }
    if (!args.positional().empty()) {
        list(args.positional()[0]);
        return 0;
    }
    DWORD returned = 0;
    std::vector<BYTE> buf = enumerated("printers", returned, [](BYTE* b, DWORD n, DWORD* need, DWORD* got) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, b, n, need, got);
    });
    auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
    for (DWORD i = 0; i < returned; ++i)
        list(narrow(info[i].pPrinterName));
    return 0;
}

} // namespace

std::vector<BYTE> jobsOf(HANDLE printer, const std::string& name, DWORD& returned) {
    return enumerated("jobs of '" + name + "'", returned, [printer](BYTE* b, DWORD n, DWORD* need, DWORD* got) {
        return EnumJobsW(printer, 0, 0xFFFFFFFF, 2, b, n, need, got);
    });
}

bool reportRestarted(HANDLE printer, DWORD id) {
    // Sent again before SetJobW returns: gone from the queue, or failed again with its reason.
    DWORD needed = 0;
    BYTE probe;
    if (!GetJobW(printer, id, 1, &probe, 1, &needed) && needed) {
        std::vector<BYTE> buf(needed);
        if (GetJobW(printer, id, 1, buf.data(), needed, &needed)) {
            const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
            if (info->Status & JOB_STATUS_ERROR) {
                std::fprintf(stderr, "vkctl: job %u failed again: %s\n", id,
                             info->pStatus ? narrow(info->pStatus).c_str() : "port error");
                return false;
            }
            if (!(info->Status & JOB_STATUS_PRINTED)) {
                std::printf("job %u queued\n", id);
                return true;
            }
        }
    }
    std::printf("job %u printed\n", id);
    return true;
}

const Command jobsCommand{
    "jobs",
    "jobs [PRINTER]\n"
    "       jobs PRINTER --restart ID | --cancel ID",
    "list the queued jobs: id, printer, document, size, pages, status and the port's error; restart a\n"
    "failed job or cancel a job (its spool file goes with it)",
    {"restart", "cancel"},
    {},
    run};

} // namespace vkr::vkctl
