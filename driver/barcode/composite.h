// GS1 Composite symbols: a linear symbol (EAN/UPC, GS1 DataBar or GS1-128) with a CC-A, CC-B or CC-C
// component above it, joined by a separator pattern, as one finished symbol block.
#pragma once

#include "barcode_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace barcode {

namespace CompositeFailure {
constexpr int32_t Linear = 1001, Component = 1002, NeedsGs1128 = 1003, CcCNeedsGs1128 = 1005, Other = 255,
                  ComponentTooLong = 21102;
} // namespace CompositeFailure

#pragma pack(push, 1)
struct CompositeSymbolRequest {
    uint16_t type;
    uint16_t compositeKind;
    char text[210];
    uint16_t textPosition;
    uint16_t textHeightOrLength; // in: text height; out: text length
    // Sizes in dots at full width: X and the row width grow with the resolution.
    uint32_t height; // in 0; out: symbol height in dots
    uint32_t moduleWidth;
    uint32_t rowWidth; // type 262
    const uint8_t* compositeData;
    uint16_t compositeLength;
};
#pragma pack(pop)

// One attempt with one component type.
struct CompositeRequest {
    uint16_t linearType = 0; // 0-24: the linear symbol, its separator and alignment
    uint16_t segments = 0;   // Expanded Stacked
    uint16_t checkDigitAbsent = 1;
    uint16_t ccKind = 1; // 1 CC-A, 2 CC-B, 3 CC-C
    uint16_t presetSize = 0, presetColumns = 0;
    const uint8_t* data = nullptr; // linear data, CR LF, component data
    uint16_t length = 0;
    int32_t checkDigit = 0;                     // out
    uint16_t linearColumns = 0, linearRows = 0; // out
    uint16_t ccRows = 0, ccColumns = 0;         // out
    int32_t failure = 0;                        // out
};

// The pieces of one attempt: rows of modules (0 light, 1 dark), the lines each row is drawn, and the
// horizontal offsets of component, separator and linear symbol.
struct CompositePieces {
    std::vector<std::vector<uint8_t>> component, separator, linear;
    std::vector<int> componentLines, separatorLines, linearLines;
    int firstComponentElement = 0,
        lastComponentElement = 0; // widths at the ends of the component's first row
    int offsets[3] = {0, 0, 0};
    int ccKind = 0, ccColumns = 0, ccRows = 0;
};

// Returns an EncoderResult.
int EncodeCompositeSymbol(const SymbolData* linear, CompositeSymbolRequest* request, SymbolBlock* block);

// Returns 0 or a CompositeFailure code; the pieces with their offsets, and the text.
int BuildCompositeSymbol(int type, int kind, const uint8_t* linear, int linearLength,
                         const uint8_t* component, int componentLength, int segments, CompositePieces& pieces,
                         std::string& text);

// Linear symbol, component and separator of one attempt: 1, or 0 with the failure code set.
int EncodeCompositeComponents(CompositeRequest& request, CompositePieces& pieces);

// The component's bit field for a kind and column count, padded to the size chosen; 0 or a failure code.
int EncodeCompositeBitField(const std::string& data, int ccKind, int columns, std::vector<uint8_t>& bits);

// Horizontal offsets of component, separator and linear symbol into pieces.offsets; 0 or a failure code.
int ComputeComponentOffsets(const CompositeRequest& request, CompositePieces& pieces);

// Rows into the block; the number of lines, or -1 when they do not fit it.
int AssembleCompositeSymbol(const CompositePieces& pieces, SymbolBlock* block);

// 11 digits of a UPC-A number with number system 0 to the six digits of UPC-E; false when it has none.
bool CompressUpcE(const uint8_t* upcA, uint8_t* upcE);

} // namespace barcode
