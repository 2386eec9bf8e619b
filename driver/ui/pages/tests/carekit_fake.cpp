// Plays the maintenance module in the utility page and device-data tests: each export records its name
// and the four strings it was given in <machine>/log/carekit.log and answers the status named by the
// machine setting "carekit_status" (0 when unset). The three data exports keep the setting values in
// the machine settings "carekit_value_<type>" and answer as the module does when the status is unset.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string shown(const WCHAR* text) {
    return text ? vkr::toUtf8(text) : "(null)";
}

WORD note(const char* name, const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model) {
    const std::filesystem::path folder = vkr::machine::root() / "log";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "carekit.log", std::ios::app)
        << name << '|' << shown(printer) << '|' << shown(driver) << '|' << shown(reserved) << '|' << shown(model)
        << '\n';
    return static_cast<WORD>(std::atoi(vkr::machine::setting("carekit_status").c_str()));
}

struct SettingRange {
    uint16_t count;
    uint16_t size;
    uint8_t reserved[4];
    int16_t* values;
};

// The values of setting types 1 (paper detection mode), 2 (head cleaning) and 3 (operating mode);
// head cleaning can only be started.
struct SettingType {
    int16_t low, high, settableLow;
    const char* initial;
};
constexpr SettingType kTypes[] = {{0, 3, 0, "0"}, {0, 1, 1, "0"}, {1, 6, 1, "1"}};

const SettingType* settingType(int type) {
    return type >= 1 && type <= 3 ? &kTypes[type - 1] : nullptr;
}

std::string valueKey(int type) {
    return "carekit_value_" + std::to_string(type);
}

// The status forced by the machine setting, when one is set.
bool forced(int32_t* status) {
    const std::string text = vkr::machine::setting("carekit_status");
    if (text.empty())
        return false;
    *status = std::atoi(text.c_str());
    return true;
}

int32_t noteData(const char* name, const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved,
                 const WCHAR* model, int type, long long value) {
    const std::filesystem::path folder = vkr::machine::root() / "log";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "carekit.log", std::ios::app) << name << '|' << shown(printer) << '|' << shown(driver)
                                                         << '|' << shown(reserved) << '|' << shown(model) << '|'
                                                         << type << '|' << value << '\n';
    return 0;
}

} // namespace

extern "C" {
VKR_API int32_t UtGetRangW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model,
                           int32_t type, intptr_t data) {
    noteData("UtGetRangW", printer, driver, reserved, model, type, data ? 1 : 0);
    int32_t status = 0;
    if (forced(&status))
        return status;
    const SettingType* t = settingType(type);
    if (!t)
        return -1;
    auto* range = reinterpret_cast<SettingRange*>(data);
    if (!range)
        return -2;
    range->count = static_cast<uint16_t>(t->high - t->low + 1);
    range->size = 2;
    if (range->values)
        for (int16_t v = t->low; v <= t->high; ++v)
            range->values[v - t->low] = v;
    return 0;
}
VKR_API int32_t UtGetDataW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model,
                           int32_t type, intptr_t data) {
    noteData("UtGetDataW", printer, driver, reserved, model, type, data ? 1 : 0);
    int32_t status = 0;
    if (forced(&status))
        return status;
    const SettingType* t = settingType(type);
    if (!t)
        return -1;
    if (!data)
        return -2;
    const auto value = static_cast<int16_t>(std::atoi(vkr::machine::setting(valueKey(type), t->initial).c_str()));
    std::memcpy(reinterpret_cast<void*>(data), &value, sizeof value);
    return 0;
}
VKR_API int32_t UtSetDataW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model,
                           int32_t type, intptr_t data) {
    const auto value = static_cast<int16_t>(data);
    noteData("UtSetDataW", printer, driver, reserved, model, type, value);
    int32_t status = 0;
    if (forced(&status))
        return status;
    const SettingType* t = settingType(type);
    if (!t)
        return -1;
    if (value < t->settableLow || value > t->high)
        return -2;
    vkr::machine::setSetting(valueKey(type), std::to_string(value));
    return 0;
}
VKR_API WORD UtCleanHeadW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model) {
    return note("UtCleanHeadW", printer, driver, reserved, model);
}
VKR_API WORD UtPrintNozzleTestPatternW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved,
                                       const WCHAR* model) {
    return note("UtPrintNozzleTestPatternW", printer, driver, reserved, model);
}
// An operation the tray's menu must not call.
VKR_API WORD UtAlignCutterW(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model) {
    return note("UtAlignCutterW", printer, driver, reserved, model);
}
}
