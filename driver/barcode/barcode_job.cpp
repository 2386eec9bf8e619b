/*
 * Turns a barcode request into a bitmap file image and hands it to the caller's sink.
 * MakeBarcodeImage drives one BarcodeJob through resolution, target size, text and symbol
 * parameters, then decodes the data, encodes it into the symbol block, checks the size, draws,
 * rotates and delivers. The order matters because each step reads scales, limits or widths stored
 * by earlier ones. A step returns 0 to go on or a Result code to stop, while sizeFlag records
 * separately that the target was enlarged (1) or the image exceeds the maximum (2). Sizes are held
 * in symbol dots and multiplied by scaleX and scaleY to give device dots.
 */
#include "barcode_job.h"

#include "data_rules.h"
#include "databar.h"
#include "linear_encoder.h"
#include "maxicode_encoder.h"
#include "qr_encoder.h"
#include "c_base_barcode.h"
#include "c_rotate.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace barcode {

namespace {

// R x base / 203, in floating point, truncated after adding 0.9; never below base.
int32_t scaledLimit(int32_t r, int32_t base) {
    // At 360 dpi a base of 2400 gives 4256.16 + 0.9, cut to 4257; at 180 dpi the result falls
    // below 2400 and the base is used. The cap keeps the conversion to 32 bits in range.
    const double limit =
        std::min(r * static_cast<double>(base) / 203.0 + 0.9, static_cast<double>(kHugeDots));
    return std::max(base, static_cast<int32_t>(limit));
}

// Both values must be non-zero. 360 and 180 pass, 360 and 203 do not.
bool divideOneAnother(int32_t a, int32_t b) {
    return a % b == 0 || b % a == 0;
}

// Dots at the device resolution to dots at the symbol resolution.
int32_t toSymbolDots(int32_t value, int32_t r, int32_t device) {
    const float ratio = static_cast<float>(r) / static_cast<float>(device);
    const float product = static_cast<float>(value) * ratio;
    // Adding 0.9 rounds up all but small fractions: 101 device dots at 720 dpi are 50.5 symbol
    // dots at 360 dpi and become 51.
    int32_t t = static_cast<int32_t>(static_cast<double>(product) + 0.9);
    // Keeps a small size from vanishing: 1 dot at 3600 dpi is 0.05 dots at 180 dpi, and 0.95 is
    // cut to 0.
    if (t == 0 && value != 0)
        t = 1;
    return t;
}

} // namespace

namespace {

// Quiet zones in modules: left, right, and top and bottom alike.
struct QuietZoneRule {
    // Modules uses the counts as they are, TenthInch treats them as one of two minimums,
    // WithComposite drops them when there is no composite component, and Millimetres ignores them.
    enum Kind { Modules, TenthInch, WithComposite, Millimetres };
    int type;
    int sides, right, ends;
    Kind kind;
};
constexpr QuietZoneRule kQuietZones[] = {
    {BarcodeType::UpcA, 11, 7, 0, QuietZoneRule::Modules},
    {BarcodeType::Ean13, 11, 7, 0, QuietZoneRule::Modules},
    {BarcodeType::UpcE, 7, 7, 0, QuietZoneRule::Modules},
    {BarcodeType::Ean8, 7, 7, 0, QuietZoneRule::Modules},
    // at least a tenth of an inch
    {BarcodeType::Code39, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Itf, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Codabar, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Code93, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Code128, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Gs1128, 10, 10, 0, QuietZoneRule::TenthInch},
    {BarcodeType::Gs1128Fixed, 10, 10, 0, QuietZoneRule::TenthInch},
    // one module each side, only under a composite component
    {BarcodeType::DataBarOmni, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarTruncated, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarLimited, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarExpanded, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarStacked, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarStackedOmni, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::DataBarExpandedStacked, 1, 1, 0, QuietZoneRule::WithComposite},
    {BarcodeType::Pdf417, 2, 2, 2, QuietZoneRule::Modules},
    {BarcodeType::QrCode, 4, 4, 4, QuietZoneRule::Modules},
    // 0.88 mm each side, 0.76 mm above and below
    {BarcodeType::MaxiCode, 0, 0, 0, QuietZoneRule::Millimetres},
};

} // namespace

