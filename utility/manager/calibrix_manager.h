// The manager object behind the CXMGR_ exports: the 16 setting slots read from the printer, the update
// list and its two routes (the settings package through Romwriter, direct commands followed by a wait),
// the printer's initialized question, and the backup file.
#pragma once

#include "manager_device.h"
#include "romwriter_binding.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace calibrixmgr {

enum class Route : uint8_t { Direct, DirectWhenUninitialized, Package };

struct SlotInfo {
    int slot;
    int id;
    uint8_t readCode;
    int32_t factoryDefault; // what a backup writes for a slot that holds no value
    const char* view;
    Route route;
};

inline constexpr int kSlotCount = 16;

inline constexpr SlotInfo kSlotTable[kSlotCount] = {
    {0, 512, 0x2E, 0, "paper settings", Route::Direct},
    {1, 513, 0x30, 0, "paper settings", Route::DirectWhenUninitialized},
    {2, 514, 0x24, 2, "printer behaviour", Route::Package},
    {3, 515, 0x22, 0, "printer behaviour", Route::Package},
    {4, 516, 0x23, 0, "printer behaviour", Route::Package},
    {5, 517, 0x20, 0xFFFF, "notification", Route::Package},
    {6, 518, 0x27, 1, "notification", Route::Package},
    {7, 519, 0x25, 1, "notification", Route::Package},
    {8, 520, 0x28, 1, "panel buttons", Route::Package},
    {9, 521, 0x29, 1, "panel buttons", Route::Package},
    {10, 522, 0x2F, 2, "panel buttons", Route::Package},
    {11, 523, 0x2A, 0xFFFF, "timer", Route::Package},
    {12, 525, 0x2B, 3, "timer", Route::Package},
    {13, 526, 0x02, 0, "paper feed adjustment", Route::Package},
    {14, 527, 0x03, 0, "paper feed adjustment", Route::Package},
    {15, 528, 0x00, 0, "paper feed adjustment", Route::Package},
};

// The slot of an id, -1 for an id without one; the id of a slot, -1 outside 0 ... 15.
int SettingIdToIndex(int settingId);
int SettingIndexToId(int index);

// The 8-byte read command of a slot's code; PC1/PC2 replace the guard pair when either is not 0.
void BuildReadCommand(uint8_t code, uint8_t pc1, uint8_t pc2, uint8_t out[8]);
// The value of a "tp:01" reply for `code`: kMgrOk, or kMgrNoReply for any other reply.
int ParseSettingReply(const uint8_t* reply, int length, uint8_t code, int32_t* value);

struct PrinterState {
    int state = 0, error = 0;
    bool hasState = false;
};
// Items 1 (state) and 2 (error) of a binary status reply, later items replacing earlier ones; the walk
// stays within the item area and the bytes received. kMgrBadValue for 10 bytes or less.
int ParseStatusItems(const uint8_t* reply, int length, PrinterState& out);

// A printer's error number after direct commands as a result.
int PrinterErrorToResult(int error);

#pragma pack(push, 1)
struct SettingSlot {
    uint8_t valid = 0, spare = 0;
    int32_t value = 0;
};
struct BackupSlot {
    uint8_t loaded = 0, updated = 0;
    int32_t value = 0;
};
#pragma pack(pop)

struct UpdateEntry {
    int32_t settingId;
    int32_t value;
};

inline constexpr int kBackupVersion = 2000;

class ICalibrixManager {
public:
    virtual ~ICalibrixManager() = default;
    virtual int LoadSetting() = 0;
    virtual int GetSettingValue(int settingId, int* value) = 0;
    virtual int UpdateBackupValue(int settingId, int value) = 0;
    virtual int ClearUpdateList() = 0;
    virtual int SetUpdateList(int settingId, int value) = 0;
    virtual int UpdateCalibrix() = 0;
    virtual int SearchPort(const char16_t* target, const char16_t* devicePath, int kind) = 0;
    virtual int CheckPort(int kind) = 0;
    virtual int SetCallbackWnd(HWND window) = 0;
    virtual int SendPrnFile(const char16_t* path) = 0;
    virtual int GetDeviceInfo(char16_t* versionText, char16_t* serialText, int versionChars, int serialChars) = 0;
    virtual int Backup(const char16_t* path, uint8_t reloadFirst) = 0;
    virtual int Restore(const char16_t* path) = 0;
    virtual int IsPrinterInitialized(uint8_t* initialized) = 0;
};

class CCalibrixManager final : public ICalibrixManager {
public:
    // Reads Setting.ini of `folder` (empty: the module's own folder).
    explicit CCalibrixManager(const std::u16string& folder = {});
    ~CCalibrixManager() override;
    CCalibrixManager(const CCalibrixManager&) = delete;
    CCalibrixManager& operator=(const CCalibrixManager&) = delete;

    // Binds Romwriter; the object stays usable when it fails.
    int Bind(const char16_t* module = kRomwriterModule) { return BindRomwriter(romwriter_, module); }

    int LoadSetting() override;
    int GetSettingValue(int settingId, int* value) override;
    int UpdateBackupValue(int settingId, int value) override;
    int ClearUpdateList() override;
    int SetUpdateList(int settingId, int value) override;
    int UpdateCalibrix() override;
    int SearchPort(const char16_t* target, const char16_t* devicePath, int kind) override;
    int CheckPort(int kind) override;
    int SetCallbackWnd(HWND window) override;
    int SendPrnFile(const char16_t* path) override;
    int GetDeviceInfo(char16_t* versionText, char16_t* serialText, int versionChars, int serialChars) override;
    int Backup(const char16_t* path, uint8_t reloadFirst) override;
    int Restore(const char16_t* path) override;
    int IsPrinterInitialized(uint8_t* initialized) override;

    // The steps of an apply, reachable for tests.
    int SplitUpdateList();
    int SendDirectCommands();
    int WaitForPrinter();
    int QueryPrinterState(PrinterState& out);

    const std::vector<UpdateEntry*>& packageList() const { return packageList_; }
    const std::vector<UpdateEntry*>& directList() const { return directList_; }
    ManagerDevice& device() { return *device_; }
    RomwriterBinding& romwriter() { return romwriter_; }
    std::vector<UpdateEntry> updateEntries() const {
        std::vector<UpdateEntry> out;
        for (const auto& e : updateList_)
            out.push_back(*e);
        return out;
    }
    // The backup file's text (CR LF lines) and whether a slot line was left out.
    std::string BackupText(bool& lineMissing) const;

private:
    int ReadSetting(int slot, int32_t* value);
    // The status reply of one "st" question on the open channel.
    int AskStatus(uint8_t* reply, int* length);

    SettingSlot slots_[kSlotCount];
    BackupSlot backups_[kSlotCount];
    HWND callbackWnd_ = nullptr;
    RomwriterBinding romwriter_;
    std::unique_ptr<ManagerDevice> device_;
    std::vector<std::unique_ptr<UpdateEntry>> updateList_;
    std::vector<UpdateEntry*> packageList_, directList_;
};

} // namespace calibrixmgr
