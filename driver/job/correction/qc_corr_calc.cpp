/*
 * Turns image analysis, user settings and an optional parameter record into correction amounts,
 * then has transform tables built from them. The steps share a keyed tree under the object's root:
 * presets and control values go in, the automatic calculation works on that tree, and its answers
 * are copied from the Manual branch into QCAmounts. The object's tableRecord decides whether the
 * record or the settings choose the presets. Order matters: the object is reset before a record is
 * applied, and a calculation removes the Preset, Control and Manual branches when it ends.
 * Sampling finishes separately and supplies the result flags that the calculation consults.
 */
#include "qc_corr_calc.h"

#include <algorithm>
#include <cstring>

#include <string>
#include <utility>

#include "qc_amounts.h"
#include "qc_analysis.h"
#include "qc_auto.h"
#include "qc_color.h"
#include "qc_corr.h"
#include "qc_memory.h"
#include "qc_param_file.h"
#include "qc_presets.h"
#include "qc_sampling.h"
#include "qc_tree.h"

namespace {

// Row by row in ten-thousandths, so 4361 stands for 0.4361. Each row sums to one component of the
// D50 white point: 9643, 9999 and 8251.
constexpr int32_t kSrgbD50[9] = {4361, 3851, 1431, 2224, 7169, 606, 139, 971, 7141};
constexpr int32_t kAdobeD50[9] = {6098, 2053, 1492, 3111, 6257, 632, 194, 609, 7448};
// The null key marks the end of a QCParamEntry list, so each list handed to the tree functions
// closes with it.
constexpr QCParamEntry kEnd = {nullptr, 0, 0, {}};

// Returns null when the allocation fails; QCCorr_SetDefaultCurves checks for that after asking for
// both spaces.
QCColorSpaceDef* newSpace(const int32_t* matrix) {
    auto* s = static_cast<QCColorSpaceDef*>(QCBlockAllocZero(sizeof(QCColorSpaceDef), 1));
    if (s)
        std::memcpy(s->matrix, matrix, sizeof s->matrix);
    return s;
}

// Preset indices chosen by one setting of 0 ... 5; other values choose entry 100.
struct Selection {
    const char* key;
    // A pointer to member lets one loop in QCPreset_SelectFromSettings read a different setting
    // for each row.
    int32_t QCCorrSettings::*setting;
    int32_t index[6];
};
// One setting may drive several rows. With memGreen at 4, GreenCoefficient takes index[4] = 3 and
// FilmGreen takes index[4] = 1. The 0 column is a choice of its own: brightness 0 selects entry 3,
// the same as brightness 3.
constexpr Selection kSelections[] = {
    {".Preset.QCParamP.HighLow.Index", &QCCorrSettings::brightness, {3, 1, 2, 3, 4, 5}},
    {".Preset.QCParamP.SCurveCoefficient.Index", &QCCorrSettings::contrast, {0, 0, 1, 2, 3, 4}},
    {".Preset.QCParamP.CbCoefficient.Index", &QCCorrSettings::colorBalance, {0, 2, 1, 2, 3, 2}},
    {".Preset.QCParamP.SatuStd.Index", &QCCorrSettings::saturation, {0, 1, 2, 4, 5, 6}},
    {".Preset.QCParamP.SharpnessLevelStd.Index", &QCCorrSettings::sharpness, {0, 1, 2, 3, 4, 5}},
    {".Preset.QCParamP.GreenCoefficient.Index", &QCCorrSettings::memGreen, {2, 1, 2, 3, 3, 3}},
    {".Preset.QCParamP.FilmGreen.Index", &QCCorrSettings::memGreen, {0, 0, 0, 0, 1, 2}},
    {".Preset.QCParamP.SkyCoefficient.Index", &QCCorrSettings::memSky, {2, 1, 2, 3, 3, 3}},
    {".Preset.QCParamP.FilmSky.Index", &QCCorrSettings::memSky, {0, 0, 0, 0, 1, 2}},
    {".Preset.QCParamP.SkinCoefficient.Index", &QCCorrSettings::memSkin, {2, 1, 2, 3, 4, 5}},
    {".Preset.QCParamP.FilmSkin.Index", &QCCorrSettings::memSkin, {0, 0, 0, 0, 0, 0}},
    {".Preset.QCParamP.RedCoefficient.Index", &QCCorrSettings::memRed, {1, 1, 1, 1, 1, 1}},
    {".Preset.QCParamP.FilmRed.Index", &QCCorrSettings::memRed, {0, 0, 0, 0, 1, 2}},
};

// Colour-information tints: elements 1-3 of toneShift or toneOffset.
struct Tint {
    // These say which arrays are overwritten, so zero values still matter: entry 1 sets both flags
    // and clears both arrays, while entry 0 sets neither and leaves the calculated amounts alone.
    bool shift, offset;
    int32_t values[3];
};
constexpr Tint kTints[6] = {
    {false, false, {0, 0, 0}},   {true, true, {0, 0, 0}},   {true, false, {25, 0, -25}},
    {false, true, {25, 0, -25}}, {true, false, {-6, 0, 6}}, {true, false, {4, -1, -3}},
};

// A null camera means the image is corrected. The control itself is dereferenced unchecked, so
// callers test it first.
bool notToCorrect(const QCColorControl* control) {
    const QCCameraInfo* camera = control->camera;
    return camera && camera->noCorrection.present == 1 && camera->noCorrection.value == 1;
}

// Looks at direct children of the root only and skips a name that is absent, so it can run before
// a branch has been created.
void removeBranches(QCTreeNode* root, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (QCTreeNode* child = QCTree_FindChild(root, name))
            QCTree_RemoveChild(root, child);
}

// Maps the three unfit verdicts to the codes callers receive; another value, including 0 for a fit
// image, passes through unchanged.
int statsCode(int check) {
    return check == QCSTATS_UNFIT_COLOURS ? 1012
           : check == QCSTATS_UNFIT_DARK  ? 1011
           : check == QCSTATS_UNFIT_GREY  ? 1013
                                          : check;
}

void addArray(int32_t* to, const int32_t* from, int n) {
    for (int i = 0; i < n; ++i)
        to[i] += from[i];
}


// The same numbers as kAdobeD50 divided by 10000, and as the fallback matrix in
// QCCorr_CalculateAmounts. Change the three together, or presets and amounts would refer to
// different colour spaces.
constexpr double kAdobeD50Doubles[9] = {0.6098, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0194, 0.0609, 0.7448};

// The record's items as preset entries 100, each with its ".Index" keys set to 100.
struct TableFilePresets {
    // All four pointers are borrowed. QCPreset_ApplyTableFile opens the converters and closes them
    // after write() returns; the blocks attached to the tree come from the zone of the object's
    // root.
    QCTreeNode* preset;
    QCZone* zone;
    QCColorConverter* toLab;
    QCColorConverter* hsbToLab;

