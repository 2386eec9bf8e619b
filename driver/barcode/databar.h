// GS1 DataBar: Omnidirectional, Truncated, Limited and Expanded rows, and the stacked forms as finished
// symbols. Widths come from the combinatorial character sets; rows are lists of modules.
#pragma once

#include "barcode_records.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace barcode {

namespace DataBarKind {
constexpr int Omni = 10, Truncated = 11, Limited = 12, Expanded = 13, Stacked = 72, StackedOmni = 73,
              ExpandedStacked = 76;
} // namespace DataBarKind

namespace DataBarFailure {
constexpr int32_t CheckDigit = 21001, Omni15 = 21610, Omni16 = 21611, Limited15 = 21620, Limited16 = 21621,
                  Month = 21630, Character = 21631, TooMany = 22101;
} // namespace DataBarFailure

struct DataBarRequest {
    int32_t computation = 0; // 0 Omnidirectional family, 1 Limited, 2 Expanded
    uint16_t kind = 0;
    uint16_t segments = 0; // Expanded Stacked: characters per row, even 2-20
    uint16_t checkDigitAbsent = 0;
    uint16_t linkage = 0;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int checkDigit = 0;             // out
    uint16_t columns = 0, rows = 0; // out
    int32_t failure = 0;            // out
};

// Module row list: entry count, the width of each entry, then every module (0 light, 1 dark).
using ModuleRowList = std::vector<uint16_t>;

// "01" and the 13 characters; the text "(01)", the characters and their check digit. Returns 15.
int BuildGtinElementString(const uint8_t* digits, std::string& element, std::string& text);

// The escape form of an Expanded element string to the encoded string and the text; 0 on failure.
int SplitElementString(const uint8_t* data, int length, std::string& encoded, std::string& text);

int EncodeDataBarRow(int kind, const uint8_t* element, int length, ModuleRowList& rows);
void EncodeGtinDataBar(DataBarRequest& request, ModuleRowList& rows);
void EncodeExpandedDataBar(DataBarRequest& request, ModuleRowList& rows);

#pragma pack(push, 1)
struct StackedSymbolRequest {
    uint16_t type;
    char text[210];
    uint16_t textPosition;
    uint16_t textHeightOrLength; // in: text height in dots; out: text length
    // Sizes in dots at full width: X and the row width grow with the resolution.
    uint32_t height; // in: target height; out: symbol height
    uint32_t targetWidth;
    uint32_t moduleWidth;
    uint32_t rowWidth; // type 262
};
#pragma pack(pop)

// Types 260-262; returns an EncoderResult.
int EncodeStackedDataBarSymbol(const SymbolData* data, StackedSymbolRequest* request, SymbolBlock* block);

// The complement of a row, except within finder regions (first and last module, 0-based), where a module
// next to a dark module is light and modules next to light ones alternate, dark first at the start of each
// light element; four light modules at each end.
std::vector<uint8_t> FinderSeparator(const std::vector<uint8_t>& row,
                                     const std::vector<std::pair<int, int>>& finders);

// The standard's width computation for one half of a character.
void ComputeElementWidths(int value, int modules, int elements, int widest, bool noNarrow, int* widths);
int CountCombinations(int n, int r);

} // namespace barcode
