// Reading the machine's event log (the tool and tests; the system itself only reports).
#pragma once
#ifndef VKR_INCLUDE_VKR_EVENTLOG_H
#define VKR_INCLUDE_VKR_EVENTLOG_H

#include <cstdint>
#include <string>
#include <vector>

namespace vkr::eventlog {

struct Event {
    int64_t record = 0;  // increasing in the order of reporting
    int64_t written = 0; // seconds since 1970
    std::string source;
    unsigned type = 0;
    unsigned category = 0;
    uint32_t eventId = 0;
    std::string sid; // empty when the event carries none
    std::vector<std::u16string> strings;
    std::vector<uint8_t> data;
    int64_t pid = 0;
};

// Every event, oldest first. Throws vkr::systemdb::Error when the database cannot be read.
std::vector<Event> readAll();
// The name of an event type ("error", "warning", ...).
const char* typeName(unsigned type);

} // namespace vkr::eventlog
#endif // VKR_INCLUDE_VKR_EVENTLOG_H
