/*
 * Builds the sampling definitions of a photo from the presets in force. The preset colour limits
 * are read as Lab triples, converted through the image's colour space to HSB and RGB bounds, and
 * kept in small two-value blocks. A list of keys then points at those blocks, and one call sets
 * the list below ".Sampling". The colour space reader, which the conversion depends on, begins
 * with the sRGB model and lays the tree's own values over it.
 */
#include "qc_areas.h"

#include <string>
#include <vector>

#include "qc_color.h"

namespace {

// The pairs of the definitions, lower and upper bound each.
enum Pair {
    kY,
    // The order matters from here to kRedB: five areas of three pairs, reached as kBalanceH + 3 *
    // a, so a = 1 lands on kGreenH.
    kBalanceH,
    kBalanceS,
    kBalanceB,
    kGreenH,
    kGreenS,
    kGreenB,
    kSkyH,
    kSkyS,
    kSkyB,
    kSkinH,
    kSkinS,
    kSkinB,
    kRedH,
    kRedS,
    kRedB,
    // Two areas of two pairs, reached as kSatS + 2 * a.
    kSatS,
    kSatB,
    kHighSatS,
    kHighSatB,
    // Red, green and blue must stay adjacent, as they are reached as kWhiteR + k.
    kWhiteR,
    kWhiteG,
    kWhiteB,
    kJudgeYMin,
    kJudgeGray,
    kPairCount
};

// Start items sit at even places and End items at odd ones, so area a is found at 2 * a and 2 * a
// + 1. The building code addresses items by number, for example 10 to 13 for the two saturation
// areas and 14 and 15 for white.
constexpr const char* kAreaItems[16] = {
    "ColorBalance.Start",   "ColorBalance.End",   "MemGreen.Start",   "MemGreen.End",
    "MemSky.Start",         "MemSky.End",         "MemSkin.Start",    "MemSkin.End",
    "MemRed.Start",         "MemRed.End",         "Saturation.Start", "Saturation.End",
    "HighSaturation.Start", "HighSaturation.End", "White.Start",      "White.End"};

// Serves both to read the presets and to name the keys written below ".Sampling.FaceInfo.Okao.1",
// so place i here and face[i] belong together.
constexpr const char* kFaceScalars[8] = {"DetectMode", "Use",  "MaxNum",    "Direction",
                                         "Angle",      "Pose", "Threshold", "TimeOut"};

// The value in force of a preset item below node: the entry its Index names, copied into buffer.
void copyInForce(QCTreeNode* node, const std::string& item, void* buffer, uint32_t capacity) {
    // With an Index of 2, the item "White.Start" is read from ".White.Start.2".
    int32_t index = QCTree_GetInt(node, ("." + item + ".Index").c_str(), nullptr);
    std::string key = "." + item + "." + std::to_string(index);
    // The capacity counts values, not bytes: 2 for a pair, 9 or 18 for a set of triples.
    const QCParamEntry get[] = {{key.c_str(), QCV_COPY_INTS, capacity, {.ptr = buffer}}, {nullptr, 0, 0, {}}};
    QCTree_GetValues(node, get);
}

// The image's colour space, released with the definitions' build.
struct ColourSpace {
    // Owns the matrix block; desc only points into it, so an object of this type must not be
    // copied.
    QCColorSpaceInfo info{};
    QCMatrixDesc desc{};
    double gamma = 2.2;
    explicit ColourSpace(QCTreeNode* root) {
        // When the read fails, the matrix stays null, get() gives null and the gamma of 2.2
        // remains.
        if (QCBasicInfo_GetColorSpace(root, &info) == 0)
            desc = QCMatrixDesc{info.colSize, info.rowSize, info.matrix}, gamma = info.gamma;
    }
    ~ColourSpace() {
        if (info.matrix)
            QCMem_Free(info.matrix);
    }
    // The pointer is good only while this object lives, so converters opened with it are closed in
    // the same block.
    const QCMatrixDesc* get() const { return info.matrix ? &desc : nullptr; }
};

} // namespace

