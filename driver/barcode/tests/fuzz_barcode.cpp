// libFuzzer entry for MakeBarcode: any request data and options must be refused or drawn within bounds.
#include "barcode_records.h"
#include "exports.h"

#include "vkr/win/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

using namespace barcode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    static constexpr int types[] = {0,  1,  2,  3,  4,  5,   6,   7,   8,   9,  10,
                                    11, 12, 13, 14, 258, 257, 259, 260, 261, 262};
    const int type = types[data[0] % std::size(types)];
    BarcodeLinearOptions linear{data[1] % 4, 1.0f + data[2] % 20, data[3] & 1, data[3] >> 5, 0, 0,
                                nullptr,     100 + data[1]};
    size_t length = size - 8;
    // Half the cases carry a composite component: the second half of the data.
    if (data[3] & 0x10) {
        linear.compositeKind = 1 + data[4] % 4;
        linear.compositeLength = static_cast<int32_t>(length / 2);
        linear.compositeData = data + 8 + (length - length / 2);
        length -= length / 2;
    }
    Barcode2DOptions twoD{
        0, 0, 3, 0, 2, 0, 1 + (data[4] & 1), data[4] >> 3 & 0x1F, data[5] & 3, 2 + data[3] % 5};
    if (type == 257) {
        // PDF417: mostly valid settings, with a few outside the ranges.
        twoD.pdfColumns = data[4] % 32;
        twoD.pdfRows = (data[3] & 0x80) ? 2 + data[1] % 90 : 0;
        twoD.pdfRowHeight = 2 + data[2] % 7;
        twoD.pdfEccMode = (data[5] >> 4) & 1;
        twoD.pdfEccValue = twoD.pdfEccMode ? 1 + data[6] % 40 : data[6] % 9;
        twoD.pdfTruncated = (data[7] >> 2) & 1;
    }
    const int resolution = (data[5] & 4) ? (type == BarcodeType::MaxiCode ? 360 : 300) : 203;
    const int scale = 1 + (data[6] & 1);
    BarcodeRequest q{1 + data[6] % 4,
                     static_cast<int32_t>(length),
                     data + 8,
                     resolution * scale,
                     resolution * scale,
                     resolution,
                     resolution,
                     resolution,
                     1,
                     data[7] & 3,
                     &linear,
                     &twoD};
    int width = 50 + data[7], height = 50 + data[1], margins[4];
    BSTR image = nullptr;
    MakeBarcode(type, &q, &width, &height, margins, &image, data[2] & 1);
    SysFreeString(image);
    return 0;
}
