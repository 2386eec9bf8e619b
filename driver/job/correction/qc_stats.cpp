// Statistics of the in-side buffer: descriptors from the definitions below ".Sampling", one histogram per
// descriptor and area, and the results written back beside their definitions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qc_color.h"
#include "qc_sampling.h"

namespace {

// A kind decides three things further down: how many descriptors a definition gets, what
// QCSampling_Analyze puts in the work buffer, and which colour conversion runs on the results.
struct Family {
    const char* key;
    int kind;
};
// Both kind 0 families stand next to each other because QCSampling_Analyze rebuilds its work
// buffer whenever the kind changes from one descriptor to the next. An order that mixed kinds
// would give the same numbers with more passes over the image.
constexpr Family kFamilies[] = {
    {".Sampling.Histogram", 0},  {".Sampling.MultiAreaHistogram", 0}, {".Sampling.HSBHistogram", 2},
    {".Sampling.YHistogram", 1}, {".Sampling.AbsoluteColorValue", 3}, {".Sampling.ConditionHistogram", 4},
};

// The position of a key here is the index into the ranges of a descriptor, so the order must
// follow the QCR_ constants that QCSampling_AreaHistogram uses.
constexpr const char* kRangeKeys[QCR_COUNT] = {
    ".ColorRange.R",   ".ColorRange.G",          ".ColorRange.B",         ".ColorRange.Y",
    ".ColorRange.Hue", ".ColorRange.Saturation", ".ColorRange.Brightness"};

std::string defKey(const char* family, int n) {
    return std::string(family) + "." + std::to_string(n);
}

// The weights add up to 128, so the shift by 7 keeps the result within 0 to 255 and leaves greys
// unchanged. Pure red gives 38 * 255 = 9690, shifted to 75.
uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
    return (38 * r + 76 * g + 14 * b) >> 7;
}

// Both bounds belong to the range. A minimum above the maximum rejects everything here, which is
// why hue, being circular, has its own test in QCSampling_AreaHistogram.
bool inRange(const QCColorRange& range, uint32_t v) {
    return v >= range.min && v <= range.max;
}

// The descriptors of one family's definitions; returns the next free index, error -2 on memory.
int QCSampling_AddStatDescs(QCTreeNode* root, QCSampling* s, int kind, const char* family, int index,
                            QCZone* zone, int* error) {
    int defs = QCSampling_CountDefs(root, family);
    for (int n = 0; n < defs; ++n) {
        QCTreeNode* def = QCTree_Find(root, defKey(family, n).c_str());
        if (!def)
            continue;
        // A missing data type reads as 0, which later selects RGB levels and the RGB to Lab
        // conversion.
        uint32_t dataType = QCTree_GetUInt(def, ".DataType", nullptr);
        uint32_t across = 0, down = 0;
        const QCParamEntry get[] = {{".AreaNumX", QCV_UINT, 0, {.ptr = &across}},
                                    {".AreaNumY", QCV_UINT, 0, {.ptr = &down}},
                                    {nullptr, 0, 0, {}}};
        // Keys that start with a dot are taken relative to def. A missing area number is written
        // as 0, and the descriptor then stays without areas.
        QCTree_GetValues(def, get);
        int32_t minCount = 0, maxCount = 0;
        int32_t *minPairs = nullptr, *maxPairs = nullptr;
        if (QCSampling_ReadPercentiles(def, ".Min", &minCount, &minPairs) != 0 ||
            QCSampling_ReadPercentiles(def, ".Max", &maxCount, &maxPairs) != 0) {
            // Just the first list can exist here, since a failed read leaves its pointer at null.
            if (minPairs)
                QCMem_Free(minPairs);
            *error = -2;
            return index;
        }
        // Luma needs a single channel. The other kinds get three neighbouring descriptors in
        // channel order, and storeColours depends on that adjacency.
        int channels = kind == 1 ? 1 : 3;
        // The count is made by lookups that can fail for memory; never fill past it.
        if (index + channels > s->statCount) {
            if (minPairs)
                QCMem_Free(minPairs);
            if (maxPairs)
                QCMem_Free(maxPairs);
            *error = -2;
            return index;
        }
        bool failed = false;
        for (int c = 0; c < channels && !failed; ++c) {
            QCStatDesc& d = s->stats[index++];
            // The mask is read from the definition, so the channels of one definition carry the
            // same mask.
            d.mask = QCSampling_GetStatMask(def, kind);
            for (int r = 0; r < QCR_COUNT; ++r) {
                // The default lets any 8-bit value pass and leaves the flag at 0. For hue the flag
                // also decides whether the test runs at all.
                d.ranges[r] = {0, 0, 255};
                QCTreeNode* range = QCTree_Find(def, kRangeKeys[r]);
                // The first two entries are minimum and maximum. A scalar node reports an array
                // count of 0 and so keeps the default range.
                if (range && range->data && QCTree_GetArrayCount(range) >= 2) {
                    auto* v = static_cast<const uint32_t*>(range->data);
                    d.ranges[r] = {1, v[0], v[1]};
                }
            }
            d.kind = kind;
            d.areaNumX = across;
            d.areaNumY = down;
            d.dataType = dataType;
            d.channel = c;
            // The descriptor borrows this pointer and does not free it. It comes from the constant
            // family table, so it outlives the descriptor.
            d.key = family;
            d.defIndex = n;
            // The product is taken in 64 bits because 65536 by 65536 areas would wrap to 0 in 32
            // bits and slip past both checks below.
            uint64_t areas = uint64_t(across) * down;
            // With no areas the descriptor still takes its place in the array. Later steps
            // recognise it by its null areas pointer and pass over it.
            if (areas == 0)
                continue;
            // More than 65536 areas is reported in the same way as a failed allocation, with error
            // -2.
            if (areas > 0x10000 || !(d.areas = static_cast<QCAreaStats*>(
                                         QCMem_Calloc(zone, uint32_t(areas * sizeof(QCAreaStats)), 0)))) {
                failed = true;
                break;
            }
            for (uint32_t a = 0; a < areas && !failed; ++a) {
                // The percentile lists are made anew for each area, because the value found is
                // stored in the list next to its request.
                QCAreaStats& st = d.areas[a];
                st.minCount = minCount;
                st.maxCount = maxCount;
                if ((minCount && !(st.minList = QCSampling_NewPercentiles(minCount, zone))) ||
                    (maxCount && !(st.maxList = QCSampling_NewPercentiles(maxCount, zone)))) {
                    failed = true;
                    break;
                }
                // The pairs lie flat as numerator then denominator, so request i sits at 2 * i and
                // 2 * i + 1. The value starts at 0 and is filled by QCSampling_AreaHistogram.
                for (int i = 0; i < minCount; ++i)
                    st.minList[i] = {minPairs[2 * i], minPairs[2 * i + 1], 0};
                for (int i = 0; i < maxCount; ++i)
                    st.maxList[i] = {maxPairs[2 * i], maxPairs[2 * i + 1], 0};
            }
        }
        // The pairs have been copied into the areas by now, so they go on the good path and on the
        // failed one alike.
        if (minPairs)
            QCMem_Free(minPairs);
        if (maxPairs)
            QCMem_Free(maxPairs);
        if (failed) {
            *error = -2;
            return index;
        }
    }
    return index;
}

