// The in-side buffer: a small RGB24 copy of the photo, made line by line while the photo is fed.
#include "qc_sampling.h"

#include <algorithm>
#include <cstring>

#include "qc_color.h"
#include "qc_pixel.h"

namespace {

// The code packs the pixel layout. Bits 28-31 hold the bytes per sample and bits 24-27 the samples
// per pixel; two-bit fields at bits 12, 8 and 4 place components 0, 1 and 2. Bit 16 is set in the
// RGB codes, bit 14 in the YCC codes.
struct FormatName {
    const char* name;
    uint32_t code;
    uint32_t bits;
};
constexpr FormatName kFormats[] = {
    {"RGB24", 0x13010120, 24},  {"RGB48", 0x23010120, 48},  {"BGR24", 0x13012100, 24},
    {"BGR48", 0x23012100, 48},  {"RGBX32", 0x14410120, 32}, {"RGBX64", 0x24410120, 64},
    {"BGRX32", 0x14412103, 32}, {"BGRX64", 0x24412103, 64}, {"XRGB32", 0x14111230, 32},
    {"XRGB64", 0x24111230, 64}, {"XBGR32", 0x14113213, 32}, {"XBGR64", 0x24113213, 64},
    {"YCC24", 0x13004560, 24},  {"YCC48", 0x23004560, 48},
};

constexpr uint32_t kRgb24 = 0x13010120;

int sampleBytes(uint32_t code) {
    return int(code >> 28);
}
int samplesPerPixel(uint32_t code) {
    return int((code >> 24) & 0xF);
}
int pixelBytes(uint32_t code) {
    return sampleBytes(code) * samplesPerPixel(code);
}
// Gives the sample index of a component within its pixel: BGR24, 0x13012100, answers 2, 1, 0. The
// mask of 3 drops the YCC mark, so the digits 4, 5, 6 of YCC24 give 0, 1, 2.
int position(uint32_t code, int component) {
    return int((code >> (12 - 4 * component)) & 3);
}
bool familyDiffers(uint32_t a, uint32_t b) {
    return ((a ^ b) & 0x10000) || ((a ^ b) & 0x4000);
}

// 16-bit samples are stored low byte first on every host: the bytes 0x34, 0x12 read as 0x1234.
unsigned readSample(const uint8_t* pixel, int bytes, int index) {
    return bytes == 1 ? pixel[index] : unsigned(pixel[2 * index] | (pixel[2 * index + 1] << 8));
}
void writeSample(uint8_t* pixel, int bytes, int index, unsigned v) {
    if (bytes == 1) {
        pixel[index] = uint8_t(v);
    } else {
        pixel[2 * index] = uint8_t(v);
        pixel[2 * index + 1] = uint8_t(v >> 8);
    }
}

// The shared row and column walk of both scaling forms; sample gives a pixel's three 16-bit values.
template <typename Sample>
int scaleRow(const QCImageGeometry* src, const QCImageGeometry* dst, int32_t row, const uint8_t* pixels,
             uint8_t* buffer, int32_t firstColumn, int32_t count, QCSampleRun* run, Sample sample) {
    int64_t H = int64_t(src->height) - src->top - src->bottom, h = dst->height;
    int64_t r = int64_t(row) - src->top;
    if (r < 0 || row >= src->height - src->bottom || H <= 0 || h <= 0)
        return 0;
    // Computed in 64 bits: the same results, no overflow at any photo size.
    int64_t d = (h * r * 256 / H + 128) >> 8;
    // At most one source row feeds each target row: the row counts only if mapping d back lands on
    // r again. From 480 to 240 rows, r = 2 gives d = 1, which maps back to 2 and is stored; r = 3
    // gives d = 2, which maps back to 4 and is skipped.
    if (((H * d * 256 / h + 128) >> 8) != r)
        return 0;
    d = std::clamp<int64_t>(d, 0, h - 1);
    int64_t W = int64_t(src->width) - src->left - src->right, w = dst->width;
    if (W <= 0 || w <= 0)
        return 0;
    // Source columns per target column in 256ths. 640 to 320 columns gives 512, so pixels are
    // averaged; equal widths give 256, and each pixel is written on its own.
    int64_t B = (W << 8) / w;
    int dstBytes = sampleBytes(dst->format), dstPixel = pixelBytes(dst->format),
        srcPixel = pixelBytes(src->format);
    uint8_t* line = buffer + size_t(d) * size_t(w) * dstPixel;
    // Writes the mean of n pixels in the target's component order; n must not be 0. Sums are on a
    // 16-bit scale, so an 8-bit target takes the high byte: inputs 10 and 13 arrive as 2560 and
    // 3328, average 2944 and are stored as 11.
    auto put = [&](int64_t column, const uint64_t sums[3], uint64_t n) {
        uint8_t* p = line + size_t(column) * dstPixel;
        for (int k = 0; k < 3; ++k) {
            uint64_t v = sums[k] / n;
            writeSample(p, dstBytes, position(dst->format, k), unsigned(dstBytes == 1 ? v >> 8 : v));
        }
    };
    int written = 0;
    int64_t lastD = -1;
    uint64_t sums[3] = {0, 0, 0}, n = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t x = int64_t(firstColumn) + i;
        if (x < src->left || x >= src->width - src->right)
            continue;
        // Rounds down to the target column. From 640 to 320 columns without a crop, x = 4 and x =
        // 5 both give 2 and so form one averaging group.
        int64_t D = std::min<int64_t>(std::max<int64_t>((w * (x - src->left) * 256 / W) >> 8, 0), w - 1);
        unsigned v[3];
        sample(pixels + size_t(i) * srcPixel, v);
        if (B > 256) {
            if (n != 0 && D != lastD) {
                put(lastD, sums, n);
                ++written;
                sums[0] = sums[1] = sums[2] = n = 0;
            }
            for (int k = 0; k < 3; ++k)
                sums[k] += v[k];
            ++n;
        } else {
            const uint64_t one[3] = {v[0], v[1], v[2]};
            put(D, one, 1);
            ++written;
        }
        lastD = D;
    }
    // No later column closes the last group, so it is written here.
    if (B > 256 && n != 0) {
        put(lastD, sums, n);
        ++written;
    }
    if (run) {
        run->count = written;
        // Counts back from the last column: lastD = 9 after 4 written columns gives 6. If nothing
        // was written, lastD is still -1 and the run is column 0 with count 0.
        run->firstColumn = int32_t(lastD - written + 1);
        run->row = int32_t(d);
        run->pixels = line + size_t(std::max<int64_t>(run->firstColumn, 0)) * dstPixel;
    }
    return 1;
}

