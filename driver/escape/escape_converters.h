// The converters between the application printing interface's records and their escape forms: 35
// slots, each a reply converter (record to form) and a request converter (form to record) or absent.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace escape {

class EscapeConverters;
// size is the source's size; produced is set to what was written on success.
using EscapeConverter = int32_t (*)(const EscapeConverters& table, int32_t size, const void* source,
                                    int32_t* produced, void* destination);

struct ConverterSlot {
    EscapeConverter reply = nullptr;
    EscapeConverter request = nullptr;
};

inline constexpr size_t kConverterSlots = 35;

class EscapeConverters {
public:
    EscapeConverters();
    int32_t ConvertReply(int32_t slot, int32_t size, const void* record, int32_t* produced,
                         void* destination) const noexcept;
    int32_t ConvertRequest(int32_t slot, int32_t size, const void* form, int32_t* produced,
                           void* destination) const noexcept;

    std::array<ConverterSlot, kConverterSlots> slots{};
    // Set around a conversion by the table commands; the record converters of slots 0-11 ignore both.
    int32_t formFlag = 0;
    int32_t skipTexts = 0;
};

// Text operations of the table commands; each does nothing for a null pointer and answers 0.
inline constexpr size_t kBoundedTextA = 528; // bytes with the terminator
inline constexpr size_t kBoundedTextW = 264; // units with the terminator
int32_t CopyTextBoundedA(char* destination, const char* source);
int32_t CopyTextBoundedW(WCHAR* destination, const WCHAR* source);
int32_t WideToAnsiText(char* destination, const WCHAR* source);
int32_t AnsiToWideText(WCHAR* destination, const char* source);

} // namespace escape
