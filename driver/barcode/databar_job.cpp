// The job's step for the stacked GS1 DataBar types 260 to 262.
#include "barcode_job.h"
#include "databar.h"

#include <cstring>

namespace barcode {

int BarcodeJob::EncodeStacked() {
    SymbolBlock& block = *symbolBlock;
    const SymbolData symbolData{data.data(), static_cast<uint16_t>(dataLength)};
    StackedSymbolRequest request{};
    request.type = static_cast<uint16_t>(type);
    request.textPosition = static_cast<uint16_t>(textPosition);
    request.textHeightOrLength = static_cast<uint16_t>(textHeight);
    request.height = static_cast<uint32_t>(targetHeight);
    request.targetWidth = static_cast<uint32_t>(targetWidth);
    request.moduleWidth = static_cast<uint32_t>(moduleWidth);
    request.rowWidth = static_cast<uint32_t>(rowWidth);
    if (int r = ResultOfEncoder(EncodeStackedDataBarSymbol(&symbolData, &request, &block)))
        return r;
    const size_t length = request.textHeightOrLength;
    text.assign(request.text, request.text + length);
    if (text.empty())
        textPosition = 0;
    return FitStackedSize(request.height);
}

int BarcodeJob::FitStackedSize(int32_t symbolHeight) {
    const SymbolBlock& block = *symbolBlock;
    if (block.height > maxHeight)
        return Result::TooLarge;
    if (symbolHeight > targetHeight)
        sizeFlag = 1;
    targetHeight = symbolHeight;
    const int32_t w = block.width * moduleWidth;
    if (w > targetWidth)
        sizeFlag = 1;
    targetWidth = w;
    return 0;
}

} // namespace barcode
