// VKComm stand-in. Every call is written to <machine>/log/outside/VKComm.log and answers 0, but for three
// that tests script through machine settings: VKC_IsSupported answers vkcomm_supported (0 when unset),
// VKC_Open fails while vkcomm_open_fail counts down, and VKC_RegisterStatusProc starts a thread that plays vkcomm_status, read
// at registration: codes and pauses separated by commas or spaces, "+N" a pause of N ms ("4,+500,5" reports 4, waits, reports 5).
// The thread ends with its script, at VKC_UnregisterStatusProc or at VKC_Terminate.
#include "vkcomm.h"

#include <windows.h>

#include <vkr/clock.h>
#include <vkr/machine.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gLogLock;

void record(const std::string& line) {
    std::lock_guard g(gLogLock);
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "VKComm.log", std::ios::app) << line << '\n';
}

struct Step {
    bool pause = false;
    int64_t value = 0;
};

// Words that are neither a code nor a pause are passed over.
std::vector<Step> statusScript() {
    std::vector<Step> steps;
    const std::string text = vkr::machine::setting("vkcomm_status");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(", ", at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (word.empty())
            continue;
        const bool pause = word[0] == '+';
        char* stop = nullptr;
        const long long v = std::strtoll(word.c_str() + (pause ? 1 : 0), &stop, 10);
        if (stop && *stop == 0 && (!pause || v >= 0))
            steps.push_back({pause, v});
    }
    return steps;
}

class StatusPlayer {
public:
    ~StatusPlayer() { stop(); }

    void start(VKC_STATUS_PROC proc, void* context) {
        stop();
        std::vector<Step> steps = statusScript();
        std::lock_guard g(lock_);
        stopping_ = false;
        thread_ =
            std::thread([this, proc, context, steps = std::move(steps)] { play(proc, context, steps); });
    }

    void stop() {
        std::thread t;
        {
            std::lock_guard g(lock_);
            stopping_ = true;
            t = std::move(thread_);
        }
        cv_.notify_all();
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach(); // unregistered from inside its own callback
    }

private:
    void play(VKC_STATUS_PROC proc, void* context, const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            std::unique_lock lk(lock_);
            if (stopping_)
                return;
            if (s.pause) {
                vkr::clock::waitUntil(lk, cv_, vkr::clock::deadlineAfter(static_cast<uint64_t>(s.value)),
                                      [this] { return stopping_; });
                continue;
            }
            lk.unlock();
            record("status " + std::to_string(s.value));
            if (proc)
                proc(static_cast<int32_t>(s.value), context);
        }
    }

    std::mutex lock_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

StatusPlayer& player() {
    static StatusPlayer p;
    return p;
}

} // namespace

extern "C" {

// vkcomm_open_fail counts the Open calls still to fail (answer 1); each failing call counts it down.
VKR_API int32_t VKC_Open(int32_t mode) {
    record("Open " + std::to_string(mode));
    const int failing = std::atoi(vkr::machine::setting("vkcomm_open_fail", "0").c_str());
    if (failing <= 0)
        return 0;
    vkr::machine::setSetting("vkcomm_open_fail", std::to_string(failing - 1));
    return 1;
}

VKR_API int32_t VKC_RegisterStatusProc(VKC_STATUS_PROC proc, void* context) {
    record("RegisterStatusProc");
    player().start(proc, context);
    return 0;
}

VKR_API int32_t VKC_UnregisterStatusProc() {
    record("UnregisterStatusProc");
    player().stop();
    return 0;
}

VKR_API int32_t VKC_Terminate() {
    record("Terminate");
    player().stop();
    return 0;
}

VKR_API int32_t VKC_IsSupported() {
    const int32_t answer = std::atoi(vkr::machine::setting("vkcomm_supported", "0").c_str());
    record("IsSupported " + std::to_string(answer));
    return answer;
}

// The calls whose work lies outside this system: recorded, answered 0.
#define VKCOMM_RECORDED(name)                                                                                \
    VKR_API int32_t VKC_##name() {                                                                           \
        record(#name);                                                                                       \
        return 0;                                                                                            \
    }
VKCOMM_RECORDED(EnumPort)
VKCOMM_RECORDED(AddPort)
VKCOMM_RECORDED(RemovePort)
VKCOMM_RECORDED(SetPort)
VKCOMM_RECORDED(GetPort)
VKCOMM_RECORDED(PortSetting)
VKCOMM_RECORDED(Close)
VKCOMM_RECORDED(Read)
VKCOMM_RECORDED(Write)
VKCOMM_RECORDED(GetStatus)
VKCOMM_RECORDED(Initialize)
VKCOMM_RECORDED(Purge)
VKCOMM_RECORDED(Reset)
VKCOMM_RECORDED(CommunicationTest)
VKCOMM_RECORDED(EnumDevPort)
VKCOMM_RECORDED(Backup)
VKCOMM_RECORDED(Restore)
VKCOMM_RECORDED(FileCheck)
VKCOMM_RECORDED(SetDisableOffOffline)
VKCOMM_RECORDED(SetResponseACK)
VKCOMM_RECORDED(GetDeviceName)
VKCOMM_RECORDED(GetPortName)
VKCOMM_RECORDED(SetFlowCtrlForced)
VKCOMM_RECORDED(GetSerialNumber)
VKCOMM_RECORDED(GetAccessVersion)
VKCOMM_RECORDED(FindPort)
VKCOMM_RECORDED(RegisterDeviceStateCallback)
VKCOMM_RECORDED(UnregisterDeviceStateCallback)
VKCOMM_RECORDED(RecoverySending)
VKCOMM_RECORDED(ReopenPort)
VKCOMM_RECORDED(GetFirmVersion)
VKCOMM_RECORDED(SetModelType)
VKCOMM_RECORDED(IsWatermarkSupported)
VKCOMM_RECORDED(IsARPSupported)
VKCOMM_RECORDED(SetPortConnector)
VKCOMM_RECORDED(IsPortConnectorEnabled)
VKCOMM_RECORDED(RegisterBatStatusProc)
VKCOMM_RECORDED(UnregisterBatStatusProc)

} // extern "C"
