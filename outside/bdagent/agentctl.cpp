// Stand-in for the status agent control library ("SAgentControlDll"): the four entry points take the
// driver name in ANSI. The agent's state lives in the machine setting agentctl_state (-1 not installed,
// the default; 0 installed and stopped; 1 running); each call's answer is the setting
// agentctl_<call>_answer (default 0); every call is recorded in log/outside/Agentctl.log.
#include "recorder.h"

#include <windows.h>
#include <vkr/machine.h>

#include <cstdlib>
#include <string>

namespace {

std::string text(const char* s) {
    return s ? std::string(s) : std::string("(null)");
}

int answer(const char* call) {
    return std::atoi(vkr::machine::setting(std::string("agentctl_") + call + "_answer", "0").c_str());
}

int state() {
    return std::atoi(vkr::machine::setting("agentctl_state", "-1").c_str());
}

void setState(int value) {
    vkr::machine::setSetting("agentctl_state", std::to_string(value));
}

} // namespace

extern "C" {

VKR_API int InstallSAgent(const char* driver) {
    bdagent::record("Agentctl", "InstallSAgent " + text(driver));
    if (state() < 0)
        setState(0);
    return answer("install");
}

VKR_API int StartSAgent(const char* driver, int start) {
    bdagent::record("Agentctl", "StartSAgent " + text(driver) + " " + std::to_string(start));
    if (state() >= 0)
        setState(start ? 1 : 0);
    return answer("start");
}

VKR_API int CheckSAgent(const char* driver, int* out) {
    bdagent::record("Agentctl", "CheckSAgent " + text(driver));
    if (out)
        *out = state();
    return answer("check");
}

VKR_API int UninstallSAgent(const char* driver) {
    bdagent::record("Agentctl", "UninstallSAgent " + text(driver));
    setState(-1);
    return answer("uninstall");
}

} // extern "C"
