// Writes correction parameter files of either layout and byte order, whole or broken on purpose: for the
// tests, the fuzz target's seeds and the shipped file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qc_param_file.h"

struct QCParamWriterEntry {
    uint16_t tag = 0;
    int32_t keys[7] = {-1, -1, -1, -1, -1, -1, -1}; // keys 1-7; -1 is "any"
    std::vector<int32_t> values;                      // the tag's fields in order
    std::vector<QCHsbAdjustSub> hsb;                  // 0x130F
    std::vector<std::pair<uint8_t, uint8_t>> curves[3]; // 0x1310: (input, output) of curves 1-3
    int headerLength = 18; // newer layout: 8 to 18 holds keys 1 to 7; more pads the header
    int entryLength = -1;  // newer layout: -1 is the true length
    int listCount = -1;    // the count written for a list; -1 is the list's size
};

struct QCParamFileImage {
    std::string version = "0121";
    bool bigEndian = false;
    std::vector<QCParamWriterEntry> entries;
    // Newer layout: first-layout entries between the header and the extension block, which a reader skips.
    std::vector<QCParamWriterEntry> skipped;
    // Overrides for broken files; -1 writes the true value.
    int64_t endOffset = -1;
    int64_t blockEnd = -1;
    int32_t entryCount = -1;
};

std::vector<uint8_t> QCParamFile_Write(const QCParamFileImage& image);
// One entry as a layout writes it (first layout: newer false).
std::vector<uint8_t> QCParamFile_WriteEntry(const QCParamWriterEntry& entry, bool newer, bool bigEndian);
