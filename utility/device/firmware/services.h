// The library's process-wide lock and the services a firmware update stops and starts around itself.
#pragma once

#include <cstdint>
#include <mutex>

namespace romwriter {

// Always taken with a zero wait: a call that finds it held by another thread fails at once.
std::recursive_mutex& LibraryLock();

// The environment's service names.
inline constexpr char16_t kSpoolerService[] = u"spooler";
inline constexpr char16_t kPosPortService[] = u"OrvexPOSPort";
inline constexpr char16_t kBrisaService[] = u"OrvexBrisa";
inline constexpr char16_t kBrlControlService[] = u"ORVEX Brelan Control Service";

// stop 1 stops, 0 starts; 1 when the service ends in the wanted state (20 s at most).
int32_t ControlWindowsService(int32_t stop, const char16_t* name);
// The spooler with the two port services: 1 as the spooler went, 0 otherwise.
int32_t SetPrintSpoolerService(int32_t stop);
// The disc publisher's control service: 0 done, -200 not installed, -201 failed, -202 stop refused.
int32_t SetBRLControlService(int32_t stop);

} // namespace romwriter