    int32_t* array(uint32_t count) {
        return static_cast<int32_t*>(QCMem_Calloc(zone, count * sizeof(int32_t), 1));
    }
    // Points the selection at entry 100, the same number QCPreset_SelectFromSettings uses for a
    // setting outside 0 to 5.
    void index(const char* name) {
        QCTree_SetInt(preset, (std::string(".") + name + ".Index").c_str(), 100);
    }
    void scalar(const char* name, int32_t value) {
        index(name);
        QCTree_SetInt(preset, (std::string(".") + name + ".100").c_str(), value);
    }
    // Sets the entry only, not the selection. The caller calls index() as well, because several
    // arrays can share one index key, as the HSB attributes do.
    void attach(const char* name, int32_t* block) {
        QCTree_SetIntArray(preset, (std::string(".") + name + ".100").c_str(), block);
    }
    void lab(int r, int g, int b, int32_t* out) {
        QCColor_ConvertTriple8(toLab, r, g, b, &out[0], &out[1], &out[2]);
    }
    void hsbLab(int h, int s, int v, int32_t* out) {
        QCColor_ConvertTriple16To8(hsbToLab, &out[0], &out[1], &out[2], h, s, v);
    }
    // {L, a, b, 0} of values 1-3 (R, G, B) of a four-value item.
    int colour(const char* name, const QCItem<uint16_t, 4>& item) {
        if (!item.present)
            return 0;
        int32_t* a = array(4);
        if (!a)
            return QCCALC_ERR_MEMORY;
        lab(item.value[1], item.value[2], item.value[3], a);
        index(name);
        attach(name, a);
        return 0;
    }
    // The four signed values are widened to 32 bits and stored without colour conversion.
    int film(const char* name, const QCItem<int16_t, 4>& item) {
        if (!item.present)
            return 0;
        int32_t* a = array(4);
        if (!a)
            return QCCALC_ERR_MEMORY;
        for (int i = 0; i < 4; ++i)
            a[i] = item.value[i];
        index(name);
        attach(name, a);
        return 0;
    }
    template <typename T> void single(const char* name, const QCItem<T, 1>& item) {
        if (item.present)
            scalar(name, int32_t(item.value[0]));
    }

    // Stops at the first failed allocation and returns its error. Entries written before that stay
    // in the tree, but QCPreset_ApplyTableFile then leaves tableRecord null, so the settings
    // choose the indices again.
    int write(const QCParamRecord& r) {
        if (r.highLow.present) {
            int32_t l[3] = {};
            // The single level is converted as a grey, with R, G and B equal, and only the
            // resulting L is kept.
            lab(r.highLow.value[0], r.highLow.value[0], r.highLow.value[0], l);
            scalar("HighLow", l[0]);
        }
        using U16 = QCItem<uint16_t, 1> QCParamRecord::*;
        // These items need no conversion: each value is stored as it is under its own name, and an
        // absent one leaves its preset alone.
        static constexpr std::pair<const char*, U16> coefficients[] = {
            {"SCurveCoefficient", &QCParamRecord::sCurveCoefficient},
            {"CbCoefficient", &QCParamRecord::cbCoefficient},
            {"SatuStd", &QCParamRecord::satuStd},
            {"GreenCoefficient", &QCParamRecord::greenCoefficient},
            {"SkyCoefficient", &QCParamRecord::skyCoefficient},
            {"SkinCoefficient", &QCParamRecord::skinCoefficient},
            {"RedCoefficient", &QCParamRecord::redCoefficient},
            {"SharpnessLevelStd", &QCParamRecord::sharpnessLevelStd},
            {"SharpnessThresStd", &QCParamRecord::sharpnessThresStd},
            {"YstdLimit", &QCParamRecord::yStdLimit},
        };
        for (auto [name, item] : coefficients)
            single(name, r.*item);
        const std::pair<const char*, const QCItem<uint16_t, 4>*> colours[] = {
            {"GreenStd", &r.greenStd}, {"SkyStd", &r.skyStd}, {"SkinStd", &r.skinStd}, {"RedStd", &r.redStd}};
        for (auto [name, item] : colours)
            if (int rc = colour(name, *item))
                return rc;
        const std::pair<const char*, const QCItem<int16_t, 4>*> films[] = {
            {"FilmGreen", &r.filmGreen}, {"FilmSky", &r.filmSky}, {"FilmSkin", &r.filmSkin}, {"FilmRed", &r.filmRed}};
        for (auto [name, item] : films)
            if (int rc = film(name, *item))
                return rc;
        if (int rc = hsbAttributes(r))
            return rc;
        if (r.faceRgbTarget.present) {
            int32_t* a = array(21);
            if (!a)
                return QCCALC_ERR_MEMORY;
            lab(r.faceRgbTarget.value[0], r.faceRgbTarget.value[1], r.faceRgbTarget.value[2], a);
            // Repeats the one Lab target for six zones: element 3 takes a[0], element 17 takes
            // a[2]. The array has room for a seventh triple, elements 18 to 20, which this loop
            // does not fill.
            for (int i = 3; i < 18; ++i)
                a[i] = a[i % 3];
            index("FaceRGBTarget");
            attach("FaceRGBTarget", a);
        }
        if (int rc = faceZones(r))
            return rc;
        const std::pair<const char*, const QCItem<int32_t, 1>*> faceSizes[] = {
            {"FaceBrightnessSMin", &r.faceBrightnessSMin}, {"FaceBrightnessSMax", &r.faceBrightnessSMax},
            {"FaceCbSMin", &r.faceCbSMin}, {"FaceCbSMax", &r.faceCbSMax}};
        for (auto [name, item] : faceSizes)
            single(name, *item);
        single("FaceBrightnessCoefficient", r.faceBrightnessCoefficient);
        single("FaceCbLowCoefficient", r.faceCbLowCoefficient);
        if (int rc = colour("FaceWhiteThres", r.faceWhiteThres))
            return rc;
        // The dotted name reaches deeper into the tree: the keys become .Okao.1.Threshold.Index
        // and .Okao.1.Threshold.100.
        single("Okao.1.Threshold", r.okaoThreshold);
        single("OkaoConfidenceThres", r.okaoConfidenceThres);
        single("GammaLevel", r.gammaLevel);
        return 0;
    }

