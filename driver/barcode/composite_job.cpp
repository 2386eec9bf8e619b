// The job's step for symbols with a composite component.
#include "barcode_job.h"
#include "composite.h"

#include <algorithm>

namespace barcode {

// Encodes into the job's own block, then fits the target size to the result; a non-zero result
// returns before text or size is taken over.
int BarcodeJob::EncodeComposite() {
    SymbolBlock& block = *symbolBlock;
    // UPC-E data of seven or eight digits carries the number system first.
    const int skip = type == BarcodeType::UpcE && (dataLength == 7 || dataLength == 8) ? 1 : 0;
    const SymbolData symbolData{data.data() + skip, static_cast<uint16_t>(dataLength - skip)};
    CompositeSymbolRequest request{};
    request.type = static_cast<uint16_t>(type);
    request.compositeKind = static_cast<uint16_t>(compositeKind);
    request.textPosition = static_cast<uint16_t>(textPosition);
    request.textHeightOrLength = static_cast<uint16_t>(textHeight);
    request.moduleWidth = static_cast<uint32_t>(moduleWidth);
    request.rowWidth = static_cast<uint32_t>(rowWidth);
    request.compositeData = compositeData;
    request.compositeLength = static_cast<uint16_t>(compositeLength);
    if (int r = ResultOfEncoder(EncodeCompositeSymbol(&symbolData, &request, &block)))
        return r;
    // The field went in as a text height and comes back as a text length, so it is a character
    // count only after the call.
    text.assign(request.text, request.text + request.textHeightOrLength);
    if (text.empty())
        textPosition = 0;
    if (isStackedType(type))
        return FitStackedSize(request.height);
    const int32_t n = block.width;
    if (n > targetWidth) {
        sizeFlag = 1;
        targetWidth = n;
    } else {
        // Caps the enlargement: with n = 100, a maxCompositeModule of 4 and a target of 500, the
        // target drops to 400.
        targetWidth = std::min(targetWidth, n * maxCompositeModule);
    }
    // Unlike the width, the target height is replaced in either case, even when the symbol is
    // lower.
    const int32_t h = block.height * moduleWidth;
    if (h > targetHeight)
        sizeFlag = 1;
    targetHeight = h;
    return 0;
}

} // namespace barcode
