// The rendering passes of BarcodeJob: the symbol DIB, the drawing plans, text bands, EAN digit glyphs.
#include "barcode_job.h"

#include "ean_glyphs.h"
#include "symbol_text.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace barcode {

int BarcodeJob::BuildSymbolDib() {
    std::unique_ptr<SymbolBlock> block = std::move(symbolBlock);
    if (!block)
        return Result::Memory;
    blockWidth_ = block->width;
    blockHeight_ = block->height;
    const int32_t w = barReduction ? scaleX * block->width : block->width;
    try {
        symbolDib = makeMonoDib(w, block->height, kWhite, kBlack, 3780, 2);
    } catch (const std::bad_alloc&) {
        return Result::Memory;
    }
    const int32_t rowBytes = (block->width + 7) / 8;
    const uint32_t stride = dibStride(w, 1);
    uint8_t* bits = dibBits(symbolDib);
    if (static_cast<int64_t>(rowBytes) * block->height > kSymbolRowBytes)
        return Result::Bitmap;
    if (!barReduction) {
        for (int32_t r = 0; r < block->height; ++r)
            std::memcpy(bits + static_cast<size_t>(block->height - 1 - r) * stride,
                        block->rows + r * rowBytes, rowBytes);
        return 0;
    }
    // Each run of dark modules keeps its left edge and loses the reduction on its right.
    uint8_t* row = bits + static_cast<size_t>(block->height - 1) * stride;
    int32_t position = 1;
    const int32_t total = rowBytes * 8;
    for (int32_t i = 0; i < total;) {
        if (!((block->rows[i >> 3] >> (7 - (i & 7))) & 1)) {
            position += scaleX;
            ++i;
            continue;
        }
        int32_t n = 0;
        while (i < total && ((block->rows[i >> 3] >> (7 - (i & 7))) & 1))
            ++n, ++i;
        const int32_t dots = std::max(n * scaleX - barReduction, 1);
        for (int32_t k = 0; k < dots; ++k) {
            const int32_t px = position - 1 + k;
            if (px < w)
                row[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
        }
        position += n * scaleX;
    }
    return 0;
}

int BarcodeJob::RenderSymbol() {
    Dib symbol = std::move(symbolDib);
    try {
        if (isTwoDType(type))
            return DrawSymbol(symbol, 0, resultDib);
        if (!((type >= 0 && type <= 13) || isStackedType(type)))
            return Result::Parameter;
        if ((type == BarcodeType::Ean13 || type == BarcodeType::Ean8) && hasText())
            return DrawEanWithGlyphs(symbol, resultDib);
        if (scaleX == 1 && scaleY == 1)
            return DrawSymbol(symbol, 2, resultDib);
        switch (2 * (barReduction != 0) + hasText()) {
        case 0:
            return DrawSymbol(symbol, 0, resultDib);
        case 1: {
            if (int r = DrawSymbol(symbol, 2, tempDib))
                return r;
            symbol.clear();
            firstPassX_ = symbolX_;
            const int r = DrawSymbol(tempDib, 6, resultDib);
            tempDib.clear();
            return r;
        }
        case 2:
            return DrawSymbol(symbol, 1, resultDib);
        default: {
            if (int r = DrawSymbol(symbol, 3, tempDib))
                return r;
            firstPassX_ = symbolX_;
            int r = DrawSymbol(tempDib, 6, resultDib);
            tempDib.clear();
            if (r)
                return r;
            return AddSymbolText(symbol, resultDib);
        }
        }
    } catch (const std::bad_alloc&) {
        return Result::Memory;
    }
}

std::unique_ptr<TextFont> BarcodeJob::CreateTextFont() const {
    if (textHeight == 0)
        return std::make_unique<TextFont>(34, 10);
    return std::make_unique<TextFont>(textHeight, textHeight / 2);
}

void BarcodeJob::MeasureSymbol(const Dib& dib, int drawMode, Pass& p) const {
    const DibHeader* h = dibHeader(dib);
    switch (type) {
    case BarcodeType::Pdf417:
        p.w = blockWidth_ * moduleWidth, p.h = blockHeight_ * pdfRowHeight * moduleWidth;
        break;
    case BarcodeType::QrCode: {
        const int32_t k =
            std::min(targetWidth / std::max(blockWidth_, 1), targetHeight / std::max(blockHeight_, 1));
        p.w = blockWidth_ * k, p.h = blockHeight_ * k;
        break;
    }
    case BarcodeType::MaxiCode:
        p.w = blockWidth_, p.h = blockHeight_;
        break;
    default:
        if (isStackedType(type))
            p.w = blockWidth_ * moduleWidth, p.h = targetHeight;
        else if (compositeKind)
            p.w = blockWidth_ * moduleWidth, p.h = blockHeight_ * moduleWidth;
        else
            p.w = h->width, p.h = targetHeight;
        break;
    }
    switch (drawMode) {
    case 0:
        p.w *= scaleX, p.h *= scaleY;
        break;
    case 1:
        p.h *= scaleY;
        break;
    case 3:
        p.w /= scaleX;
        break;
    case 5:
        p.h *= scaleY;
        if (!barReduction)
            p.w *= scaleX;
        break;
    case 6:
        p.w = scaleX * h->width, p.h = scaleY * h->height;
        break;
    default:
        break;
    }
    if (mode == 1 && linearWithoutComposite()) {
        if (drawMode == 2 || drawMode == 3)
            p.h -= p.t1 + p.t2;
        else if (drawMode == 4)
            p.h -= (p.t1 + p.t2) * scaleY;
    }
}

void BarcodeJob::MeasureCanvas(int drawMode, Pass& p) const {
    switch (drawMode) {
    case 2:
        p.W = std::max(p.L + p.w + p.R, p.textWidth), p.H = p.Tq + p.t1 + p.t2 + p.B + p.h, p.y = p.Tq + p.t1;
        break;
    case 3:
        p.W = std::max(p.w, p.textWidth), p.H = p.h + p.t1 + p.t2, p.y = p.t1;
        break;
    case 6:
        p.W = std::max(p.L + p.R + scaleX * targetWidth, p.w), p.H = p.Tq + p.h + p.B, p.y = p.Tq;
        break;
    default:
        p.W = p.L + p.w + p.R, p.H = p.Tq + p.h + p.B, p.y = p.Tq;
        break;
    }
}

int BarcodeJob::DrawSymbol(const Dib& dib, int drawMode, Dib& out) {
    Pass p;
    const bool quiet =
        drawMode == 0 || drawMode == 1 || drawMode == 6 || (drawMode == 2 && scaleX == 1 && scaleY == 1);
    if (quiet)
        p.L = quietLeft, p.Tq = quietTop, p.R = quietRight, p.B = quietBottom;
    p.x = p.L;
    std::unique_ptr<TextFont> font;
    if (hasText()) {
        font = CreateTextFont();
        if (!font->ok())
            return Result::Memory;
        const int32_t band = static_cast<int32_t>(1.25 * font->height());
        p.t1 = (textPosition & 1) ? band : 0;
        p.t2 = (textPosition & 2) ? band : 0;
    }
    MeasureSymbol(dib, drawMode, p);
    const bool drawsText = font && (drawMode == 2 || drawMode == 3);
    textX = p.L;
    if (drawMode == 6) {
        p.x = scaleX * targetWidth + p.L + p.R < p.w ? 0 : p.L - scaleX * firstPassX_;
    } else if (drawsText && !keepTextWithin) {
        p.textWidth = font->measure(text.data(), static_cast<int>(text.size()));
        if (p.textWidth > p.w) {
            const int64_t excess = (p.textWidth - p.w) / 2;
            p.x = std::max(p.L, excess);
            if (drawMode == 2)
                textX = static_cast<int32_t>(std::max<int64_t>(p.L - excess, 0));
        }
    }
    if (p.h < 5 && compositeKind == 0 && !isTwoDType(type)) {
        p.h = 5;
        sizeFlag = 1;
        targetHeight = 5;
    }
    MeasureCanvas(drawMode, p);
    // Every pass is at most the final image; nothing larger than the maximum is allocated.
    if (int r = RefuseOversize(p.W, p.H))
        return r;
    MonoCanvas canvas(static_cast<int32_t>(p.W), static_cast<int32_t>(p.H));
    if (drawMode != 3)
        canvas.stretchDib(dib, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y),
                          static_cast<int32_t>(p.w), static_cast<int32_t>(p.h));
    if (drawsText) {
        const int64_t area = (!keepTextWithin && p.textWidth > p.w) ? p.textWidth : p.w;
        const int64_t topBand = scaleX == 1 && scaleY == 1 ? p.Tq : 0;
        DrawSymbolText(canvas, *font, static_cast<int32_t>(area), static_cast<int32_t>(p.h), textX,
                       static_cast<int32_t>(p.y), static_cast<int32_t>(topBand), p);
    }
    out = DibFromBitmap(canvas);
    symbolX_ = static_cast<int32_t>(drawMode == 6 ? p.x + scaleX * firstPassX_ : p.x);
    targetWidth = static_cast<int32_t>(drawMode == 6 ? scaleX * targetWidth : p.w);
    if (mode == 1 && (drawMode == 2 || drawMode == 3))
        targetHeight = static_cast<int32_t>(p.h + p.t1 + p.t2);
    else if (mode == 0 && drawMode == 6)
        targetHeight = static_cast<int32_t>(p.h - (p.t1 + p.t2) * scaleY);
    else
        targetHeight = static_cast<int32_t>(p.h);
    resultWidth = static_cast<int32_t>(p.W);
    resultHeight = static_cast<int32_t>(p.H);
    return 0;
}