    // Spreads up to 40 records over nine parallel arrays of 64 elements. Slot p belongs to record
    // p in each array, so an absent record leaves a gap and later ones do not move up.
    int hsbAttributes(const QCParamRecord& r) {
        bool any = false;
        for (const QCHsbAttributeItem& h : r.hsbAttributes)
            any |= h.present != 0;
        // With no record present the index keys must stay as they are; otherwise entry 100 would
        // be selected without any arrays behind it.
        if (!any)
            return 0;
        static constexpr const char* names[9] = {
            "AttrHSB_H_BaseP",   "AttrHSB_S_BaseP",   "AttrHSB_B_BaseP",   "AttrHSB_H_Target",  "AttrHSB_S_Target",
            "AttrHSB_B_Target",  "HSB_H_Coefficient", "HSB_S_Coefficient", "HSB_B_Coefficient"};
        int32_t* a[9];
        for (int32_t*& block : a)
            if (!(block = array(64)))
                return QCCALC_ERR_MEMORY;
        for (int p = 0; p < 40; ++p) {
            const QCHsbAttributeItem& h = r.hsbAttributes[p];
            if (!h.present)
                continue;
            int32_t base[3] = {}, target[3] = {};
            hsbLab(h.hue1, h.saturation1, h.brightness1, base);
            hsbLab(h.hue2, h.saturation2, h.brightness2, target);
            const int32_t v[9] = {base[0],          base[1],          base[2],
                                  target[0],        target[1],        target[2],
                                  h.hueCoefficient, h.saturationCoefficient, h.brightnessCoefficient};
            // Row i of v goes to array i: for record 7, target[0] lands in a[3][7]. The order of v
            // must match that of names, since attach pairs them by the same i.
            for (int i = 0; i < 9; ++i)
                a[i][p] = v[i];
        }
        // Nine arrays are selected by three index keys, one for each run of three: base points,
        // targets and coefficients.
        for (const char* group : {"AttrHSB_BaseP", "AttrHSB_Target", "HSB_Coefficient"})
            index(group);
        for (int i = 0; i < 9; ++i)
            attach(names[i], a[i]);
        return 0;
    }

    // Gathers the six face zones into three arrays, each sized for seven. As with the HSB
    // attributes, a zone keeps its position when others are absent, and nothing is selected when
    // none is present.
    int faceZones(const QCParamRecord& r) {
        bool any = false;
        for (int z = 0; z < 6; ++z)
            any |= r.faceZones[z].present != 0;
        if (!any)
            return 0;
        int32_t *base = array(21), *dist = array(28), *coefficient = array(7);
        if (!base || !dist || !coefficient)
            return QCCALC_ERR_MEMORY;
        for (int z = 0; z < 6; ++z) {
            const QCFaceZoneItem& f = r.faceZones[z];
            if (!f.present)
                continue;
            // Zone z owns three elements of base, four of dist and one of coefficient. Zone 2
            // therefore fills base 6 to 8, dist 8 to 11 and coefficient 2.
            hsbLab(f.hue, f.saturation, f.brightness, base + 3 * z);
            for (int i = 0; i < 4; ++i)
                dist[4 * z + i] = f.distance[i];
            coefficient[z] = f.coefficient;
        }
        for (const char* name : {"FaceHSLBaseP", "FaceRGBDist", "FaceRGBCoefficient"})
            index(name);
        attach("FaceHSLBaseP", base);
        attach("FaceRGBDist", dist);
        attach("FaceRGBCoefficient", coefficient);
        return 0;
    }
};

} // namespace

