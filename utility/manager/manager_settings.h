// Setting.ini beside the manager library: the model, the supported printer's driver and product id, and
// the two bytes that may replace the read command's guard pair.
#pragma once

#include <cstdint>
#include <string>

namespace calibrixmgr {

inline constexpr char16_t kSettingFileName[] = u"Setting.ini";
inline constexpr char kDefaultDriverName[] = "Orvex VK-R2210 Ver2";
inline constexpr uint32_t kDefaultProductId = 0x0E10;
// The project's SNMP enterprise number, the default of [SNMP] Enterprise.
inline constexpr uint32_t kSnmpEnterprise = 7737;
inline constexpr char kDefaultCommunity[] = "public";

struct ManagerSettings {
    std::string applicationModel = "VK-R2210"; // [Common] ApplicationModel
    std::string driverName = kDefaultDriverName; // [Search] DriverName
    uint32_t productId = kDefaultProductId;      // [Search] PID, hexadecimal
    uint8_t pc1 = 0, pc2 = 0;                    // [Communicate] PC1, PC2, hexadecimal; 0 leaves the byte
    std::string community = kDefaultCommunity;   // [SNMP] Community
    uint32_t enterprise = kSnmpEnterprise;       // [SNMP] Enterprise, 128 to 16383 (a two-byte sub-identifier)

    // Reads `folder`\Setting.ini; with an empty folder, the folder of the module this code is linked
    // into. Missing, empty or unreadable values keep their defaults.
    static ManagerSettings Read(const std::u16string& folder = {});
};

// The folder of the module holding this code, with its closing backslash; empty when unknown.
std::u16string ManagerModuleFolder();

} // namespace calibrixmgr