void BarcodeJob::DrawSymbolText(MonoCanvas& canvas, const TextFont& font, int32_t area, int32_t barHeight,
                                int32_t x, int32_t symbolY, int32_t topBandAt, const Pass& p) {
    std::vector<uint8_t> shown(text);
    std::vector<uint8_t> marks(text.size(), 0);
    if (type == BarcodeType::Code93) {
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == 254)
                shown[i] = ' ', marks[i] = 1;
        if (!shown.empty())
            shown.front() = ' ', shown.back() = ' ';
    }
    code93Marks = marks;
    int len = static_cast<int>(shown.size());
    while (len > 0 && font.measure(shown.data(), len) > area)
        --len;
    const bool shortened = len < static_cast<int>(shown.size());
    const int32_t width = font.measure(shown.data(), len);
    int32_t spacing = 0;
    if (len >= 2)
        spacing = ((area - width) * textUnitResolution / resolution / (len - 1)) *
                  (resolution / textUnitResolution);
    const int32_t start = x + std::max(0, (area + spacing - (width + len * spacing)) / 2);
    const int32_t advance = font.spaceWidth() + spacing; // fixed pitch
    auto boxes = [&](int32_t top, int32_t bottom) {
        if (type != BarcodeType::Code93 || len == 0)
            return;
        for (int i = 0; i < len; ++i) {
            const int32_t left = start + i * advance, right = left + font.spaceWidth();
            if (marks[i])
                canvas.fillRect(left, top, right, bottom, true);
            else if (i == 0 || (i == len - 1 && !shortened))
                canvas.frameRect(left, top, right, bottom, true);
        }
    };
    if (textPosition & 1) {
        canvas.fillRect(0, topBandAt, canvas.width(), topBandAt + p.t1, false);
        font.draw(canvas, start, topBandAt + font.ascent(), shown.data(), len, spacing);
        boxes(topBandAt + font.height() / 4, topBandAt + font.ascent());
    }
    if (textPosition & 2) {
        const int32_t top = symbolY + barHeight, bottom = top + p.t2;
        canvas.fillRect(0, top, canvas.width(), bottom, false);
        font.draw(canvas, start, bottom - font.descent(), shown.data(), len, spacing);
        boxes(bottom - font.ascent(), bottom - font.height() / 4);
    }
}