// Creates only the spaces that are missing, so a matrix set earlier survives, but rewrites the
// exponents on each call. Returns 1002 both for a null control and for a failed allocation; a
// block that was obtained stays with the control.
int QCCorr_SetDefaultCurves(QCColorControl* control, int32_t e, int32_t k) {
    if (!control)
        return 1002;
    if (!control->sourceSpace)
        control->sourceSpace = newSpace(kSrgbD50);
    // Kinds 0 and 2 get the Adobe matrix and other values the sRGB one. This has no effect when an
    // output space already exists.
    if (!control->outputSpace)
        control->outputSpace = newSpace(k == 0 || k == 2 ? kAdobeD50 : kSrgbD50);
    // Without its blocks the correction has no colour spaces to work between.
    if (!control->sourceSpace || !control->outputSpace)
        return 1002;
    // Exponents are kept in tenths: QCCorr_CalculateAmounts divides by 10, so 22 means a gamma of
    // 2.2.
    control->sourceSpace->exponentA = control->sourceSpace->exponentB = 22;
    control->sourceSpace->twoExponents = 0;
    control->outputSpace->exponentA = control->outputSpace->exponentB = e;
    control->outputSpace->twoExponents = e < 0 ? 1 : 0;
    return 0;
}

// Prepares the object for another calculation. It must run before QCPreset_ApplyTableFile, because
// that function looks for the preset branch and this one sets up the tables anew and forgets the
// record applied before.
int QCCorr_ResetObject(QCColorControl* control, const QCCorrSettings* settings, QCCorrObject* object) {
    if (!settings)
        return QCCALC_ERR_SETTINGS;
    if (!control)
        return QCCALC_ERR_CONTROL;
    if (!object)
        return QCCALC_ERR_OBJECT;
    // The branches differ: a nonzero colorInfo adds bit 0 and keeps the other flags, while 0
    // clears the whole word.
    if (settings->colorInfo != 0)
        object->optionFlags |= 1;
    else
        object->optionFlags = 0;
    if (object->root && QCMem_ZoneOf(object->root)) {
        QCPreset_InitTables(object->root);
        object->tableRecord = nullptr;
    }
    return 0;
}

// Starts a session's control, object and record from scratch. Both control and object are
// overwritten, so colour spaces and the tree have to be attached after this call. Record, params
// and settings are each tested for null before being used here.
int QCPreset_InitRecord(const void*, const QCSessionParams* params, QCColorControl* control,
                        QCCorrObject* object, const QCCorrSettings* settings, QCParamRecord* record) {
    if (!control)
        return QCCALC_ERR_CONTROL;
    if (!object)
        return QCCALC_ERR_OBJECT;
    *control = QCColorControl{};
    if (record)
        std::memset(record, 0, sizeof *record);
    control->sampleBits = 8;
    QCParamFile_LoadRecord(params, settings, record);
    // Kinds 0 and 2 pass through and everything else becomes 1: a kind of 3 gives 1, and so do
    // null params.
    control->colorSpaceKindOut = !params                       ? 1
                                 : params->colorSpaceKind == 0 ? 0
                                 : params->colorSpaceKind == 2 ? 2
                                                               : 1;
    // This leaves root null, so the reset below only sets the option flags and
    // QCPreset_ApplyTableFile returns 0 without writing presets.
    std::memset(object, 0, sizeof *object);
    if (settings)
        QCCorr_ResetObject(control, settings, object);
    return QCPreset_ApplyTableFile(object, record);
}

// Writes the record's items into the tree as entries 100 and remembers the record. The object
// keeps the caller's pointer and does not copy the record, so the record must live until
// tableRecord is cleared or replaced.
int QCPreset_ApplyTableFile(QCCorrObject* object, QCParamRecord* record) {
    if (!object)
        return QCCALC_ERR_OBJECT;
    // Cleared before anything can return, so each early exit leaves the choice of presets to the
    // settings. Passing a null record is thus a way to forget the last one.
    object->tableRecord = nullptr;
    QCZone* zone = object->root ? QCMem_ZoneOf(object->root) : nullptr;
    QCTreeNode* preset = zone ? QCTree_Find(object->root, ".Preset.QCParamP") : nullptr;
    if (!preset || !record || !record->hasItems)
        return 0;
    QCMatrixDesc desc{3, 3, kAdobeD50Doubles};
    QCColorConverter* toLab = QCColor_OpenRgbToLab(&desc, 2.2);
    QCColorConverter* hsbToLab = QCColor_OpenHsbToLab(&desc, 2.2);
    // Not treated as an error: tableRecord is still null, so the calculation goes on with presets
    // chosen from the settings.
    if (!toLab || !hsbToLab) {
        QCColor_Close(toLab);
        QCColor_Close(hsbToLab);
        return 0;
    }
    const int rc = TableFilePresets{preset, zone, toLab, hsbToLab}.write(*record);
    // Set only after a complete write, because QCPreset_SelectFromSettings takes a non-null
    // pointer to mean that the indices are already chosen.
    if (rc == 0)
        object->tableRecord = record;
    QCColor_Close(toLab);
    QCColor_Close(hsbToLab);
    return rc;
}

