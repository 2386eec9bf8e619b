// A view plug-in of entry points only, for the tree menu and the status pane: every call is written to
// <machine>/log/outside/MenuStub.log as "<file stem> <call>". Copies of it under other names are other
// plug-ins. Machine settings script it per stem: menustub_leave_<stem> answers the leave state (1),
// menustub_fail_<stem> 1 refuses the initialisation, menustub_size the data size it asks for.
#include "formview_exports.h"

#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::string stem() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&stem), &self);
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    std::string name = vkr::toUtf8(std::u16string(path));
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

int32_t record(const std::string& call, int32_t answer = 0) {
    static std::mutex lock;
    std::lock_guard g(lock);
    const auto folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "MenuStub.log", std::ios::app) << stem() << ' ' << call << '\n';
    return answer;
}

int32_t scripted(const std::string& key, int32_t fallback) {
    const std::string v = vkr::machine::setting(key + "_" + stem());
    return v.empty() ? fallback : std::atoi(v.c_str());
}

} // namespace

extern "C" {

VKR_API int32_t FORMVIEWDLL_Initialize(HWND, HWND, HostSharedBlock*) {
    return record("Initialize", scripted("menustub_fail", 0) == 1 ? -9 : 0);
}
VKR_API int32_t FORMVIEWDLL_InitializeEngine() { return 0; }
VKR_API int32_t FORMVIEWDLL_Finalize() { return record("Finalize"); }
VKR_API CWnd* FORMVIEWDLL_GetActiveView() { return nullptr; }
VKR_API int32_t FORMVIEWDLL_ChangeMenuState(int32_t state) {
    return record("ChangeMenuState " + std::to_string(state), state == 1 ? scripted("menustub_leave", 0) : 0);
}
VKR_API int32_t FORMVIEWDLL_GetPluginInfo(PluginInfo* info) {
    *info = PluginInfo{0x00010007, 0x00010000, (uint32_t)scripted("menustub_size", 0)};
    return 0;
}
VKR_API int32_t FORMVIEWDLL_ReadCalibrixs() { return 1; }
VKR_API int32_t FORMVIEWDLL_SetDefaltDataToPluginDataMgr(uint32_t id) {
    return record("SetDefaltDataToPluginDataMgr " + std::to_string(id), 1);
}
VKR_API int32_t FORMVIEWDLL_GetDependPluginData(PluginInfo*, int32_t* count) {
    if (count)
        *count = 0;
    return 1;
}
VKR_API int32_t FORMVIEWDLL_UpdatePrinter() { return record("UpdatePrinter", 1); }
VKR_API int32_t FORMVIEWDLL_InitializeUpdatePrinter() { return record("InitializeUpdatePrinter", 1); }
}
