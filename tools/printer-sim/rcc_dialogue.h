// The firmware command dialogue: the commands of the control channel that the status side's table
// lacks ("fl", "vi"), and the plain-channel dialogue of COM, LPT, the printer-class node and HID
// report 3: the job-language requests, the firmware language RCC with its keyed frames, and the
// remote-mode status and version requests. Everything else on such a channel is print data.
#pragma once

#include "device_state.h"
#include "firmware.h"
#include "status_state.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

using ByteView = std::span<const uint8_t>;

// What the dialogue says about the device beyond its state.
struct DeviceFacts {
    const DeviceModel* model = nullptr;
    std::string modelName;
    std::string deviceId; // the whole IEEE 1284 id text
    FirmwareStore* firmware = nullptr; // takes the item transfer of records; none: records are dropped
    std::string where;                 // the endpoint, for what the store notes
    bool statusAfterSwitch = false;    // COM and LPT: the language switch of a transfer gets a status answer
};

// The version the printer runs: the state's, else the model's.
std::string runningVersion(const DeviceModel& m, const State& st);
// The mode digit of "BSFU:": 0 on the loader side, 1 running, or what the state sets.
int modeDigit(const State& st);
// "BSFU:<mode>,<selector>,<version>,<file>;"
std::string firmwareId(const DeviceModel& m, const State& st);

// Answers "fl" and "vi"; nullopt for any other command. `local` chooses the NA/BUSY end byte: the
// state's on local channels, a form feed inside SNMP. `busySince` keeps when the loader began to
// prepare, across calls.
std::optional<Bytes> dialogueReply(const Bytes& command, const State& st, const DeviceFacts& facts, bool local,
                                   std::optional<std::chrono::steady_clock::time_point>& busySince);

// One RCC frame: 1B 7C 00, length (LE), key high, key low, C, ~C, C rotated right by one, data.
Bytes rccFrame(uint8_t command, const Bytes& data, uint16_t keyBytes = 0);

class PlainDialogue {
public:
    explicit PlainDialogue(DeviceFacts facts) : facts_(std::move(facts)) {}

    // Host bytes: answers to `out`, print data to `data`. `garbled` says the bytes came while the line
    // settings of the two ends differ: frames are dropped, only the test line answers (NG).
    void feed(const uint8_t* p, size_t n, const State& st, Bytes& out, Bytes& data, bool garbled = false);
    // The end of the stream: bytes held back as the start of a request are data after all.
    void flush(Bytes& data);
    void setDeviceId(std::string id) { facts_.deviceId = std::move(id); }

    bool rcc() const { return rcc_; }
    bool statusOn() const { return statusOn_; }
    // Set by the line-settings command: the four "SR:" characters the line is to use from now on.
    std::optional<std::string> takeLineSwitch();
    long resets() const { return resets_; }
    long frames() const { return frames_; }
    long refused() const { return refused_; }
    // Set when the scripted power cut struck a transfer on this dialogue.
    bool cut() const { return cut_; }
    // Commands seen since the last call, for commands.log.
    std::vector<std::string> takeLog();

private:
    // Tries the request at the start of b: >0 bytes used, 0 not one, -1 not whole yet.
    long request(ByteView b, const State& st, Bytes& out, bool garbled);
    long rccRequest(ByteView b, const State& st, Bytes& out, bool garbled);
    void answer(Bytes& out, const std::string& text, const State& st);
    long transferRequest(ByteView b, const State& st, Bytes& out);
    long enterRcc(const State& st, Bytes& out);
    void status(Bytes& out, uint8_t s, const State& st);

    DeviceFacts facts_;
    Bytes pending_;
    bool rcc_ = false, statusOn_ = false, vrMissed_ = false, idAsked_ = false, cut_ = false;
    std::optional<RccTransfer> transfer_;
    std::optional<std::string> lineSwitch_;
    long resets_ = 0, frames_ = 0, refused_ = 0;
    std::vector<std::string> log_;
};

} // namespace sim