// Null, a zeroed block and a bytewise copy all fail this test, because self must be the struct's
// own address.
bool resamplerOk(const QCResampler* r) {
    return r && r->self == r;
}

} // namespace

int QCPixelFormat_FromName(const char* name, uint32_t* code, uint32_t* bits) {
    if (!name)
        return -1;
    for (const FormatName& f : kFormats)
        if (QCKey_Compare(name, f.name) == 0) {
            if (code)
                *code = f.code;
            if (bits)
                *bits = f.bits;
            return 0;
        }
    return -1;
}

// The pixel format is the one value checked here: an absent or unknown name gives -3. Sizes are
// left to QCSampling_Setup.
int QCSampling_ReadBasicInfo(QCTreeNode* root, QCSampling* s) {
    const char* name = nullptr;
    void* matrix = nullptr;
    const QCParamEntry get[] = {
        {".BasicInfo.ImageWidth", QCV_UINT, 0, {.ptr = &s->imageWidth}},
        {".BasicInfo.ImageHeight", QCV_UINT, 0, {.ptr = &s->imageHeight}},
        {".BasicInfo.SamplingWidth", QCV_UINT, 0, {.ptr = &s->samplingWidth}},
        {".BasicInfo.SamplingHeight", QCV_UINT, 0, {.ptr = &s->samplingHeight}},
        {".BasicInfo.PixelFormat", QCV_STRING, 0, {.ptr = &name}},
        {".BasicInfo.ColorSpace.Matrix.colSize", QCV_UINT, 0, {.ptr = &s->matrixColSize}},
        {".BasicInfo.ColorSpace.Matrix.rowSize", QCV_UINT, 0, {.ptr = &s->matrixRowSize}},
        {".BasicInfo.ColorSpace.Matrix.value", QCV_DOUBLES, 0, {.ptr = &matrix}},
        {".BasicInfo.ColorSpace.Gamma", QCV_DOUBLE, 0, {.ptr = &s->gamma}},
        {nullptr, 0, 0, {}},
    };
    QCTree_GetValues(root, get);
    s->matrix = static_cast<const double*>(matrix);
    s->bufferBits = 24;
    return QCPixelFormat_FromName(name, &s->sourceFormat, &s->sourceBits) == 0 ? 0 : -3;
}