// A rectangle of the sampling buffer in pixels, with x0 and y0 as its first column and row.
struct AreaView {
    uint32_t width, height;
    uint32_t x0, y0;
};

// Counts one channel of one area into a histogram, then derives percentiles, mean, deviation,
// median and mode from that histogram alone. The work buffer must already hold the form that
// belongs to the descriptor's kind: a copy of RGB, luma, or HSB for kind 4.
void QCSampling_AreaHistogram(const QCSampling* s, const uint8_t* work, const uint8_t* chroma, QCStatDesc& d,
                              QCAreaStats& st, const AreaView& v) {
    std::fill(std::begin(st.hist), std::end(st.hist), 0u);
    st.pixelCount = st.countedCount = 0;
    int c = d.channel;
    for (uint32_t y = v.y0; y < v.y0 + v.height; ++y)
        for (uint32_t x = v.x0; x < v.x0 + v.width; ++x) {
            // Rows are bytesPerLine apart and may be padded. The work buffer has the same layout,
            // so one offset serves both.
            size_t at = size_t(y) * uint32_t(s->bytesPerLine) + 3 * size_t(x);
            const uint8_t* rgb = s->buffer + at;
            const uint8_t* w = work + at;
            // Pixels are counted before the conditions and countedCount after them, so for kind 4
            // the two can differ. The statistics below divide by countedCount.
            ++st.pixelCount;
            uint32_t level = w[c];
            // The work buffer holds HSB for this kind, so the RGB and luma conditions go back to
            // the original pixel.
            if (d.kind == 4) {
                if (!inRange(d.ranges[QCR_R], rgb[0]) || !inRange(d.ranges[QCR_G], rgb[1]) ||
                    !inRange(d.ranges[QCR_B], rgb[2]) ||
                    !inRange(d.ranges[QCR_Y], luma(rgb[0], rgb[1], rgb[2])))
                    continue;
                // A grey pixel has no hue, and QCSampling_ToHsb leaves its chroma bit clear, so a
                // hue condition rejects it. The bits are packed without row padding, lowest bit
                // first: pixel 10 is bit 2 of byte 1.
                if (d.ranges[QCR_HUE].flag == 1) {
                    size_t index = size_t(y) * s->samplingWidth + x;
                    if (!((chroma[index >> 3] >> (index & 7)) & 1))
                        continue;
                    // Hue is a circle, so a minimum above the maximum means a range through 0.
                    // With 240 and 20, the values 240 to 255 and 0 to 20 pass. Equal bounds let
                    // every hue pass.
                    const QCColorRange& h = d.ranges[QCR_HUE];
                    bool hueOk =
                        h.min < h.max ? w[0] >= h.min && w[0] <= h.max : w[0] <= h.max || w[0] >= h.min;
                    if (!hueOk)
                        continue;
                }
                if (!inRange(d.ranges[QCR_SATURATION], w[1]) || !inRange(d.ranges[QCR_BRIGHTNESS], w[2]))
                    continue;
                // The conditions may test HSB while the histogram counts RGB. The same data type
                // later tells storeColours which conversion to Lab fits these levels.
                level = d.dataType == 1 ? w[c] : rgb[c];
            }
            ++st.hist[level];
            ++st.countedCount;
        }
    // The number of levels that occur at least once.
    st.barCount = 0;
    for (uint32_t b : st.hist)
        st.barCount += b != 0;
    uint32_t counted = st.countedCount;
    for (int i = 0; i < st.maxCount; ++i) {
        QCPercentile& p = st.maxList[i];
        // With a denominator the request is a fraction, without one it is a percentage. For 1000
        // counted pixels, 1/200 gives a threshold of 5 and a plain 5 gives 50.
        double t = p.den != 0 ? double(p.num * 100) / p.den * counted / 100 : double(p.num) * counted / 100;
        // Converting a negative double to an unsigned integer is undefined, so such requests
        // become 0 first.
        uint32_t threshold = t <= 0 ? 0 : uint32_t(t);
        uint32_t sum = 0;
        // This value stays when the sum does not rise above the threshold, as in an area where
        // nothing was counted.
        p.value = 255;
        // The search runs down from the brightest level and stops where more pixels than the
        // threshold lie at or above it. The level is signed so that the loop can end below 0.
        for (int level = 255; level >= 0; --level) {
            sum += st.hist[level];
            if (sum > threshold) {
                p.value = uint32_t(level);
                break;
            }
        }
    }
    for (int i = 0; i < st.minCount; ++i) {
        QCPercentile& p = st.minList[i];
        // The lower side hands over a percentage, where the loop above works with a number of
        // pixels.
        double percent = p.den != 0 ? double(p.num * 100) / p.den : double(p.num);
        p.value = uint32_t(QCHist_FindPercentile(st.hist, counted, percent));
    }
    // These zeros are the result for an area without counted pixels, where the divisions below
    // must not run.
    st.mean = st.std = st.median = st.mode = 0;
    if (counted) {
        uint64_t sum = 0;
        for (int l = 0; l < 256; ++l)
            sum += uint64_t(l) * st.hist[l];
        // The mean is cut to a whole level, and the deviation is measured from that cut value. One
        // pixel at 10 and one at 13 give mean 11, squares 1 and 4, variance 2 and deviation 1.
        st.mean = uint32_t(sum / counted);
        // Summed in 64 bits: any sampling size stays in range.
        uint64_t squares = 0;
        for (int l = 0; l < 256; ++l) {
            int64_t dev = int64_t(l) - st.mean;
            squares += uint64_t(dev * dev) * st.hist[l];
        }
        st.std = uint32_t(std::sqrt(double(squares / counted)));
        // The median is the first level whose running count exceeds half. With an even count that
        // is the upper of the two middle pixels: four pixels at 10, 20, 30 and 40 give 30.
        uint32_t half = counted >> 1, run = 0;
        for (int l = 0; l < 256; ++l) {
            run += st.hist[l];
            if (run > half) {
                st.median = uint32_t(l);
                break;
            }
        }
    }
    // The strict comparison keeps the lowest level when several share the highest count.
    uint32_t best = 0;
    for (int l = 0; l < 256; ++l)
        if (st.hist[l] > best) {
            best = st.hist[l];
            st.mode = uint32_t(l);
        }
}