int32_t clampDots(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kHugeDots));
}

// Checks the resolutions and derives scales and limits from them. It must run first, since the
// later steps divide by these values; the fields are written only once all checks have passed.
int BarcodeJob::ReadResolution(const BarcodeRequest& request) {
    int32_t r = request.resolution;
    // The substitution comes before the divisibility checks, so a MaxiCode request at 600 dpi is
    // judged as 180: a 600 dpi device is then refused, while a 720 dpi device passes with a scale
    // of 4.
    if (r != 180 && r != 203 && r != 360 && type == BarcodeType::MaxiCode)
        r = 180;
    const int32_t tu = request.textUnitResolution, mu = request.moduleUnitResolution;
    if (r <= 0 || tu <= 0 || mu <= 0 || !divideOneAnother(r, tu) || !divideOneAnother(r, mu))
        return Result::Parameter;
    const int32_t dx = request.deviceResolutionX, dy = request.deviceResolutionY;
    // The device must be a whole multiple of the symbol resolution, so that one symbol dot becomes
    // a whole number of device dots.
    if (dx < r || dy < r || dx % r != 0 || dy % r != 0)
        return Result::Parameter;
    resolution = r;
    requestResolutionX = dx;
    requestResolutionY = dy;
    textUnitResolution = tu;
    moduleUnitResolution = mu;
    // The symbol is drawn upright and turned afterwards, so for a quarter turn its width runs
    // along the device's Y axis and the two resolutions change places.
    const bool quarter = request.rotation == 1 || request.rotation == 3;
    deviceX = quarter ? dy : dx;
    deviceY = quarter ? dx : dy;
    scaleX = deviceX / r;
    scaleY = deviceY / r;
    maxWidth = scaledLimit(r, 2400);
    maxHeight = scaledLimit(r, 1000);
    maxPdfModule = scaledLimit(r, 10);
    maxStackedModule = scaledLimit(r, 8);
    maxLinearModule = scaledLimit(r, 6);
    maxCompositeModule = scaledLimit(r, 8);
    return 0;
}

// Converts the wanted size from device dots to symbol dots, using the axes as ReadResolution
// swapped them. A size of zero or over the maximum is refused.
int BarcodeJob::ConvertSize(int32_t width, int32_t height) {
    targetWidth = toSymbolDots(width, resolution, deviceX);
    if (targetWidth <= 0 || targetWidth > maxWidth)
        return Result::Parameter;
    targetHeight = toSymbolDots(height, resolution, deviceY);
    if (targetHeight <= 0 || targetHeight > maxHeight)
        return Result::Parameter;
    return 0;
}

// Types that are not two-dimensional need request.linear to be set. Two-dimensional types and
// position 0 leave the text off with a height of 0.
int BarcodeJob::ReadTextParameters(const BarcodeRequest& request) {
    textPosition = 0;
    textHeight = 0;
    if (isTwoDType(type))
        return 0;
    const BarcodeLinearOptions& o = *request.linear;
    if (o.textPosition < 0 || o.textPosition > 3)
        return Result::Parameter;
    if (o.textPosition == 0)
        return 0;
    // For these two types any position other than 0 becomes 2, and the requested text size is not
    // looked at.
    if (type == BarcodeType::Ean13 || type == BarcodeType::Ean8) {
        textPosition = 2;
        textHeight = 1;
        return 0;
    }
    // Written as a negated range so that a NaN size is refused too.
    if (!(o.textSize >= 1.0f && o.textSize <= 72.0f))
        return Result::Parameter;
    textPosition = o.textPosition;
    const int32_t tu = textUnitResolution;
    // The height is halved in whole dots and doubled again, so it comes out even. Size 10 with 180
    // text units at 360 dpi gives 25, then 12, then 12 * 2 * 2 = 48.
    textHeight = (static_cast<int32_t>(tu * o.textSize / 72.0f) / 2) * (resolution / tu) * 2;
    keepTextWithin = o.keepTextWithin == 1;
    return 0;
}

