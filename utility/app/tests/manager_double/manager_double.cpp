// A settings manager that answers from the machine settings, for the host's tests: mgr_<name> gives
// the result of CXMGR_<name> (0 when unset); mgr_firmware and mgr_serial the device texts. Every call
// is written to <machine>/log/outside/CalibrixManagerDouble.log.
#include <windows.h>

#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void record(const std::string& line) {
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "CalibrixManagerDouble.log", std::ios::app) << line << '\n';
}

int32_t answer(const char* name, const std::string& detail = "") {
    const int32_t r = std::atoi(vkr::machine::setting(std::string("mgr_") + name, "0").c_str());
    record(std::string(name) + (detail.empty() ? "" : " " + detail) + " -> " + std::to_string(r));
    return r;
}

std::string text(LPCWSTR s) {
    return s ? vkr::toUtf8(std::u16string(s)) : std::string("(null)");
}

void fill(LPWSTR out, int32_t chars, const std::string& value) {
    if (!out || chars <= 0)
        return;
    const std::u16string w = vkr::toUtf16(value);
    const size_t n = std::min<size_t>(w.size(), (size_t)chars - 1);
    w.copy(out, n);
    out[n] = 0;
}

} // namespace

extern "C" {
VKR_API int32_t CXMGR_Initialize() {
    return answer("Initialize");
}
VKR_API int32_t CXMGR_Terminate() {
    return answer("Terminate");
}
VKR_API int32_t CXMGR_LoadSetting() {
    return answer("LoadSetting");
}
VKR_API int32_t CXMGR_GetSettingValue(int32_t id, int32_t* value) {
    if (value)
        *value = 0;
    return answer("GetSettingValue", std::to_string(id));
}
VKR_API int32_t CXMGR_UpdateBackupValue(int32_t id, int32_t value) {
    return answer("UpdateBackupValue", std::to_string(id) + " " + std::to_string(value));
}
VKR_API int32_t CXMGR_ClearUpdateList() {
    return answer("ClearUpdateList");
}
VKR_API int32_t CXMGR_SetUpdateList(int32_t id, int32_t value) {
    return answer("SetUpdateList", std::to_string(id) + " " + std::to_string(value));
}
VKR_API int32_t CXMGR_UpdateCalibrix() {
    return answer("UpdateCalibrix");
}
VKR_API int32_t CXMGR_SearchPort(LPCWSTR target, LPCWSTR devicePath, int32_t kind) {
    return answer("SearchPort", text(target) + " " + text(devicePath) + " " + std::to_string(kind));
}
VKR_API int32_t CXMGR_CheckPort(int32_t kind) {
    return answer("CheckPort", std::to_string(kind));
}
VKR_API int32_t CXMGR_SetCallbackWnd(HWND) {
    return answer("SetCallbackWnd");
}
VKR_API int32_t CXMGR_SendPrnFile(LPCWSTR path) {
    return answer("SendPrnFile", text(path));
}
VKR_API int32_t CXMGR_GetDeviceInfo(LPWSTR version, LPWSTR serial, int32_t versionChars,
                                    int32_t serialChars) {
    fill(version, versionChars, vkr::machine::setting("mgr_firmware"));
    fill(serial, serialChars, vkr::machine::setting("mgr_serial"));
    return answer("GetDeviceInfo");
}
VKR_API int32_t CXMGR_Backup(LPCWSTR path, int32_t reload) {
    return answer("Backup", text(path) + " " + std::to_string(reload));
}
VKR_API int32_t CXMGR_Restore(LPCWSTR path) {
    return answer("Restore", text(path));
}
VKR_API int32_t CXMGR_IsPrinterInitialized(uint8_t* initialized) {
    if (initialized)
        *initialized = 1;
    return answer("IsPrinterInitialized");
}
}
