#include "queue_status.h"

#include <windows.h>

#include <algorithm>

namespace vkr::printapp {

QueueStatus::~QueueStatus() {
    if (library_)
        FreeLibrary(static_cast<HMODULE>(library_));
}

StatusSnapshot QueueStatus::ReadNow() {
    // A library that would not load is not tried again at each read.
    if (libraryTried_ && !library_) {
        StatusSnapshot none;
        none.reasons = PAPPL_PREASON_OTHER;
        return none;
    }
    libraryTried_ = true;
    return ReadStatus(queue_, &library_);
}

StatusSnapshot QueueStatus::Current(std::chrono::milliseconds maxAge) {
    {
        std::lock_guard<std::mutex> l(last_);
        if (everRead_ && std::chrono::steady_clock::now() - readAt_ < maxAge)
            return snapshot_;
    }
    std::unique_lock<std::mutex> reading(reading_, std::try_to_lock);
    if (!reading.owns_lock()) {
        std::lock_guard<std::mutex> l(last_);
        return snapshot_;
    }
    StatusSnapshot s = ReadNow();
    std::lock_guard<std::mutex> l(last_);
    snapshot_ = s;
    readAt_ = std::chrono::steady_clock::now();
    everRead_ = true;
    return s;
}

void QueueStatus::Apply(pappl_printer_t* printer, std::chrono::milliseconds maxAge) {
    const StatusSnapshot s = Current(maxAge);
    std::lock_guard<std::mutex> l(applying_);
    papplPrinterSetReasons(printer, s.reasons, pappl_preason_t(PAPPL_PREASON_DEVICE_STATUS & ~s.reasons));
    if (!s.supplies.empty())
        papplPrinterSetSupplies(printer, int(std::min<size_t>(s.supplies.size(), PAPPL_MAX_SUPPLY)),
                                const_cast<pappl_supply_t*>(s.supplies.data()));
    // PAPPL lets the job in hand finish and starts none while stopped; the pending ones print on resume.
    if (s.stopped && !stoppedByStatus_ && papplPrinterGetState(printer) != IPP_PSTATE_STOPPED) {
        papplPrinterPause(printer);
        stoppedByStatus_ = true;
    } else if (!s.stopped && stoppedByStatus_) {
        stoppedByStatus_ = false;
        papplPrinterResume(printer);
    }
}

} // namespace vkr::printapp