// Replaces the work buffer by hue, saturation and brightness, 8 bits each, and marks the pixels
// that have a hue. Divisions are replaced by two tables of scaled reciprocals that
// QCSampling_Analyze fills.
void QCSampling_ToHsb(const QCSampling* s, uint8_t* work, uint8_t* chroma, const uint16_t* t1,
                      const uint16_t* t2) {
    for (uint32_t y = 0; y < s->samplingHeight; ++y)
        for (uint32_t x = 0; x < s->samplingWidth; ++x) {
            size_t at = size_t(y) * uint32_t(s->bytesPerLine) + 3 * size_t(x);
            const uint8_t* p = s->buffer + at;
            // Four times the 8-bit value reaches 1020 at most, which stays inside the tables of
            // 1024 entries.
            int r = 4 * p[0], g = 4 * p[1], b = 4 * p[2];
            uint8_t* w = work + at;
            // Leaving the chroma bit clear tells a grey from a red whose hue is also 0. It also
            // keeps a difference of 0 away from the table lookups below.
            if (r == g && g == b) {
                w[0] = w[1] = w[2] = 0;
                continue;
            }
            int max, min, h;
            // Hue is counted in quarter degrees, so the full circle is 1440, green lies at 480 and
            // blue at 960. The table term adds or subtracts up to 240, which is 60 degrees. The
            // branches sort out which channel is largest and smallest.
            if (r < g && g < b) {
                max = b, min = r;
                h = 960 - ((t1[max - min] * (g - r)) >> 8);
            } else if (r < g && r < b && b <= g) {
                max = g, min = r;
                h = 480 + ((t1[max - min] * (b - r)) >> 8);
            } else if (b <= r && r < g) {
                max = g, min = b;
                h = 480 - ((t1[max - min] * (r - b)) >> 8);
            } else if (g <= r && r < b) {
                max = b, min = g;
                h = 960 + ((t1[max - min] * (r - g)) >> 8);
            } else {
                // Red is the largest here, so the hue lies around 0 and turns negative when blue
                // exceeds green. For 255, 0, 128 the term is 60 * -512 >> 8 = -120, and adding
                // 1440 gives 1320, or 330 degrees.
                max = r;
                min = b < g ? b : g;
                h = (int(t1[max - min]) * (g - b)) >> 8;
            }
            if (h < 0)
                h += 1440;
            if (h >= 1440)
                h -= 1440;
            int delta = max - min;
            // Saturation is 255 * delta / max, taken from the reciprocal table.
            w[1] = uint8_t(std::min((int(t2[max]) * delta) >> 8, 255));
            w[2] = uint8_t(std::min(max >> 2, 255));
            size_t index = size_t(y) * s->samplingWidth + x;
            // Bits are set and not cleared here, so the buffer must arrive zeroed.
            chroma[index >> 3] |= uint8_t(1u << (index & 7));
            // Degrees 0 to 359 are spread over 0 to 255: green at 480 becomes 120 degrees and then
            // 30600 / 359 = 85. Hue ranges in the definitions are compared on this scale.
            w[0] = uint8_t(std::min(((h >> 2) * 255) / 359, 255));
        }
}