// Reads the options of the type's family: request.linear or request.twoD must be set accordingly.
// The composite kind has to be known before CheckModuleWidth picks its limit, and the module width
// before the quiet zones are computed.
int BarcodeJob::ReadSymbolParameters(const BarcodeRequest& request) {
    if (needsLinearOptions(type)) {
        const BarcodeLinearOptions& o = *request.linear;
        if (type == BarcodeType::DataBarExpandedStacked) {
            // Converts the row width from module units to symbol dots: 100 units of 180 per inch
            // at 360 dpi give 200.9, cut to 200.
            rowWidth = static_cast<int32_t>(
                static_cast<double>(resolution) / moduleUnitResolution * o.rowWidth + 0.9);
            if (rowWidth < 53 || rowWidth > 494 * maxStackedModule)
                return Result::Parameter;
        }
        if (mayHaveComposite(type)) {
            if (o.compositeKind < 0 || o.compositeKind > 4)
                return Result::Parameter;
            compositeKind = o.compositeKind;
            if (compositeKind != 0) {
                if (o.compositeLength < 0 || o.compositeLength > 2361)
                    return Result::Parameter;
                compositeLength = o.compositeLength;
                compositeData = o.compositeData;
            }
        } else {
            // Later steps test compositeKind without asking whether the type allows one, so it
            // must be 0 here.
            compositeKind = 0;
        }
    } else {
        const Barcode2DOptions& o = *request.twoD;
        if (type == BarcodeType::Pdf417) {
            // The meaning of the value depends on the mode: mode 0 takes 0 to 8, mode 1 takes 1 to
            // 40. Rows and columns may also be 0.
            const bool ecc = (o.pdfEccMode == 0 && o.pdfEccValue >= 0 && o.pdfEccValue <= 8) ||
                             (o.pdfEccMode == 1 && o.pdfEccValue >= 1 && o.pdfEccValue <= 40);
            if (o.pdfColumns < 0 || o.pdfColumns > 30 || !ecc ||
                (o.pdfTruncated != 0 && o.pdfTruncated != 1) ||
                !(o.pdfRows == 0 || (o.pdfRows >= 3 && o.pdfRows <= 90)) || o.pdfRowHeight < 2 ||
                o.pdfRowHeight > 8)
                return Result::Parameter;
            pdfColumns = o.pdfColumns, pdfRows = o.pdfRows, pdfRowHeight = o.pdfRowHeight;
            pdfEccMode = o.pdfEccMode, pdfEccValue = o.pdfEccValue, pdfTruncated = o.pdfTruncated;
        } else if (type == BarcodeType::QrCode) {
            // Version 0 leaves the choice to the encoder, and EncodeQr then fits the target
            // differently.
            if (o.qrLevel < 0 || o.qrLevel > 3 || (o.qrModel != 1 && o.qrModel != 2) || o.qrVersion < 0 ||
                o.qrVersion > 40)
                return Result::Parameter;
            qrLevel = o.qrLevel, qrModel = o.qrModel, qrVersion = o.qrVersion;
        } else {
            if (o.maxiMode < 2 || o.maxiMode > 6)
                return Result::Parameter;
            maxiMode = o.maxiMode;
        }
    }
    if (int r = CheckModuleWidth(request))
        return r;
    if (request.quietZones) {
        const QuietZoneRule* rule = nullptr;
        for (const QuietZoneRule& q : kQuietZones)
            if (q.type == type)
                rule = &q;
        if (rule) {
            // In 64 bits, held at a size that is oversized anyway: X of QR Code has no upper limit.
            const int64_t x = moduleWidth;
            // UPC-A with modules of 2 dots and a scale of 2 gets 11 * 2 * 2 = 44 device dots on
            // the left and 28 on the right.
            int64_t left = rule->sides * x * scaleX, right = rule->right * x * scaleX,
                    top = rule->ends * x * scaleY;
            // At 360 dpi a tenth of an inch is 36 dots, which replaces a Code 39 zone of 10 * 2 =
            // 20. MaxiCode gets 1 + 12 = 13 dots at the sides and 1 + 10 = 11 above and below.
            if (rule->kind == QuietZoneRule::TenthInch)
                left = right = std::max<int64_t>(left, deviceX / 10);
            else if (rule->kind == QuietZoneRule::WithComposite && !compositeKind)
                left = right = 0;
            else if (rule->kind == QuietZoneRule::Millimetres)
                left = right = 1 + static_cast<int64_t>(deviceX * 0.88 / 25.4),
                top = 1 + static_cast<int64_t>(deviceY * 0.76 / 25.4);
            quietLeft = clampDots(left), quietRight = clampDots(right);
            quietTop = quietBottom = clampDots(top);
        }
    }
    return 0;
}

