// The settings package: the file Romwriter reads to deliver setting changes as it delivers firmware.
// A text part that names it a settings package of the model, the command block, a closing text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace calibrixmgr {

// Results the manager's interface reports.
enum ManagerResult : int {
    kMgrOk = 0,
    kMgrNoPath = -1,
    kMgrNoMemory = -3,
    kMgrNoRomwriter = -4,
    kMgrRomwriterIncomplete = -5,
    kMgrRomwriterInit = -6,
    kMgrBadValue = -7,
    kMgrNoDevice = -22,
    kMgrUpdateFailed = -27,
    kMgrCannotCreate = -62,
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
