// The settings package: the file Romwriter reads to deliver setting changes as it delivers firmware.
// A text part that names it a settings package of the model, the command block, a closing text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace calibrixmgr {

// Results the manager's interface reports, every operation's.
enum ManagerResult : int {
    kMgrOk = 0,                   // success
    kMgrSlotMissing = 1,          // backup written, a slot line left out
    kMgrNoPath = -1,              // no temporary folder for the package; a printer error outside the table
    kMgrNoObject = -2,            // no manager object
    kMgrNoMemory = -3,            // out of memory; an empty entry in the direct list
    kMgrNoRomwriter = -4,         // Romwriter cannot be loaded
    kMgrRomwriterIncomplete = -5, // a Romwriter entry point is missing
    kMgrRomwriterInit = -6,       // Romwriter cannot open the settings package
    kMgrBadValue = -7,            // bad argument; a status reply of 10 bytes or less; a refused value
    kMgrBufferSmall = -8,         // an output buffer too small, or the version reply ends too early
    kMgrNoSuchPrinter = -21,      // target missing, no queue or device found for it
    kMgrNoDevice = -22,           // no device selected
    kMgrChannelClosed = -23,      // the device channel or the queue cannot be opened
    kMgrSendFailed = -24,         // sending a command failed or sent nothing
    kMgrNoReply = -25,            // reply missing, empty or not as expected
    kMgrNotRead = -26,            // the setting has not been read from the printer
    kMgrUpdateFailed = -27,       // Romwriter failed to send the settings package
    kMgrJobFailed = -28,          // the print file's spooler job failed
    kMgrPrinterError = -41,       // ... -53: an error the printer reported after direct commands
    kMgrStillBusy = -54,          // still busy after 30 questions a second apart
    kMgrNoItem = -61,             // the status reply lacks the item asked for
    kMgrCannotCreate = -62,       // the settings package file cannot be created
    kMgrBackupFile = -63,         // the backup file cannot be created or opened
    kMgrOtherBackup = -64,        // the backup file is for another model or format version
    kMgrOtherDriver = -80,        // the printer on that port belongs to another driver
    kMgrNotInitialized = -82,     // the printer is not initialized: no settings package is sent
    kMgrCheckNotFound = -101,     // no printer found by the last search
    kMgrCheckOtherKind = -102,    // the last search was of the other kind
    kMgrCheckSearching = -103,    // the search is still running
    kMgrCheckOtherModel = -104,   // the printer found is of another model
};

inline constexpr char16_t kPackageFileName[] = u"Calibrix.rcx";
inline constexpr char kDefaultModel[] = "VK-R2210";

struct PackageEntry {
    int id;
    int32_t value;
};

struct CommandBlock {
    std::vector<uint8_t> bytes;        // preamble, the built packets back to back, trailer
    std::vector<PackageEntry> refused; // entries whose value no packet carries, left out of the block
};

// The block for the list, in list order; ids outside the packet builder's range are passed over.
// A refused entry leaves no bytes behind: zero bytes inside a remote block would read as a command.
CommandBlock BuildCommandBlock(uint8_t formFlag, const std::vector<PackageEntry>& list);

// The whole file: text part (CR LF lines, the model or the default model when empty, one form feed),
// the block, and "Tamlo Orvex OrvexNet Data" with no line end.
std::vector<uint8_t> SettingsPackageBytes(const std::string& model, const std::vector<uint8_t>& block);

// The long form of the user's temporary folder (created when missing) with "Calibrix.rcx": kMgrOk, or
// kMgrNoPath when the folder cannot be had or the file's path would reach MAX_PATH.
int MakePackagePath(std::u16string& path);

// Replaces the file at `path` with `bytes`: kMgrOk, or kMgrCannotCreate with an earlier file left as
// it was when the file cannot be created or written.
int WriteSettingsPackage(const std::u16string& path, const std::vector<uint8_t>& bytes);

} // namespace calibrixmgr
