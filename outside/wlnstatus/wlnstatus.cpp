// Stand-in for the status library of the driver: each export records its call with the arguments in
// <machine>/log/wlnstatus.log (one UTF-8 line a call) and answers what the machine's settings script:
//   wlnstatus_set_defaults_result  PrSetRegDefaultValue (0 when unset)
//   wlnstatus_tray_defaults        1: PrSetRegDefaultValue writes "TrayIconEnable" 1 and "TrayIconSelected" 0
//                                  into the printer's (or, without printer, the port's) monitoring target
//   wlnstatus_result               every window and pop-up export (0 when unset)
//   wlnstatus_status_bytes         PrGetPrinterStatus's reply in hexadecimal (a short binary reply when
//                                  unset), handed back in a movable global block
//   wlnstatus_status_result        PrGetPrinterStatus's result (the reply's size when unset); the block
//                                  is handed back whatever the result
//   wlnstatus_poll_script          file of PrGetStatus's answers, one poll a line: result, pop-up, sound,
//                                  print state, real and simple status; the last line is repeated (an
//                                  unset script answers 1 0 0 1 4 4, idle and ready)
//   wlnstatus_model_check          PrCheckModelID (1 when unset)
//   wlnstatus_channel_result       PrGetChannel (0 when unset: channel 1 open)
//   wlnstatus_timer                PrGetTimerValue (-1 when unset)
//   wlnstatus_fatal                PrChkFatalErr (0 when unset)
//   wlnstatus_start_result         PrMonitoringStart (0 when unset)
// A block argument is recorded in hexadecimal after its size.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string argument(const WCHAR* text) {
    return text ? "\"" + vkr::toUtf8(text) + "\"" : std::string("null");
}

template <class... Texts> std::string arguments(const char* name, Texts... texts) {
    std::string line(name);
    ((line += " " + argument(texts)), ...);
    return line;
}

void record(const std::string& line) {
    std::ofstream log(vkr::machine::root() / "log" / "wlnstatus.log", std::ios::app | std::ios::binary);
    log << line << "\n";
}

LONG settingNumber(const char* key, LONG fallback) {
    const std::string text = vkr::machine::setting(key);
    return text.empty() ? fallback : LONG(std::strtol(text.c_str(), nullptr, 10));
}

LONG result() {
    return settingNumber("wlnstatus_result", 0);
}

