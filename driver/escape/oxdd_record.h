// The session record that DevEscapeForOxdi hands to every OXDD_ call: a 3032-byte header, then the
// application's DEVMODE. Narrow texts are in the machine's ANSI code page and cut to their field; a text
// that fills its field has no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace escape {

inline constexpr uint16_t kOxddHeaderSize = 3032;
// The platform code the record reports: the platform is NT 10.0.
inline constexpr uint16_t kOxddPlatformCode = 4;

#pragma pack(push, 1)
struct OxddRecordHeader {
    char printerName[32];
    char secondName[32];
    char driverModule[32];
    char oxddModule[16];
    uint64_t moduleHandle;  // the bridge's own
    uint64_t printerHandle; // open only while the driver information is read
    uint16_t devModeSize;   // dmSize + dmDriverExtra
    uint16_t headerSize;    // the DEVMODE starts here
    uint16_t privateOffset; // headerSize + dmSize
    uint16_t platformCode;
    char driverName[32];
    char driverDirectory[260];
    uint8_t unused428[200];
    uint16_t driverVersion;
    uint8_t unused630[16];
    char printerPath[260]; // the name the printer is opened by
    uint8_t unused906[6];
    uint64_t session;      // the module's own
    char dataFile[260];
    char16_t printerNameW[32];
    char16_t secondNameW[32];
    char16_t driverModuleW[32];
    char16_t oxddModuleW[16];
    char16_t driverNameW[32];
    char16_t driverDirectoryW[260]; // ends in a backslash
    char16_t printerPathW[260];
    char16_t dataFileW[260]; // upper-cased while the module is searched for
    uint8_t unused3028[4];
};
#pragma pack(pop)

static_assert(sizeof(OxddRecordHeader) == kOxddHeaderSize);
static_assert(offsetof(OxddRecordHeader, secondName) == 32);
static_assert(offsetof(OxddRecordHeader, driverModule) == 64);
static_assert(offsetof(OxddRecordHeader, oxddModule) == 96);
static_assert(offsetof(OxddRecordHeader, moduleHandle) == 112);
static_assert(offsetof(OxddRecordHeader, printerHandle) == 120);
static_assert(offsetof(OxddRecordHeader, devModeSize) == 128);
static_assert(offsetof(OxddRecordHeader, headerSize) == 130);
static_assert(offsetof(OxddRecordHeader, privateOffset) == 132);
static_assert(offsetof(OxddRecordHeader, platformCode) == 134);
static_assert(offsetof(OxddRecordHeader, driverName) == 136);
static_assert(offsetof(OxddRecordHeader, driverDirectory) == 168);
static_assert(offsetof(OxddRecordHeader, driverVersion) == 628);
static_assert(offsetof(OxddRecordHeader, printerPath) == 646);
static_assert(offsetof(OxddRecordHeader, session) == 912);
static_assert(offsetof(OxddRecordHeader, dataFile) == 920);
static_assert(offsetof(OxddRecordHeader, printerNameW) == 1180);
static_assert(offsetof(OxddRecordHeader, secondNameW) == 1244);
static_assert(offsetof(OxddRecordHeader, driverModuleW) == 1308);
static_assert(offsetof(OxddRecordHeader, oxddModuleW) == 1372);
static_assert(offsetof(OxddRecordHeader, driverNameW) == 1404);
static_assert(offsetof(OxddRecordHeader, driverDirectoryW) == 1468);
static_assert(offsetof(OxddRecordHeader, printerPathW) == 1988);
static_assert(offsetof(OxddRecordHeader, dataFileW) == 2508);
static_assert(offsetof(OxddRecordHeader, unused3028) == 3028);

// Copies a text into a narrow field in the ANSI code page, cut to the field; the rest of the field is
// zero. A text that fills the field keeps no terminator.
void PutNarrowField(char* field, size_t width, const char16_t* text);
// The same into a wide field.
void PutWideField(char16_t* field, size_t width, const char16_t* text);

} // namespace escape
