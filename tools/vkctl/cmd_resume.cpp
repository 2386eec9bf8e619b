#include "command.h"
#include "printer_handle.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

constexpr const char* kSpoolingEnded = "the program spooling this job ended";

int run(const Args& args) {
    args.expect(1, 1);
    const std::string name = args.positional()[0];
    Printer printer(name, PRINTER_ALL_ACCESS);
    // Resuming sends the waiting jobs to the port before it returns.
    if (!SetPrinterW(printer.handle(), 0, nullptr, PRINTER_CONTROL_RESUME))
        failLast("printer '" + name + "'");
    // Then the failed ones, once each, in the queue's order. A job whose spooling program died holds
    // only part of its document and is never sent whole: it is removed, or its spool file would stay
    // for good.
    DWORD returned = 0;
    std::vector<BYTE> buf = jobsOf(printer.handle(), name, returned);
    const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
    std::vector<DWORD> failed, cut;
    for (DWORD i = 0; i < returned; ++i)
        if (jobs[i].Status & JOB_STATUS_ERROR)
            (jobs[i].pStatus && narrow(jobs[i].pStatus).starts_with(kSpoolingEnded) ? cut : failed)
                .push_back(jobs[i].JobId);
    for (DWORD id : cut) {
        if (!SetJobW(printer.handle(), id, 0, nullptr, JOB_CONTROL_DELETE))
            failLast("job " + std::to_string(id) + " of '" + name + "'");
        std::printf("job %u removed: %s before the document did\n", id, kSpoolingEnded);
    }
    bool ok = true;
    for (DWORD id : failed) {
        if (!SetJobW(printer.handle(), id, 0, nullptr, JOB_CONTROL_RESTART))
            failLast("job " + std::to_string(id) + " of '" + name + "'");
        ok = reportRestarted(printer.handle(), id) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

const Command resumeCommand{
    "resume",
    "resume PRINTER",
    "let a paused printer send its jobs, send its failed jobs again and remove those\n"
    "whose spooling program ended before their document did",
    {},
    {},
    run};

} // namespace vkr::vkctl