// The monitoring target whose "Name" is the printer (local targets) or the port (network targets).
void writeTrayDefaults(const WCHAR* printer, const WCHAR* port) {
    const bool network = !printer || !*printer;
    const WCHAR* name = network ? port : printer;
    const WCHAR* list =
        network ? u"Software\\Orvex\\WLN3\\WLNData\\OXNTarget" : u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget";
    HKEY targets = nullptr;
    if (!name || RegOpenKeyExW(HKEY_CURRENT_USER, list, 0, KEY_READ, &targets) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR sub[64] = {};
        DWORD chars = 64;
        if (RegEnumKeyExW(targets, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY target = nullptr;
        if (RegOpenKeyExW(targets, sub, 0, KEY_ALL_ACCESS, &target) != ERROR_SUCCESS)
            continue;
        WCHAR value[MAX_PATH] = {};
        DWORD bytes = sizeof value - sizeof(WCHAR), type = 0;
        if (RegQueryValueExW(target, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
                ERROR_SUCCESS &&
            lstrcmpiW(value, name) == 0) {
            const DWORD one = 1, zero = 0;
            RegSetValueExW(target, u"TrayIconEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
            RegSetValueExW(target, u"TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                           4);
        }
        RegCloseKey(target);
    }
    RegCloseKey(targets);
}

std::string hex(const BYTE* data, DWORD size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; data && i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<BYTE> fromHex(const std::string& text) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(BYTE(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

using Texts = const WCHAR* const*;

std::string textsOf(Texts texts, int count) {
    std::string line;
    for (int i = 0; i < count; ++i)
        line += " " + argument(texts ? texts[i] : nullptr);
    return line;
}

LONG view(const char* name, int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
          const WCHAR* model, const WCHAR* profile, const WCHAR* resources, const BYTE* block, DWORD size) {
    record(arguments(name, printer, driver, port, model, profile, resources) + " view " +
           std::to_string(number) + " block " + std::to_string(size) + " " + hex(block, size));
    return result();
}

// The script's rows, read once per process; the next row for each poll.
struct PollScript {
    std::mutex lock;
    bool loaded = false;
    std::vector<std::vector<int>> rows;
    size_t next = 0;
};

std::vector<int> nextPoll() {
    static PollScript script;
    std::lock_guard hold(script.lock);
    if (!script.loaded) {
        script.loaded = true;
        std::ifstream in(vkr::machine::setting("wlnstatus_poll_script"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::vector<int> row;
            for (int v; fields >> v;)
                row.push_back(v);
            if (row.size() == 6)
                script.rows.push_back(row);
        }
    }
    if (script.rows.empty())
        return {1, 0, 0, 1, 4, 4};
    const std::vector<int>& row = script.rows[std::min(script.next, script.rows.size() - 1)];
    ++script.next;
    return row;
}

} // namespace

extern "C" {

VKR_API int PrMonitoringStart(HWND window, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                              const WCHAR* model, const WCHAR* profile, const WCHAR* resources, const BYTE* block,
                              DWORD size) {
    record(arguments("PrMonitoringStart", printer, driver, port, model, profile, resources) + " window " +
           std::to_string(reinterpret_cast<UINT_PTR>(window)) + " block " + std::to_string(size) + " " +
           hex(block, size));
    return int(settingNumber("wlnstatus_start_result", 0));
}

VKR_API int PrMonitoringEnd() {
    record("PrMonitoringEnd");
    return 0;
}

VKR_API int PrGetStatus(int errorReport, int* popup, int* sound, int* printState, int* real, int* simple) {
    const std::vector<int> row = nextPoll();
    *popup = row[1];
    *sound = row[2];
    *printState = row[3];
    *real = row[4];
    *simple = row[5];
    record("PrGetStatus " + std::to_string(errorReport) + " -> " + std::to_string(row[0]));
    return row[0];
}

VKR_API int PrCheckModelID() {
    record("PrCheckModelID");
    return int(settingNumber("wlnstatus_model_check", 1));
}

VKR_API int PrGetChannel(DWORD* channel) {
    record("PrGetChannel");
    const int result = int(settingNumber("wlnstatus_channel_result", 0));
    *channel = result == 0 ? 1 : 0;
    return result;
}

VKR_API int PrChkFatalErr(int real) {
    record("PrChkFatalErr " + std::to_string(real));
    return int(settingNumber("wlnstatus_fatal", 0));
}

VKR_API int PrGetTimerValue(DWORD channel, int* network) {
    record("PrGetTimerValue " + std::to_string(channel));
    if (network)
        *network = 0;
    return int(settingNumber("wlnstatus_timer", -1));
}

VKR_API LONG PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                  const WCHAR* modelId, const WCHAR* dataFile) {
    record(arguments("PrSetRegDefaultValue", printer, driver, port, modelId, dataFile));
    if (settingNumber("wlnstatus_tray_defaults", 0) == 1)
        writeTrayDefaults(printer, port);
    return settingNumber("wlnstatus_set_defaults_result", 0);
}

VKR_API LONG PrStartView(int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                         const WCHAR* model, const WCHAR* profile, const WCHAR* resources, BYTE* block,
                         DWORD size) {
    return view("PrStartView", number, printer, driver, port, model, profile, resources, block, size);
}

VKR_API LONG PrnStartViewFE(int number, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                            const WCHAR* model, const WCHAR* profile, const WCHAR* resources, BYTE* block,
                            DWORD size) {
    return view("PrnStartViewFE", number, printer, driver, port, model, profile, resources, block, size);
}

VKR_API LONG PrStartPreference(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                               const WCHAR* model, const WCHAR* profile, const WCHAR* resources) {
    record(arguments("PrStartPreference", printer, driver, port, model, profile, resources));
    return result();
}

VKR_API LONG PrFatalErrorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                 const WCHAR* model) {
    record(arguments("PrFatalErrorSetting", printer, driver, port, model));
    return result();
}

VKR_API LONG PrDisplaySpoolJob(const WCHAR* printer, HWND owner) {
    record(arguments("PrDisplaySpoolJob", printer) + " " + std::to_string(reinterpret_cast<UINT_PTR>(owner)));
    return result();
}

VKR_API LONG PrDocumentProperties(const WCHAR* printer) {
    record(arguments("PrDocumentProperties", printer));
    return result();
}

VKR_API LONG PrIconInstall(const WCHAR* printer, const WCHAR* driver, const WCHAR* model) {
    record(arguments("PrIconInstall", printer, driver, model));
    return result();
}

VKR_API LONG PrQuillaPopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
                           Texts texts) {
    record(arguments("PrQuillaPopUp", printer, driver, port, model) + textsOf(texts, 4));
    return result();
}

VKR_API LONG PrQuilSameDrvs(const WCHAR* driver, const WCHAR* model, const WCHAR* mode) {
    record(arguments("PrQuilSameDrvs", driver, model, mode));
    return result();
}

VKR_API LONG PrPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* model,
                            const WCHAR* text1, const WCHAR* text2) {
    record(arguments("PrPackagePopUp", printer, driver, port, model, text1, text2));
    return result();
}

VKR_API LONG PrEntryIconDlg(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                            const WCHAR* model) {
    record(arguments("PrEntryIconDlg", printer, driver, port, model));
    return result();
}

VKR_API LONG PrPatliteSettingUty(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                 const WCHAR* model) {
    record(arguments("PrPatliteSettingUty", printer, driver, port, model));
    return result();
}

VKR_API LONG PrGetPrinterStatus(const char* printer, HGLOBAL* reply) {
    record(std::string("PrGetPrinterStatus \"") + (printer ? printer : "") + "\"");
    if (!printer)
        return -50;
    if (!reply)
        return -51;
    *reply = nullptr;
    std::vector<BYTE> bytes = fromHex(vkr::machine::setting("wlnstatus_status_bytes", "4042444320535432"
                                                                                      "0D0A"
                                                                                      "0600"
                                                                                      "010101"
                                                                                      "020100"));
    if (!bytes.empty()) {
        *reply = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (void* p = *reply ? GlobalLock(*reply) : nullptr) {
            std::memcpy(p, bytes.data(), bytes.size());
            GlobalUnlock(*reply);
        }
    }
    return settingNumber("wlnstatus_status_result", LONG(bytes.size()));
}
}