int BarcodeJob::CheckModuleWidth(const BarcodeRequest& request) {
    const double width = static_cast<double>(resolution) / moduleUnitResolution * request.moduleWidth + 0.9;
    // Clamped before the cast because converting an out-of-range double to an integer is
    // undefined. The lower bound of -1 still fails the checks below.
    moduleWidth = static_cast<int32_t>(std::clamp(width, -1.0, static_cast<double>(kHugeDots)));
    const int32_t x = moduleWidth;
    if (type >= 0 && type <= 15) {
        // A composite component has its own, larger limit, since its base figure is 8 rather than
        // 6.
        const int32_t limit = compositeKind ? maxCompositeModule : maxLinearModule;
        if (x < 1 || x > limit)
            return Result::Parameter;
    } else if (type == BarcodeType::Pdf417) {
        if (x < 1 || x > maxPdfModule)
            return Result::Parameter;
    } else if (isStackedType(type)) {
        if (x < 1 || x > maxStackedModule)
            return Result::Parameter;
    } else if (type == BarcodeType::QrCode) {
        if (x <= 0)
            return Result::Parameter;
    } else {
        // MaxiCode has one fixed size, so a requested module width is ignored.
        moduleWidth = 0;
    }
    if (type >= 0 && type <= 15 && compositeKind == 0) {
        const int32_t value = request.linear->barReduction;
        if (value < 0 || value > 32)
            return Result::Parameter;
        // The reduction is in device dots, unlike the module width, and is held one dot below a
        // full module so that a single-module bar keeps at least one dot. Modules of 2 dots at
        // scale 2 are 4 device dots wide, so a reduction of 6 becomes 3.
        barReduction =
            static_cast<int32_t>(static_cast<double>(deviceX) / moduleUnitResolution * value + 0.9);
        if (barReduction >= scaleX * moduleWidth)
            barReduction = scaleX * moduleWidth - 1;
    }
    return 0;
}

// Sends the data to the encoder for its type and fills the symbol block. The composite test comes
// before the stacked one, so a stacked type with a composite component goes to EncodeComposite.
// What remains is encoded here as a single row.
int BarcodeJob::EncodeSymbol() {
    SymbolBlock& block = *symbolBlock;
    if (type == BarcodeType::QrCode)
        return EncodeQr();
    if (type == BarcodeType::Pdf417)
        return EncodePdf();
    if (type == BarcodeType::MaxiCode)
        return EncodeMaxi();
    if (compositeKind != 0)
        return EncodeComposite();
    if (type > 13 && !isStackedType(type))
        return Result::Bitmap; // these symbologies have their own encoders, not built into this module
    if (isStackedType(type))
        return EncodeStacked();
    LinearEncoder encoder;
    encoder.data = data.data();
    encoder.dataLength = dataLength;
    encoder.moduleWidth = moduleWidth;
    encoder.wideWidth = LinearEncoder::wideFor(moduleWidth);
    encoder.EncodeLinearSymbol(type);
    const uint8_t flags = encoder.flags();
    // When several flags are set, a bad character is reported ahead of an excessive length, and
    // that ahead of a wrong length.
    if (flags & LinearEncoder::BadCharacter)
        return Result::Content;
    if (flags & LinearEncoder::TooLong)
        return Result::Bitmap;
    if (flags & LinearEncoder::BadLength)
        return Result::Length;
    // The encoder was given the module width, so the row length is already in symbol dots and can
    // be compared with the target. The row is packed eight dots to a byte.
    block.width = static_cast<uint16_t>(encoder.rowLength());
    block.height = 1;
    std::memcpy(block.rows, encoder.row(), (encoder.rowLength() + 7) / 8);
    text.assign(encoder.text(), encoder.text() + encoder.textLength());
    // With nothing to print, the text line is switched off so that no room is kept for it.
    if (text.empty())
        textPosition = 0;
    const int32_t n = block.width;
    // A target that is too small grows to the symbol and is flagged; one that is too large is cut.
    // With a row of 200 dots and a limit of 6, a target of 1500 becomes 1200.
    if (n > targetWidth) {
        sizeFlag = 1;
        targetWidth = n;
    } else {
        targetWidth = std::min(targetWidth, n * (compositeKind ? maxCompositeModule : maxLinearModule));
    }
    return 0;
}

