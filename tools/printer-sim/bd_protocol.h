// The wire form between the bidirectional library stand-in and the emulator's channel socket
// (<machine>/run/sim-N-bd.sock). Constants and layout only, so both sides can include it.
//
// Every message, either way, is one frame:
//   offset 0  u32 little-endian  length of what follows (type byte + payload), 1 .. kMaxFrame
//   offset 4  u8                 type
//   offset 5  payload
//
// A request has a type below 0x80; its answer has the same type with kAnswer added and a payload that
// starts with an i32 little-endian result code, then the answer's data. Result codes are the library's
// own (above 0 = success where the library says so, kResultNothing, kResultBusy, ...), so that a
// scripted answer travels unchanged to the library's caller.
//
// One connection carries at most one open channel. The channel list and the device ID can be asked on
// any connection, before or without opening one.
#pragma once

#include <stdint.h>

namespace bdwire {

constexpr uint32_t kMaxFrame = 64 * 1024; // a longer frame is refused and the connection dropped
constexpr uint32_t kHeaderSize = 5;       // length + type
constexpr uint8_t kAnswer = 0x80;

enum Request : uint8_t {
    // payload: none. answer data: the entries, kChannelEntrySize bytes each; result: entry count.
    kGetChannels = 1,
    // payload: none. answer data: the IEEE 1284 device ID text, no terminator; result 0.
    kGetDeviceId = 2,
    // payload: u32 channel number. result: the channel handle (above 0) or a negative code.
    kOpenChannel = 3,
    // payload: none. answer data: the status reply; result: its length, 0 for none, or kResultBusy.
    kGetStatus = 4,
    // payload: the bytes to send. result: the count accepted.
    kSend = 5,
    // payload: u32 time-out in ms. answer data: the reply; result: its length, or kResultNothing.
    kReceive = 6,
    // payload: none. result 0; the channel is closed, the connection may open another.
    kCloseChannel = 7,
};

// Channel list entry: u32 channel number, u16 mode bits, 2 zero bytes (all little-endian).
constexpr uint32_t kChannelEntrySize = 8;

// Mode bits of a channel list entry.
constexpr uint16_t kModePacket = 0x0003;  // packet transfer (0x0001, 0x0002)
constexpr uint16_t kModeUsable = 0x0004;  // status can be read on it
constexpr uint16_t kModeNetwork = 0x8000; // slow network channel, not for cartridge checks

// Channel numbers the printer offers.
constexpr uint32_t kChannelNetwork = 0x00000004;
constexpr uint32_t kChannelCommand = 0x10000005;
constexpr uint32_t kChannelStatus = 0x10010003;
constexpr uint32_t kChannelLegacy = 0x02000001;

// Result codes.
constexpr int32_t kResultFailed = -1;
constexpr int32_t kResultNoBuffer = -4;   // size query answer of the library
constexpr int32_t kResultNothing = -10;   // a receive that timed out
constexpr int32_t kResultUnbound = -15;
constexpr int32_t kResultNotOpen = -16;
constexpr int32_t kResultBusy = -17;      // the printer is busy answering status
constexpr int32_t kResultFault = -99;

} // namespace bdwire
