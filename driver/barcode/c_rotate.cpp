#include "c_rotate.h"

#include <cstring>

namespace barcode {

namespace {
uint32_t readPixel(const uint8_t* row, int32_t x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
        return v;
    }
    }
}

void writePixel(uint8_t* row, int32_t x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    case 8:
        row[x] = static_cast<uint8_t>(v);
        break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default:
        std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
        break;
    }
}
} // namespace

int CRotate::SetAngle(int32_t angle) {
    const int r = CheckAngle(angle);
    if (r == 0)
        angle_ = angle;
    return r;
}

int CRotate::SetWidth(int32_t value) {
    if (value < 0)
        return -5;
    (angle_ == 1 || angle_ == 3 ? outHeight_ : outWidth_) = value;
    return 0;
}

int CRotate::SetHeight(int32_t value) {
    if (value < 0)
        return -5;
    (angle_ == 1 || angle_ == 3 ? outWidth_ : outHeight_) = value;
    return 0;
}

int CRotate::Rotate(const Dib& source) {
    rotated_.clear();
    if (source.size() < sizeof(DibHeader))
        return -5;
    DibHeader src;
    std::memcpy(&src, source.data(), sizeof src);
    const int bpp = src.bitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return -5;
    uint32_t tableBytes = 0;
    if (bpp <= 8)
        tableBytes = 4 * (src.clrUsed ? src.clrUsed : (1u << bpp));
    else
        tableBytes = (src.compression == kBiBitFields ? 12 : 0) + 4 * src.clrUsed;
    const uint32_t srcStride = dibStride(src.width, bpp);
    const int32_t srcHeight = src.height < 0 ? -src.height : src.height;
    if (src.size != sizeof(DibHeader) ||
        source.size() < sizeof(DibHeader) + tableBytes + static_cast<size_t>(srcStride) * srcHeight)
        return -5;
    const uint32_t stride = dibStride(outWidth_, bpp);
    const uint32_t imageSize = stride * static_cast<uint32_t>(outHeight_);
    Dib out(sizeof(DibHeader) + tableBytes + imageSize, 0);
    std::memcpy(out.data(), source.data(), sizeof(DibHeader) + tableBytes);
    DibHeader* h = reinterpret_cast<DibHeader*>(out.data());
    h->width = outWidth_;
    h->height = outHeight_;
    h->sizeImage = imageSize;
    uint8_t* bits = out.data() + sizeof(DibHeader) + tableBytes;
    const uint8_t* srcBits = source.data() + sizeof(DibHeader) + tableBytes;
    if (bpp == 4 || bpp == 8) {
        const uint32_t* table = reinterpret_cast<const uint32_t*>(source.data() + sizeof(DibHeader));
        uint32_t black = 0;
        for (uint32_t i = 0; i < tableBytes / 4; ++i)
            if ((table[i] & 0xFFFFFF) == 0) {
                black = i;
                break;
            }
        std::memset(bits, bpp == 8 ? static_cast<int>(black) : static_cast<int>(black * 0x11), imageSize);
    }
    for (int32_t y = 0; y < outHeight_; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < outWidth_; ++x) {
            int32_t sx, sy;
            switch (angle_) {
            case 0:
                sx = x, sy = y;
                break;
            case 1:
                sx = src.width - 1 - y, sy = x;
                break;
            case 2:
                sx = outWidth_ - 1 - x, sy = outHeight_ - 1 - y;
                break;
            default:
                sx = y, sy = outWidth_ - 1 - x;
                break;
            }
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= srcHeight)
                continue;
            writePixel(row, x, bpp, readPixel(srcBits + static_cast<size_t>(sy) * srcStride, sx, bpp));
        }
    }
    rotated_ = std::move(out);
    return src.compression != kBiRgb && src.compression != kBiBitFields ? -5 : 0;
}

Dib CRotate::DetachResult() {
    Dib result;
    result.swap(rotated_);
    return result;
}

} // namespace barcode
