// One MakeBarcode call from validation to the BMP nibble text: the job's reading steps, encoding, size
// fitting and rendering passes.
#pragma once

#include "barcode_records.h"
#include "dib.h"
#include "mono_canvas.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace barcode {

class TextFont;

// Sizes are held at this many dots: far over any maximum, and sums of a few stay within 32 bits.
constexpr int32_t kHugeDots = INT32_MAX / 8;
int32_t clampDots(int64_t v);

class BarcodeJob {
public:
    explicit BarcodeJob(int mode) : mode(mode == 0 ? 0 : 1) {}

    int ReadResolution(const BarcodeRequest& request);
    int ConvertSize(int32_t width, int32_t height);
    int ReadTextParameters(const BarcodeRequest& request);
    int ReadSymbolParameters(const BarcodeRequest& request);
    int CheckModuleWidth(const BarcodeRequest& request);
    int CheckDataCharacters(int type, int length, unsigned char* data);
    int EncodeSymbol();
    int EncodeQr();
    int EncodePdf(); // pdf417_job.cpp
    int EncodeMaxi();
    int EncodeStacked();   // databar_job.cpp
    int EncodeComposite(); // composite_job.cpp
    int BuildSymbolDib();
    int RenderSymbol();
    void ReportSize(int32_t* width, int32_t* height, int flag);
    // -6 with the size flag 2 and the result size kept when an image of this size exceeds the maximum.
    int RefuseOversize(int64_t width, int64_t height);
    // The image size the encoded symbol will give, checked before anything is drawn.
    int CheckImageSize();

    int32_t mode;
    int32_t type = 0;
    int32_t targetWidth = 0, targetHeight = 0;
    int32_t textPosition = 0, textHeight = 0;
    std::vector<unsigned char> data; // decoded, with a terminating 0 byte
    int32_t dataLength = 0;
    int32_t moduleWidth = 0; // X, dots at the symbol resolution
    int32_t requestResolutionX = 0, requestResolutionY = 0, moduleUnitResolution = 0, textUnitResolution = 0,
            resolution = 0;
    // linear parameters
    int32_t compositeKind = 0, compositeLength = 0;
    const unsigned char* compositeData = nullptr;
    int32_t keepTextWithin = 0;
    int32_t rowWidth = 0;
    // two-dimensional parameters
    int32_t pdfColumns = 0, pdfRows = 0, pdfRowHeight = 0, pdfEccMode = 0, pdfEccValue = 0, pdfTruncated = 0;
    int32_t qrModel = 0, qrVersion = 0, qrLevel = 0, maxiMode = 0;
    int32_t deviceX = 0, deviceY = 0; // after rotation
    int32_t scaleX = 1, scaleY = 1;
    int32_t barReduction = 0; // device dots
    std::vector<uint8_t> text;
    std::vector<uint8_t> code93Marks;
    std::unique_ptr<SymbolBlock> symbolBlock;
    Dib symbolDib, resultDib, tempDib;
    int32_t sizeFlag = 0;
    int32_t quietLeft = 0, quietTop = 0, quietRight = 0, quietBottom = 0;
    int32_t resultWidth = 0, resultHeight = 0;
    int32_t maxWidth = 2400, maxHeight = 1000;
    int32_t maxPdfModule = 10, maxStackedModule = 8, maxLinearModule = 6, maxCompositeModule = 8;
    int32_t textX = 0;

private:
    // Types 260-262 after their encoder: the target size from the symbol (databar_job.cpp).
    int FitStackedSize(int32_t symbolHeight);
    struct Pass {
        int64_t w = 0, h = 0; // symbol drawing size
        int64_t x = 0, y = 0; // symbol position
        int64_t W = 0, H = 0; // canvas
        int64_t L = 0, Tq = 0, R = 0, B = 0;
        int64_t t1 = 0, t2 = 0; // text bands
        int64_t textWidth = 0;
    };
    int DrawSymbol(const Dib& dib, int drawMode, Dib& out);
    int AddSymbolText(const Dib& dib, Dib& image);
    int DrawEanWithGlyphs(const Dib& dib, Dib& out);
    void MeasureSymbol(const Dib& dib, int drawMode, Pass& p) const;
    void MeasureCanvas(int drawMode, Pass& p) const;
    int32_t GlyphPosition(int index, int32_t c, int32_t F, int32_t halfD) const;
    std::unique_ptr<TextFont> CreateTextFont() const;
    void DrawSymbolText(MonoCanvas& canvas, const TextFont& font, int32_t area, int32_t barHeight, int32_t x,
                        int32_t symbolY, int32_t topBandAt, const Pass& p);
    bool hasText() const { return textPosition != 0 && !text.empty(); }
    bool linearWithoutComposite() const { return type >= 0 && type <= 13 && compositeKind == 0; }

    int32_t firstPassX_ = 0; // the symbol's x of the first of two passes
    int32_t symbolX_ = 0;    // the symbol's x of the last pass
    int32_t blockWidth_ = 0, blockHeight_ = 0;
};

// The MakeBarcode result of an encoder entry's EncoderResult.
int ResultOfEncoder(int encoderResult);

// Types 14 and 15: checks the fixed element string and hands it on as type 9 or 13 data.
int ConvertFixedElementString(BarcodeJob& job, const BarcodeRequest& request, int32_t width, int32_t height);

// Receives the BMP file of a finished symbol as its file header and the DIB that follows it; false when
// it cannot be kept (out of memory).
using ImageSink =
    std::function<bool(const uint8_t* fileHeader, size_t headerLength, const uint8_t* dib, size_t dibLength)>;

// The whole call behind the MakeBarcode export.
int MakeBarcodeImage(int type, const BarcodeRequest* request, int32_t* width, int32_t* height,
                     int32_t* margins, const ImageSink& deliver, int mode);

} // namespace barcode
