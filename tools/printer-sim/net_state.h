// The printer's network side as the state file scripts it: [net], the scripted check commands of
// [snmp-commands] and [net-commands], the component table of [components] and the network faults.
//
//   [net]  class-word, level, scramble (yes|no), capabilities, model-name, series, second-value,
//          web-level, fourth-value, firmware-version, mac, print-server-type, print-server-kind,
//          update-page (normal|version-check|not-found|refresh), admin-password-file
//   [snmp-commands], [net-commands]   COMMAND-HEX = REPLY-HEX
//   [components]   NAME = VERSION   (rows in file order)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Four-character print-server type names, in the order of the host's table of known print servers.
inline constexpr const char* kPrintServerTypes[7] = {"NPA1", "NPA2", "NPA3", "NPB1", "NPB2", "NPC1", "NPD1"};
// The wired network board: the name prefix the transport compares, its two board names, and the
// interface kind texts it picks from the first version's high byte (1, 2, other) and the board names.
inline constexpr const char* kBoardPrefix = "NIWB";
inline constexpr const char* kBoardNames[2] = {"NIB1", "NIB2"};
inline constexpr const char* kWiredKinds[3] = {"W10", "W20", "W99"};
inline constexpr const char* kBoardKinds[3] = {"E01", "E02", "E99"};

enum class UpdatePage { Normal, VersionCheck, NotFound, Refresh };

using HexPairs = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

struct NetState {
    uint16_t classWord = 0xE000;
    char level = '1';
    bool scramble = false;
    uint32_t capabilities = 2;
    std::string modelName; // empty: the model's own name
    uint32_t series = 1, secondValue = 0, webLevel = 1;
    uint16_t fourthValue = 0;
    uint16_t firmwareVersion = 0x0100;
    std::optional<std::string> mac; // "00:00:5E:00:53:NN"; none: the model's
    std::string printServerType = kPrintServerTypes[0];
    int printServerKind = 1;
    UpdatePage updatePage = UpdatePage::Normal;
    std::string adminPasswordFile; // empty: no administrator password
    std::string community;         // the SNMP agent's; empty: the process's own
    HexPairs snmpCommands, netCommands;
    std::vector<std::pair<std::string, std::string>> components;
};

bool isNetSection(const std::string& section);
// One key of [net], [snmp-commands], [net-commands] or [components]; false with `error` when bad.
bool setNetStateKey(NetState& n, const std::string& section, const std::string& key, const std::string& value,
                    std::string& error);
bool isNetFlagFault(const std::string& name);
bool isNetNumberFault(const std::string& name);

// "00:00:5E:00:53:NN" into six bytes; false when it is not six hex pairs.
bool parseMac(const std::string& text, uint8_t out[6]);
// The administrator password the file names; none when no file is named. A file that cannot be read
// leaves the printer with no valid password at all (`error` says why), so no login can match.
std::optional<std::string> adminPassword(const NetState& n, std::string& error);

} // namespace sim