// Makes s ready for QCSampling_FeedLine. A missing argument, zone or memory gives -2, an unusable
// format or size -3, and codes of QCSampling_BuildStatDescs are passed on. A failure undoes
// nothing here; the buffer and resampler made so far stay in s for QCSampling_ReleaseBuffers.
int QCSampling_Setup(QCTreeNode* root, QCSampling* s) {
    QCZone* zone = QCMem_ZoneOf(root);
    if (!root || !zone || !s)
        return -2;
    s->root = root;
    if (QCSampling_ReadBasicInfo(root, s) != 0)
        return -3;
    // A given size counts only when both sides are nonzero, and it may not exceed the photo,
    // because the resampler does not enlarge.
    if (s->samplingWidth && s->samplingHeight) {
        if (s->imageHeight < s->samplingHeight || s->imageWidth < s->samplingWidth)
            return -3;
    } else {
        // The default is 320 x 240, turned upright for tall photos; a square one counts as
        // landscape. Each side is then limited to the photo, so a photo of 200 x 150 is sampled at
        // 200 x 150.
        bool portrait = s->imageHeight > s->imageWidth;
        s->samplingWidth = portrait ? 240 : 320;
        s->samplingHeight = portrait ? 320 : 240;
        s->samplingHeight = std::min(s->samplingHeight, s->imageHeight);
        s->samplingWidth = std::min(s->samplingWidth, s->imageWidth);
    }
    int rc = QCSampling_BuildStatDescs(root, s);
    if (rc != 0)
        return rc;
    uint64_t bytes = uint64_t(s->bufferBits / 8) * s->samplingWidth * s->samplingHeight;
    if (bytes == 0 || bytes > 0x7FFFFFFF ||
        !(s->buffer = static_cast<uint8_t*>(QCMem_Calloc(zone, uint32_t(bytes), 0))))
        return -2;
    s->bytesPerLine = int32_t(s->samplingWidth * s->bufferBits / 8);

    const QCParamEntry keys[] = {
        {".Sampling.InSideBuffer", QCV_NONE, 0, {}},
        {".Sampling.InSideBuffer.0.Width", QCV_UINT_IMM, 0, {.u = s->samplingWidth}},
        {".Sampling.InSideBuffer.0.Height", QCV_UINT_IMM, 0, {.u = s->samplingHeight}},
        {".Sampling.InSideBuffer.0.BytePerLine", QCV_UINT_IMM, 0, {.u = uint32_t(s->bytesPerLine)}},
        {".Sampling.InSideBuffer.0.Format", QCV_STRING, 0, {.cptr = "RGB24"}},
        {nullptr, 0, 0, {}},
    };
    QCTree_SetValues(zone, root, keys);
    // The key gets a block with the buffer's address, not the pixels, so it is of no use once the
    // buffer is freed. If this block cannot be allocated, setup goes on without the key.
    if (auto* holder = static_cast<uint8_t**>(QCMem_Calloc(zone, sizeof(uint8_t*), 0))) {
        *holder = s->buffer;
        QCTree_AttachBytes(QCTree_Make(root, ".Sampling.InSideBuffer.0.Pixcel"), holder);
        QCMem_Release(holder);
    }

    auto* r = static_cast<QCResampler*>(QCMem_Calloc(zone, sizeof(QCResampler), 0));
    if (!r)
        return -2;
    r->self = r;
    s->resampler = r;
    const QCImageGeometry source{
        int32_t(s->imageWidth), int32_t(s->imageHeight), s->sourceFormat, 0, 0, 0, 0};
    const QCImageGeometry dest{int32_t(s->samplingWidth), int32_t(s->samplingHeight), kRgb24, 0, 0, 0, 0};
    // Configure stores the geometries from which Prepare reads its formats, so the order is fixed.
    if (QCResampler_Configure(r, &source, &dest) != 0)
        return -3;
    // YCC sources of either depth are converted straight into the in-side buffer; no conversion buffer.
    return QCResampler_Prepare(r, nullptr) != 0 ? -3 : 0;
}