// Attaches a zone scratch array of one value per area under key below the definition node.
bool storeArray(QCTreeNode* def, const std::string& key, const QCStatDesc& d,
                uint32_t (*pick)(const QCAreaStats&), QCZone* zone) {
    uint32_t areas = d.areaNumX * d.areaNumY;
    auto* block = static_cast<uint32_t*>(QCMem_Calloc(zone, areas * sizeof(uint32_t), 1));
    if (!block)
        return false;
    for (uint32_t a = 0; a < areas; ++a)
        block[a] = pick(d.areas[a]);
    // When the node cannot be made, nothing has taken hold of the block, so it is freed here.
    if (QCTree_SetUIntArray(def, key.c_str(), block) != 0) {
        QCMem_Free(block);
        return false;
    }
    return true;
}

// Rebuilds the child name that QCSampling_ReadPercentiles parsed and adds the channel, so a result
// lands below its own request. The request 1/200 below .Max gives .Max.1/200.2 for channel 2.
std::string percentileKey(const char* which, const QCPercentile& p, int channel) {
    std::string key = std::string(which) + "." + std::to_string(p.num);
    if (p.den != 0)
        key += "/" + std::to_string(p.den);
    return key + "." + std::to_string(channel);
}

// The conversion steps: the same statistic of one definition's three channel descriptors as one colour.
enum class Step { Lab, HsbLab, Hsb };