int QCColorSpace_Read(QCTreeNode* root, const char* key, QCColorSpaceInfo* out) {
    QCTreeNode* space = root ? QCTree_Find(root, key) : nullptr;
    if (!out)
        return 1001;
    out->matrix = static_cast<double*>(QCMem_Calloc(QCMem_ZoneOf(root), 16 * sizeof(double), 0));
    if (!out->matrix)
        return 1002;
    // The default is complete before the tree is looked at, so a root without a node at key still
    // yields a usable 3 x 3 sRGB model and the result 0.
    out->rowSize = out->colSize = 3;
    QCColor_GetSrgbModel(out->matrix, &out->gamma);
    if (space) {
        // The block holds 16 doubles; a longer array is not copied past it.
        const QCParamEntry get[] = {
            {".Matrix.colSize", QCV_UINT, 0, {.ptr = &out->colSize}},
            {".Matrix.rowSize", QCV_UINT, 0, {.ptr = &out->rowSize}},
            {".Matrix.value", QCV_COPY_DOUBLES, 16, {.ptr = out->matrix}},
            {".Gamma", QCV_DOUBLE, 0, {.ptr = &out->gamma}},
            {nullptr, 0, 0, {}},
        };
        QCTree_GetValues(space, get);
    }
    return 0;
}

int QCBasicInfo_GetColorSpace(QCTreeNode* root, QCColorSpaceInfo* out) {
    return QCColorSpace_Read(root, ".BasicInfo.ColorSpace", out);
}