// Adds the record's adjustments on top of what amounts already holds, so a second call with the
// same record would add them twice. A null record or one without items changes nothing and still
// returns 0.
int QCAmounts_AddTableOffsets(QCAmounts* a, const QCParamRecord* r) {
    if (!a)
        return QCCALC_ERR_AMOUNTS;
    if (!r || !r->hasItems)
        return 0;
    addArray(a->levelShadow, r->shadowAdjust, 4);
    addArray(a->levelHighlight, r->highlightAdjust, 4);
    a->contrast += r->contrastAdjust;
    a->brightness += r->brightnessAdjust;
    addArray(a->toneShift, r->toneShiftAdjust, 4);
    addArray(a->toneOffset, r->toneOffsetAdjust, 4);
    addArray(a->saturation, r->saturationAdjust, 4);
    a->sharpness += r->sharpnessAdjust;
    a->sharpnessThreshold += r->sharpnessThresholdAdjust;
    addArray(a->memGreen, r->memGreenAdjust, 4);
    addArray(a->memSky, r->memSkyAdjust, 4);
    addArray(a->memSkin, r->memSkinAdjust, 4);
    addArray(a->memRed, r->memRedAdjust, 4);
    a->gamma += r->gammaAdjust;
    // Only elements 1 to 3 are adjusted; element 0 of the channel mix keeps its calculated value.
    addArray(a->channelMix + 1, r->channelMixAdjust + 1, 3);
    // The table's points take the table slots; the file holds at most 8 of them.
    const int32_t count = std::clamp(r->hsbAdjustCount, 0, 8);
    // The third group's count is replaced, not added to. A count of 12 in the record becomes 8 and
    // a negative one becomes 0, which also bounds the loop below.
    a->hsbPointCount[2] = count;
    for (int i = 0; i < count; ++i) {
        QCHsbPoint& p = a->hsbPoints[QC_HSB_TABLE_FIRST + i];
        const int32_t* v = r->hsbAdjust[i];
        // The record keeps the file's order: shifts, then each range as inner size, minimum, maximum,
        // outer size.
        int32_t* const to[15] = {&p.hue,       &p.saturation, &p.brightness, &p.infH1Size, &p.minH,
                                 &p.maxH,      &p.infH2Size,  &p.infS1Size,  &p.minS,      &p.maxS,
                                 &p.infS2Size, &p.infB1Size,  &p.minB,       &p.maxB,      &p.infB2Size};
        // The pairing depends on position: v[3] goes to infH1Size and v[4] to minH. The sixteenth
        // field, the attribute, has no counterpart in the record and is not touched.
        for (int f = 0; f < 15; ++f)
            *to[f] += v[f];
    }
    for (int k = 0; k < 4; ++k) {
        const int n = std::min<int>(r->curvePointCount[k], 10);
        a->portraitPointCount[k] = uint8_t(std::min(a->portraitPointCount[k] + n, 10));
        for (int j = 0; j < n; ++j) {
            a->portraitInput[k][j] += r->curveInput[k][j];
            a->portraitOutput[k][j] += r->curveOutput[k][j];
        }
    }
    return 0;
}

// Chooses a preset for each row of kSelections. Returns -1 without a root, and a QCCALC error for
// another null argument.
int QCPreset_SelectFromSettings(const QCColorControl* control, const QCCorrSettings* settings,
                                QCCorrObject* object, QCTreeNode* root) {
    if (!control)
        return QCCALC_ERR_CONTROL;
    if (!settings)
        return QCCALC_ERR_SETTINGS;
    if (!object)
        return QCCALC_ERR_OBJECT;
    if (!root)
        return -1;
    // The record's own indices of 100 are already in the tree, and writing the settings' choices
    // now would deselect them.
    if (object->tableRecord)
        return 0;
    QCPreset_ApplyTableFile(object, nullptr);
    for (const Selection& s : kSelections) {
        const int32_t v = settings->*s.setting;
        // The range test comes before the lookup because index has six elements: contrast 3
        // selects entry 2, while contrast 6 or -1 selects entry 100.
        QCTree_SetInt(root, s.key, v >= 0 && v <= 5 ? s.index[v] : 100);
    }
    QCTree_SetInt(root, ".Preset.QCParamP.OkaoConfidenceThres.Index", settings->customScene == 2 ? 0 : 2);
    return 0;
}

// Copies the settings and two camera facts to where the automatic calculation can find them.
// Control and settings must not be null. Returns 1, with nothing written, for an image marked not
// to be corrected, unless colorInfo is nonzero.
int QCControl_Store(const QCColorControl* control, const QCCorrSettings* s, QCTreeNode* root) {
    if (!root)
        return -1;
    if (s->colorInfo == 0 && notToCorrect(control))
        return 1;
    const struct {
        const char* key;
        int32_t value;
    } ints[] = {
        {".Control.Calculation.CustomScene", s->customScene},
        {".Control.Calculation.Level", s->level},
        {".Control.Calculation.Brightness", s->brightness},
        {".Control.Calculation.Contrast", s->contrast},
        {".Control.Calculation.ColorBalance", s->colorBalance},
        {".Control.Calculation.Saturation", s->saturation},
        {".Control.Calculation.Sharpness", s->sharpness},
        {".Control.Calculation.MemGreen", s->memGreen},
        {".Control.Calculation.MemSky", s->memSky},
        {".Control.Calculation.MemSkin", s->memSkin},
        {".Control.Calculation.MemRed", s->memRed},
        {".Control.Calculation.ColorInfo", s->colorInfo},
    };
    for (const auto& e : ints)
        QCTree_SetInt(root, e.key, e.value);
    const QCCameraInfo* camera = control->camera;
    const bool usable = camera && camera->present != 0;
    // Only bit 0 of the white mode counts: a value of 3 gives 1 and a value of 2 gives 0.
    const bool white =
        usable && !notToCorrect(control) && camera->whiteMode.present == 1 && (camera->whiteMode.value & 1);
    QCTree_SetInt(root, ".Control.Calculation.WhiteMode", white ? 1 : 0);
    // Stays 0 when the camera data is missing or the denominator is 0. The division is done in
    // integers and truncates toward zero before the conversion, so 7 over 2 is stored as 3.0.
    double exposure = 0.0;
    if (usable && camera->exposure.present != 0 && camera->exposure.denominator != 0)
        // In 64 bits: INT_MIN over -1 does not fit 32.
        exposure = double(int64_t(camera->exposure.numerator) / int64_t(camera->exposure.denominator));
    // The old value is cleared while the node still has its old type; only then are the number and
    // the new type put in.
    if (QCTreeNode* node = QCTree_Make(root, ".Control.Calculation.Exposure")) {
        QCTree_ClearValue(node);
        node->value.d = exposure;
        node->type = QCV_DOUBLE;
    }
    return 0;
}