// Each channel's descriptor converts the full triple and keeps its own component, so a colour is
// converted once per channel. The inputs come from the descriptors and not from the tree, so
// replacing one channel's node does not disturb the next. Returns -4 without a converter and -2
// when memory runs out.
int storeColours(QCSampling* s, QCTreeNode* root, Step step, int kind, bool labKeys) {
    QCMatrixDesc desc{s->matrixColSize, s->matrixRowSize, s->matrix};
    const QCMatrixDesc* space = s->matrix ? &desc : nullptr;
    QCColorConverter* c = nullptr;
    if (step == Step::Lab)
        c = QCColor_OpenRgbToLab(space, s->gamma);
    else if (step == Step::HsbLab)
        c = QCColor_OpenHsbToLab(space, s->gamma);
    if (step != Step::Hsb && !c)
        return -4;
    QCZone* zone = QCMem_ZoneOf(root);
    const QCStatDesc* sources = nullptr;
    int rc = 0;
    for (int i = 0; i < s->statCount && rc == 0; ++i) {
        QCStatDesc& d = s->stats[i];
        // The two Lab steps divide the definitions of a kind by data type: levels counted as HSB
        // go through HsbLab, the rest through Lab.
        bool match = step == Step::Hsb ? d.kind == 2
                                       : d.kind == kind && d.dataType == (step == Step::HsbLab ? 1u : 0u);
        if (!match)
            continue;
        // Channel 0 opens a group of three neighbours, and sources stays on it while channels 1
        // and 2 follow. The bound check keeps sources[2] inside the array.
        if (d.channel == 0) {
            if (i + 2 >= s->statCount)
                break;
            sources = &s->stats[i];
        }
        if (!sources || !d.areas)
            continue;
        QCTreeNode* def = QCTree_Find(root, defKey(d.key, d.defIndex).c_str());
        uint32_t areas = d.areaNumX * d.areaNumY;
        int ch = d.channel;
        auto convert = [&](uint32_t a0, uint32_t a1, uint32_t a2) -> uint32_t {
            int32_t o[3] = {0, 0, 0};
            if (step == Step::Lab)
                QCColor_ConvertTriple8(c, int(a0 & 0xFF), int(a1 & 0xFF), int(a2 & 0xFF), &o[0], &o[1],
                                       &o[2]);
            else if (step == Step::HsbLab)
                QCColor_ConvertTriple16To8(c, &o[0], &o[1], &o[2], int(a0 & 0xFF), int(a1 & 0xFF),
                                           int(a2 & 0xFF));
            else {
                QCColor_RgbToHsbOnce(int(a0 & 0xFF), int(a1 & 0xFF), int(a2 & 0xFF), &o[0], &o[1], &o[2]);
                // This brings hue to the same 0 to 255 scale that QCSampling_ToHsb uses.
                o[0] = o[0] * 255 / 359;
            }
            return uint32_t(o[ch]);
        };
        auto place = [&](const std::string& key, uint32_t* block) {
            // Lab keys are new and get created. Plain keys must already exist from
            // QCSampling_StoreResults, and their values are replaced.
            QCTreeNode* node = labKeys ? QCTree_Make(def, key.c_str()) : QCTree_Find(def, key.c_str());
            if (node)
                QCTree_AttachUInts(node, block);
        };
        // The HSB step can ignore the mask, since its plain keys are placed only where a node
        // already exists.
        bool everything = step == Step::Hsb;
        const char* maxKey = labKeys ? ".LabMax" : ".Max";
        const char* minKey = labKeys ? ".LabMin" : ".Min";
        for (int side = 0; side < 2 && rc == 0; ++side) {
            bool wanted = everything || (d.mask & (side == 0 ? QCSM_LABMAX : QCSM_LABMIN));
            // The requests are the same in each area, so the first one gives the count. They were
            // read from .Max and .Min, for the Lab keys too.
            int count = side == 0 ? d.areas[0].maxCount : d.areas[0].minCount;
            for (int k = 0; wanted && k < count; ++k) {
                auto* block = static_cast<uint32_t*>(QCMem_Calloc(zone, areas * sizeof(uint32_t), 1));
                if (!block) {
                    rc = -2;
                    break;
                }
                for (uint32_t a = 0; a < areas; ++a) {
                    auto list = [&](const QCStatDesc& src) {
                        return side == 0 ? src.areas[a].maxList[k].value : src.areas[a].minList[k].value;
                    };
                    block[a] = convert(list(sources[0]), list(sources[1]), list(sources[2]));
                }
                const QCAreaStats& first = d.areas[0];
                place(percentileKey(side == 0 ? maxKey : minKey,
                                    side == 0 ? first.maxList[k] : first.minList[k], ch),
                      block);
            }
        }
        // The pointer to member lets one loop serve mean, median and mode.
        struct Plain {
            uint32_t bit;
            const char* lab;
            const char* plain;
            uint32_t QCAreaStats::*field;
        };
        const Plain plains[3] = {{QCSM_LABAVE, ".LabAve", ".Ave", &QCAreaStats::mean},
                                 {QCSM_LABMED, ".LabMed", ".Med", &QCAreaStats::median},
                                 {QCSM_LABMODE, ".LabMode", ".Mode", &QCAreaStats::mode}};
        for (const Plain& p : plains) {
            if (rc != 0 || (!everything && !(d.mask & p.bit)))
                continue;
            auto* block = static_cast<uint32_t*>(QCMem_Calloc(zone, areas * sizeof(uint32_t), 1));
            if (!block) {
                rc = -2;
                break;
            }
            for (uint32_t a = 0; a < areas; ++a)
                block[a] = convert(sources[0].areas[a].*p.field, sources[1].areas[a].*p.field,
                                   sources[2].areas[a].*p.field);
            std::string key = std::string(labKeys ? p.lab : p.plain) + "." + std::to_string(ch);
            // The HSB step runs without a mask, so it may just replace existing nodes. The Lab
            // steps were filtered by the mask above and may create the node.
            if (step == Step::Hsb)
                place(key, block);
            else
                QCTree_SetUIntArray(def, key.c_str(), block);
        }
    }
    if (c)
        QCColor_Close(c);
    return rc;
}

} // namespace