// Widens the source margins until the visible part has the target's shape. 6000 x 3000 to 320 x
// 240 loses 6000 - 320 * 3000 / 240 = 2000 columns, 1000 on each side; an odd column or row goes
// to the right or bottom. If the target is empty or larger than the visible source, the margins
// stay as they were.
int QCResampler_FitAspect(QCImageGeometry* src, const QCImageGeometry* dst) {
    int64_t W = int64_t(src->width) - src->left - src->right,
            H = int64_t(src->height) - src->top - src->bottom;
    int64_t w = dst->width, h = dst->height;
    if (W < w || H < h || w <= 0 || h <= 0)
        return QCRS_GEOMETRY;
    int64_t dx = 0, dy = 0;
    if (w * H < h * W)
        dx = W - w * H / h;
    else
        dy = H - h * W / w;
    src->left += int32_t(dx / 2);
    src->right += int32_t(dx / 2 + (dx & 1));
    src->top += int32_t(dy / 2);
    src->bottom += int32_t(dy / 2 + (dy & 1));
    return 0;
}

// Crops a copy of the source and chooses between direct copying and scaling. A refused format does
// not end the work early, so r holds the geometries and the mode even when the answer is an error.
int QCResampler_Configure(QCResampler* r, const QCImageGeometry* source, const QCImageGeometry* dest) {
    if (!resamplerOk(r))
        return QCRS_BAD;
    r->source = *source;
    r->dest = *dest;
    int rc = 0;
    uint32_t sf = source->format, df = dest->format;
    if (sf == 0x11000000 || sf == 0x21000000 || df == 0x14111230 || df == 0x14412103 || df == 0x24111230 ||
        df == 0x24412103)
        rc = QCRS_GEOMETRY;
    QCResampler_FitAspect(&r->source, &r->dest);
    int64_t W = int64_t(r->source.width) - r->source.left - r->source.right;
    int64_t H = int64_t(r->source.height) - r->source.top - r->source.bottom;
    // Direct copying needs equal pixel sizes as well. RGB48 to RGB24 at equal dimensions goes
    // through the scaler, which then writes pixel by pixel.
    if (H == r->dest.height && W == r->dest.width && pixelBytes(sf) == pixelBytes(df)) {
        r->resample = 0;
    } else if (H < r->dest.height || W < r->dest.width) {
        r->resample = 0;
        rc = QCRS_GEOMETRY;
    } else {
        r->resample = 1;
    }
    if (r->resample == 1 && samplesPerPixel(sf) == 1)
        rc = QCRS_GEOMETRY;
    return rc;
}

int QCResampler_Prepare(QCResampler* r, void* convBuffer) {
    if (!resamplerOk(r))
        return QCRS_BAD;
    int rc = 0;
    uint32_t sf = r->source.format, df = r->dest.format;
    if ((sf ^ df) & 0x10000) {
        // Both sides use the source's depth, whatever the target's is;
        // QCResampler_ScaleRowConverted reads the converted samples at that depth.
        QCColorPair pair{QCCS_YCC, 8 * sampleBytes(sf), QCCS_RGB, 8 * sampleBytes(sf)};
        if (QCColor_Open(nullptr, &pair, &r->converter) != 0)
            rc = QCRS_CONVERTER;
    }
    bool ycc = (sf >> 14) & 1;
    // A YCC source needs no conversion buffer, since its pixels are converted one at a time while
    // scaling. Other sources that differ from the target in both family and pixel size are refused
    // without one.
    if (!convBuffer && !ycc && pixelBytes(sf) != pixelBytes(df) && familyDiffers(sf, df))
        return QCRS_GEOMETRY;
    r->convBuffer = convBuffer;
    return samplesPerPixel(sf) == 1 ? QCRS_GEOMETRY : rc;
}

int QCResampler_ScaleRow(const QCImageGeometry* source, const QCImageGeometry* dest, int32_t row,
                         const uint8_t* pixels, uint8_t* buffer, int32_t firstColumn, int32_t count,
                         QCSampleRun* run) {
    int bytes = sampleBytes(source->format);
    uint32_t f = source->format;
    return scaleRow(source, dest, row, pixels, buffer, firstColumn, count, run,
                    [&](const uint8_t* p, unsigned v[3]) {
                        for (int k = 0; k < 3; ++k) {
                            unsigned s = readSample(p, bytes, position(f, k));
                            // Raises 8-bit samples to the 16-bit scale that scaleRow averages on:
                            // 0x80 becomes 0x8000.
                            v[k] = bytes == 1 ? s << 8 : s;
                        }
                    });
}

