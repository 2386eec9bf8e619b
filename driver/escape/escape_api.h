// What an application needs to reach the escape bridge: the request and reply records, the escape
// codes of a printer DC that lead to the two exports, and the command numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The printer escapes that the graphics module routes to the bridge's exports. Above the escapes that
// the platform knows, so that neither ever meets the other.
inline constexpr int VKR_ESCAPE_PIC_ENTRY = 0x4F10; // DevEscapeForPicEntry
inline constexpr int VKR_ESCAPE_OXDI = 0x4F11;      // DevEscapeForOxdi

namespace escape {

// The request buffer starts with this header; the command's payload follows it (in_size - 24 bytes).
// Little-endian, shared with the calling application.
struct EscapeRequest {
    int64_t command;  // only the full signed value is compared with the ranges
    int64_t reserved; // never read
    int64_t instance; // the value a create command handed out; ignored by 100, 120 and 400
};
static_assert(sizeof(EscapeRequest) == 24);
static_assert(offsetof(EscapeRequest, reserved) == 8 && offsetof(EscapeRequest, instance) == 16);

// The reply buffer starts with the result; the command's reply payload follows (out_size - 8 bytes).
struct EscapeReply {
    int64_t result; // sign-extended from the command's 32-bit answer
};
static_assert(sizeof(EscapeReply) == 8);

inline constexpr size_t kRequestHeaderSize = sizeof(EscapeRequest);
inline constexpr size_t kReplyHeaderSize = sizeof(EscapeReply);

// Both exports: (in_size, in, out_size, out) -> 1 handled (outcome in the reply), 0 unusable arguments.
using DevEscapeFn = int32_t (*)(int32_t inSize, const void* in, int32_t outSize, void* out);
inline constexpr const char* kPicEntryExport = "DevEscapeForPicEntry";
inline constexpr const char* kOxdiExport = "DevEscapeForOxdi";

// Which object of an instance serves a command.
enum class EscapeRange : uint8_t {
    Pic,   // PicCommandObject: 100-132
    Table, // PicTableCommandObject: 200-245
    Raw,   // RawCallObject: 300
    Oxdi,  // OxdiEscapeInstance: 400-413 (DevEscapeForOxdi)
};

struct EscapeCommand {
    int32_t number;
    std::string_view name;
    EscapeRange range;
};

inline constexpr EscapeCommand kEscapeCommands[] = {
    {100, "create", EscapeRange::Pic},
    {101, "dispose", EscapeRange::Pic},
    {102, "PIC_PrinterSpecifies", EscapeRange::Pic},
    {103, "PIC_PrinterSpecifiesW", EscapeRange::Pic},
    {104, "PIC_SetToDriver", EscapeRange::Pic},
    {105, "PIC_GetDevMode", EscapeRange::Pic},
    {106, "PIC_GetDevModeW", EscapeRange::Pic},
    {107, "PIC_SetDevMode", EscapeRange::Pic},
    {108, "PIC_SetDevModeW", EscapeRange::Pic},
    {109, "PIC_GetPrintingInfo", EscapeRange::Pic},
    {110, "PIC_GetPrintingInfoW", EscapeRange::Pic},
    {111, "none", EscapeRange::Pic},
    {112, "PIC_SetData", EscapeRange::Pic},
    {113, "PIC_SetDataW", EscapeRange::Pic},
    {114, "PIC_GetData", EscapeRange::Pic},
    {115, "PIC_GetDataW", EscapeRange::Pic},
    {116, "PIC_GetRange", EscapeRange::Pic},
    {117, "PIC_GetRangeW", EscapeRange::Pic},
    {118, "PIC_GetString", EscapeRange::Pic},
    {119, "PIC_GetStringW", EscapeRange::Pic},
    {120, "create preset", EscapeRange::Pic},
    {121, "PICPreset_PrinterSpecifies", EscapeRange::Pic},
    {122, "PICPreset_PrinterSpecifiesW", EscapeRange::Pic},
    {123, "PICPreset_SelectPreset", EscapeRange::Pic},
    {124, "PICPreset_SelectPresetW", EscapeRange::Pic},
    {125, "PICPreset_GetPresetOfIndex", EscapeRange::Pic},
    {126, "PICPreset_GetPresetOfIndexW", EscapeRange::Pic},
    {127, "PICPreset_SetPresetOfIndex", EscapeRange::Pic},
    {128, "PICPreset_GetPresetOfPresetID", EscapeRange::Pic},
    {129, "PICPreset_GetPresetOfPresetIDW", EscapeRange::Pic},
    {130, "PICPreset_SetPresetOfPresetID", EscapeRange::Pic},
    {131, "none", EscapeRange::Pic},
    {132, "none", EscapeRange::Pic},
    {200, "GetTextItem", EscapeRange::Table},
    {201, "GetTextItemW", EscapeRange::Table},
    {202, "GetTextItemList", EscapeRange::Table},
    {203, "GetTextItemListW", EscapeRange::Table},
    {204, "none", EscapeRange::Table},
    {205, "GetChoiceList", EscapeRange::Table},
    {206, "GetTextPairList", EscapeRange::Table},
    {207, "GetTextPairListW", EscapeRange::Table},
    {208, "SelectChoice", EscapeRange::Table},
    {209, "AddNamedValue", EscapeRange::Table},
    {210, "AddNamedValueW", EscapeRange::Table},
    {211, "RemoveNamedValue", EscapeRange::Table},
    {212, "SetFixedItemValue", EscapeRange::Table},
    {213, "SetFixedItemValueW", EscapeRange::Table},
    {214, "SetItemValue", EscapeRange::Table},
    {215, "SetItemValueW", EscapeRange::Table},
    {216, "GetItemValue", EscapeRange::Table},
    {217, "GetItemValueW", EscapeRange::Table},
    {218, "GetItemRange", EscapeRange::Table},
    {219, "GetItemRangeW", EscapeRange::Table},
    {220, "GetEntryList", EscapeRange::Table},
    {221, "GetEntryListW", EscapeRange::Table},
    {222, "SetEntryList", EscapeRange::Table},
    {223, "SetEntryListW", EscapeRange::Table},
    {224, "SetChoiceList", EscapeRange::Table},
    {225, "SetChoiceListW", EscapeRange::Table},
    {226, "GetWlnSpec", EscapeRange::Table},
    {227, "GetWlnSpecW", EscapeRange::Table},
    {228, "GetInkName", EscapeRange::Table},
    {229, "GetInkNameW", EscapeRange::Table},
    {230, "GetStaticInkInfo", EscapeRange::Table},
    {231, "GetStaticInkInfoW", EscapeRange::Table},
    {232, "GetWlnMonitorTimer", EscapeRange::Table},
    {233, "GetInkStatus", EscapeRange::Table},
    {234, "GetInkStatusW", EscapeRange::Table},
    {235, "GetInkStatusEx", EscapeRange::Table},
    {236, "GetInkStatusExW", EscapeRange::Table},
    {237, "GetPrinterStatus", EscapeRange::Table},
    {238, "QueryItemSupport", EscapeRange::Table},
    {239, "GetValuePairList", EscapeRange::Table},
    {240, "GetTextPairList2", EscapeRange::Table},
    {241, "GetTextPairList2W", EscapeRange::Table},
    {242, "SelectValue2", EscapeRange::Table},
    {243, "AddNamedValue2", EscapeRange::Table},
    {244, "AddNamedValue2W", EscapeRange::Table},
    {245, "RemoveNamedValue2", EscapeRange::Table},
    {300, "PIC_ExtendedCommand", EscapeRange::Raw},
    {400, "open", EscapeRange::Oxdi},
    {401, "close", EscapeRange::Oxdi},
    {402, "none", EscapeRange::Oxdi},
    {403, "OXDD_GetDrivInfo", EscapeRange::Oxdi},
    {404, "OXDD_GetCmdLevel", EscapeRange::Oxdi},
    {405, "OXDD_GetRange", EscapeRange::Oxdi},
    {406, "OXDD_GetData", EscapeRange::Oxdi},
    {407, "OXDD_SetData", EscapeRange::Oxdi},
    {408, "session DEVMODE", EscapeRange::Oxdi},
    {409, "OXDD_AddData", EscapeRange::Oxdi},
    {410, "OXDD_DeleteData", EscapeRange::Oxdi},
    {411, "OXDD_ImportData", EscapeRange::Oxdi},
    {412, "OXDD_ExportData", EscapeRange::Oxdi},
    {413, "OXDD_UpdateDevMode", EscapeRange::Oxdi},
};

// The entry of a command number (the full 64-bit field), or null when it lies outside every range.
constexpr const EscapeCommand* FindEscapeCommand(int64_t number) {
    for (const EscapeCommand& c : kEscapeCommands)
        if (c.number == number)
            return &c;
    return nullptr;
}

// The commands that make an instance; their request's instance field is not read.
constexpr bool IsCreateCommand(int64_t number) {
    return number == 100 || number == 120 || number == 400;
}

} // namespace escape
