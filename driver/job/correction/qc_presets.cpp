/*
 * Puts the built-in correction presets into the tree as numbered entries, with Index values that
 * select the ones in force. Constant tables hold the data; QCPreset_InitTables walks them, gathers
 * pairs of key and value, and hands them to the tree as one list. On a tree that already has the
 * preset node the same walk gathers Index values alone, which brings back the default selection
 * without rewriting the entries. The order of the pairs matters, since short keys continue the
 * item's Index key.
 */
#include "qc_presets.h"

#include <array>
#include <string>
#include <vector>

namespace {

// Entries 0 to count - 1 are stored and index is the default choice, so it must stay below count.
// HighLow has index 3 and therefore starts at 155.
struct ScalarItem {
    const char* name;
    int32_t index;
    int count;
    int32_t entries[7];
};

constexpr ScalarItem kScalars[] = {
    {"YstdLimit", 0, 1, {64}},
    {"HighLow", 3, 6, {0, 113, 130, 155, 177, 209}},
    {"SCurveCoefficient", 2, 5, {0, 2, 4, 8, 16}},
    {"CbCoefficient", 2, 4, {0, 2, 4, 6}},
    {"SatuStd", 3, 7, {0, 96, 112, 120, 128, 144, 160}},
    {"GreenCoefficient", 2, 4, {0, 7, 13, 20}},
    {"SkyCoefficient", 2, 4, {0, 7, 13, 20}},
    {"SkinCoefficient", 2, 6, {0, 7, 17, 34, 51, 68}},
    {"RedCoefficient", 1, 2, {0, 13}},
    {"SharpnessLevelStd", 4, 6, {0, 75, 100, 150, 200, 300}},
    {"SharpnessThresStd", 0, 1, {100}},
    {"FaceBrightnessSMin", 1, 2, {0, -1600}},
    {"FaceBrightnessSMax", 1, 4, {1600, 3600, 4900, 6400}},
    {"FaceCbSMin", 0, 1, {400}},
    {"FaceCbSMax", 0, 1, {3600}},
    {"FaceBrightnessCoefficient", 0, 1, {178}},
    {"FaceCbLowCoefficient", 0, 1, {127}},
    {"OkaoConfidenceThres", 2, 4, {300, 400, 500, 1000}},
    {"GammaLevel", 1, 2, {0, -18}},
    {"YMinLimit", 0, 1, {12}},
    {"YMaxLimit", 0, 1, {236}},
    {"WbCoefficient", 0, 1, {100}},
    {"MovieMode", 0, 2, {0, 1}},
    {"Okao.1.DetectMode", 1, 3, {0, 1, 2}},
    {"Okao.1.Use", 1, 2, {0, 1}},
    {"Okao.1.MaxNum", 0, 2, {10, 35}},
    {"Okao.1.Direction", 1, 2, {7, 15}},
    {"Okao.1.Angle", 2, 3, {0, 1, 2}},
    {"Okao.1.Pose", 2, 3, {0, 1, 3}},
    {"Okao.1.Threshold", 0, 2, {100, 500}},
    {"Okao.1.TimeOut", 0, 1, {0}},
};

// HSB tables: row r of the H, S and B arrays is colour r.
enum class Hsb { Base, Coefficient };
// Cuts one channel out of a table of 40 colours, because the tree stores H, S and B as separate
// arrays. Row 6 of the base table is {94, 89, 145}, so the three columns hold 94, 89 and 145 at
// index 6; rows that are not listed stay 0.
constexpr std::array<int32_t, 40> hsbColumn(Hsb table, int channel) {
    std::array<int32_t, 40> v{};
    if (table == Hsb::Base) {
        constexpr int rows[7] = {0, 6, 7, 8, 10, 11, 12};
        constexpr int32_t hsb[7][3] = {{67, 17, 21},   {94, 89, 145},  {120, 95, 155}, {171, 83, 165},
                                       {102, 118, 71}, {140, 112, 80}, {179, 114, 96}};
        for (int i = 0; i < 7; ++i)
            v[rows[i]] = hsb[i][channel];
        return v;
    }
    for (int r = 0; r < 40; ++r) {
        bool band = r >= 10 && r <= 14;
        // In the order H, S, B, row 5 gets 10, 10, 10, row 12 in the band gets 10, 10, 0 and row
        // 20 gets 10, 8, 10.
        v[r] = channel == 0 ? 10 : channel == 1 ? (r == 5 || r == 6 || band ? 10 : 8) : (band ? 0 : 10);
    }
    return v;
}
// The AttrHSB_Target items reuse these arrays, so the default targets equal the base points.
constexpr auto kBaseH = hsbColumn(Hsb::Base, 0), kBaseS = hsbColumn(Hsb::Base, 1),
               kBaseB = hsbColumn(Hsb::Base, 2);
constexpr auto kCoefH = hsbColumn(Hsb::Coefficient, 0), kCoefS = hsbColumn(Hsb::Coefficient, 1),
               kCoefB = hsbColumn(Hsb::Coefficient, 2);

// A Lab colour in the first three values; the fourth gives QCStats_LoadPresets room to turn it
// into 0, R, G, B in place.
constexpr int32_t kGreenStd[] = {176, 38, 196, 0};
constexpr int32_t kSkyStd[] = {54, 151, 66, 0};
constexpr int32_t kSkinStd[] = {215, 139, 135, 0};
constexpr int32_t kRedStd[] = {128, 204, 185, 0};
constexpr int32_t kZero4[] = {0, 0, 0, 0};
constexpr int32_t kFilmGreen1[] = {0, -40, -30, -40}, kFilmGreen2[] = {0, -60, -45, -60};
constexpr int32_t kFilmSky1[] = {0, -15, -10, -10}, kFilmSky2[] = {0, -30, -20, -20};
constexpr int32_t kFilmRed1[] = {0, -25, -50, -50}, kFilmRed2[] = {0, -45, -65, -70};
constexpr int32_t kFaceWhiteThres[] = {252, 128, 128, 0};
// Six equal Lab triples, then a seventh of zeros that the loader leaves unconverted.
constexpr int32_t kFaceRgbTarget[] = {171, 145, 148, 171, 145, 148, 171, 145, 148, 171, 145,
                                      148, 171, 145, 148, 171, 145, 148, 0,   0,   0};
constexpr int32_t kFaceHslBaseP[] = {165, 131, 142, 164, 138, 162, 164, 159, 188, 166, 161,
                                     152, 165, 153, 124, 166, 132, 124, 0,   0,   0};
constexpr int32_t kFaceRgbDist[] = {0,  0,  25, 88, 0,  0,   70, 150, 0,  0,   100, 200, 0, 31,
                                    32, 62, 0,  54, 55, 106, 0,  0,   82, 189, 0,   0,   0, 0};
constexpr int32_t kFaceRgbCoefficient[] = {255, 204, 204, 204, 153, 255, 0};
constexpr int32_t kOkaoSize[] = {20, 240};
constexpr int32_t kOkaoMask[] = {-1, -1, -1, -1};

// Colour areas: Lab colours that bound each area, and the further two-value pairs.
constexpr int32_t kBalanceStart[] = {142, 131, 159, 154, 128, 128, 78, 105, 124};
constexpr int32_t kBalanceEnd[] = {119, 169, 107, 147, 115, 125, 231, 75, 119};
// Three Lab colours. The loader takes the two hue limits of green from the first colours of Start
// and End, (151, 120, 164) and (135, 82, 154), the saturation limits from the second and the
// brightness limits from the third.
constexpr int32_t kGreenStart[] = {151, 120, 164, 151, 122, 135, 39, 116, 142};
constexpr int32_t kGreenEnd[] = {135, 82, 154, 133, 75, 189, 237, 88, 175};
constexpr int32_t kSkyStart[] = {138, 95, 118, 145, 125, 122, 117, 118, 104};
constexpr int32_t kSkyEnd[] = {95, 142, 91, 80, 121, 81, 197, 112, 92};
constexpr int32_t kSkinStart[] = {116, 164, 135, 154, 128, 128, 124, 152, 149};
constexpr int32_t kSkinEnd[] = {142, 131, 159, 123, 152, 149, 209, 165, 160};
constexpr int32_t kRedStart[] = {116, 164, 135, 123, 152, 149, 124, 152, 149};
constexpr int32_t kRedEnd[] = {142, 131, 159, 98, 178, 181, 209, 165, 160};
constexpr int32_t kSatStart[] = {75, 139, 132, 87, 125, 140, 81, 113, 136,
                                 82, 117, 124, 69, 132, 116, 76, 142, 121};
constexpr int32_t kSatEnd[] = {160, 218, 206, 248, 111, 232, 212, 0,   215,
                               219, 46,  105, 77,  197, 14,  172, 229, 79};
// Has no End array of its own: kArrays pairs it with kSatEnd.
constexpr int32_t kHighSatStart[] = {138, 194, 170, 204, 115, 200, 176, 36,  185,
                                     181, 67,  111, 89,  166, 52,  147, 203, 91};
constexpr int32_t kWhiteStart[] = {252, 128, 128, 252, 128, 128, 252, 128, 128};
constexpr int32_t kWhiteEnd[] = {255, 128, 128, 255, 128, 128, 255, 128, 128};
constexpr int32_t kRangeY[] = {1, 254};
constexpr int32_t kJudgeYMin[] = {0, 1};
constexpr int32_t kJudgeGray[] = {0, 0};

struct Span {
    const int32_t* values;
    int count;
};
// Takes the length from the array type, so the count follows when values are added.
template <size_t N> constexpr Span span(const int32_t (&a)[N]) {
    return {a, int(N)};
}
constexpr Span span(const std::array<int32_t, 40>& a) {
    return {a.data(), 40};
}

// An array item: its entries 0, 1, ...; hsb items share one Index with their two siblings and are written
// with full keys.
struct ArrayItem {
    const char* name;
    int entryCount;
    Span entries[3];
    bool indexed = true;
};

// Items without entries, such as AttrHSB_BaseP, are there for their Index key, which the loader
// reads for all three channels. The channel items therefore have indexed set to false.
const ArrayItem kArrays[] = {
    {"GreenStd", 1, {span(kGreenStd)}},
    {"SkyStd", 1, {span(kSkyStd)}},
    {"SkinStd", 1, {span(kSkinStd)}},
    {"RedStd", 1, {span(kRedStd)}},
    {"FilmGreen", 3, {span(kZero4), span(kFilmGreen1), span(kFilmGreen2)}},
    {"FilmSky", 3, {span(kZero4), span(kFilmSky1), span(kFilmSky2)}},
    {"FilmSkin", 1, {span(kZero4)}},
    {"FilmRed", 3, {span(kZero4), span(kFilmRed1), span(kFilmRed2)}},
    {"FaceWhiteThres", 1, {span(kFaceWhiteThres)}},
    {"AttrHSB_BaseP", 0, {}},
    {"AttrHSB_H_BaseP", 1, {span(kBaseH)}, false},
    {"AttrHSB_S_BaseP", 1, {span(kBaseS)}, false},
    {"AttrHSB_B_BaseP", 1, {span(kBaseB)}, false},
    {"AttrHSB_Target", 0, {}},
    {"AttrHSB_H_Target", 1, {span(kBaseH)}, false},
    {"AttrHSB_S_Target", 1, {span(kBaseS)}, false},
    {"AttrHSB_B_Target", 1, {span(kBaseB)}, false},
    {"HSB_Coefficient", 0, {}},
    {"HSB_H_Coefficient", 1, {span(kCoefH)}, false},
    {"HSB_S_Coefficient", 1, {span(kCoefS)}, false},
    {"HSB_B_Coefficient", 1, {span(kCoefB)}, false},
    {"FaceRGBTarget", 1, {span(kFaceRgbTarget)}},
    {"FaceHSLBaseP", 1, {span(kFaceHslBaseP)}},
    {"FaceRGBDist", 1, {span(kFaceRgbDist)}},
    {"FaceRGBCoefficient", 1, {span(kFaceRgbCoefficient)}},
    {"Okao.1.Size", 1, {span(kOkaoSize)}},
    {"Okao.1.Mask", 1, {span(kOkaoMask)}},
    {"ColorArea.ColorBalance.Start", 1, {span(kBalanceStart)}},
    {"ColorArea.ColorBalance.End", 1, {span(kBalanceEnd)}},
    {"ColorArea.MemGreen.Start", 1, {span(kGreenStart)}},
    {"ColorArea.MemGreen.End", 1, {span(kGreenEnd)}},
    {"ColorArea.MemSky.Start", 1, {span(kSkyStart)}},
    {"ColorArea.MemSky.End", 1, {span(kSkyEnd)}},
    {"ColorArea.MemSkin.Start", 1, {span(kSkinStart)}},
    {"ColorArea.MemSkin.End", 1, {span(kSkinEnd)}},
    {"ColorArea.MemRed.Start", 1, {span(kRedStart)}},
    {"ColorArea.MemRed.End", 1, {span(kRedEnd)}},
    {"ColorArea.Saturation.Start", 1, {span(kSatStart)}},
    {"ColorArea.Saturation.End", 1, {span(kSatEnd)}},
    {"ColorArea.HighSaturation.Start", 1, {span(kHighSatStart)}},
    {"ColorArea.HighSaturation.End", 1, {span(kSatEnd)}},
    {"ColorArea.White.Start", 1, {span(kWhiteStart)}},
    {"ColorArea.White.End", 1, {span(kWhiteEnd)}},
    {"ColorArea.Range.Y", 1, {span(kRangeY)}},
    {"ColorArea.Judgement.Y.Min", 1, {span(kJudgeYMin)}},
    {"ColorArea.Judgement.Saturation.Gray", 1, {span(kJudgeGray)}},
};

// The key that continues an item's ".Index" key with entry n: one dot per component of ".name", then n.
std::string continuation(const char* name, int n) {
    // "HighLow" with n = 3 gives "..3"; "Okao.1.Size" with n = 0 has two dots in its name and
    // gives "....0".
    std::string dots = "..";
    for (const char* p = name; *p; ++p)
        if (*p == '.')
            dots += '.';
    return dots + std::to_string(n);
}

} // namespace

