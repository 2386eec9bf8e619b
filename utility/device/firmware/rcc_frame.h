// The printer command protocol's fixed bytes: the job-language strings, the firmware language frames,
// the remote-mode blocks, the control-channel and HID requests, and the tables that read the answers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace romwriter {

using namespace std::string_view_literals;

inline constexpr std::string_view kEnterPacketMode = "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n"sv;
inline constexpr std::string_view kResetPrinter = "\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n"sv;
inline constexpr std::string_view kEnterRcc = "\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n"sv;
// The same switch for printers that take the carriage return alone as the command's end.
inline constexpr std::string_view kEnterRccNoLf = kEnterRcc.substr(0, 28);
inline constexpr std::string_view kOjlId = "\x1B\x01@OJL ID\r\n"sv;
static_assert(kEnterPacketMode.size() == 27 && kResetPrinter.size() == 35 && kEnterRcc.size() == 29 &&
              kEnterRccNoLf.size() == 28 && kOjlId.size() == 11);

// Remote-mode commands: the block's opening, the command with its parameters, and its closing.
inline constexpr std::string_view kRemoteOpen = "\x1B(R\x08\x00\x00REMOTE1"sv;
inline constexpr std::string_view kRemoteClose = "\x1B\x00\x00\x00"sv;
inline constexpr std::string_view kRemoteStatusOn = "ST\x02\x00\x00\x01"sv;
inline constexpr std::string_view kRemoteStatusOff = "ST\x02\x00\x00\x00"sv;
inline constexpr std::string_view kRemoteVersion = "VI\x02\x00\x01\x00"sv;

// Control-channel requests (5 bytes each).
inline constexpr std::string_view kCtlLoaderState = "fl\x01\x00\x01"sv;
inline constexpr std::string_view kCtlVersion00 = "vi\x01\x00\x00"sv;
inline constexpr std::string_view kCtlVersion03 = "vi\x01\x00\x03"sv;
inline constexpr std::string_view kCtlStatus = "st\x01\x00\x01"sv;

// HID requests (report kind 1, 7 bytes each).
inline constexpr std::array<uint8_t, 7> kHidDeviceId{0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x3F};
inline constexpr std::array<uint8_t, 7> kHidModelName{0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x41};
inline constexpr std::array<uint8_t, 7> kHidVersion{0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x42};
inline constexpr std::array<uint8_t, 7> kHidState{0x01, 0x28, 0x33, 0x02, 0x00, 0x30, 0x01};

// Firmware language commands.
enum RccCommand : uint8_t {
    kRccFirmwareVersion = 0x21,
    kRccVersion = 0x70,
    kRccSerialNumber = 0x71,
    kRccReadSerialSettings = 0x72,
    kRccSetSerialSettings = 0x73,
    kRccTestLine = 0x74,
    kRccBoardId = 0x75,
    kRccMemorySize = 0x76,
};
inline constexpr std::array<uint8_t, 10> kTestLineBytes{0x00, 0x01, 0x02, 0x04, 0x08,
                                                        0x10, 0x20, 0x40, 0x80, 0xFF};

// 1B 7C 00, length, the two key bytes, C, ~C, C rotated right, data.
std::vector<uint8_t> RccFrame(uint8_t keyHigh, uint8_t keyLow, uint8_t command, const uint8_t* data = nullptr,
                              size_t length = 0);
// The remote-mode block around one command.
std::vector<uint8_t> RemoteBlock(std::string_view command);

// What a record transfer's status byte means to the caller.
int32_t StatusByteToResult(uint8_t status);

// The speed character of an "SR:" answer as a baud index.
struct SerialSpeedEntry {
    char character;
    int32_t baudIndex;
};
inline constexpr SerialSpeedEntry kSerialSpeeds[] = {{'0', -2}, {'1', -1}, {'2', 0}, {'3', 1}, {'4', 2},
                                                     {'5', 3},  {'6', 4},  {'7', 5}, {'9', 7}};
inline constexpr int32_t kSerialSpeedOther = 6;
int32_t BaudIndexOfSpeed(char c);

// The write time-out constant that suits a baud index.
struct WriteTimeoutEntry {
    int32_t baudIndex;
    uint32_t milliseconds;
};
inline constexpr WriteTimeoutEntry kWriteTimeouts[] = {
    {0, 16000}, {1, 8000}, {2, 4000}, {-1, 32000}, {-2, 64000}};
inline constexpr uint32_t kWriteTimeoutOther = 2000;
uint32_t WriteTimeoutOfBaud(int32_t baudIndex);

} // namespace romwriter
