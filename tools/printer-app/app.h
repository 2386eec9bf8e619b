// The printer application's shared pieces: each queue's capabilities and status, the job callbacks
// and the vkr:// device scheme.
#pragma once

#include "queue_caps.h"
#include "queue_status.h"

#include <pappl/pappl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace vkr::printapp {

// The printer data format that passes to the queue unchanged.
inline constexpr const char* kRawFormat = "application/vnd.vkr-printer";

// How old a status may be when a client asks for the printer's attributes, and how often it is read
// while jobs print.
inline constexpr std::chrono::seconds kStatusMaxAge{3};
inline constexpr std::chrono::seconds kStatusPollPeriod{5};

struct QueueData {
    QueueCaps caps;
    std::deque<std::string> strings; // what the driver data's names point at
    std::unique_ptr<QueueStatus> status;
    // The print quality and resolution offered as the printer's defaults, to tell which one a user
    // changed.
    ipp_quality_t quality = IPP_QUALITY_NORMAL;
    int x = 0, y = 0;
};

// The queue's data, its capabilities read from its driver on first use; null with the reason.
QueueData* Queue(const std::string& name, std::string& error);
// The queue a printer of the application stands for.
QueueData* QueueOf(pappl_printer_t* printer);

// The driver's work is done one job at a time: the configuration module and the DCs are not made for
// threads of one process meeting in them.
std::mutex& DriverLock();

// The queue name a vkr:// address names; empty when it is none.
std::string QueueOfUri(const char* uri);
std::string UriOfQueue(const std::string& queue);

void FillDriverData(QueueData& q, pappl_pr_driver_data_t* data);

// Job callbacks.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* data);
bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
const char* PrintTestPage(pappl_printer_t* printer, char* buffer, size_t size);

void AddDeviceScheme();

} // namespace vkr::printapp