int QCSampling_CountDefs(QCTreeNode* root, const char* family) {
    QCTreeNode* node = QCTree_Find(root, family);
    if (!node)
        return 0;
    // Definitions are children named 0, 1, 2 and so on. Other names are not counted: the children
    // 0, 1 and Note give 2.
    int children = QCTree_CountChildren(node), n = 0;
    for (int i = 0; i < children; ++i)
        n += QCTree_FindChild(node, std::to_string(i).c_str()) != nullptr;
    return n;
}

// The presence of a key is the request. Its value plays no part.
uint32_t QCSampling_GetStatMask(QCTreeNode* def, int kind) {
    struct Bit {
        const char* key;
        uint32_t bit;
    };
    constexpr Bit kBits[] = {{".Max", QCSM_MAX},
                             {".Min", QCSM_MIN},
                             {".Ave", QCSM_AVE},
                             {".Med", QCSM_MED},
                             {".Mode", QCSM_MODE},
                             {".Std", QCSM_STD},
                             {".LabMax", QCSM_LABMAX},
                             {".LabMin", QCSM_LABMIN},
                             {".LabAve", QCSM_LABAVE},
                             {".LabMed", QCSM_LABMED},
                             {".LabMode", QCSM_LABMODE},
                             {".PixelNum", QCSM_PIXELNUM},
                             {".AreaPixelNum", QCSM_AREAPIXELNUM},
                             {".TotalPixelNum", QCSM_TOTALPIXELNUM},
                             {".BarCount", QCSM_BARCOUNT}};
    uint32_t mask = 0;
    for (const Bit& b : kBits)
        if (QCTree_Find(def, b.key)) {
            mask |= b.bit;
            // The absolute colour values are wanted as Lab colours under their plain keys.
            if (kind == 3 &&
                (b.bit == QCSM_MAX || b.bit == QCSM_MIN || b.bit == QCSM_AVE || b.bit == QCSM_MED))
                mask |= b.bit << 8;
        }
    return mask;
}

// Turns the child names into pairs: 5 becomes 5 and 0, while 1/200 becomes 1 and 200. Without
// requests the outputs are not touched, so the caller must set them to 0 and null before. The
// caller frees the pairs.
int QCSampling_ReadPercentiles(QCTreeNode* def, const char* which, int32_t* count, int32_t** pairs) {
    QCTreeNode* node = QCTree_Find(def, which);
    int n = QCTree_CountChildren(node);
    if (!node || n == 0)
        return 0;
    auto* out = static_cast<int32_t*>(QCMem_Calloc(QCMem_ZoneOf(def), uint32_t(2 * n) * sizeof(int32_t), 0));
    if (!out)
        return -2;
    for (int i = 0; i < n; ++i) {
        const char* name = QCTree_Name(node->children[i]);
        out[2 * i] = int32_t(std::atol(name));
        const char* slash = std::strchr(name, '/');
        out[2 * i + 1] = slash ? int32_t(std::atol(slash + 1)) : 0;
    }
    *count = n;
    *pairs = out;
    return 0;
}

// The entries start at -1 until the caller fills in the requests. A count of 0 gives null, so
// callers must check the count before they take null for a failure.
QCPercentile* QCSampling_NewPercentiles(int32_t count, QCZone* zone) {
    if (count <= 0)
        return nullptr;
    auto* list = static_cast<QCPercentile*>(QCMem_Calloc(zone, uint32_t(count) * sizeof(QCPercentile), 0));
    if (list)
        for (int i = 0; i < count; ++i)
            list[i] = {-1, -1, 0};
    return list;
}

int QCSampling_BuildStatDescs(QCTreeNode* root, QCSampling* s) {
    QCZone* zone = QCMem_ZoneOf(root);
    // A first pass counts the descriptors to size the array, and a second one fills it in the same
    // family order.
    int n = 0;
    for (const Family& f : kFamilies)
        n += (f.kind == 1 ? 1 : 3) * QCSampling_CountDefs(root, f.key);
    // Cleared first, so that QCSampling_FreeStatDescs finds nothing to do after an early return.
    s->statCount = 0;
    s->stats = nullptr;
    if (n == 0)
        return 0;
    s->stats = static_cast<QCStatDesc*>(QCMem_Calloc(zone, uint32_t(n) * sizeof(QCStatDesc), 0));
    if (!s->stats)
        return -2;
    // The full count is set before filling, both as the limit for QCSampling_AddStatDescs and so
    // that a failed build can still be released completely. Unfilled entries have null areas.
    s->statCount = n;
    int index = 0, error = 0;
    for (const Family& f : kFamilies) {
        index = QCSampling_AddStatDescs(root, s, f.kind, f.key, index, zone, &error);
        if (error)
            return error;
    }
    // Only the descriptors filled count.
    s->statCount = index;
    return 0;
}