// Runs the automatic calculation and fills amounts, which must not be null. Returns 0 on success,
// one of 1011 to 1013 when the image was judged unfit, or another code when a step failed.
int QCCorr_CalculateAmounts(const QCColorControl* control, QCCorrObject* object,
                            const QCCorrSettings* settings, const QCAnalysisResult* result,
                            QCAmounts* amounts) {
    if (!settings)
        return QCCALC_ERR_SETTINGS;
    if (!control)
        return QCCALC_ERR_CONTROL;
    if (!object)
        return QCCALC_ERR_OBJECT;
    *amounts = QCAmounts{};
    // The amounts were zeroed just above, so such an image gets no correction and the tree keeps
    // its Preset branch.
    if (notToCorrect(control))
        return 0;
    QCTreeNode* root = object->root;
    QCZone* zone = root ? QCMem_ZoneOf(root) : nullptr;
    if (!root || !zone)
        return QCCALC_ERR_OBJECT;
    // Whatever an earlier run left in these branches would otherwise mix with the new values.
    removeBranches(root, {"Control", "Manual"});
    QCMem_FreeScratch(zone);

    // The verdict is kept apart from rc because an unfit image still goes through
    // QCAmounts_Finalize, whose result overwrites rc.
    int rc = 0, noted = 0;
    double* matrix = nullptr;
    QCAnalysis* holder = nullptr;
    bool loaded = false;
    // The loop runs once; it lets a failing step break out to the shared cleanup below.
    do {
        if ((rc = QCPreset_SelectFromSettings(control, settings, object, root)) != 0)
            break;
        if ((rc = QCControl_Store(control, settings, root)) != 0)
            break;
        QCTree_SetInt(root, ".Control.Calculation.PortraitMode",
                      settings->customScene == 1   ? 1
                      : settings->customScene == 2 ? 2
                                                   : 0);
        double gamma = 2.2;
        double m[9] = {0.6098, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0194, 0.0609, 0.7448};
        if (const QCColorSpaceDef* out = control->outputSpace) {
            // The space stores its exponents in tenths and its matrix in ten-thousandths: 22
            // becomes 2.2 and 6098 becomes 0.6098. When twoExponents is set, exponentB is the one
            // used.
            gamma = (out->twoExponents ? out->exponentB : out->exponentA) / 10.0;
            for (int i = 0; i < 9; ++i)
                m[i] = out->matrix[i] / 10000.0;
        }
        if (!(matrix = static_cast<double*>(QCMem_Calloc(zone, sizeof m, 0)))) {
            rc = QCCALC_ERR_MEMORY;
            break;
        }
        std::memcpy(matrix, m, sizeof m);
        const QCParamEntry space[] = {
            {".Control.ColorSpace.Matrix.colSize", QCV_UINT_IMM, 0, {.u = 3}},
            {".Control.ColorSpace.Matrix.rowSize", QCV_UINT_IMM, 0, {.u = 3}},
            {".Control.ColorSpace.Matrix.value", QCV_DOUBLES, 0, {.ptr = matrix}},
            {".Control.ColorSpace.Gamma", QCV_DOUBLE, 0, {.cptr = &gamma}},
            kEnd,
        };
        QCTree_SetValues(zone, root, space);
        holder = static_cast<QCAnalysis*>(QCMem_Calloc(zone, sizeof(QCAnalysis), 0));
        // Without memory for the holder the automatic step is skipped, and the zeroed amounts
        // still go to QCAmounts_Finalize.
        bool calculate = holder != nullptr;
        if (holder) {
            if ((rc = QCStats_Load(root, holder)) != 0)
                break;
            // Tells the cleanup that the holder has contents to free; after a failed load only the
            // block itself is freed.
            loaded = true;
            // Bit 0 of the flags asks for the fitness check, and QCSampling_Finish sets it. An
            // unfit verdict only turns off the automatic step, while another nonzero code ends the
            // calculation.
            if (result->flags & 1) {
                int check = QCStats_Check(holder);
                if (check == QCSTATS_UNFIT_COLOURS || check == QCSTATS_UNFIT_DARK ||
                    check == QCSTATS_UNFIT_GREY)
                    noted = statsCode(check), calculate = false;
                else if (check != 0) {
                    rc = check;
                    break;
                }
            }
        }
        if (calculate) {
            QCAuto_Calculate(holder, root);
            // The tree delivers 32-bit integers, but portraitPointCount holds bytes, so the counts
            // pass through this array and are narrowed afterwards.
            int32_t pointNum[4] = {};
            const QCParamEntry back[] = {
                {".Manual.Level.Shadow", QCV_COPY_INTS, 4, {.ptr = amounts->levelShadow}},
                {".Manual.Level.Highlight", QCV_COPY_INTS, 4, {.ptr = amounts->levelHighlight}},
                {".Manual.Contrast", QCV_INT, 0, {.ptr = &amounts->contrast}},
                {".Manual.Brightness", QCV_INT, 0, {.ptr = &amounts->brightness}},
                {".Manual.ToneCurve.Shift", QCV_COPY_INTS, 4, {.ptr = amounts->toneShift}},
                {".Manual.ToneCurve.Offset", QCV_COPY_INTS, 4, {.ptr = amounts->toneOffset}},
                {".Manual.Saturation", QCV_COPY_INTS, 4, {.ptr = amounts->saturation}},
                {".Manual.Sharpness.Sharpness", QCV_INT, 0, {.ptr = &amounts->sharpness}},
                {".Manual.Sharpness.Threshold", QCV_INT, 0, {.ptr = &amounts->sharpnessThreshold}},
                {".Manual.MemGreen", QCV_COPY_INTS, 4, {.ptr = amounts->memGreen}},
                {".Manual.MemSky", QCV_COPY_INTS, 4, {.ptr = amounts->memSky}},
                {".Manual.MemSkin", QCV_COPY_INTS, 4, {.ptr = amounts->memSkin}},
                {".Manual.MemRed", QCV_COPY_INTS, 4, {.ptr = amounts->memRed}},
                {".Manual.Gamma", QCV_INT, 0, {.ptr = &amounts->gamma}},
                {".Manual.ChannelMix", QCV_COPY_INTS, 4, {.ptr = amounts->channelMix}},
                {".Manual.NoiseReduction", QCV_INT, 0, {.ptr = &amounts->noiseReduction}},
                {".Manual.HSB.PointNum", QCV_COPY_INTS, 3, {.ptr = amounts->hsbPointCount}},
                {".Manual.PortraitToneCurve.PointNum", QCV_COPY_INTS, 4, {.ptr = pointNum}},
                {".Manual.PortraitToneCurve.Input",
                 QCV_COPY_INTS,
                 4 * QC_PORTRAIT_POINTS,
                 {.ptr = amounts->portraitInput}},
                {".Manual.PortraitToneCurve.Output",
                 QCV_COPY_INTS,
                 4 * QC_PORTRAIT_POINTS,
                 {.ptr = amounts->portraitOutput}},
                kEnd,
            };
            QCTree_GetValues(root, back);
            for (int k = 0; k < 4; ++k)
                amounts->portraitPointCount[k] = uint8_t(pointNum[k] & 0xFF);
        }
        if (amounts->hsbPointCount[0] > 0) {
            QCTreeNode* param = QCTree_Find(root, ".Manual.HSB.Param");
            static constexpr const char* kKeys[16] = {
                ".hue",       ".saturation", ".brightness", ".minH",      ".maxH",      ".minS",
                ".maxS",      ".minB",       ".maxB",       ".infH1Size", ".infH2Size", ".infS1Size",
                ".infS2Size", ".infB1Size",  ".infB2Size",  ".attribute"};
            // The automatic points fill the first group's records only.
            const int count = std::min(amounts->hsbPointCount[0], int32_t(QC_HSB_MANUAL_FIRST));
            for (int i = 0; param && i < count; ++i) {
                char name[16];
                QCFormatKey(name, sizeof name, ".%d", i);
                QCTreeNode* point = QCTree_Find(param, name);
                if (!point)
                    break;
                // The sixteen fields are reached by stepping from hue, so QCHsbPoint has to keep
                // them adjacent, 32 bits wide and in the order of kKeys. This order puts the
                // limits before the outer sizes, unlike the record's order in
                // QCAmounts_AddTableOffsets.
                int32_t* fields = &amounts->hsbPoints[i].hue;
                QCParamEntry list[17];
                for (int f = 0; f < 16; ++f)
                    list[f] = {kKeys[f], f == 2 ? QCV_UINT : QCV_INT, 0, {.ptr = fields + f}};
                list[16] = kEnd;
                QCTree_GetValues(point, list);
            }
        }
        rc = QCAmounts_Finalize(control, object, settings, amounts);
    } while (false);

    if (holder) {
        if (loaded)
            QCStats_Free(holder);
        QCMem_Free(holder);
    }
    if (matrix)
        QCMem_Release(matrix);
    QCMem_FreeScratch(zone);
    // The verdict takes precedence over the result of finalizing, so the caller learns that the
    // image was unfit.
    if (noted)
        rc = noted;
    // The presets go as well, which is why QCCorr_Calculate resets the object before each
    // calculation.
    removeBranches(root, {"Preset", "Control", "Manual"});
    QCMem_FreeScratch(zone);
    return rc;
}

