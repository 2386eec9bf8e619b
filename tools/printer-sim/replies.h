// The printer's answers, built from its state: status replies, cartridge chip replies and the replies
// to commands, plus the one printer object that every endpoint asks.
#pragma once

#include "auto_runs.h"
#include "firmware.h"
#include "maintenance.h"
#include "status_state.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

Bytes statusReply(const State& state, ReplyForm form);
Bytes cartridgeReply(const Slot& slot);

// The channels a connection offers, unless the state lists its own.
std::vector<ChannelEntry> channelList(const State& state, Connection connection);
Bytes channelEntries(const std::vector<ChannelEntry>& list);
std::string channelsText(const std::vector<ChannelEntry>& list); // "0x10000005:0x0007,..."
std::string deviceId(const State& state, const std::string& model, Connection connection);
// The IEEE 1284 id of a printer on the USB bus, whichever route reads it: the packet protocol while its
// USB side offers it, and its firmware's item.
std::string usbDeviceId(const State& state, const std::string& model, const DeviceModel& device);

// Which form of "rj" reached the printer.
enum class RjForm { Local, D4, Network };

// The reply to one command (two letters, a 16-bit length, parameters); `note` says what the printer
// did with it beyond answering.
Bytes commandReply(const Bytes& command, const State& state, RjForm rjForm, std::string& note);

// The reply to a block request of the response file ("bz" 02 00 block, or "bz" 04 00 block size in
// version 2), or none for another command. Block 0 gives the block count, blocks 1 to the count carry
// the file's data, each at most the maximum data size (254 when the request came in an own packet).
std::optional<std::vector<uint8_t>> brsReply(const std::vector<uint8_t>& command, const State& state,
                                             const std::vector<uint8_t>& file, bool ownPacket, std::string& note);

std::string hex(const uint8_t* p, size_t n);
inline std::string hex(const Bytes& b) {
    return hex(b.data(), b.size());
}

struct PrinterConfig {
    std::string model = "VK-R2200";
    Connection connection = Connection::Usb;
    uint32_t enterprise = 0;
    std::string community = "public";
    std::filesystem::path out; // commands.log and summary.json; empty: none
    bool quiet = false;         // refusals are counted but not reported on standard error
    std::optional<DeviceModel> device = std::nullopt; // the firmware dialogue's facts; none: the status side alone
    std::filesystem::path brsFile = {}; // the model's response file, unless the state names one
    std::map<int, int> settings = {};   // the setting items' first values, as the printer keeps them
    bool onUsb = false;                 // on the USB bus: its USB node's device id is the printer's
};

// One printer's status side, shared by the channel endpoint and the SNMP agent's threads.
class Printer {
public:
    Printer(PrinterConfig config, StateSource source);
    const PrinterConfig& config() const { return config_; }
    // Its IEEE 1284 id as the bidirectional library reads it.
    std::string deviceId(const State& state) const;
    // The flash and what was taken into it; null for a printer without its device side.
    FirmwareStore* firmware() { return firmware_.get(); }
    // The state as it is now, read again when its file changed.
    State state();
    // Answers a command, counts it and appends it to commands.log.
    Bytes command(const Bytes& bytes, const std::string& where, const State& state, RjForm form = RjForm::Local);
    void count(const std::string& request);
    // A head cleaning: the next `reads` status reads report status 7.
    // The reads a head cleaning lasts (status 7) and the TC seconds it reports meanwhile.
    void startCleaning(long reads, int seconds = 0);
    // The AID automatic check: the next `reads` status reads report status 7 with the check's time (TC).
    void startAidCheck(long reads, int seconds);
    // The automatic checks, the scripted cleaning error and the sensor adjustment (auto_runs.h).
    AutoRuns& autoRuns() { return autoRuns_; }
    // The setting items the jobs wrote; the setting reads answer them from now on.
    void keepSettings(const std::map<int, int>& settings);
    // The settings manager's writes from a channel or a settings block: the items the setting reads
    // answer from now on; `listener` (set once before serving) keeps them in printer-state.json.
    void takeWrite(const SettingWrite& w);
    void onSettingWrite(std::function<void(const SettingWrite&)> listener) { writeListener_ = std::move(listener); }
    // A line of commands.log for what a local channel received that is no command of the table.
    void record(const std::string& where, const Bytes& bytes, const Bytes& reply, const std::string& note);
    void faultApplied(const std::string& fault);
    // A datagram ("snmp") or frame ("frame") that got no answer.
    void refused(const std::string& kind, const std::string& why);
    std::string summaryJson();
    bool writeSummary(std::string& error);

private:
    void log(const std::string& where, const Bytes& bytes, const Bytes& reply, const std::string& note);

    PrinterConfig config_;
    StateSource source_;
    std::mutex mutex_;
    std::map<std::string, long> requests_, commands_, faults_;
    std::map<std::string, long> refused_;
    long replacements_ = 0;
    long cleaningReads_ = 0;
    AutoRuns autoRuns_;
    int aidSeconds_ = 0; // the TC value while the AID check runs
    // The setting items as the printer holds them: first values, the state file's when they change
    // there, the jobs' writes.
    std::map<int, int> settings_, fileSettings_;
    // The manager's writes not yet merged, and the status questions left busy after a sensor
    // adjustment; under their own lock, since settings blocks arrive while the printer's lock is held.
    std::mutex writesMutex_;
    std::map<int, int> pendingWrites_;
    long sensorBusyLeft_ = 0;
    std::atomic<int> sensorBusy_{3}; // the state's sensor-busy as last read
    std::function<void(const SettingWrite&)> writeListener_;
    // After an "rs", the status reads left until a state with rs-clears reports the error gone.
    long rsReads_ = -1;
    bool rsCleared_ = false;
    std::optional<std::chrono::steady_clock::time_point> loaderBusySince_;
    std::unique_ptr<FirmwareStore> firmware_;
};

} // namespace sim
