/*
 * Loads the preset entries in force from the tree into a QCPresetParams and converts the colours
 * among them. Each item is found in two steps: its Index value gives an entry number, and the key
 * built from that number gives the value. Two tables map item names to struct fields, so reading
 * is a loop over each. Reading has to finish before converting, because the conversions overwrite
 * the Lab numbers in place.
 */
#include <string>

#include "qc_analysis.h"
#include "qc_color.h"

namespace {

constexpr QCParamEntry kEnd{nullptr, 0, 0, {}};

struct Scalar {
    const char* name;
    int32_t QCPresetParams::*field;
};
constexpr Scalar kScalars[] = {
    {"YstdLimit", &QCPresetParams::yStdLimit},
    {"HighLow", &QCPresetParams::highLow},
    {"SCurveCoefficient", &QCPresetParams::sCurveCoefficient},
    {"CbCoefficient", &QCPresetParams::cbCoefficient},
    {"SatuStd", &QCPresetParams::satuStd},
    {"GreenCoefficient", &QCPresetParams::greenCoefficient},
    {"SkyCoefficient", &QCPresetParams::skyCoefficient},
    {"SkinCoefficient", &QCPresetParams::skinCoefficient},
    {"RedCoefficient", &QCPresetParams::redCoefficient},
    {"SharpnessLevelStd", &QCPresetParams::sharpnessLevelStd},
    {"SharpnessThresStd", &QCPresetParams::sharpnessThresStd},
    {"FaceBrightnessSMin", &QCPresetParams::faceBrightnessSMin},
    {"FaceBrightnessSMax", &QCPresetParams::faceBrightnessSMax},
    {"FaceCbSMin", &QCPresetParams::faceCbSMin},
    {"FaceCbSMax", &QCPresetParams::faceCbSMax},
    {"FaceBrightnessCoefficient", &QCPresetParams::faceBrightnessCoefficient},
    {"FaceCbLowCoefficient", &QCPresetParams::faceCbLowCoefficient},
    {"OkaoConfidenceThres", &QCPresetParams::okaoConfidenceThres},
    {"GammaLevel", &QCPresetParams::gammaLevel},
    {"YMinLimit", &QCPresetParams::yMinLimit},
    {"YMaxLimit", &QCPresetParams::yMaxLimit},
    {"WbCoefficient", &QCPresetParams::wbCoefficient},
    {"MovieMode", &QCPresetParams::movieMode},
};

// An array item; shared names the item whose ".Index" selects the entry (the three HSB families share one).
struct Array {
    const char* name;
    const char* shared;
    // A function rather than a pointer to member, because members of different array lengths have
    // different types. The capacity limits the copy, so it must not exceed the length of that
    // member.
    int32_t* (*field)(QCPresetParams&);
    uint32_t capacity;
};
#define QC_FIELD(f) [](QCPresetParams& p) -> int32_t* { return p.f; }
const Array kArrays[] = {
    {"GreenStd", nullptr, QC_FIELD(greenStd), 4},
    {"SkyStd", nullptr, QC_FIELD(skyStd), 4},
    {"SkinStd", nullptr, QC_FIELD(skinStd), 4},
    {"RedStd", nullptr, QC_FIELD(redStd), 4},
    {"FilmGreen", nullptr, QC_FIELD(filmGreen), 4},
    {"FilmSky", nullptr, QC_FIELD(filmSky), 4},
    {"FilmSkin", nullptr, QC_FIELD(filmSkin), 4},
    {"FilmRed", nullptr, QC_FIELD(filmRed), 4},
    {"FaceWhiteThres", nullptr, QC_FIELD(faceWhiteThres), 4},
    {"AttrHSB_H_BaseP", "AttrHSB_BaseP", QC_FIELD(attrHsbHBaseP), 40},
    {"AttrHSB_S_BaseP", "AttrHSB_BaseP", QC_FIELD(attrHsbSBaseP), 40},
    {"AttrHSB_B_BaseP", "AttrHSB_BaseP", QC_FIELD(attrHsbBBaseP), 40},
    {"AttrHSB_H_Target", "AttrHSB_Target", QC_FIELD(attrHsbHTarget), 40},
    {"AttrHSB_S_Target", "AttrHSB_Target", QC_FIELD(attrHsbSTarget), 40},
    {"AttrHSB_B_Target", "AttrHSB_Target", QC_FIELD(attrHsbBTarget), 40},
    {"HSB_H_Coefficient", "HSB_Coefficient", QC_FIELD(hsbHCoefficient), 40},
    {"HSB_S_Coefficient", "HSB_Coefficient", QC_FIELD(hsbSCoefficient), 40},
    {"HSB_B_Coefficient", "HSB_Coefficient", QC_FIELD(hsbBCoefficient), 40},
    {"FaceRGBTarget", nullptr, QC_FIELD(faceRgbTarget), 21},
    {"FaceHSLBaseP", nullptr, QC_FIELD(faceHslBaseP), 21},
    {"FaceRGBDist", nullptr, QC_FIELD(faceRgbDist), 28},
    {"FaceRGBCoefficient", nullptr, QC_FIELD(faceRgbCoefficient), 7},
};
#undef QC_FIELD

// The order has to match the ranges list in QCStats_LoadPresets, which pairs area and range by
// position.
constexpr const char* kAreas[4] = {"MemGreen", "MemSky", "MemSkin", "MemRed"};

// With ".HighLow.Index" at 3 the key is ".HighLow.3". For AttrHSB_H_BaseP the number comes from
// ".AttrHSB_BaseP.Index", which keeps the three channels on the same entry.
std::string entryKey(QCTreeNode* preset, const char* indexItem, const char* item) {
    int32_t index = QCTree_GetInt(preset, ("." + std::string(indexItem) + ".Index").c_str(), nullptr);
    return "." + std::string(item) + "." + std::to_string(index);
}

void copyInts(QCTreeNode* preset, const std::string& key, int32_t* to, uint32_t capacity) {
    const QCParamEntry get[] = {{key.c_str(), QCV_COPY_INTS, capacity, {.ptr = to}}, kEnd};
    QCTree_GetValues(preset, get);
}

// Owns the matrix block read with the colour space and frees it at the end of the scope, so two
// Space objects must not hold the same block.
struct Space {
    QCColorSpaceInfo info{};
    QCMatrixDesc desc{};
    const QCMatrixDesc* get() {
        // The result points into this object and is null when there is no matrix.
        desc = {info.rowSize, info.colSize, info.matrix};
        return info.matrix ? &desc : nullptr;
    }
    ~Space() {
        if (info.matrix)
            QCMem_Free(info.matrix);
    }
};

// Lab triple at p to bytes r, g, b in place.
void toRgb(QCColorConverter* c, int32_t* p) {
    uint8_t r = 0, g = 0, b = 0;
    QCColor_ConvertTriple8ToBytes(c, &r, &g, &b, p[0], p[1], p[2]);
    p[0] = r, p[1] = g, p[2] = b;
}
// Lab colour in values 0 to 2 to {0, r, g, b}.
void toZeroRgb(QCColorConverter* c, int32_t* p) {
    toRgb(c, p);
    // Shifts from the back so that no value is overwritten before it has moved: {10, 20, 30, 0}
    // becomes {0, 10, 20, 30}.
    p[3] = p[2], p[2] = p[1], p[1] = p[0], p[0] = 0;
}
void toHsb(QCColorConverter* c, int32_t* a, int32_t* b, int32_t* d) {
    int32_t h = 0, s = 0, v = 0;
    QCColor_ConvertTriple8To16(c, *a, *b, *d, &h, &s, &v);
    *a = h, *b = s, *d = v;
}

} // namespace