// TooLong maps to Length here, while the flag of the same name from LinearEncoder ends as Bitmap
// in EncodeSymbol.
int ResultOfEncoder(int r) {
    switch (r) {
    case EncoderResult::Done:
        return 0;
    case EncoderResult::NoData:
        return Result::Content;
    case EncoderResult::BadParameter:
        return Result::Parameter;
    case EncoderResult::TooLong:
        return Result::Length;
    default:
        return Result::Bitmap;
    }
}

namespace {

// One dimension of an automatic-version QR Code target: the target in dots, the symbol in modules.
void fitQrDimension(int32_t& target, int32_t n, int32_t& sizeFlag) {
    // A target below the module count acts as dots per module: 5 with 21 modules becomes 105. The
    // limit of ten dots per module then holds 20, which becomes 420, to 210.
    if (n > target)
        target *= n;
    if (n > target) {
        sizeFlag = 1;
        target = n;
    } else {
        target = std::min(target, 10 * n);
    }
}
} // namespace

int BarcodeJob::EncodeQr() {
    SymbolBlock& block = *symbolBlock;
    const SymbolData symbolData{data.data(), static_cast<uint16_t>(dataLength)};
    QrParams params{static_cast<uint8_t>(qrModel), static_cast<uint8_t>(qrLevel),
                    static_cast<uint16_t>(qrVersion)};
    if (int r = ResultOfEncoder(EncodeQrCode(&symbolData, &params, &block)))
        return r;
    textPosition = 0;
    // This refusal leaves sizeFlag alone, so the caller's width and height are not overwritten.
    if (block.height > maxHeight)
        return Result::TooLarge;
    if (qrVersion > 0) {
        // A symbol of version v has 4v + 17 modules a side: version 7 with modules of 4 dots is 45
        // * 4 = 180 dots. The size is checked in 64 bits before it is narrowed below.
        const int64_t s = (4 * static_cast<int64_t>(params.version) + 17) * moduleWidth;
        if (int r = RefuseOversize(quietLeft + quietRight + s * scaleX, quietTop + quietBottom + s * scaleY))
            return r;
        if (targetWidth < s || targetHeight < s)
            sizeFlag = 1;
        // With a fixed version the module width decides the size, so a larger target shrinks to
        // the symbol as well.
        targetWidth = targetHeight = static_cast<int32_t>(s);
    } else {
        fitQrDimension(targetWidth, block.width, sizeFlag);
        fitQrDimension(targetHeight, block.height, sizeFlag);
    }
    return 0;
}

int BarcodeJob::EncodeMaxi() {
    SymbolBlock& block = *symbolBlock;
    const SymbolData symbolData{data.data(), static_cast<uint16_t>(dataLength)};
    const MaxiCodeParams params{static_cast<uint8_t>(maxiMode), 0, static_cast<uint16_t>(resolution)};
    if (int r = ResultOfEncoder(EncodeMaxiCode(&symbolData, &params, &block)))
        return r;
    textPosition = 0;
    // The symbol is drawn at its one size; a smaller target grows to it.
    if (block.width > targetWidth)
        sizeFlag = 1, targetWidth = block.width;
    if (block.height > targetHeight)
        sizeFlag = 1, targetHeight = block.height;
    return 0;
}

