// BarcodeJob's PDF417 step: the encoder call with the size retry, then the size checks.
#include "barcode_job.h"

#include "pdf417_encoder.h"

namespace barcode {

int BarcodeJob::EncodePdf() {
    SymbolBlock& block = *symbolBlock;
    const SymbolData symbolData{data.data(), static_cast<uint16_t>(dataLength)};
    const Pdf417Params params{static_cast<uint8_t>(pdfRows),      static_cast<uint8_t>(pdfColumns),
                              static_cast<uint32_t>(moduleWidth), static_cast<uint8_t>(pdfEccValue),
                              static_cast<uint8_t>(pdfEccMode),   static_cast<uint8_t>(pdfTruncated)};
    const auto sizeOf = [](int32_t w, int32_t h) {
        return Pdf417Size{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    };
    Pdf417Size size = sizeOf(targetWidth, targetHeight);
    int r = EncodePdf417(&symbolData, &size, &params, &block);
    if (r != EncoderResult::Done) {
        // The retry: the largest size first; when that holds the data, the narrowest width above the target
        // that does, one dot at a time. The encoder sees the width only through its automatic column count,
        // so a width whose count has already failed is not tried again.
        size = sizeOf(maxWidth, maxHeight);
        r = EncodePdf417(&symbolData, &size, &params, &block);
        if (r == EncoderResult::Done) {
            const bool truncated = pdfTruncated == 1;
            int failedColumns = pdfColumns ? -1 : pdf417::autoColumns(targetWidth, moduleWidth, truncated);
            for (int32_t trial = targetWidth + 1; trial <= maxWidth; ++trial) {
                const int columns = pdfColumns ? -1 : pdf417::autoColumns(trial, moduleWidth, truncated);
                if (!pdfColumns && columns == failedColumns)
                    continue;
                size = sizeOf(trial, maxHeight);
                r = EncodePdf417(&symbolData, &size, &params, &block);
                if (r == EncoderResult::Done) {
                    // The width at which the count first changes is the symbol's own: trial = X x modules.
                    block.width = static_cast<uint16_t>(trial / moduleWidth);
                    break;
                }
                failedColumns = columns;
            }
        }
        if (r != EncoderResult::Done)
            return ResultOfEncoder(r);
    }
    textPosition = 0;
    const int32_t w = block.width * moduleWidth;
    if (w > targetWidth) {
        if (w > maxWidth)
            return Result::TooLarge;
        sizeFlag = 1;
        targetWidth = w;
    }
    const int32_t h = block.height * moduleWidth * pdfRowHeight;
    if (h > targetHeight) {
        if (h > maxHeight)
            return Result::TooLarge;
        sizeFlag = 1;
        targetHeight = h;
    }
    return 0;
}

} // namespace barcode