// Runs one image from settings to finished tables. Params, record and tables may be null: without
// tables only the amounts are produced. Settings and control are changed during the run and put
// back before returning, so an early return added in between would have to restore them.
int QCCorr_Calculate(const QCSessionParams* params, QCColorControl* control, QCCorrSettings* settings,
                     QCAnalysisResult* result, QCCorrObject* object, QCAmounts* amounts, QCCorrTables* tables,
                     QCParamRecord* record, int32_t noiseRequest) {
    if (!control)
        return QCCALC_ERR_CONTROL;
    if (!settings)
        return QCCALC_ERR_SETTINGS;
    if (!result)
        return QCCALC_ERR_RESULT;
    if (!object)
        return QCCALC_ERR_OBJECT;
    if (!amounts)
        return QCCALC_ERR_AMOUNTS;
    const int32_t noiseSetting = settings->noiseSetting;
    const int32_t pixelKind = control->pixelKind, outputPixelKind = control->outputPixelKind;
    // Request 2 switches the noise setting off while calculating and fixes the amount at 5 later;
    // request 0 forces the amount to 0, and other values keep the calculated one.
    if (noiseRequest == 2)
        settings->noiseSetting = 0;
    // The amounts are worked out with both pixel kinds at 0; the real kinds are back in place
    // before the transform is built.
    control->pixelKind = control->outputPixelKind = 0;
    QCCorr_ResetObject(control, settings, object);
    QCPreset_ApplyTableFile(object, record);
    QCCorr_CalculateAmounts(control, object, settings, result, amounts);
    // This image's own record: its match keys take this image's settings.
    QCParamRecord fresh{};
    // Presets come from the caller's record, offsets from this one. With null params it stays
    // empty and QCAmounts_AddTableOffsets adds nothing.
    if (params)
        QCParamFile_LoadRecord(params, settings, &fresh);
    // A tint replaces the calculated tone values, so it must come before the table offsets, which
    // add to it. With colorInfo 2, toneShift[1] becomes 25, and a table adjustment of 5 then makes
    // it 30.
    if (settings->colorInfo >= 0 && settings->colorInfo <= 5) {
        const Tint& t = kTints[settings->colorInfo];
        for (int i = 0; i < 3; ++i) {
            if (t.shift)
                amounts->toneShift[i + 1] = t.values[i];
            if (t.offset)
                amounts->toneOffset[i + 1] = t.values[i];
        }
    }
    QCAmounts_AddTableOffsets(amounts, &fresh);
    if (noiseRequest == 2)
        amounts->noiseReduction = 5;
    else if (noiseRequest == 0)
        amounts->noiseReduction = 0;
    // Placed after the offsets on purpose of the order: setting 0 also discards the sharpness a
    // table added, and setting 4 adds 15 to the sum of both.
    if (settings->sharpness == 0)
        amounts->sharpness = 0;
    else if (settings->sharpness == 4)
        amounts->sharpness += 15;
    control->pixelKind = pixelKind;
    control->outputPixelKind = outputPixelKind;
    int built = 0;
    if (tables) {
        control->lineWidth += 20;
        built = QCCorr_BuildTransform(control, object, amounts, tables);
        control->lineWidth -= 20;
    }
    settings->noiseSetting = noiseSetting;
    // After a full calculation the Preset branch is gone, so this call just clears tableRecord. If
    // the calculation returned early and the branch is still there, the record is applied again.
    const int rc = QCPreset_ApplyTableFile(object, record);
    // A transform that could not be built is a failure the pipeline must see, so that it draws the image
    // uncorrected rather than failing every line later.
    return rc ? rc : built;
}