// Takes a size in device dots, quiet zones included. On refusal it stores that size in the result
// fields, which MakeBarcodeImage returns to the caller.
int BarcodeJob::RefuseOversize(int64_t width, int64_t height) {
    // Past the maximum, or past what a bitmap's 32-bit sizes and the drawing arithmetic can hold.
    const int64_t maxW = std::min<int64_t>(static_cast<int64_t>(scaleX) * maxWidth, kHugeDots);
    const int64_t maxH = std::min<int64_t>(static_cast<int64_t>(scaleY) * maxHeight, kHugeDots);
    if (width <= maxW && height <= maxH)
        return 0;
    sizeFlag = 2;
    resultWidth = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    resultHeight = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    return Result::TooLarge;
}

// Predicts the image size before any bitmap is allocated. Pdf417, stacked and composite blocks
// count modules and are multiplied by the module width, whereas linear and MaxiCode blocks are
// already in dots.
int BarcodeJob::CheckImageSize() {
    const SymbolBlock& block = *symbolBlock;
    // The symbol in dots at the symbol resolution, as the renderer will draw it; text can only add.
    int64_t w = block.width, h = targetHeight;
    const int64_t x = moduleWidth;
    if (type == BarcodeType::Pdf417)
        w = block.width * x, h = block.height * pdfRowHeight * x;
    else if (type == BarcodeType::QrCode)
        w = targetWidth, h = targetHeight;
    else if (type == BarcodeType::MaxiCode)
        h = block.height;
    else if (isStackedType(type) || compositeKind)
        w = block.width * x, h = compositeKind && !isStackedType(type) ? block.height * x : targetHeight;
    return RefuseOversize(int64_t{quietLeft} + quietRight + w * scaleX,
                          int64_t{quietTop} + quietBottom + h * scaleY);
}

// A non-zero flag replaces sizeFlag, and a result over the maximum overrides both. Only a value of
// 1 reports the enlarged target instead of the drawn size.
void BarcodeJob::ReportSize(int32_t* width, int32_t* height, int flag) {
    if (flag)
        sizeFlag = flag;
    if (resultWidth > scaleX * maxWidth || resultHeight > scaleY * maxHeight)
        sizeFlag = 2;
    if (sizeFlag == 1) {
        *width = targetWidth;
        *height = targetHeight;
    } else {
        *width = resultWidth;
        *height = resultHeight;
    }
}

// Rewrites fixed-element data into the form of the ordinary symbology and decodes it. The job's
// type changes to the converter's, so the encoding steps do not see the fixed type.
int ConvertFixedElementString(BarcodeJob& job, const BarcodeRequest& request, int32_t width, int32_t height) {
    std::unique_ptr<CBaseBarcode> converter;
    if (job.type == BarcodeType::Gs1128Fixed)
        converter = std::make_unique<CUccEan128M>();
    else
        converter = std::make_unique<CRssExpandM>();
    const int type = converter->GetType();
    if (!isKnownType(type))
        return Result::Parameter;
    job.type = type;
    if (request.dataLength <= 0 || !request.data)
        return Result::Length;
    converter->SetInput(width, height, request.dataLength, request.data);
    // The elements must be found and checked before their positions are asked for.
    if (int r = converter->FindElements())
        return r;
    if (int r = converter->CheckElements())
        return r;
    // FNC1 before the fourth element, unless the data carries it already.
    const int32_t p4 = converter->GetElementPosition(3);
    // Index 3 is the fourth element. Its position must be at least 2 before the two preceding
    // characters can be read; for position 20 they are at 18 and 19.
    const bool present = p4 >= 2 && request.data[p4 - 2] == '{' && request.data[p4 - 1] == '1';
    std::vector<unsigned char> buffer(request.data, request.data + p4);
    if (!present)
        buffer.push_back('{'), buffer.push_back('1');
    buffer.insert(buffer.end(), request.data + p4, request.data + request.dataLength);
    return DecodeBarcodeInput(job, static_cast<int>(buffer.size()), buffer.data());
}

