// A test host for the view plug-ins: a frame window and a page area on the robot's desktop, a
// HostSharedBlock filled as the host fills it, a manager table bound to the real CalibrixManager or to a
// recording one, and the host's answers to the plug-ins' window messages. It loads a plug-in through the
// host's binder and drives it as the host does.
#pragma once

#include "c_menu_dll_proc.h"
#include "c_plugin_data_mgr.h"
#include "host_messages.h"
#include "host_shared_block.h"
#include "manager_entry_table.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vkr::testing {
class Machine;
}

namespace vkr::views::testing {

// The utility folder of the tests on the machine: C:\Calibrix with its LANG folder.
inline constexpr const char16_t* kUtilityFolder = u"C:\\Calibrix";
inline constexpr const char16_t* kUtilityLangFolder = u"C:\\Calibrix\\LANG";

// Copies the built plug-in into the utility folder with a Setting.ini naming the model, and the generated
// language files into its LANG folder unless told not to; answers the plug-in's Windows path.
std::u16string InstallPlugin(const vkr::testing::Machine& machine, const std::string& builtPlugin,
                             bool languages = true, const std::string& model = "VK-R2210");

// What the recording manager table saw, and what it answers.
struct RecordingManager {
    std::vector<std::string> calls;      // "GetSettingValue 520", "SetUpdateList 520 0", ...
    std::map<int32_t, int32_t> values;   // setting id -> value; missing ids answer -26
    int32_t updateResult = 0;            // CXMGR_UpdateCalibrix
    int32_t backupResult = 0;            // CXMGR_Backup
};

struct HostMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class HostHarness {
public:
    HostHarness();
    ~HostHarness();
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // The manager table: the recording one (its record is Recording()), or CalibrixManager loaded by
    // name with its 16 entries looked up. False when the library or a required entry is missing.
    void BindRecordingManager();
    bool BindRealManager(LPCWSTR libraryPath = u"CalibrixManager.dll");
    RecordingManager& Recording();

    void SetLanguage(LPCWSTR folder, int32_t languageId);
    void SetQuiet(bool quiet) { block.QuietFlag = quiet ? 1 : 0; }
    void SetSaveToFile(LPCWSTR path);
    void SetTargetPort(LPCWSTR port);

    // Loads and initialises the plug-in through the binder; 1 success.
    int32_t Load(LPCWSTR pluginPath);
    int32_t Enter() { return plugin.proc.m_changeMenuState(2); }
    int32_t Leave() { return plugin.proc.m_changeMenuState(1); }
    int32_t Apply();
    // The active view's window, or null.
    HWND Page() const;
    // A control of the page by its id.
    HWND Control(int id) const;
    // Pumps the thread's queued messages (posted closes, paints).
    void Pump();

    std::vector<HostMessage> Messages(UINT message) const;
    void ClearMessages() { messages.clear(); }

    HostSharedBlock block{};
    ManagerEntryTable table{};
    CPluginDataMgr dataMgr;
    MenuItemPlugin plugin;
    HWND frame = nullptr;
    HWND pageArea = nullptr;
    // UWM_RUN_OPERATION5's answer.
    int32_t operation5Answer = 0;
    std::vector<HostMessage> messages;

private:
    static LRESULT CALLBACK FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnHostMessage(UINT msg, WPARAM wp, LPARAM lp);
    HMODULE managerModule_ = nullptr;
};

} // namespace vkr::views::testing
