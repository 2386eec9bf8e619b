// The block of host data whose address every view plug-in receives at initialisation. Plug-ins built
// apart read it at fixed positions: the order, widths and gaps are the interface, so every field and
// the size are pinned. Texts are UTF-16, zero-terminated; the gaps are reserved and stay zero.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct ManagerEntryTable;
class CPluginDataMgr;

inline constexpr size_t kHostTextChars = 260;

struct HostSharedBlock {
    int32_t LanguageId;
    WCHAR LanguageCode[kHostTextChars]; // LanguageId as four hexadecimal digits
    int32_t PortKind;                   // current printer record: nothing in this system fills it
    uint8_t reserved0[520];
    WCHAR PortName[kHostTextChars];
    uint8_t reserved1[8];
    int32_t UrlPortFlag;
    WCHAR Url[kHostTextChars];
    uint8_t reserved2[3668];
    int32_t UrlPortType;
    int32_t LaunchKind; // selects the menu file
    WCHAR TargetPort[kHostTextChars];
    WCHAR ReservedText1[kHostTextChars];
    WCHAR ReservedText2[kHostTextChars];
    int32_t Reserved3;
    WCHAR ApplicationModel[128];
    uint8_t reserved4[828];
    int32_t Resolution; // dots per inch
    uint8_t reserved5[20];
    void* PrinterInfoContext;
    CPluginDataMgr* PluginDataMgr;
    WCHAR ProgramFolder[kHostTextChars]; // with the trailing separator
    uint8_t reserved6[1040];
    WCHAR LanguageFolder[kHostTextChars];
    WCHAR ReservedText3[kHostTextChars];
    uint8_t reserved7[520];
    void* HostLock; // the host's critical section
    uint8_t reserved8[20];
    int32_t WatermarkMenuEnabled;
    uint8_t reserved9[16];
    ManagerEntryTable* ManagerTable;
    uint8_t SaveToFileFlag; // 1: settings go into the backup file at TargetFilePath
    uint8_t QuietFlag;      // 1: no message boxes, questions answered Yes
    WCHAR TargetFilePath[kHostTextChars];
};

static_assert(sizeof(HostSharedBlock) == 12168);
static_assert(offsetof(HostSharedBlock, LanguageId) == 0);
static_assert(offsetof(HostSharedBlock, LanguageCode) == 4);
static_assert(offsetof(HostSharedBlock, PortKind) == 524);
static_assert(offsetof(HostSharedBlock, PortName) == 1048);
static_assert(offsetof(HostSharedBlock, UrlPortFlag) == 1576);
static_assert(offsetof(HostSharedBlock, Url) == 1580);
static_assert(offsetof(HostSharedBlock, UrlPortType) == 5768);
static_assert(offsetof(HostSharedBlock, LaunchKind) == 5772);
static_assert(offsetof(HostSharedBlock, TargetPort) == 5776);
static_assert(offsetof(HostSharedBlock, ReservedText1) == 6296);
static_assert(offsetof(HostSharedBlock, ReservedText2) == 6816);
static_assert(offsetof(HostSharedBlock, Reserved3) == 7336);
static_assert(offsetof(HostSharedBlock, ApplicationModel) == 7340);
static_assert(offsetof(HostSharedBlock, Resolution) == 8424);
static_assert(offsetof(HostSharedBlock, PrinterInfoContext) == 8448);
static_assert(offsetof(HostSharedBlock, PluginDataMgr) == 8456);
static_assert(offsetof(HostSharedBlock, ProgramFolder) == 8464);
static_assert(offsetof(HostSharedBlock, LanguageFolder) == 10024);
static_assert(offsetof(HostSharedBlock, ReservedText3) == 10544);
static_assert(offsetof(HostSharedBlock, HostLock) == 11584);
static_assert(offsetof(HostSharedBlock, WatermarkMenuEnabled) == 11612);
static_assert(offsetof(HostSharedBlock, ManagerTable) == 11632);
static_assert(offsetof(HostSharedBlock, SaveToFileFlag) == 11640);
static_assert(offsetof(HostSharedBlock, QuietFlag) == 11641);
static_assert(offsetof(HostSharedBlock, TargetFilePath) == 11642);