int MakeBarcodeImage(int type, const BarcodeRequest* request, int32_t* width, int32_t* height,
                     int32_t* margins, const ImageSink& deliver, int mode) {
    BarcodeJob job(mode);
    // Resolution 0 is refused here because ReadResolution would turn it into 180 for MaxiCode.
    if (!isKnownType(type) || request->resolution == 0)
        return Result::Parameter;
    job.type = type;
    if (int r = job.ReadResolution(*request))
        return r;
    if (int r = job.ConvertSize(*width, *height))
        return r;
    if (int r = job.ReadTextParameters(*request))
        return r;
    if (int r = job.ReadSymbolParameters(*request))
        return r;
    // Tests the type passed in, since the conversion replaces job.type.
    if (type == BarcodeType::Gs1128Fixed || type == BarcodeType::DataBarExpandedFixed) {
        if (int r = ConvertFixedElementString(job, *request, *width, *height))
            return r;
    } else if (int r = DecodeBarcodeInput(job, request->dataLength, request->data)) {
        return r;
    }
    job.symbolBlock.reset(new (std::nothrow) SymbolBlock{});
    if (!job.symbolBlock)
        return Result::Memory;
    // An image over the maximum is answered before any bitmap is made, with its size.
    auto oversize = [&](int r) {
        // The result size is filled in only when sizeFlag is 2; other refusals leave the caller's
        // values as they were.
        if (r == Result::TooLarge && job.sizeFlag == 2)
            *width = job.resultWidth, *height = job.resultHeight;
        return r;
    };
    if (int r = job.EncodeSymbol())
        return oversize(r);
    if (int r = job.CheckImageSize())
        return oversize(r);
    if (int r = job.BuildSymbolDib())
        return oversize(r);
    if (int r = job.RenderSymbol())
        return oversize(r);
    if (job.resultDib.empty())
        return Result::Bitmap;
    // Checked again after drawing because text may have added to the size that CheckImageSize
    // predicted.
    if (job.resultWidth > job.scaleX * job.maxWidth || job.resultHeight > job.scaleY * job.maxHeight) {
        job.sizeFlag = 2;
        *width = job.resultWidth;
        *height = job.resultHeight;
        return Result::TooLarge;
    }
    *width = job.resultWidth;
    *height = job.resultHeight;
    Dib image = std::move(job.resultDib);
    if (request->rotation != 0) {
        CRotate rotate;
        // A refused angle or size skips the rotation, and an empty result then ends as
        // Result::Bitmap.
        if (rotate.SetAngle(request->rotation) == 0 && rotate.SetWidth(job.resultWidth) == 0 &&
            rotate.SetHeight(job.resultHeight) == 0)
            rotate.Rotate(image);
        image = rotate.DetachResult();
        if (image.empty())
            return Result::Bitmap;
    }
    DibHeader* h = dibHeader(image);
    // A colour count of 0 in the header stands for the full palette of that depth, so it has to be
    // worked out to find where the pixels start.
    uint32_t entries = h->clrUsed;
    if (!entries)
        entries = h->bitCount == 1 ? 2 : h->bitCount == 4 ? 16 : h->bitCount == 8 ? 256 : 0;
    // Rows are padded to four bytes: 33 dots need 5 bytes and take 8.
    if (h->sizeImage == 0)
        h->sizeImage = ((h->width + 7) / 8 + 3) / 4 * 4 * static_cast<uint32_t>(h->height);
    // The pixel offset is file header, info header and palette: 14 + 40 + 8 = 62 for two colours.
    DibFileHeader fh{{'B', 'M'}, static_cast<uint32_t>(14 + image.size()), 0, 0, 14 + 40 + 4 * entries};
    // The sink receives the file header and the rest of the image as two pieces, which must be
    // written in that order.
    if (!deliver(reinterpret_cast<const uint8_t*>(&fh), sizeof fh, image.data(), image.size()))
        return Result::Memory;
    // The margins are in device dots in the order left, top, right, bottom, as they lie before
    // rotation, and are written only after delivery succeeds.
    if (margins) {
        margins[0] = job.quietLeft, margins[1] = job.quietTop;
        margins[2] = job.quietRight, margins[3] = job.quietBottom;
    }
    // The size reported is also the one before rotation, since the job's fields are not swapped
    // for a quarter turn.
    job.ReportSize(width, height, 0);
    return job.sizeFlag == 1 ? Result::Enlarged : Result::Done;
}

} // namespace barcode
