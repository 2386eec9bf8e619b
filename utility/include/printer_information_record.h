// The host's data block of plug-in id 65537: what the printer-information library tells of the printer,
// kept in the host's plug-in data store for any part to read.
#pragma once

#include "plugin_records.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kHostPagePluginId = 65537;
inline constexpr size_t kPrinterInfoTextChars = 90;

#pragma pack(push, 1)
struct PrinterInformationRecord {
    PluginDataRecord header;
    char16_t Text1[kPrinterInfoTextChars];
    char16_t ModelName[kPrinterInfoTextChars];
    char16_t Text3[kPrinterInfoTextChars];
    char16_t CommandSystem[kPrinterInfoTextChars];
    char16_t Text5[kPrinterInfoTextChars];
    uint16_t Number1;
    uint16_t Number2;
    uint8_t zero1[20];
    uint32_t zero2;
    int32_t HostValue;     // the int after WatermarkMenuEnabled in HostSharedBlock
    int32_t Supported;     // VKC_IsSupported(3), 0 without VKComm
    int32_t SupportedAgain;
    int32_t CouponUsable;
};
#pragma pack(pop)

static_assert(sizeof(PrinterInformationRecord) == 976);
static_assert(offsetof(PrinterInformationRecord, Text1) == 32);
static_assert(offsetof(PrinterInformationRecord, ModelName) == 212);
static_assert(offsetof(PrinterInformationRecord, Text3) == 392);
static_assert(offsetof(PrinterInformationRecord, CommandSystem) == 572);
static_assert(offsetof(PrinterInformationRecord, Text5) == 752);
static_assert(offsetof(PrinterInformationRecord, Number1) == 932);
static_assert(offsetof(PrinterInformationRecord, Number2) == 934);
static_assert(offsetof(PrinterInformationRecord, zero1) == 936);
static_assert(offsetof(PrinterInformationRecord, zero2) == 956);
static_assert(offsetof(PrinterInformationRecord, HostValue) == 960);
static_assert(offsetof(PrinterInformationRecord, Supported) == 964);
static_assert(offsetof(PrinterInformationRecord, SupportedAgain) == 968);
static_assert(offsetof(PrinterInformationRecord, CouponUsable) == 972);