// Without a preset node nothing is read: the area colours stay 0 and the conversions run on what
// *p already holds.
int QCStats_LoadPresets(QCTreeNode* root, QCPresetParams* p) {
    if (!p)
        return QCSTATS_ERR_ARG;
    QCTreeNode* preset = QCTree_Find(root, ".Preset.QCParamP");
    int32_t areas[8][9] = {};
    if (preset) {
        for (const Scalar& s : kScalars)
            p->*s.field = QCTree_GetInt(preset, entryKey(preset, s.name, s.name).c_str(), nullptr);
        for (const Array& a : kArrays)
            copyInts(preset, entryKey(preset, a.shared ? a.shared : a.name, a.name), a.field(*p), a.capacity);
        for (int i = 0; i < 8; ++i) {
            // i / 2 picks the area and i % 2 its end, so i = 5 reads ColorArea.MemSkin.End, three
            // Lab colours in nine values.
            std::string item = std::string("ColorArea.") + kAreas[i / 2] + (i % 2 ? ".End" : ".Start");
            copyInts(preset, entryKey(preset, item.c_str(), item.c_str()), areas[i], 9);
        }
    }

    Space space;
    QCStats_ReadColorSpace(root, &space.info);
    // If the converter does not open, these colours keep their Lab values and the function still
    // returns 0.
    if (QCColorConverter* c = QCColor_OpenLabToRgb(space.get(), space.info.gamma)) {
        int32_t grey[3] = {p->highLow, 128, 128};
        toRgb(c, grey);
        // The luma weights sum to 128, so the shift by 7 restores the scale: 150, 150, 150 gives
        // 19200 >> 7 = 150.
        p->highLow = (38 * grey[0] + 76 * grey[1] + 14 * grey[2]) >> 7;
        for (int32_t* colour : {p->greenStd, p->skyStd, p->skinStd, p->redStd, p->faceWhiteThres})
            toZeroRgb(c, colour);
        // Converts six of the seven triples; elements 18 to 20 stay as read.
        for (int t = 0; t < 6; ++t)
            toRgb(c, p->faceRgbTarget + 3 * t);
        QCColor_Close(c);
    }
    // This pass touches none of the fields of the RGB pass, so no colour is converted twice.
    if (QCColorConverter* c = QCColor_OpenLabToHsb(space.get(), space.info.gamma)) {
        for (int k = 0; k < 40; ++k) {
            toHsb(c, &p->attrHsbHBaseP[k], &p->attrHsbSBaseP[k], &p->attrHsbBBaseP[k]);
            toHsb(c, &p->attrHsbHTarget[k], &p->attrHsbSTarget[k], &p->attrHsbBTarget[k]);
        }
        for (int t = 0; t < 6; ++t) {
            int32_t* f = p->faceHslBaseP + 3 * t;
            toHsb(c, f, f + 1, f + 2);
        }
        // Each range takes hue from the first, saturation from the second and brightness from the third
        // colour of its Start and End.
        int32_t* ranges[4] = {p->greenRange, p->skyRange, p->skinRange, p->redRange};
        for (int a = 0; a < 4; ++a) {
            int32_t hsb[2][3][3];
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < 3; ++k) {
                    const int32_t* lab = areas[2 * a + side] + 3 * k;
                    QCColor_ConvertTriple8To16(c, lab[0], lab[1], lab[2], &hsb[side][k][0], &hsb[side][k][1],
                                               &hsb[side][k][2]);
                }
            for (int k = 0; k < 3; ++k) {
                // k picks both the colour and the channel: k = 1 puts the saturation of the second
                // Start colour in slot 2 and that of the second End colour in slot 3.
                ranges[a][2 * k] = hsb[0][k][k];
                ranges[a][2 * k + 1] = hsb[1][k][k];
            }
        }
        // Both converters are closed before space leaves its scope and frees the matrix.
        QCColor_Close(c);
    }
    return 0;
}
