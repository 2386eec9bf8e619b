// What the printer says about itself: status, inks, tanks, cartridge chips, channels and scripted
// faults, read from an INI-style state file that tests rewrite while the emulator runs.
//
//   preset = NAME            (before any section) start from states/NAME.ini, then apply this file
//   [status]  status, error (none|N), warnings (N ...), item3, item6 (hex bytes), item37,
//             item25 (sub value text), item31 (hex bytes; none: no item, not even the serial number
//             the emulator reports there by default), logo-check (item 36, hex bytes),
//             cartridge-flags (item 14, hex bytes), ink-entry-size (3|4), rc, short-status,
//             reply (binary|ascii|hbm), ascii-end (ff|0c), extra (type hex-bytes; repeatable),
//             and by name: tp (item 3), tc (0x0C), variant (0x1D), solid-id (0x1F, hex bytes),
//             presence (0x2F, yes|no), result-byte (0x1A); rs-clears = N: N status reads after an
//             "rs" the printer reports status 4 without an error
//   [inks]    count = N; 1 .. 10 = code colour remain [extra]   (remain written raw: 0x6E etc.)
//   [tanks]   remains = N ...
//   [slot1] .. [slot4]  version, pdy, pdm, ic1, ic2, ik1, ik2, log, end (0c|ff), raw (hex bytes);
//             the value none leaves an item out
//   [channels] list = CHANNEL:MODE,...
//   [device]  id (whole device ID), print-server (d4|plain), tp (ok|busy|na), rj (ok|na|busy),
//             ex-capability (yes|no), sensor-busy = K (the status questions an automatic sensor
//             adjustment lasts; 3)
//   [brs]     file (the response file the printer holds; default: states/brs/MODEL.log), version (1|2),
//             max-data (data bytes of a block, 1 to 65535; 486), solid-id (as in [status])
//   [usb] [firmware] [serial]  the device side (device_state.h)
//   [net] [snmp-commands] [net-commands] [components]  the network side (net_state.h)
//   [nozzles] the head's clogged nozzles (head_state.h)
//   [faults]  NAME = VALUE, or NAME@CHANNEL = VALUE for one channel only; flags take yes|no:
//             no-reply, garbage, truncate = N, slow = MS, drop, refuse-open, status-busy,
//             wrong-model, snmp-error = N, snmp-bad-id, snmp-silent; the response file's blocks:
//             brs-na, brs-wrong-block, brs-oversize, brs-cut, brs-no-ff, brs-count-change (each at the
//             last block), brs-echo (version 2, block 0)
// Numbers are decimal or 0x-hexadecimal; hex bytes are pairs ("01 00") or one 0x number ("0x0102").
#pragma once

#include "align_pages.h"
#include "device_state.h"
#include "net_state.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

enum class ReplyForm { Binary, Ascii, Hbm };
enum class Connection { Usb, Network, Legacy };

struct InkEntry {
    int code = 0, colour = 0, remain = 0;
    int extra = -1; // written only with ink-entry-size 4
};

struct RawItem {
    uint8_t type = 0;
    Bytes data;
};

// One cartridge chip's answer to "ii"; an empty optional leaves the item out.
struct Slot {
    std::optional<int> version, pdy, pdm, ic1, ic2, ik1, ik2;
    std::optional<std::string> log;
    uint8_t end = 0x0C;
    std::optional<Bytes> raw; // replaces the whole reply
};

struct ChannelEntry {
    uint32_t channel = 0;
    uint16_t mode = 0;
};

struct Fault {
    std::string name;
    std::optional<uint32_t> channel; // none: every channel
    long value = 1;
    long step = -1; // d4-error: the transaction it strikes (its command byte), -1 any
};

// The script of the printer's automatic runs (auto_runs.h).
struct AutoState {
    std::map<int, std::vector<int>> results; // check type -> outcomes in order
    int reads = 2;
    int leftover = -1;
    int cleaningError = 0, errorReads = 1;
    int sensorOutcome = 2, sensorReads = 2;
};

struct State {
    // [status]
    int status = 4;
    int error = -1; // -1: no item 2
    std::vector<uint8_t> warnings;
    int item3 = -1, item37 = -1, rc = -1, shortStatus = -1;
    int tc = -1; // the TC value, also written into the ASCII reply
    int rsClears = -1; // the status reads after an "rs" until the error is gone (-1: it stays)
    Bytes item6, item31, logoCheck, cartridgeFlags;
    bool hasItem6 = false, hasItem31 = false, hasLogoCheck = false, hasCartridgeFlags = false;
    bool noItem31 = false; // "item31 = none": not even the serial number the printer reports there by default
    struct Item25 {
        int sub = 0;
        uint32_t value = 0;
        std::string text;
    };
    std::optional<Item25> item25;
    int inkEntrySize = 3;
    ReplyForm reply = ReplyForm::Binary;
    uint8_t asciiEnd = 0xFF;
    std::vector<RawItem> extras;
    // [inks], [tanks]
    std::vector<InkEntry> inks{{1, 0, 80}, {3, 1, 80}, {4, 2, 80}, {5, 3, 80}};
    std::vector<uint8_t> tanks;
    // [slot1] .. [slot4]
    std::array<Slot, 4> slots;
    // [channels], [device]
    std::optional<std::vector<ChannelEntry>> channels;
    std::optional<std::string> deviceId;
    bool d4 = false;
    std::string tpReply = "OK", rjReply = "OK";
    int sensorBusy = 3;       // sensor-busy: status questions answered busy after a sensor adjustment
    bool exCapability = true; // ex-capability (yes|no): the 9-byte "ex" query's answer
    // [usb], [firmware], [serial]
    DeviceState device;
    // [net], [snmp-commands], [net-commands], [components]
    NetState net;
    // [brs]
    struct Brs {
        std::string file; // empty: the model's own
        int version = 1;
        int maxData = 486;
    } brs;
    // [faults]
    std::vector<Fault> faults;
    // [settings]: setting items and their first values; -1 ("na") for an item the printer lacks
    std::map<int, int> settings;
    // [nozzles]: the clogged nozzles of the head, as the lines stand (head_state.h)
    std::map<std::string, std::string> nozzles;
    // [alignment]: the printer's own misalignment (align_pages.h)
    AlignState align;
    // [auto-check], [sensor]: the automatic runs' script (auto_runs.h)
    AutoState autoRuns;

    State();
    // The fault that applies on `channel` (0: not on a channel), a channel's own before "every".
    const Fault* fault(const std::string& name, uint32_t channel = 0) const;
};

// Finds a preset's text by name; false when there is none.
using PresetLoader = bool (*)(const std::string& name, std::string& text, std::string& error);

// Applies the text to `state`; an unknown section or key, or a bad value, is refused with its line.
bool parseState(const std::string& text, State& state, PresetLoader presets, std::string& error,
                int depth = 0);

// The state file, read again whenever it changes on disk (a rename gives a new inode).
class StateSource {
public:
    StateSource() = default;
    StateSource(std::string path, PresetLoader presets) : path_(std::move(path)), presets_(presets) {}
    // Reads the file when it changed; on a bad file the last good state stays and `error` says why.
    bool refresh(std::string& error);
    const State& state() const { return state_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    PresetLoader presets_ = nullptr;
    State state_;
    struct Stamp {
        long long sec = -1, nsec = -1, ino = -1, size = -1;
        bool operator==(const Stamp&) const = default;
    } stamp_;
};

} // namespace sim
