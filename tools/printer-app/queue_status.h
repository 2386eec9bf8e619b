// A queue's printer state and supplies, as Watchcore's quick status read gives them, in IPP's terms.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace vkr::printapp {

struct StatusSnapshot {
    bool read = false; // the printer answered
    // The printer cannot print until someone acts (its error, or no answer): the queue stops.
    bool stopped = false;
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    std::vector<pappl_supply_t> supplies;
};

// Ink at or below this many percent is reported low.
inline constexpr int kInkLowPercent = 15;

// A status reply of the printer decoded into IPP's state reasons and supplies (the four cartridges and
// the maintenance tank); `reply` null for a printer that gave none.
#define VKR_STATUS_API __attribute__((visibility("default")))
VKR_STATUS_API StatusSnapshot DecodeStatus(const unsigned char* reply, size_t length);
// One status read of the queue's printer through the status library its model profile names, loaded
// into `*library` at the first read.
VKR_STATUS_API StatusSnapshot ReadStatus(const std::string& queue, void** library);

class QueueStatus {
public:
    explicit QueueStatus(std::string queue) : queue_(std::move(queue)) {}
    ~QueueStatus();
    QueueStatus(const QueueStatus&) = delete;
    QueueStatus& operator=(const QueueStatus&) = delete;

    // The last snapshot, read again first when it is older than `maxAge`; while another thread reads,
    // the last one without waiting.
    StatusSnapshot Current(std::chrono::milliseconds maxAge);
    // Sets the printer's reasons and supplies from the current snapshot, and stops the printer while the
    // snapshot says it cannot print (jobs wait), starting it again once it can.
    void Apply(pappl_printer_t* printer, std::chrono::milliseconds maxAge);

private:
    StatusSnapshot ReadNow();

    std::string queue_;
    std::mutex reading_;
    std::mutex last_;
    StatusSnapshot snapshot_;
    std::chrono::steady_clock::time_point readAt_{};
    bool everRead_ = false;
    void* library_ = nullptr; // the status library the model profile names, loaded once
    bool libraryTried_ = false;
    std::mutex applying_;
    bool stoppedByStatus_ = false; // a stop of the user's own (web pages, Pause-Printer) is left alone
};

} // namespace vkr::printapp