int BarcodeJob::AddSymbolText(const Dib& dib, Dib& image) {
    const DibHeader* ih = dibHeader(image);
    MonoCanvas canvas(ih->width, ih->height);
    canvas.stretchDib(image, 0, 0, ih->width, ih->height);
    int32_t t1 = 0, t2 = 0;
    if (hasText()) {
        const auto font = CreateTextFont();
        if (!font->ok())
            return Result::Memory;
        const int32_t band = static_cast<int32_t>(1.25 * font->height());
        t1 = (textPosition & 1) ? band : 0;
        t2 = (textPosition & 2) ? band : 0;
    }
    int32_t barHeight = targetHeight - (mode == 1 ? (t1 + t2) * scaleY : 0);
    if (barHeight < 5) {
        barHeight = 5;
        sizeFlag = 1;
    }
    const int32_t w = dibHeader(dib)->width;
    const int32_t y = quietTop + t1 * scaleY;
    canvas.fillRect(symbolX_ - 1, y - 1, symbolX_ + w + 1, y + barHeight + 1, false);
    canvas.stretchDib(dib, symbolX_, y, w, barHeight);
    image = DibFromBitmap(canvas);
    targetWidth = w;
    targetHeight = barHeight + (mode == 1 ? (t1 + t2) * scaleY : 0);
    return 0;
}