// Works on a partly built array as well, because missing areas and lists are skipped. The pointer
// is cleared at the end, so a second call returns at once.
void QCSampling_FreeStatDescs(QCSampling* s) {
    if (!s->stats)
        return;
    for (int i = 0; i < s->statCount; ++i) {
        QCStatDesc& d = s->stats[i];
        if (!d.areas)
            continue;
        for (uint32_t a = 0; a < d.areaNumX * d.areaNumY; ++a) {
            if (d.areas[a].minList)
                QCMem_Free(d.areas[a].minList);
            if (d.areas[a].maxList)
                QCMem_Free(d.areas[a].maxList);
        }
        QCMem_Free(d.areas);
    }
    QCMem_Free(s->stats);
    s->stats = nullptr;
    s->statCount = 0;
}

// Writes what the mask asks for below each definition, as one array per statistic and channel with
// one value per area. Kinds 2 and 3 receive RGB values here at first, and the later colour steps
// replace them.
int QCSampling_StoreResults(QCSampling* s, QCTreeNode* root) {
    QCZone* zone = QCMem_ZoneOf(root);
    for (int i = 0; i < s->statCount; ++i) {
        QCStatDesc& d = s->stats[i];
        QCTreeNode* def = QCTree_Make(root, defKey(d.key, d.defIndex).c_str());
        if (!def)
            return -2;
        if (!d.areas)
            continue;
        int ch = d.channel;
        const QCAreaStats& first = d.areas[0];
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side) {
            bool wanted = d.mask & (side == 0 ? QCSM_MAX : QCSM_MIN);
            int count = side == 0 ? first.maxCount : first.minCount;
            for (int k = 0; wanted && ok && k < count; ++k) {
                uint32_t areas = d.areaNumX * d.areaNumY;
                auto* block = static_cast<uint32_t*>(QCMem_Calloc(zone, areas * sizeof(uint32_t), 1));
                ok = block != nullptr;
                if (!ok)
                    break;
                for (uint32_t a = 0; a < areas; ++a)
                    block[a] = side == 0 ? d.areas[a].maxList[k].value : d.areas[a].minList[k].value;
                const QCPercentile& p = side == 0 ? first.maxList[k] : first.minList[k];
                QCTree_SetUIntArray(def, percentileKey(side == 0 ? ".Max" : ".Min", p, ch).c_str(), block);
            }
        }
        struct Plain {
            uint32_t bit;
            const char* key;
            uint32_t (*pick)(const QCAreaStats&);
        };
        // Lambdas without captures convert to plain function pointers, which is what storeArray
        // takes.
        const Plain plains[] = {
            {QCSM_AVE, ".Ave", [](const QCAreaStats& a) { return a.mean; }},
            {QCSM_MED, ".Med", [](const QCAreaStats& a) { return a.median; }},
            {QCSM_MODE, ".Mode", [](const QCAreaStats& a) { return a.mode; }},
            {QCSM_STD, ".Std", [](const QCAreaStats& a) { return a.std; }},
            {QCSM_PIXELNUM, ".PixelNum", [](const QCAreaStats& a) { return a.pixelCount; }},
            {QCSM_AREAPIXELNUM, ".AreaPixelNum", [](const QCAreaStats& a) { return a.countedCount; }},
            {QCSM_BARCOUNT, ".BarCount", [](const QCAreaStats& a) { return a.barCount; }},
        };
        for (const Plain& p : plains)
            if (ok && (d.mask & p.bit))
                ok = storeArray(def, std::string(p.key) + "." + std::to_string(ch), d, p.pick, zone);
        if (!ok)
            return -2;
        // The key has no channel, so the channels of a definition write to the same node. For kind
        // 4 they agree, because the conditions do not depend on the channel.
        if (d.mask & QCSM_TOTALPIXELNUM) {
            const QCParamEntry set[] = {{".TotalPixelNum", QCV_UINT_IMM, 0, {.u = d.total}},
                                        {nullptr, 0, 0, {}}};
            QCTree_SetValues(zone, def, set);
        }
    }
    return 0;
}

