/*
 * Plays the utility's main program for a single plugin page: it installs the plugin, offers a
 * frame window, a page area and a host block, and answers the messages the page sends to the
 * frame. The block points at the harness's own manager table, filled either with recording
 * functions or with the entries of a real library. Bind a manager and set language, port or target
 * file first, then call Load. Messages sent to the frame are kept in order and, where they ask for
 * work, passed to the table. The recording functions share one global record, so only one harness
 * should be alive at a time.
 */
#include "host_harness.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace vkr::views::testing {

namespace {

// The recording entries are plain functions: they reach their record through the one harness's global.
std::unique_ptr<RecordingManager> gRecording;

// A null path is logged as empty text, so a recording entry can take any argument the page passes.
std::string Narrow(LPCWSTR text) {
    return text ? vkr::toUtf8(std::u16string(text)) : std::string();
}

// Without a record the call is dropped, so entries stay callable before one exists and after the
// harness has released it.
void Record(std::string call) {
    if (gRecording)
        gRecording->calls.push_back(std::move(call));
}

int32_t RecInitialize() {
    Record("Initialize");
    return 0;
}
int32_t RecTerminate() {
    Record("Terminate");
    return 0;
}
int32_t RecLoadSetting() {
    Record("LoadSetting");
    return 0;
}
// The read is logged before the lookup, so failed reads show up too. An id missing from values
// gives -26 and leaves the output untouched, which is different from a stored 0.
int32_t RecGetSettingValue(int32_t id, int32_t* value) {
    Record("GetSettingValue " + std::to_string(id));
    if (!gRecording)
        return -26;
    auto it = gRecording->values.find(id);
    if (it == gRecording->values.end())
        return -26; // the manager has no value for it
    if (value)
        *value = it->second;
    return 0;
}
int32_t RecUpdateBackupValue(int32_t id, int32_t value) {
    Record("UpdateBackupValue " + std::to_string(id) + " " + std::to_string(value));
    return 0;
}
int32_t RecClearUpdateList() {
    Record("ClearUpdateList");
    return 0;
}
int32_t RecSetUpdateList(int32_t id, int32_t value) {
    Record("SetUpdateList " + std::to_string(id) + " " + std::to_string(value));
    return 0;
}
int32_t RecUpdateCalibrix() {
    // The result comes from the record, so a test can make the update fail after the list has been
    // filled.
    Record("UpdateCalibrix");
    return gRecording ? gRecording->updateResult : 0;
}
int32_t RecSearchPort(LPCWSTR, LPCWSTR, int32_t) {
    Record("SearchPort");
    return 0;
}
// This entry, RecSetCallbackWnd and RecIsPrinterInitialized log nothing, so tests that compare the
// calls exactly needn't expect them.
int32_t RecCheckPort(int32_t) {
    return 0;
}
int32_t RecSetCallbackWnd(HWND) {
    return 0;
}
// The path is not logged. A test that needs it puts its own function in the table, as the print
// head tests do.
int32_t RecSendPrnFile(LPCWSTR) {
    Record("SendPrnFile");
    return 0;
}
int32_t RecGetDeviceInfo(LPWSTR, LPWSTR, int32_t, int32_t) {
    Record("GetDeviceInfo");
    return 0;
}
// The host's own backup request passes 0 as reload, so it is logged as, for example, "Backup
// C:\backup.dat 0".
int32_t RecBackup(LPCWSTR path, int32_t reload) {
    Record("Backup " + Narrow(path) + " " + std::to_string(reload));
    return gRecording ? gRecording->backupResult : 0;
}
int32_t RecRestore(LPCWSTR path) {
    Record("Restore " + Narrow(path));
    return 0;
}
int32_t RecIsPrinterInitialized(uint8_t* initialized) {
    if (initialized)
        *initialized = 1;
    return 0;
}

const char16_t kFrameClass[] = u"VkrViewsTestHostFrame";
const char16_t kAreaClass[] = u"VkrViewsTestPageArea";

LRESULT CALLBACK AreaProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

// Lays out the utility's folder on the test machine and returns the plugin's path as the program
// under test sees it, not the path on the real disk.
std::u16string InstallPlugin(const vkr::testing::Machine& machine, const std::string& builtPlugin, bool languages,
                             const std::string& model) {
    namespace fs = std::filesystem;
    const fs::path folder = machine.path(kUtilityFolder);
    fs::create_directories(folder / "LANG");
    // Only the extension changes, so feed.so would be installed as feed.dll.
    const std::string name = fs::path(builtPlugin).stem().string() + ".dll";
    fs::copy_file(builtPlugin, folder / name, fs::copy_options::overwrite_existing);
    std::ofstream(folder / "Setting.ini") << "[Common]\r\nApplicationModel=" << model << "\r\n";
    // The LANG folder exists either way. Without the files a test can see what the page does when
    // no language file is found.
    if (languages)
        for (const auto& entry : fs::directory_iterator(VKR_UTILITY_LANG_DIR))
            fs::copy_file(entry.path(), folder / "LANG" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    return std::u16string(kUtilityFolder) + u"\\" + vkr::toUtf16(name);
}

HostHarness::HostHarness() {
    WNDCLASSW frameClass{};
    frameClass.lpfnWndProc = &HostHarness::FrameProc;
    frameClass.lpszClassName = kFrameClass;
    // For a second harness in the same process this fails because the class exists already. That
    // does no harm, as the window procedure is the same static function.
    RegisterClassW(&frameClass);
    WNDCLASSW areaClass{};
    areaClass.lpfnWndProc = &AreaProc;
    areaClass.lpszClassName = kAreaClass;
    RegisterClassW(&areaClass);
    frame = CreateWindowExW(0, kFrameClass, u"Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 912, 684,
                            nullptr, nullptr, nullptr, nullptr);
    // Messages sent during CreateWindowExW arrive before this pointer is set, so FrameProc leaves
    // them to the default procedure.
    SetWindowLongPtrW(frame, GWLP_USERDATA, (LONG_PTR)this);
    pageArea = CreateWindowExW(0, kAreaClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 200, 0, 700, 560, frame,
                               nullptr, nullptr, nullptr);
    block.Resolution = 180;
    // Both pointers lead to members of this object, so the block is valid only as long as the
    // harness. Binding a manager refills the table in place and the block needs no update.
    block.PluginDataMgr = &dataMgr;
    block.ManagerTable = &table;
    SetLanguage(kUtilityLangFolder, 0x0409);
}

// The order matters: the plugin is finalized while its windows and the manager still exist, the
// manager is terminated before its code is unloaded, and the record goes last so that calls made
// on the way out can still be logged.
HostHarness::~HostHarness() {
    if (plugin.proc.IsLoaded()) {
        plugin.proc.m_finalize();
        plugin.proc.Unbind();
    }
    if (managerModule_) {
        // A library that lacked some entries also ends up here, so Terminate may be null.
        if (table.Terminate)
            table.Terminate();
        FreeLibrary(managerModule_);
    }
    if (frame)
        DestroyWindow(frame);
    gRecording.reset();
}

void HostHarness::BindRecordingManager() {
    // An existing record is kept, so values a test stored before binding are still there.
    if (!gRecording)
        gRecording = std::make_unique<RecordingManager>();
    table = ManagerEntryTable{};
    table.loaded = 1;
    table.Initialize = RecInitialize;
    table.Terminate = RecTerminate;
    table.LoadSetting = RecLoadSetting;
    table.GetSettingValue = RecGetSettingValue;
    table.UpdateBackupValue = RecUpdateBackupValue;
    table.ClearUpdateList = RecClearUpdateList;
    table.SetUpdateList = RecSetUpdateList;
    table.UpdateCalibrix = RecUpdateCalibrix;
    table.SearchPort = RecSearchPort;
    table.CheckPort = RecCheckPort;
    table.SetCallbackWnd = RecSetCallbackWnd;
    table.SendPrnFile = RecSendPrnFile;
    table.GetDeviceInfo = RecGetDeviceInfo;
    table.Backup = RecBackup;
    table.Restore = RecRestore;
    table.IsPrinterInitialized = RecIsPrinterInitialized;
}

RecordingManager& HostHarness::Recording() {
    if (!gRecording)
        gRecording = std::make_unique<RecordingManager>();
    return *gRecording;
}

// Returns false if the library can't be loaded or lacks a required entry. In both cases loaded
// stays 0, and host requests are answered with -1 instead of calling into a half-filled table.
bool HostHarness::BindRealManager(LPCWSTR libraryPath) {
    table = ManagerEntryTable{};
    managerModule_ = LoadLibraryW(libraryPath);
    table.module = managerModule_;
    if (!managerModule_)
        return false;
    void** slots = ManagerEntrySlots(table);
    bool all = true;
    for (size_t i = 0; i < 16; ++i) {
        // Slots and names are matched by index alone, so the two lists must keep the same order.
        slots[i] = reinterpret_cast<void*>(GetProcAddress(managerModule_, kManagerEntryNames[i]));
        if (!slots[i] && i != 10) // CXMGR_SetCallbackWnd may be missing
            all = false;
    }
    if (!all)
        return false;
    table.loaded = 1;
    table.Initialize();
    return true;
}

void HostHarness::SetLanguage(LPCWSTR folder, int32_t languageId) {
    lstrcpynW(block.LanguageFolder, folder, (int)kHostTextChars);
    block.LanguageId = languageId;
    // Gives four lower-case hex digits, so 0x0409 becomes "0409".
    wsprintfW(block.LanguageCode, u"%04x", (unsigned)languageId);
}

// Call this before Load when the page should see the flag while loading. No method here clears it
// again. A longer path is cut to fit the buffer.
void HostHarness::SetSaveToFile(LPCWSTR path) {
    block.SaveToFileFlag = 1;
    lstrcpynW(block.TargetFilePath, path, (int)kHostTextChars);
}

void HostHarness::SetTargetPort(LPCWSTR port) {
    lstrcpynW(block.TargetPort, port, (int)kHostTextChars);
}

int32_t HostHarness::Load(LPCWSTR pluginPath) {
    plugin.DllName = pluginPath;
    plugin.ItemId = 1;
    CWnd* frameWnd = CWnd::FromHandle(frame);
    CWnd* areaWnd = CWnd::FromHandle(pageArea);
    return plugin.LoadItemPlugin(frameWnd, areaWnd, &block);
}

// Needs a loaded plugin, as the entries are called unchecked. Only the result of the second step
// is returned.
int32_t HostHarness::Apply() {
    plugin.proc.m_initializeUpdatePrinter();
    return plugin.proc.m_updatePrinter();
}

HWND HostHarness::Page() const {
    if (!plugin.proc.IsLoaded())
        return nullptr;
    CWnd* view = plugin.proc.m_getActiveView();
    return view ? view->m_hWnd : nullptr;
}

HWND HostHarness::Control(int id) const {
    HWND page = Page();
    return page ? GetDlgItem(page, id) : nullptr;
}

// Empties the queue and returns at once; it doesn't wait for messages still to come.
void HostHarness::Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// The copies keep the order of arrival, so back() is the latest message of that kind.
std::vector<HostMessage> HostHarness::Messages(UINT message) const {
    std::vector<HostMessage> out;
    for (const auto& m : messages)
        if (m.message == message)
            out.push_back(m);
    return out;
}

LRESULT CALLBACK HostHarness::FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<HostHarness*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    // The range test relies on the host messages being numbered without a break between these two.
    // One added outside them would go to DefWindowProcW unrecorded.
    if (self && (msg == WM_CLOSE || (msg >= UWM_COMM_DIALOG_SHOW && msg <= UWM_APPLY_VIEW_CONTEXT)))
        return self->OnHostMessage(msg, wp, lp);
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT HostHarness::OnHostMessage(UINT msg, WPARAM wp, LPARAM lp) {
    // Recorded before it is handled, so messages with no case below can be checked too.
    messages.push_back(HostMessage{msg, wp, lp});
    // Gives -1 when no manager is loaded or the entry is null, so the page gets an error result
    // and the test doesn't crash.
    auto call = [this](auto entry, auto... args) -> int32_t {
        return table.loaded && entry ? entry(args...) : -1;
    };
    switch (msg) {
    // DefWindowProcW would destroy the frame here, and the page with it.
    case WM_CLOSE:
        return 0; // recorded; the test decides what closes
    // The returned 1 only says the request was handled. The manager's result goes through the
    // pointer in wParam, which may be null.
    case UWM_RUN_APPLY: {
        int32_t r = call(table.UpdateCalibrix);
        if (wp)
            *reinterpret_cast<int32_t*>(wp) = r;
        return 1;
    }
    // Here wParam holds the path, so the result pointer moves to lParam.
    case UWM_RUN_BACKUP: {
        int32_t r = call(table.Backup, reinterpret_cast<LPCWSTR>(wp), 0);
        if (lp)
            *reinterpret_cast<int32_t*>(lp) = r;
        return 1;
    }
    case UWM_RUN_OPERATION5:
        if (wp)
            *reinterpret_cast<int32_t*>(wp) = operation5Answer;
        return 1;
    // These are only recorded and acknowledged. A restore request doesn't reach the manager table,
    // so no Restore call is logged for it.
    case UWM_RUN_RESTORE:
    case UWM_APPLY_ENABLE:
    case UWM_APPLY_SHOW:
    case UWM_BACKUP_FLOW:
    case UWM_RESTORE_FLOW:
    case UWM_SET_VIEW_CONTEXT:
    case UWM_APPLY_VIEW_CONTEXT:
        return 1;
    }
    return 0;
}

} // namespace vkr::views::testing