int32_t BarcodeJob::GlyphPosition(int i, int32_t c, int32_t F, int32_t halfD) const {
    if (type == BarcodeType::Ean13) {
        constexpr int32_t U = 373;
        if (i == 0)
            return 0;
        if (i <= 6)
            return F + c * (22 * i - 19) / U + c * 10 / U + 1;
        return F + c * (22 * i - 151) / U + c * 5 / U + halfD + 1;
    }
    constexpr int32_t U = 267;
    if (i <= 3)
        return F + c * (23 * i + 4) / U + c * 10 / U + 1;
    return F + c * (23 * i - 88) / U + c * 5 / U + halfD + 1;
}

int BarcodeJob::DrawEanWithGlyphs(const Dib& dib, Dib& out) {
    const bool ean13 = type == BarcodeType::Ean13;
    const int32_t U = ean13 ? 373 : 267;
    const int32_t X = moduleWidth;
    const int32_t d0 = barReduction ? dibHeader(dib)->width / scaleX : dibHeader(dib)->width;
    const int32_t F0 = (ean13 ? 11 : 7) * X, G0 = 7 * X, T0 = F0 + d0 + G0;
    const int32_t d = scaleX * d0, F = scaleX * F0, G = scaleX * G0, Wt = F + d + G, Hb = scaleY * T0;
    const int32_t m = scaleY * (T0 * 31 / (2 * U));
    // The target height is in dots at the symbol resolution; the canvas is at the device's.
    int32_t barHeight = scaleY * targetHeight - (mode == 1 ? m : 0);
    if (barHeight < m + 5) {
        barHeight = m + 5;
        sizeFlag = 1;
    }
    quietLeft = quietRight = 0;
    if (int r = RefuseOversize(Wt, int64_t{barHeight} + m))
        return r;
    MonoCanvas canvas(Wt, barHeight + m);
    canvas.stretchDib(dib, F, 0, d, barHeight);
    const int32_t halfD = (Wt - F - G) / 2;
    canvas.fillRect(F + Wt * 10 / U + 1, barHeight - m, F + halfD - Wt * 5 / U - 1, barHeight + m, false);
    canvas.fillRect(F + halfD + Wt * 5 / U + 1, barHeight - m, Wt - Wt * 10 / U - G - 1, barHeight + m,
                    false);
    const int32_t gw = Wt * kGlyphWidth / U, gh = Hb * kGlyphHeight / U, gy = barHeight - Hb * 15 / U;
    for (size_t i = 0; i < text.size(); ++i) {
        const int digit = text[i] - '0';
        if (digit < 0 || digit > 9)
            continue;
        const uint8_t* glyph = eanGlyph(eanGlyphResource(digit));
        if (!glyph)
            return Result::Bitmap;
        canvas.stretchPixels(glyph, kGlyphWidth, kGlyphHeight,
                             GlyphPosition(static_cast<int>(i), Wt, F, halfD), gy, gw, gh);
    }
    out = DibFromBitmap(canvas);
    targetWidth = d;
    targetHeight = barHeight + (mode == 1 ? m : 0);
    resultWidth = Wt;
    resultHeight = barHeight + m;
    return 0;
}

} // namespace barcode
