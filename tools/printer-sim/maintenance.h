// The printer's maintenance commands (models/maintenance.ini): the vocabulary the decoder knows inside
// remote mode, and what the served printer keeps of them across jobs: the settings table, the
// maintenance counters and the cleaning that the status side reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct MaintenanceCommand {
    std::string name;                // two letters
    int length = 0, longLength = -1; // parameter bytes; the setting write's 16-bit form
    std::vector<std::string> layout; // parameter names, or hexadecimal bytes that must stand
    std::string meaning, does, counter, changes;
};

// A setting item of [items]: its first value and range (signed; kept as the item's bytes).
struct SettingItem {
    int initial = 0, low = 0, high = 0;
    std::string meaning;
};

struct MaintenanceVocabulary {
    std::vector<MaintenanceCommand> commands;
    std::map<int, SettingItem> items;
    const MaintenanceCommand* find(const std::string& name) const;
    // The item's value as the printer keeps it (bytes of the signed value), and whether a written value
    // (as the bytes came) lies in the item's range; items without an entry take any value.
    int stored(int item, int value) const;
    bool inRange(int item, int written) const;
};

// Reads the vocabulary; an unknown key or a bad value is refused with its line.
std::optional<MaintenanceVocabulary> parseMaintenance(const std::string& text, std::string& error);

// One maintenance command a job carried, with what its parameters say.
struct MaintenanceEntry {
    uint64_t offset = 0;
    std::string name;
    int item = -1, value = -1; // the setting write's
    std::vector<uint8_t> parameters;
};

// Checks a command's parameters against its layout; the values as JSON members, or "" with `problem`.
std::string maintenanceValues(const MaintenanceCommand& c, const uint8_t* p, size_t len, MaintenanceEntry& e,
                              std::string& problem);

inline constexpr int kSettingItems = 81;

struct State;
// The answers to the maintenance library's device queries on a channel, or none for other commands:
// the 9-byte "ex"/"EX" capability query ("ex:01;" or "ex:00;" by the state's ex-capability), the
// setting read "tp" 04 00 01 9E 7B item ("tp:01" item ":" value ";", "NA" for items the printer lacks;
// item 80 "tp:0050:BUSY;" or "tp:0050:NA;" as the state's tp says) and "rs" ("rs:01:OK;"); each with 0C.
std::optional<std::vector<uint8_t>> maintenanceReply(const std::vector<uint8_t>& command, const State& state,
                                                     std::string& note);

// The settings manager's writes, alone on a channel or inside a remote block: "EX" and "DD" (name,
// 16-bit length, parameters) as the setting items they change, "SV", and the "tp" setting write.
struct SettingWrite {
    std::map<int, int> items;
    std::map<std::string, int> recorded; // the print head adjustments, by name
    bool saved = false;
    int sensor = -1;      // a "tp" write of item 80: the sensor command
    bool refused = false; // a "tp" write with another guard pair: nothing changes
};
inline constexpr uint8_t kTpGuard[2] = {0x9E, 0x7B};
// The served model's guard pair (its tp-guard); kTpGuard until set.
void setTpGuard(const uint8_t guard[2]);
std::optional<SettingWrite> settingWrite(const uint8_t* c, size_t n);
// The writes of a remote block's commands, in order; the same item's later write wins.
SettingWrite remoteBlockWrites(const std::vector<uint8_t>& block);
// The digits a setting read answers the item's value with.
int settingDigits(int item);

// What the served printer keeps of the maintenance commands of its jobs.
class Upkeep {
public:
    const std::map<int, int>& settings() const { return settings_; }
    // The state file's [settings]: items it names take its values whenever they change there.
    void takeStateSettings(const std::map<int, int>& settings);
    // Applies a job's commands; the number of cleanings it started.
    int apply(const std::vector<MaintenanceEntry>& entries, const MaintenanceVocabulary& vocabulary);
    // Adds to a counter of printer-state.json that no command names (the ink a cleaning uses).
    void add(const std::string& counter, long n) { counters_[counter] += n; }
    // A member of printer-state.json beside the counters, as JSON text.
    void keep(const std::string& name, const std::string& json) { kept_[name] = json; }
    // A setting item written outside a job.
    void set(int item, int value) { settings_[item] = value; }
    std::string json() const;
    // Writes <out>/printer-state.json whole (a temporary file renamed over it).
    bool write(const std::string& out, std::string& error) const;

private:
    std::map<int, int> settings_;
    std::map<int, int> stateSettings_;
    std::map<std::string, long> counters_;
    std::map<std::string, std::string> kept_;
};

} // namespace sim