// Copies the faces found by sampling into the result, which must not be null. Returns 1006 when
// the object has no usable tree, and 0 when there are simply no faces.
int QCSampling_ReadFaceInfo(const QCColorControl*, const QCCorrObject* object, QCSampling*,
                            QCAnalysisResult* result) {
    if (!object || !object->root || !QCMem_ZoneOf(object->root))
        return 1006;
    QCTreeNode* info = QCTree_Find(object->root, ".Sampling.FaceInfo");
    int32_t count = info ? int32_t(QCTree_GetUInt(info, ".Num", nullptr)) : 0;
    result->faceCount = count;
    result->facesRead = 0;
    if (count <= 0)
        return 0;
    int kept = 0;
    // The cap keeps the index within the result's face list. A missing number is skipped and the
    // search goes on, unlike the HSB points, where the first gap ends the loop.
    for (int i = 0; i < std::min<int32_t>(count, QC_MAX_FACES); ++i) {
        char key[16];
        QCFormatKey(key, sizeof key, ".%d", i);
        QCTreeNode* node = QCTree_Find(info, key);
        if (!node)
            continue;
        QCResultFace f{};
        const QCParamEntry get[] = {
            {".OrgPosition", QCV_COPY_INTS, 8, {.ptr = f.orgPosition}},
            {".Color", QCV_COPY_INTS, 3, {.ptr = f.color}},
            {".Confidence", QCV_INT, 0, {.ptr = &f.confidence}},
            {".Width", QCV_INT, 0, {.ptr = &f.width}},
            {".Height", QCV_INT, 0, {.ptr = &f.height}},
            {".Size", QCV_INT, 0, {.ptr = &f.size}},
            {".Direction", QCV_INT, 0, {.ptr = &f.direction}},
            {".AdjState", QCV_INT, 0, {.ptr = &f.adjState}},
            {".Position", QCV_COPY_INTS, 8, {.ptr = f.position}},
            kEnd,
        };
        QCTree_GetValues(node, get);
        ++result->facesRead;
        // Weak faces count as read but are not kept, and the kept ones are packed together.
        // Confidences of 700, 400 and 500 give facesRead 3 and a final faceCount of 2.
        if (f.confidence >= 500)
            result->faces[kept++] = f;
    }
    result->faceCount = kept;
    return 0;
}

// Ends sampling and judges the image. Returns 0 when it is fit, 1011 to 1013 when it is unfit,
// 1002 to 1005 for a missing argument and 1006 for other failures. The sampling object stays with
// the caller.
int QCSampling_Finish(const QCColorControl* line, QCCorrObject* object, QCSampling** sampling,
                      QCAnalysisResult* result) {
    if (!line)
        return 1002;
    if (!object)
        return 1003;
    if (!sampling || !*sampling)
        return 1004;
    if (!result)
        return 1005;
    QCTreeNode* root = object->root;
    QCZone* zone = root ? QCMem_ZoneOf(root) : nullptr;
    if (!root || !zone)
        return 1006;
    // Starts as failure, so a step that fails below needs no code of its own.
    int rc = 1006;
    if (QCSampling_Analyze(*sampling, root) == 0 &&
        QCSampling_ReadFaceInfo(line, object, *sampling, result) == 0) {
        // Sets bits 0 and 5 on top of the object's flags. Bit 0 turns on the fitness check just
        // below and again in QCCorr_CalculateAmounts.
        result->flags = object->flags | 0x21;
        if (auto* holder = static_cast<QCAnalysis*>(QCMem_Calloc(zone, sizeof(QCAnalysis), 0))) {
            if (QCStats_Load(root, holder) == 0) {
                rc = (result->flags & 1) ? statsCode(QCStats_Check(holder)) : 0;
                // Only the three unfit verdicts reach the caller as they are; another nonzero
                // result of the check is reported as a general failure.
                if (rc != 0 && rc != 1011 && rc != 1012 && rc != 1013)
                    rc = 1006;
            }
            QCStats_Free(holder);
            QCMem_Free(holder);
        }
    }
    QCMem_FreeScratch(zone);
    return rc;
}