QCTreeNode* QCPreset_InitTables(QCTreeNode* root) {
    if (!root)
        return nullptr;
    QCZone* zone = QCMem_ZoneOf(root);
    QCTreeNode* preset = QCTree_Find(root, ".Preset.QCParamP");
    // Decided before the node is made, since afterwards both cases have one.
    bool full = !preset;
    if (full && !(preset = QCTree_Make(root, ".Preset.QCParamP"))) {
        QCMem_FreeScratch(zone);
        return nullptr;
    }

    // Keys live beside the list for the length of the call.
    std::vector<std::string> keys;
    // Carries no key pointer, because the strings in keys can move while that vector grows. Equal
    // positions tie the two vectors together, so both must be filled through add.
    struct Pending {
        int32_t code;
        QCParamValue value;
    };
    std::vector<Pending> pending;
    auto add = [&](std::string key, int32_t code, QCParamValue value) {
        keys.push_back(std::move(key));
        pending.push_back({code, value});
    };
    bool arraysOk = true;
    // The Index pair is added in both modes. In full mode the entries must follow it directly, as
    // their short keys build on it: ".HighLow.Index" = 3, then "..0" = 0 up to "..5" = 209.
    for (const ScalarItem& item : kScalars) {
        add(std::string(".") + item.name + ".Index", QCV_INT_IMM, {.i = item.index});
        if (full)
            for (int n = 0; n < item.count; ++n)
                add(continuation(item.name, n), QCV_INT_IMM, {.i = item.entries[n]});
    }
    for (const ArrayItem& item : kArrays) {
        // Array items default to entry 0, so reset mode selects that entry again.
        if (item.indexed)
            add(std::string(".") + item.name + ".Index", QCV_INT_IMM, {.i = 0});
        if (!full)
            continue;
        for (int n = 0; n < item.entryCount; ++n) {
            const Span& e = item.entries[n];
            auto* block = static_cast<int32_t*>(QCMem_Calloc(zone, uint32_t(e.count) * sizeof(int32_t), 1));
            if (!block) {
                // The break leaves just the inner loop. Later items are still walked, and the
                // check after the outer loop ends the call before any value is set.
                arraysOk = false;
                break;
            }
            for (int k = 0; k < e.count; ++k)
                block[k] = e.values[k];
            // An item without its own Index key has nothing to continue, so its entries need the
            // full key, as in ".AttrHSB_H_BaseP.0".
            add(item.indexed ? continuation(item.name, n)
                             : std::string(".") + item.name + "." + std::to_string(n),
                QCV_INTS, {.ptr = block});
        }
    }
    if (!arraysOk) {
        QCMem_FreeScratch(zone);
        return nullptr;
    }
    // The fill loop does not touch the extra last entry, which serves as the end mark of the list.
    auto* list =
        static_cast<QCParamEntry*>(QCMem_Calloc(zone, uint32_t(keys.size() + 1) * sizeof(QCParamEntry), 0));
    // A failure here still returns the node, though none of the gathered values have been set.
    if (!list) {
        if (full)
            QCMem_FreeScratch(zone);
        return preset;
    }
    // Key pointers are taken only now that keys has its final size. A short string can hold its
    // characters inside the object, so an earlier pointer could dangle after the vector grew.
    for (size_t i = 0; i < keys.size(); ++i)
        list[i] = {keys[i].c_str(), pending[i].code, 0, pending[i].value};
    // Must run before the list is freed and while keys is alive, since the entries point into its
    // strings.
    QCTree_SetValues(zone, preset, list);
    QCMem_Free(list);
    if (full)
        QCMem_FreeScratch(zone);
    return preset;
}
