#include "pdf417_encoder.h"

#include "pdf417_compaction.h"
#include "pdf417_patterns.h"
#include "reed_solomon929.h"

#include <algorithm>
#include <cstring>

namespace barcode {

namespace {

using pdf417::kMaxColumns;
using pdf417::kMaxRows;
using pdf417::kMinRows;

// Level: the least target count of check codewords that chooses it (level 0 only by a fixed level).
constexpr int kThresholds[9] = {-1, 0, 4, 11, 21, 46, 101, 201, 401};

struct WorkArea {
    uint8_t input[pdf417::kMaxInput];
    uint16_t codewords[pdf417::kMaxCodewords + 1];
    SymbolBlock block;
};
thread_local WorkArea tWork;
thread_local pdf417::Layout tLast;

int ceilDiv(int a, int b) {
    return (a + b - 1) / b;
}

} // namespace

namespace pdf417 {

int autoColumns(int targetWidth, int moduleWidth, bool truncated) {
    const int nonData = truncated ? 2 : 4;
    if (moduleWidth <= 0)
        return 0;
    if (targetWidth > (17 * (kMaxColumns + nonData) + 1) * moduleWidth)
        return kMaxColumns;
    const int columns = (targetWidth - moduleWidth) / (17 * moduleWidth) - nonData;
    return columns < 0 ? 0 : columns;
}

int levelForTarget(int target) {
    int level = 1;
    for (int l = 2; l <= 8; ++l)
        if (target >= kThresholds[l])
            level = l;
    return level;
}

const Layout& lastLayout() {
    return tLast;
}

} // namespace pdf417

int EncodePdf417(const SymbolData* data, const Pdf417Size* size, const Pdf417Params* params,
                 SymbolBlock* block) {
    using namespace pdf417;
    if (!data || !data->data || data->length == 0)
        return EncoderResult::NoData;
    if (data->length > kMaxInput)
        return EncoderResult::TooLong;
    if (!size || !params || !block)
        return EncoderResult::BadParameter;
    const Pdf417Params& p = *params;
    if ((p.rows != 0 && (p.rows < kMinRows || p.rows > kMaxRows)) || p.columns > kMaxColumns ||
        p.moduleWidth == 0)
        return EncoderResult::BadParameter;
    if (p.eccMode > 1 || (p.eccMode == 0 && p.eccValue > 8) ||
        (p.eccMode == 1 && (p.eccValue < 1 || p.eccValue > 40)) || p.truncated > 1)
        return EncoderResult::BadParameter;

    WorkArea& w = tWork;
    std::memset(&w, 0, sizeof w);
    const int length = data->length;
    std::memcpy(w.input, data->data, length);
    const bool truncated = p.truncated == 1;
    const int givenRows = p.rows;

    // Columns.
    int columns = p.columns ? p.columns : autoColumns(size->width, p.moduleWidth, truncated);
    if (columns == 0)
        return EncoderResult::BadParameter;
    if (givenRows && givenRows * columns > kMaxCodewords) {
        if (p.columns)
            return EncoderResult::BadParameter;
        columns = kMaxCodewords / givenRows;
    }
    const bool fixedLevel = p.eccMode == 0;
    const int percent = fixedLevel ? 0 : p.eccValue * 10;

    // The compaction budget.
    const int total = givenRows ? givenRows * columns : columns * std::min(kMaxCodewords / columns, kMaxRows);
    int budgetLevel = fixedLevel ? p.eccValue : levelForTarget(total - total * 100 / (percent + 100));
    if (gf929::checkCount(budgetLevel) >= total - 1)
        return EncoderResult::Failed;
    int capacity = total - gf929::checkCount(budgetLevel);
    while (capacity < length && budgetLevel > 0)
        capacity = total - gf929::checkCount(--budgetLevel);

    int n = 0;
    if (compact(w.input, length, capacity, w.codewords, n) != 0)
        return EncoderResult::TooLong;

    // Layout: the final level, the rows, the padding.
    int level = p.eccValue;
    if (!fixedLevel) {
        // Given rows fix the size (the columns are given or derived already): the share of the fixed area.
        if (givenRows) {
            const int area = givenRows * columns;
            level = levelForTarget(area - area * 100 / (percent + 100));
        } else {
            const int area = columns * std::max(ceilDiv(n, columns), kMinRows);
            level = levelForTarget((area * percent + 50) / 100);
        }
    }
    const int rows =
        givenRows ? givenRows : std::max(ceilDiv(n + gf929::checkCount(level), columns), kMinRows);
    if (rows * columns > kMaxCodewords || rows > kMaxRows || columns > kMaxColumns)
        return EncoderResult::Failed;
    const int dataRoom = rows * columns - gf929::checkCount(level);
    if (dataRoom < n)
        return EncoderResult::Failed;
    int spare = dataRoom - n;
    while (level < 8 && spare >= gf929::checkCount(level + 1) - gf929::checkCount(level)) {
        spare -= gf929::checkCount(level + 1) - gf929::checkCount(level);
        ++level;
    }
    for (int i = 0; i < spare; ++i)
        w.codewords[n + i] = kLatchText;
    const int dataCount = n + spare;
    w.codewords[0] = static_cast<uint16_t>(dataCount);
    const int check = gf929::checkCount(level);
    gf929::checkWords(w.codewords, dataCount, check, w.codewords + dataCount);

    // Drawing: start, left indicator, the row's codewords, right indicator and stop (or one bar).
    SymbolBlock& b = w.block;
    const int width = symbolWidth(columns, truncated);
    const int rowBytes = (width + 7) / 8;
    b.width = static_cast<uint16_t>(width);
    b.height = static_cast<uint16_t>(rows);
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = b.rows + r * rowBytes;
        const int cluster = rowCluster(r);
        int left, right;
        rowIndicators(r, rows, columns, level, left, right);
        int at = putModules(row, 0, kStartBits, kStartModules);
        at = putModules(row, at, codewordBits(cluster, left), kCodewordModules);
        for (int c = 0; c < columns; ++c)
            at = putModules(row, at, codewordBits(cluster, w.codewords[r * columns + c]), kCodewordModules);
        if (truncated) {
            putModules(row, at, 1, 1);
        } else {
            at = putModules(row, at, codewordBits(cluster, right), kCodewordModules);
            putModules(row, at, kStopBits, kStopModules);
        }
    }
    std::memcpy(block, &b, sizeof b);

    Layout& last = tLast;
    last.rows = rows, last.columns = columns, last.level = level, last.pads = spare;
    last.dataCount = n, last.codewordCount = dataCount + check;
    std::memcpy(last.codewords, w.codewords, sizeof(uint16_t) * last.codewordCount);
    return EncoderResult::Done;
}

} // namespace barcode