int QCSampling_StoreLabResults(QCSampling* s, QCTreeNode* root, int kind, int labKeys) {
    return storeColours(s, root, Step::Lab, kind, labKeys != 0);
}
int QCSampling_StoreHsbLabResults(QCSampling* s, QCTreeNode* root) {
    return storeColours(s, root, Step::HsbLab, 4, true);
}
int QCSampling_StoreHsbResults(QCSampling* s, QCTreeNode* root) {
    return storeColours(s, root, Step::Hsb, 2, false);
}

// Expects descriptors from QCSampling_BuildStatDescs and releases them at the end, whatever the
// result, so they must be built again before another run.
int QCSampling_Analyze(QCSampling* s, QCTreeNode* root) {
    QCZone* zone = QCMem_ZoneOf(root);
    uint32_t w = s->samplingWidth, h = s->samplingHeight;
    auto* work = static_cast<uint8_t*>(QCMem_Calloc(zone, h * uint32_t(s->bytesPerLine), 1));
    // One bit per pixel, rounded up to whole bytes: 10 pixels take 2.
    auto* chroma = static_cast<uint8_t*>(QCMem_Calloc(zone, (w * h + 7) / 8, 0));
    auto* t1 = static_cast<uint16_t*>(QCMem_Calloc(zone, 1024 * sizeof(uint16_t), 0));
    auto* t2 = static_cast<uint16_t*>(QCMem_Calloc(zone, 1024 * sizeof(uint16_t), 0));
    int rc = work && chroma && t1 && t2 ? 0 : -2;
    if (rc == 0)
        for (int i = 1; i < 1024; ++i) {
            // Adding half the divisor rounds to the nearest value. 61440 is 240 * 256 and 65280 is
            // 255 * 256, which is why QCSampling_ToHsb shifts its products right by 8. Entry 0
            // stays 0, as it has no reciprocal.
            t1[i] = uint16_t((i / 2 + 61440) / i);
            t2[i] = uint16_t((i / 2 + 65280) / i);
        }
    int previousKind = -1;
    for (int i = 0; i < s->statCount && rc == 0; ++i) {
        QCStatDesc& d = s->stats[i];
        if (d.kind != previousKind) {
            previousKind = d.kind;
            if (d.kind < 0 || d.kind > 4) {
                rc = -3;
                break;
            }
            // The work buffer is filled afresh from the untouched source, since the previous kind
            // may have left luma or HSB in it.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    size_t at = size_t(y) * uint32_t(s->bytesPerLine) + 3 * size_t(x);
                    const uint8_t* p = s->buffer + at;
                    uint8_t* q = work + at;
                    if (d.kind == 1)
                        q[0] = q[1] = q[2] = uint8_t(luma(p[0], p[1], p[2]));
                    else
                        q[0] = p[0], q[1] = p[1], q[2] = p[2];
                }
            if (d.kind == 4)
                QCSampling_ToHsb(s, work, chroma, t1, t2);
        }
        d.total = 0;
        if (!d.areas)
            continue;
        for (uint32_t row = 0; row < d.areaNumY; ++row)
            for (uint32_t col = 0; col < d.areaNumX; ++col) {
                AreaView v;
                // The last column and row take the remainder, so the areas cover the whole image.
                // A width of 100 in 3 areas gives 33, 33 and 34, starting at 0, 33 and 66.
                v.width = w / d.areaNumX + (col + 1 == d.areaNumX ? w % d.areaNumX : 0);
                v.height = h / d.areaNumY + (row + 1 == d.areaNumY ? h % d.areaNumY : 0);
                v.x0 = col * (w / d.areaNumX);
                v.y0 = row * (h / d.areaNumY);
                // Areas are numbered row by row, and the stored arrays keep this order.
                QCAreaStats& st = d.areas[col + row * d.areaNumX];
                QCSampling_AreaHistogram(s, work, chroma, d, st, v);
                d.total += st.countedCount;
            }
    }
    // The image buffers are no longer needed, because the store steps read the descriptors alone.
    // Blocks that could not be allocated are null here.
    for (void* block : {static_cast<void*>(work), static_cast<void*>(chroma), static_cast<void*>(t1),
                        static_cast<void*>(t2)})
        if (block)
            QCMem_Free(block);
    // The plain results must come first: the absolute colour and HSB steps below replace nodes
    // that this step creates.
    if (rc == 0)
        rc = QCSampling_StoreResults(s, root);
    if (rc == 0)
        rc = QCSampling_StoreLabResults(s, root, 4, 1);
    if (rc == 0)
        rc = QCSampling_StoreHsbLabResults(s, root);
    if (rc == 0)
        rc = QCSampling_StoreLabResults(s, root, 3, 0);
    if (rc == 0)
        rc = QCSampling_StoreHsbResults(s, root);
    // This must follow the store steps, whose result blocks were allocated as scratch and retained
    // when they were attached to the tree.
    QCMem_FreeScratch(zone);
    QCSampling_FreeStatDescs(s);
    return rc;
}
