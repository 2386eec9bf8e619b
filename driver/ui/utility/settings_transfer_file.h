// The settings transfer file ("bsf"): every user-made driver setting of one printer (user media, saved
// settings, barcode fonts, font replacements and a block of preferences) as one file, and the engine that
// writes it from the current settings and replaces the current settings with it.
#pragma once

#include "c_data.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class COXRes;
struct PageState;

#pragma pack(push, 1)

struct SettingsTransferFile {
    uint16_t version;
    uint16_t reserved2;
    uint16_t userMediaCount;
    uint16_t favoriteCount;
    uint16_t barcodeFontCount;
    uint16_t replacementCount;
    uint8_t reserved12[4];
    int32_t reserved16;
    WCHAR modelName[260];
};
static_assert(offsetof(SettingsTransferFile, userMediaCount) == 4);
static_assert(offsetof(SettingsTransferFile, replacementCount) == 10);
static_assert(offsetof(SettingsTransferFile, reserved16) == 16);
static_assert(offsetof(SettingsTransferFile, modelName) == 20);
static_assert(sizeof(SettingsTransferFile) == 540);

static_assert(sizeof(CData::LogSettingsRecord) == 536);

struct WlnTransferBlock {
    int32_t trayIconEnable;
    int32_t trayIconSelected;
    int32_t notifyBits;
    uint8_t reserved12[4];
    int32_t preferenceBits;
    int32_t userRegFlag;
    WCHAR tempFolder[260];
    CData::LogSettingsRecord log;
    int32_t displayBits;
};
static_assert(offsetof(WlnTransferBlock, notifyBits) == 8);
static_assert(offsetof(WlnTransferBlock, preferenceBits) == 16);
static_assert(offsetof(WlnTransferBlock, userRegFlag) == 20);
static_assert(offsetof(WlnTransferBlock, tempFolder) == 24);
static_assert(offsetof(WlnTransferBlock, log) == 544);
static_assert(offsetof(WlnTransferBlock, displayBits) == 1080);
static_assert(sizeof(WlnTransferBlock) == 1084);

#pragma pack(pop)

inline constexpr uint16_t kSettingsTransferVersion = 8192;
inline constexpr size_t kTransferUserMediaSize = 284, kTransferFavoriteSize = 19896, kTransferFontSize = 136;
inline constexpr int kTransferReplacementLimit = 60, kTransferReplacementKindLimit = 30;

// The answers of one transfer call.
enum SettingsTransferStatus : int32_t {
    kTransferDone = 0,
    kTransferRunning = 1, // also left when the work could not start
    kTransferCannotOpen = 2,
    kTransferWrongExtension = 3,
    kTransferBadContent = 4,
    kTransferWriteFailed = 5,
};

// One export or import; built by its caller, which frees it afterwards.
struct SettingsTransferRequest {
    HWND owner; // its pending messages are dispatched between the steps; may be null
    CData* settings;
    COXRes* resources;
    PageState* pageState; // may be null: then no status monitor value is touched
    int32_t monitorModeZero;
    int32_t monitorOnByImport;
    int32_t cancelled;
    int32_t restoring;
    int32_t buildingBackup;
    int32_t status;
};

// What one driver preference bit of the block carries.
enum class PreferenceRule {
    Flag,             // the settings flag
    Monitor,          // the status monitor on for the printer
    HelpOffInverted,  // bit 0x100 of both preference words missing
    PageFlagInverted, // the second flag word's bit clear
    Metric,           // the metric unit system
    FlagThenUtility,  // the flag, then the printer-utility-button value saved
    FlagThenRearFan,  // the flag, then the rear-fan value saved
};

struct PreferenceBit {
    uint32_t bit;
    PreferenceRule rule;
    uint32_t flag;
};

inline constexpr PreferenceBit kPreferenceBits[] = {
    {0x1, PreferenceRule::Flag, 0x10},
    {0x2, PreferenceRule::Flag, 0x40},
    {0x4, PreferenceRule::Monitor, 0},
    {0x8, PreferenceRule::HelpOffInverted, 0x100},
    {0x10, PreferenceRule::Flag, 0x20},
    {0x20, PreferenceRule::Flag, 0x800},
    {0x40, PreferenceRule::Flag, 0x10000},
    {0x80, PreferenceRule::PageFlagInverted, 0x10},
    {0x100, PreferenceRule::Flag, 0x20000},
    {0x200, PreferenceRule::Metric, 0},
    {0x400, PreferenceRule::FlagThenUtility, 0x40000},
    {0x800, PreferenceRule::FlagThenRearFan, 0x100000},
    {0x1000, PreferenceRule::Flag, 0x200000},
};

