// QR Code Model 2: segmentation into modes, version choice, codewords, error correction, the module
// matrix and the mask choice. One object per call.
#pragma once

#include "barcode_records.h"

#include <cstdint>
#include <vector>

namespace barcode {

#pragma pack(push, 1)
struct QrParams {
    uint8_t model;
    uint8_t level; // 0 L, 1 M, 2 Q, 3 H
    uint16_t version;
};
#pragma pack(pop)
static_assert(sizeof(QrParams) == 4);

int EncodeQrCode(const SymbolData* data, QrParams* params, SymbolBlock* block);

namespace qr {

enum Mode : uint8_t { Numeric = 0, Alphanumeric = 1, Byte = 2, Kanji = 3 };

struct Segment {
    Mode mode;
    int start;  // in the input
    int length; // bytes
};

// The segments of the data with the character-count lengths of a version range (0, 1, 2).
std::vector<Segment> segment(const uint8_t* data, int length, int range);
int segmentBits(const Segment& s, int range);

class QrSymbol {
public:
    QrSymbol(int version, int level, int model = 2);
    // Codewords (data and check, interleaved) into the matrix, the best mask applied.
    void place(const std::vector<uint8_t>& codewords);
    int size() const { return size_; }
    bool dark(int x, int y) const { return modules_[y * size_ + x] != 0; }
    int mask() const { return mask_; }
    // The mask chosen by the two-stage score; exposed for tests.
    int chooseMask();
    static int firstStageScore(const std::vector<uint8_t>& m, int size);
    static int finalPenalty(const std::vector<uint8_t>& m, int size);

private:
    void setFunction(int x, int y, bool dark);
    void drawFunctionPatterns();
    void drawFinder(int cx, int cy);
    void drawAlignment(int cx, int cy);
    void drawFormat(int mask, std::vector<uint8_t>& m);
    void drawVersion();
    void applyMask(int mask, std::vector<uint8_t>& m) const;
    // Model 1: the extension blocks and the placement in blocks of eight modules.
    void drawExtensions();
    void placeModel1(const std::vector<uint8_t>& codewords);
    void tallBlock(int right, int bottom, int value);
    void wideBlock(int right, int bottom, int value);

    int version_, level_, model_, size_;
    std::vector<uint8_t> modules_;
    std::vector<uint8_t> function_;
    int mask_ = 0;
};

} // namespace qr
} // namespace barcode