// Each pixel is converted before it is averaged, so the mean is taken over converted values.
int QCResampler_ScaleRowConverted(const QCImageGeometry* source, const QCImageGeometry* dest, int32_t row,
                                  const uint8_t* pixels, uint8_t* buffer, int32_t firstColumn, int32_t count,
                                  QCSampleRun* run, QCColorConverter* converter) {
    int bytes = sampleBytes(source->format);
    return scaleRow(source, dest, row, pixels, buffer, firstColumn, count, run,
                    [&](const uint8_t* p, unsigned v[3]) {
                        uint8_t out[6] = {};
                        v[0] = v[1] = v[2] = 0;
                        if (!converter || QCColor_Convert(converter, 1, p, out) != 0)
                            return;
                        for (int k = 0; k < 3; ++k)
                            v[k] = bytes == 1 ? unsigned(out[k]) << 8 : readSample(out, 2, k);
                    });
}

// Takes one piece of a source row; row and firstColumn count in the uncropped photo, and pixels
// starts at firstColumn. Answers 1 when the row was taken, 0 when it was passed over, and a
// negative QCRS code for a bad resampler or range.
int QCSampling_StoreRows(QCResampler* r, const uint8_t* pixels, uint8_t* buffer, int32_t row,
                         int32_t firstColumn, int32_t count, QCSampleRun* run) {
    if (!resamplerOk(r))
        return QCRS_BAD;
    const QCImageGeometry& g = r->source;
    if (firstColumn < 0 || count < 0 || row < 0 || firstColumn > g.width ||
        int64_t(firstColumn) + count > g.width || row > g.height)
        return QCRS_GEOMETRY;
    if (r->resample == 0) {
        if (row < g.top || row > g.height - g.bottom - 1)
            return 0;
        // Only the part inside the crop is copied. With left = 10, a piece of 20 pixels from
        // column 4 skips 6 source pixels and puts 14 at target column 0.
        int32_t start = std::max(firstColumn, g.left), end = std::min(firstColumn + count, g.width - g.right);
        if (end <= start)
            return 0;
        const uint8_t* from = pixels + size_t(start - firstColumn) * pixelBytes(g.format);
        int dstPixel = pixelBytes(r->dest.format);
        int32_t column = std::max(firstColumn - g.left, 0);
        uint8_t* to = buffer + (size_t(row - g.top) * r->dest.width + column) * dstPixel;
        int rc = QCPixel_Convert(g.format, r->dest.format, uint32_t(end - start), from, to);
        if (run)
            *run = {to, column, row - g.top, end - start};
        return rc == 0 ? 1 : 0;
    }
    if (familyDiffers(g.format, r->dest.format)) {
        uint8_t* target = r->convBuffer ? static_cast<uint8_t*>(r->convBuffer) : buffer;
        int rc = QCResampler_ScaleRowConverted(&r->source, &r->dest, row, pixels, target, firstColumn, count,
                                               run, r->converter);
        if (rc == 1 && run && r->convBuffer)
            run->pixels = buffer + (size_t(run->row) * r->dest.width + std::max(run->firstColumn, 0)) *
                                       pixelBytes(r->dest.format);
        return rc;
    }
    return QCResampler_ScaleRow(&r->source, &r->dest, row, pixels, buffer, firstColumn, count, run);
}

int QCSampling_FeedLine(QCSampling* s, const uint8_t* pixels, int32_t row, int32_t firstColumn,
                        int32_t count) {
    QCSampleRun run{};
    int rc = QCSampling_StoreRows(s->resampler, pixels, s->buffer, row, firstColumn, count, &run);
    if (rc == 1)
        ++s->rowsStored;
    return rc;
}

// Accepts null and a partly filled state, since each pointer is tested before it is freed and
// cleared after. s->root must still be alive, because keys are removed from its tree.
void QCSampling_ReleaseBuffers(QCSampling* s) {
    if (!s)
        return;
    if (s->resampler) {
        // The converter is reached through the resampler, so it has to be closed before that is
        // freed.
        if (s->resampler->converter)
            QCColor_Close(s->resampler->converter);
        QCMem_Free(s->resampler);
        s->resampler = nullptr;
    }
    if (s->convBuffer) {
        QCMem_Free(s->convBuffer);
        s->convBuffer = nullptr;
    }
    if (s->buffer) {
        QCMem_Free(s->buffer);
        s->buffer = nullptr;
    }
    if (s->root) {
        QCTreeNode* sampling = QCTree_Find(s->root, ".Sampling");
        QCTree_RemoveChild(sampling, QCTree_FindChild(sampling, "InSideBuffer"));
    }
    QCSampling_FreeStatDescs(s);
}
