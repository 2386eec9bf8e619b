// The adaptive-Huffman LZ coding of packed resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halftone {

constexpr int kLzSymbols = 392;
constexpr int kLzEndSymbol = 256;
constexpr int kLzFirstMatch = 257;
constexpr int kLzLookupBits = 12;
constexpr int kLzWindow = 16384;

// Code model shared by the decoder and the packer: both rebuild it at the same symbol counts.
struct HtLzModel {
    uint16_t lookup[1 << kLzLookupBits];
    uint8_t codeLength[kLzSymbols];
    uint16_t code[kLzSymbols];
    uint16_t count[kLzSymbols];
    uint16_t order[kLzSymbols];
    uint16_t innerChild[kLzSymbols - 1][2];
    uint16_t innerWeight[kLzSymbols - 1];
    int32_t counter;
};

void HtLzModelStart(HtLzModel& model);
void HtLzRebuildCodes(HtLzModel& model);
// Counts one coded symbol; rebuilds the code when the counter reaches 4096.
void HtLzCountSymbol(HtLzModel& model, int symbol);

struct HtLzDecoder {
    HtLzModel model;
    uint8_t window[kLzWindow];
    uint8_t* outCursor;
    uint8_t* outEnd;
};

// Returns the bytes written, 0 for a damaged stream (the stream length itself for a count of 0).
size_t HtLzDecode(HtLzDecoder& state, const uint8_t* stream, size_t streamLength, uint8_t* output,
                  size_t outputSize);

// Produces a stream (count field first) that HtLzDecode turns back into the data.
std::vector<uint8_t> HtLzEncode(const uint8_t* data, size_t size);

} // namespace halftone
