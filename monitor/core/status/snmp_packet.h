// The SNMP v1 GetRequests that carry printer commands to a print server, and the escaping of the reset
// job command's bytes into object-identifier sub-identifiers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace snmp {

// The maker's enterprise number below 1.3.6.1.4.1, by default; the setup value "SnmpEnterprise" of the
// driver key overrides it.
constexpr uint32_t kSnmpEnterprise = 7737;
constexpr const char* kDefaultCommunity = "public";
// A request never grows beyond this; every length is one short-form byte.
constexpr size_t kMaxPacket = 256;

struct Config {
    uint32_t enterprise = kSnmpEnterprise;
    std::string community = kDefaultCommunity;
};

// The configuration of a printer's driver (setup values), with the defaults for what is not set.
Config ConfigFor(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer);
// The enterprise number as a two-byte sub-identifier; false outside 128-16383.
bool EnterpriseBytes(uint32_t enterprise, BYTE out[2]);

// The command object's identifier followed by the command bytes, each one more sub-identifier.
// Empty when refused (enterprise out of range, or a packet that would not fit).
std::vector<BYTE> MakeSnmpPacket(const Config& config, const BYTE* command, size_t length);
// The reset job command's bytes rebuilt as sub-identifiers: bytes 0-5 as they are, each later byte above
// 7F as 81, byte - 80.
std::vector<BYTE> EscapeRjCommand(const BYTE* command, size_t length);
// The local reset job command: "rj", n + 6, 00, 00, name type, job ID (little-endian), the table.
std::vector<BYTE> BuildLocalRjCommand(uint32_t jobId, BYTE nameType, const BYTE* table, size_t tableSize);
// The network form: its own request around the escaped bytes; tableSize is n of the local form.
std::vector<BYTE> BuildNetworkRjCommand(const Config& config, const std::vector<BYTE>& escaped, size_t tableSize);

} // namespace snmp
