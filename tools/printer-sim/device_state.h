// The printer's device side: what the model file fixes about its USB identity and firmware, and what the
// state file scripts about it ([usb], [firmware], [serial] and the device faults).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The maker's USB vendor id; the host side holds the same made-up constant (a test keeps the two equal).
inline constexpr uint16_t kVendorId = 0xFFFF;

// A model's [usb] and [firmware] sections.
struct DeviceModel {
    uint16_t vendorId = kVendorId;
    uint16_t productPrinter = 0x0E10, productHid = 0x0311, productDrive = 0x0E11;
    std::string serial = "VKR0000001";
    uint16_t bcdDevice = 0x0100;
    std::vector<std::string> strings{"Orvex", "VK-R2200"}; // string descriptors 1, 2, ...
    uint16_t hidCommandLength = 256, hidDataLength = 1024, hidStatusLength = 8;
    uint16_t d4PacketSize = 4096; // the largest packet either side of a channel may use
    int deviceType = 120, settingsType = 900; // the firmware and the settings packages' device types
    std::string family = "VKR", version = "1.00", fileName = "VKR2200.BSF";
    int selector = 1, rccLevel = 0, memoryKb = 32;
    std::string boardId = "VKRB01";
    // The id the settings utility checks: eight characters, "AD" second and third, a hexadecimal version.
    // Empty ("none" in the model): the "vi" item 00 answer names the version alone, as a print-server
    // board's image version.
    std::string firmwareId = "KAD31000";
    std::optional<uint16_t> key; // none: the key bytes are 00 00
    std::string serialNumber = "0000000001";
    std::string serialSettings = "5100"; // "SR:" characters: speed, data bits, parity, stop bits
    std::string lineSettings;            // the line the printer starts on, in the same characters; empty: serialSettings
    uint32_t versionAddress = 0, versionLength = 0, flashBase = 0, flashSize = 0;
    uint32_t boardIdAddress = 0, boardIdLength = 0; // none: 16 bytes, 256 before the flash's end
};

// Applies one key of a model's [usb] or [firmware] section; false with `error` for an unknown key or a
// bad value.
bool setDeviceModelKey(DeviceModel& m, const std::string& section, const std::string& key,
                       const std::string& value, std::string& error);

enum class Identity { Printer, Drive };
enum class Filter { On, Off, Unsupported };

// The state file's [usb], [firmware] and [serial] sections.
struct DeviceState {
    bool packetMode = true;
    Identity identity = Identity::Printer;
    bool ready = true;
    Filter filter = Filter::Off;
    long switchMs = 200;
    int modeDigit = -1; // -1: from the identity and the running side
    std::optional<std::string> version;
    bool takesFirmware = true;
    long loaderPrepareMs = 0;
    uint8_t naEnd = 0xFF; // end byte of "vi" NA and BUSY replies on local channels
    std::optional<std::vector<uint8_t>> viReply; // replaces the whole "vi" 01 00 00 reply
    std::string voidImage;                       // the kept AID void image's version, which "vi" 03 names
    bool xonNoise = false;
    long restartMs = 500;          // a commit or a power cut keeps the printer away this long
    long busyForMs = 0;            // status 3 (or busyStatus) this long after start and after each restart
    int busyStatus = 3;
    int loaderStatus = -1;         // the status answered while the loader prepares; -1: the running status
    bool keepFlash = false;        // start from the flash the last run left in the output folder
};

bool setDeviceStateKey(DeviceState& d, const std::string& section, const std::string& key,
                       const std::string& value, std::string& error);
bool isDeviceSection(const std::string& section);
// The faults of the device side that take yes or no, and those that take a number.
bool isDeviceFlagFault(const std::string& name);
bool isDeviceNumberFault(const std::string& name);

} // namespace sim