// The notification values of the status monitor key, each under its subkey, as bits of the block.
struct NotificationBit {
    const WCHAR* subkey;
    const WCHAR* value;
    int32_t bit;
};

inline constexpr const WCHAR* kNotifyKey = u"Notify";
inline constexpr const WCHAR* kFatalErrorKey = u"FtErrNtfy";
inline constexpr NotificationBit kNotificationBits[] = {
    {kNotifyKey, u"009", 0x1},      {kNotifyKey, u"011", 0x2},      {kNotifyKey, u"012", 0x4},
    {kNotifyKey, u"501", 0x8},      {kFatalErrorKey, u"701", 0x10}, {kFatalErrorKey, u"702", 0x20},
    {kFatalErrorKey, u"704", 0x80},
};
// What the block carries when the values cannot be read.
inline constexpr int32_t kNotifyUnreadBits = 0x4 | 0x8, kFatalErrorUnreadBits = 0x10 | 0x20 | 0x80;

// Display bits of the block, and the preference word bits behind them.
inline constexpr int32_t kDisplayPreviewBit = 0x1, kDisplayCurrentSettingsBit = 0x2;
inline constexpr uint32_t kPreviewFlag = 0x80, kCurrentSettingsWordBit = 0x20, kHelpOffWordBit = 0x100;

// The model driver names a file may carry (compared ignoring case): the three "Ver2" names of the
// family's earlier drivers and the driver names this package installs, which the export writes.
inline constexpr const WCHAR* kTransferModelNames[] = {
    u"ORVEX VK-R2200 Ver2",
    u"ORVEX VK-R2210 Ver2",
    u"ORVEX VK-R2220 Ver2",
    u"VK-R2200",
    u"VK-R2210",
    u"VK-R2220",
};

inline constexpr const WCHAR* kWlnRootKey = u"Software\\Orvex\\WLN3";
inline constexpr const WCHAR* kWlnTargetList = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget";
inline constexpr int kUserRegFlagValueId = 186, kTempFilePathValueId = 103;
inline constexpr int kImportWaitDialog = 7950;

// Writes the current settings to a "bsf" file; non-zero on success, the request's status says why not.
int ExportSettingsFile(SettingsTransferRequest* request, const WCHAR* path);
// Replaces the current settings with a "bsf" file's; on any failure after the file was accepted, the
// settings of before are put back. Non-zero on success.
int ImportSettingsFile(SettingsTransferRequest* request, const WCHAR* path);

// The import's wait box over the owner window while the status monitor creates its key: IDOK when the
// monitor came, IDCANCEL otherwise. Until the dialog is there, a wait that is cancelled at once.
using ImportWaitBox = INT_PTR (*)(SettingsTransferRequest* request);
extern ImportWaitBox importWaitBox;

namespace transfer {

// The path's extension (after its last dot, behind the last folder separator) is "bsf", any case.
bool HasTransferExtension(const WCHAR* path);
bool IsAcceptedModelName(const WCHAR* name, size_t capacity);
// Dispatches the owner window's pending messages.
void PumpMessages(HWND owner);

// The whole file image of the current settings; none when the user data cannot be read.
std::optional<std::vector<uint8_t>> BuildTransferImage(SettingsTransferRequest& request);
// The watermark selection of a saved setting cleared when it names no entry of the watermark file.
void ResetMissingWatermark(FavoriteRecord& record, int watermarkCount);

// The preferences block.
void BuildTransferBlock(SettingsTransferRequest& request, WlnTransferBlock& block);
bool ApplyTransferBlock(SettingsTransferRequest& request, const WlnTransferBlock& block);
// A folder the driver may write to: longer than one and shorter than 130 characters, chosen by the user,
// existing and not read-only.
bool IsUsableUserFolder(const WCHAR* folder, int32_t userFlag);

// The printer's key under the status monitor's target list, opened with `access`; null when none.
HKEY OpenMonitorTarget(const WCHAR* printerName, REGSAM access);

} // namespace transfer
