// The machine's service records as vkctl keeps them: what a test needs of a service is its state and
// a script of the transitions it makes.
#pragma once
#ifndef VKR_INCLUDE_VKR_SERVICE_RECORDS_H
#define VKR_INCLUDE_VKR_SERVICE_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vkr::services {

struct Record {
    std::string name;
    uint32_t state = 0; // SERVICE_STOPPED ... SERVICE_RUNNING
    std::string script;
    // What CreateServiceW recorded (empty and 3, demand start, for the machine's own services).
    std::string displayName, imagePath;
    uint32_t startType = 3;
    bool markedForDelete = false;
};

// The script's steps, separated by commas or blanks: "stop-pending=N", "start-pending=N" (N status
// queries in the pending state before the new one), "refuse-stop", "bounce" (the first stop comes back
// running), "fail-start" (StartService times out), "stuck" (a pending state never ends). Empty text
// when the script is good, else what is wrong with it.
std::string checkScript(const std::string& script);
// False with a reason when the name is taken or not a service name, or the script is bad.
bool add(const std::string& name, const std::string& script, std::string& error);
std::vector<Record> list();
// Puts a service into SERVICE_RUNNING or SERVICE_STOPPED at once.
bool setState(const std::string& name, bool running, std::string& error);

} // namespace vkr::services
#endif // VKR_INCLUDE_VKR_SERVICE_RECORDS_H