// Returns the ".Sampling" node, or null without a root or when a working block cannot be had; in
// that second case nothing has been written to the tree.
QCTreeNode* QCPreset_InitAreas(QCTreeNode* root) {
    if (!root)
        return nullptr;
    QCZone* zone = QCMem_ZoneOf(root);
    uint32_t* pairs[kPairCount];
    auto* size = static_cast<int32_t*>(QCMem_Calloc(zone, 2 * sizeof(int32_t), 1));
    auto* mask = static_cast<int32_t*>(QCMem_Calloc(zone, 4 * sizeof(int32_t), 1));
    bool ok = size && mask;
    // The allocation stands left of the && so that it runs even after an earlier failure, which
    // leaves no entry of pairs unset.
    for (int i = 0; i < kPairCount; ++i)
        ok = (pairs[i] = static_cast<uint32_t*>(QCMem_Calloc(zone, 2 * sizeof(uint32_t), 1))) && ok;
    // Sixteen items of up to six triples. Item i begins at 18 * i, and items with only nine values
    // leave the second half of their row unused.
    auto* colours = static_cast<int32_t*>(QCMem_Calloc(zone, 16 * 18 * sizeof(int32_t), 0));
    if (!ok || !colours) {
        if (colours)
            QCMem_Free(colours);
        QCMem_FreeScratch(zone);
        return nullptr;
    }

    // Without this node the definitions are still put below, with these pairs as they were
    // allocated.
    QCTreeNode* areas = QCTree_Find(root, ".Preset.QCParamP.ColorArea");
    if (areas) {
        for (int i = 0; i < 16; ++i)
            copyInForce(areas, kAreaItems[i], colours + 18 * i,
                        i == 10 || i == 11 || i == 12 || i == 13 ? 18 : 9);
        ColourSpace space(root);
        // Triple k of an item: item 2 with k = 1 begins at 36 + 3 = 39.
        auto colour = [&](int item, int k) { return colours + 18 * item + 3 * k; };
        if (QCColorConverter* c = QCColor_OpenLabToHsb(space.get(), space.gamma)) {
            // The output is cleared first, so a conversion that writes nothing cannot leave the
            // figures of the previous triple behind.
            auto hsb = [&](int item, int k, int32_t out[3]) {
                const int32_t* lab = colour(item, k);
                out[0] = out[1] = out[2] = 0;
                QCColor_ConvertTriple8To16(c, lab[0], lab[1], lab[2], &out[0], &out[1], &out[2]);
            };
            // Each area holds three triples per side, and only one component of each is kept: hue
            // from triple 0, saturation from triple 1, brightness from triple 2.
            for (int a = 0; a < 5; ++a) {
                int32_t start[3], end[3];
                uint32_t** p = pairs + kBalanceH + 3 * a;
                hsb(2 * a, 0, start);
                hsb(2 * a + 1, 0, end);
                // Hue comes in degrees and is brought to the byte scale: 180 becomes 180 * 255 /
                // 359 = 127.
                p[0][0] = QCArea_HueByte(start[0]);
                p[0][1] = QCArea_HueByte(end[0]);
                hsb(2 * a, 1, start);
                hsb(2 * a + 1, 1, end);
                p[1][0] = uint32_t(start[1]);
                p[1][1] = uint32_t(end[1]);
                hsb(2 * a, 2, start);
                hsb(2 * a + 1, 2, end);
                p[2][0] = uint32_t(start[2]);
                p[2][1] = uint32_t(end[2]);
            }
            // The lower bound is the mean of the six Start triples, rounded down, and the upper
            // bound is fixed at 255. Saturations adding up to 605 give the range 100 to 255.
            for (int a = 0; a < 2; ++a) {
                uint32_t sumS = 0, sumB = 0;
                for (int k = 0; k < 6; ++k) {
                    int32_t v[3];
                    hsb(10 + 2 * a, k, v);
                    sumS += uint32_t(v[1]);
                    sumB += uint32_t(v[2]);
                }
                uint32_t** p = pairs + kSatS + 2 * a;
                p[0][0] = sumS / 6;
                p[0][1] = 255;
                p[1][0] = sumB / 6;
                p[1][1] = 255;
            }
            QCColor_Close(c);
        }
        if (QCColorConverter* c = QCColor_OpenLabToRgb(space.get(), space.gamma)) {
            // Triple k supplies the bounds of channel k alone; its other two channels are dropped.
            for (int k = 0; k < 3; ++k)
                for (int side = 0; side < 2; ++side) {
                    const int32_t* lab = colour(14 + side, k);
                    uint8_t rgb[3] = {};
                    QCColor_ConvertTriple8ToBytes(c, &rgb[0], &rgb[1], &rgb[2], lab[0], lab[1], lab[2]);
                    pairs[kWhiteR + k][side] = rgb[k];
                }
            QCColor_Close(c);
        }
    }
    // Only this working block is released here; the pairs are still needed by the list below.
    QCMem_Free(colours);

    // These limits are stored as plain numbers and need no colour conversion.
    if (QCTreeNode* range = QCTree_Find(root, ".Preset.QCParamP.ColorArea.Range"))
        copyInForce(range, "Y", pairs[kY], 2);
    if (QCTreeNode* judge = QCTree_Find(root, ".Preset.QCParamP.ColorArea.Judgement")) {
        copyInForce(judge, "Y.Min", pairs[kJudgeYMin], 2);
        copyInForce(judge, "Saturation.Gray", pairs[kJudgeGray], 2);
    }
    int32_t face[8] = {};
    if (QCTreeNode* okao = QCTree_Find(root, ".Preset.QCParamP.Okao.1")) {
        for (int i = 0; i < 8; ++i) {
            // Each scalar has its own Index, so neighbouring settings may come from differently
            // numbered entries.
            int32_t index =
                QCTree_GetInt(okao, (std::string(".") + kFaceScalars[i] + ".Index").c_str(), nullptr);
            face[i] = QCTree_GetInt(
                okao, (std::string(".") + kFaceScalars[i] + "." + std::to_string(index)).c_str(), nullptr);
        }
        copyInForce(okao, "Size", size, 2);
        copyInForce(okao, "Mask", mask, 4);
    }

    // The definitions, in their order; keys live beside the list for the length of the call.
    std::vector<std::string> keys;
    // Runs parallel to keys: entry i of both makes one list entry, which is why put is the one
    // place that adds to them.
    std::vector<std::pair<int32_t, QCParamValue>> values;
    auto put = [&](std::string key, int32_t code, QCParamValue v = {}) {
        keys.push_back(std::move(key));
        values.push_back({code, v});
    };
    // Puts one numbered definition: grid size, optional data type, ranges, then value-less keys
    // for the statistics. ("Histogram", 0, 1, 1, {}, {"BarCount"}) gives ".Sampling.Histogram.0"
    // an AreaNumX and AreaNumY of 1 and an empty BarCount.
    auto definition = [&](const char* family, int n, uint32_t across, uint32_t down,
                          std::vector<std::pair<const char*, uint32_t*>> ranges,
                          std::vector<const char*> places, int dataType = -1) {
        std::string base = std::string(".Sampling.") + family + "." + std::to_string(n);
        put(base + ".AreaNumX", QCV_UINT_IMM, {.u = across});
        put(base + ".AreaNumY", QCV_UINT_IMM, {.u = down});
        // The default of -1 means that no DataType key is put.
        if (dataType >= 0)
            put(base + ".DataType", QCV_UINT_IMM, {.u = uint32_t(dataType)});
        for (auto& [name, pair] : ranges)
            put(base + ".ColorRange." + name, QCV_UINTS, {.ptr = pair});
        for (const char* place : places)
            put(base + "." + place, QCV_NONE);
    };
    for (const char* family :
         {"AbsoluteColorValue", "Histogram", "ConditionHistogram", "HSBHistogram", "YHistogram"})
        put(std::string(".Sampling.") + family, QCV_NONE);
    put(".Sampling.FaceInfo.Okao", QCV_NONE);
    definition("AbsoluteColorValue", 0, 1, 1, {}, {"Max.5/1000", "Min.2/1000", "TotalPixelNum"});
    definition("AbsoluteColorValue", 1, 5, 5, {}, {"Ave", "Med"});
    definition("Histogram", 0, 1, 1, {}, {"BarCount"});
    // ColorBalance, MemGreen, MemSky, MemSkin and MemRed: hue, saturation and brightness ranges.
    for (int a = 0; a < 5; ++a) {
        // The number of the definition equals the area, so ConditionHistogram.0 is ColorBalance
        // and ConditionHistogram.4 is MemRed.
        uint32_t** p = pairs + kBalanceH + 3 * a;
        std::vector<const char*> places = {"LabAve"};
        if (a > 0)
            places.push_back("TotalPixelNum");
        definition("ConditionHistogram", a, 1, 1,
                   {{"Y", pairs[kY]}, {"Hue", p[0]}, {"Saturation", p[1]}, {"Brightness", p[2]}}, places);
    }
    definition("ConditionHistogram", 5, 1, 1,
               {{"Y", pairs[kY]}, {"Saturation", pairs[kSatS]}, {"Brightness", pairs[kSatB]}},
               {"LabAve", "TotalPixelNum", "BarCount"}, 1);
    definition("ConditionHistogram", 6, 1, 1,
               {{"Y", pairs[kY]}, {"Saturation", pairs[kHighSatS]}, {"Brightness", pairs[kHighSatB]}},
               {"TotalPixelNum"}, 1);
    definition("ConditionHistogram", 7, 1, 1,
               {{"Y", pairs[kY]}, {"R", pairs[kWhiteR]}, {"G", pairs[kWhiteG]}, {"B", pairs[kWhiteB]}},
               {"TotalPixelNum"});
    definition("ConditionHistogram", 8, 1, 1, {{"Y", pairs[kJudgeYMin]}}, {"TotalPixelNum"});
    definition("ConditionHistogram", 9, 1, 1, {{"Y", pairs[kY]}, {"Saturation", pairs[kJudgeGray]}},
               {"TotalPixelNum"});
    definition("ConditionHistogram", 10, 5, 5, {{"Y", pairs[kY]}}, {"LabAve", "LabMed"});
    definition("HSBHistogram", 0, 5, 5, {}, {"Max.0", "Min.0", "Ave", "Med", "Std"});
    definition("YHistogram", 0, 1, 1, {}, {"Max.0", "Std", "BarCount"});
    for (int i = 0; i < 8; ++i)
        put(std::string(".Sampling.FaceInfo.Okao.1.") + kFaceScalars[i], QCV_INT, {.ptr = &face[i]});
    put(".Sampling.FaceInfo.Okao.1.Size", QCV_INTS, {.ptr = size});
    put(".Sampling.FaceInfo.Okao.1.Mask", QCV_INTS, {.ptr = mask});

    // One entry more than there are keys; its null key ends the list.
    auto* list =
        static_cast<QCParamEntry*>(QCMem_Calloc(zone, uint32_t(keys.size() + 1) * sizeof(QCParamEntry), 0));
    if (list) {
        // The c_str pointers are taken only now, when keys has stopped growing, because a
        // reallocation of the vector would move short strings and leave earlier pointers dangling.
        for (size_t i = 0; i < keys.size(); ++i)
            list[i] = {keys[i].c_str(), values[i].first, 0, values[i].second};
        QCTree_SetValues(zone, root, list);
        QCMem_Free(list);
    }
    return QCTree_Find(root, ".Sampling");
}
