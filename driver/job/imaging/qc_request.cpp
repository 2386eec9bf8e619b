// The correction request, the job's session, its weight tables, the denoise level and the analysis start.
#include <algorithm>
#include <cstring>

#include "qc_corr.h"
#include "qc_corr_calc.h"
#include "qc_memory.h"
#include "qc_noise.h"
#include "qc_areas.h"
#include "qc_pipeline.h"
#include "qc_presets.h"
#include <iterator>
#include "qc_tree.h"
#include "qc_zone.h"

// The sampling services, in their own unit: the sampling header has a geometry record of its own.
int QCAnalysis_AddLine(QCColorControl* desc, QCCorrObject*, QCSampling* handle, const uint8_t* line,
                       int32_t index);
int QCEngine_ReleaseBuffers(QCColorControl*, QCSampling* handle);
int QCEngine_StartSampling(QCTreeNode* root, int32_t width, int32_t height, QCSampling** handle);
int QCAnalysis_Finish(QCColorControl* desc, QCCorrObject* object, QCSampling* handle,
                      QCAnalysisResult* result);
int QCEngine_ApplyLine(QCColorControl* desc, QCCorrObject* object, QCCorrTables* tables, const uint8_t* source,
                       uint8_t* destination);
void QCEngine_InitRecord(const void* request, const QCSessionParams* params, QCColorControl* control,
                         QCCorrObject* object, const QCCorrSettings* settings, QCParamRecord** record);
int QCEngine_Calculate(QCSession* session, QCColorControl* desc, QCCorrSettings* settings,
                       QCAnalysisResult* result, QCCorrObject* object, QCAmounts* amounts, QCCorrTables* tables,
                       QCParamRecord* record, int32_t noiseRequest);

namespace {

// Contrast, Brightness, ColorBalance, Saturation, Sharpness, noise word, MemGreen, MemSky, MemSkin, MemRed
// by CustomScene 0, 1, 2, 3 and 5.
struct SceneRow {
    int32_t scene;
    int32_t values[10];
};
// Rows are looked up by scene number, so their order is free and scene 4 may be absent.
// QCRequest_Translate copies columns 0 to 3 and 6 to 9; it does not read the sharpness and noise
// columns, since both settings come from the request. Scene 2, for example, gives contrast 2,
// brightness 4, colour balance 3, saturation 2 and memSkin 2.
constexpr SceneRow SCENES[] = {
    {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {1, {3, 3, 3, 3, 0, 0, 0, 0, 0, 0}},
    {2, {2, 4, 3, 2, 0, 0, 0, 0, 2, 0}}, {3, {4, 2, 3, 4, 0, 0, 0, 0, 0, 0}},
    {5, {3, 1, 0, 3, 0, 0, 0, 0, 0, 0}},
};

// One factor's weights. QCSession_GetWeights reads the first 2, 4 or 6 entries of a row for a
// factor of 2, 3 or 4; the entries after those are zero fill.
struct WeightRow {
    int32_t plain[6];
    int32_t level0[6], level5[6], level10[6];
};
// Indexed by factor - 2. For factors 3 and 4 the first four weights add up to 1023 or 1024 (factor
// 3, level 5: -228 + 872 + 493 - 114 = 1023), and the factor 2 pairs add up to 512. A changed row
// has to keep its sum, or flat areas would change brightness.
constexpr WeightRow WEIGHTS[3] = {
    {{0, 512}, {-192, 704}, {-256, 768}, {-384, 896}},
    {{0, 682, 341, 0}, {-152, 834, 417, -76}, {-228, 872, 493, -114}, {-303, 910, 569, -152}},
    {{0, 768, 256, 0, 0, 512},
     {-72, 888, 232, -24, -64, 576},
     {-144, 912, 304, -48, -128, 640},
     {-216, 936, 376, -72, -192, 704}},
};

// Forwarder for the operation table: a function pointer must match its slot's type exactly, and
// QCEngine_InitRecord takes the request as an untyped pointer.
void initRecord(const QCCorrRequest* request, const QCSessionParams* params, QCColorControl* control,
                QCCorrObject* object, const QCCorrSettings* settings, QCParamRecord** record) {
    QCEngine_InitRecord(request, params, control, object, settings, record);
}

// The entries are positional, so they must follow the member order of QCEngineOps.
constexpr QCEngineOps DEFAULT_OPS = {
    QCEngine_Calculate, QCEngine_ApplyLine,      QCAnalysis_Begin,
    QCAnalysis_AddLine, QCAnalysis_Finish,       QCEngine_ReleaseBuffers,
    initRecord,         QCCorr_SetDefaultCurves, QCCorr_Release,
};
// Never null: QCEngine_SetOps puts the defaults back when it is given null, so QCEngine_Ops can
// dereference it unchecked.
const QCEngineOps* g_ops = &DEFAULT_OPS;

} // namespace

// The colour spaces the engine's set-up gave the session's descriptor template.
static void freeSpaces(QCSession* s) {
    QCBlockFree(s->lineTemplate.sourceSpace);
    QCBlockFree(s->lineTemplate.outputSpace);
    // Cleared so that a second call does not free the same blocks again.
    s->lineTemplate.sourceSpace = s->lineTemplate.outputSpace = nullptr;
}

// Keeps the pointer and makes no copy, so the caller's table must stay alive while it is
// installed. Null restores the defaults.
void QCEngine_SetOps(const QCEngineOps* ops) {
    g_ops = ops ? ops : &DEFAULT_OPS;
}
const QCEngineOps& QCEngine_Ops() {
    return *g_ops;
}
const QCEngineOps& QCEngine_DefaultOps() {
    return DEFAULT_OPS;
}

void* QCPipe_Alloc(uint32_t bytes) {
    return QCSys_AllocLocked(bytes);
}
// A null block counts as freed, which lets the release paths pass members that were never
// allocated. Any result other than 0 means that the block could not be freed.
int QCPipe_Free(void* block) {
    return block ? FreeLockedBlock(block) : 0;
}

// QCSession_Create runs this before it copies or translates the request, so the later steps can
// rely on these ranges.
int QCRequest_Validate(const QCCorrRequest* request) {
    if (!request)
        return QCP_BAD_ARGUMENT;
    static constexpr int32_t modes[] = {3, 6, 7, 8, 9, 10, 11, 12, -1};
    if (std::find(std::begin(modes), std::end(modes), request->mode) == std::end(modes))
        return QCP_BAD_ARGUMENT;
    // The level is checked only for sub-mode 0, where it must be 0, 5 or 10; with sub-mode -1 any
    // level passes.
    bool subOk =
        request->subMode == -1 ||
        (request->subMode == 0 && (request->level == 0 || request->level == 5 || request->level == 10));
    if (!subOk || request->noiseSetting < 0 || request->noiseSetting > 2)
        return QCP_BAD_ARGUMENT;
    return QCP_OK;
}

// Builds the settings in layers: zeros, then the scene row, then the overrides by mode, and last
// the sharpness. Mode 7 with noise setting 2, for example, selects scene 1 (contrast, brightness,
// colour balance and saturation all 3), then sets colorInfo to 1 and turns the noise setting back
// to 0.
int QCRequest_Translate(const QCCorrRequest* request, QCCorrSettings* s) {
    std::memset(s, 0, sizeof *s);
    int32_t mode = request->mode;
    // Modes 10, 11 and 12 have scenes of their own and -1 takes the neutral scene 0; the other
    // modes share scene 1.
    s->customScene = mode == 10 ? 2 : mode == 11 ? 3 : mode == 12 ? 5 : mode == -1 ? 0 : 1;
    s->level = s->level2 = 5;
    for (const auto& row : SCENES)
        if (row.scene == s->customScene) {
            const int32_t* v = row.values;
            s->contrast = v[0], s->brightness = v[1], s->colorBalance = v[2], s->saturation = v[3];
            s->memGreen = v[6], s->memSky = v[7], s->memSkin = v[8], s->memRed = v[9];
        }
    // Settings 1 and 2 become the same value here; the raw request that the session keeps still
    // tells them apart. Modes 3, 7, 8 and 9 overwrite this with 0 below, so the line has to come
    // before the switch.
    s->noiseSetting = request->noiseSetting == 1 || request->noiseSetting == 2 ? 2 : 0;
    switch (mode) {
    case 3:
        s->colorInfo = 3, s->noiseSetting = 0;
        break;
    case 7:
        s->colorInfo = 1, s->noiseSetting = 0;
        break;
    case 8:
        s->colorInfo = 4, s->noiseSetting = 0;
        break;
    case 9:
        s->colorInfo = 5, s->noiseSetting = 0;
        break;
    case -1:
        s->contrast = 0;
        break;
    default:
        s->colorInfo = 0;
        break;
    }
    // Levels 0, 5 and 10 become sharpness 2, 3 and 4. With sub-mode -1 the sharpness keeps the 0
    // from the memset.
    if (request->subMode == 0)
        s->sharpness = request->level == 0 ? 2 : request->level == 5 ? 3 : request->level == 10 ? 4 : 0;
    return QCP_OK;
}

// On success the caller owns the session and gives it back through QCSession_Destroy. On failure
// the output pointer is not written. A missing zone or root node is no failure here, but
// QCAnalysis_Begin returns 1006 for a record without a root.
int QCSession_Create(int32_t scalingAllowed, const QCCorrRequest* request, const QCSessionParams* table,
                     QCSession** out) {
    if (!out)
        return QCP_BAD_ARGUMENT;
    auto* s = static_cast<QCSession*>(QCPipe_Alloc(sizeof(QCSession)));
    if (!s)
        return QCP_NO_MEMORY;
    // Frees the session block alone, so whatever hangs from it must be freed before this is
    // called.
    auto fail = [&](int code) {
        QCPipe_Free(s);
        return code;
    };
    s->self = s;
    s->correctionEnabled = 1;
    s->scalingAllowed = scalingAllowed;
    if (int rc = QCRequest_Validate(request))
        return fail(rc);
    if (table) {
        // Only version 1 of the parameter layout is understood; another version is refused before
        // its other fields are read.
        if (table->version != 1)
            return fail(QCP_BAD_ARGUMENT);
        // A path that does not fit is refused: a cut one would name another file.
        if (strnlen(table->paramFilePath, sizeof table->paramFilePath) >= sizeof s->tablePath)
            return fail(QCP_BAD_ARGUMENT);
        s->tablePresent = 1;
        s->tableKey1 = table->jobKey1;
        s->tableKey2 = table->jobKey2;
        std::memcpy(s->tablePath, table->paramFilePath, sizeof s->tablePath);
        s->tablePathAddress = s->tablePath;
        s->colorSpaceKind = table->colorSpaceKind;
        s->gammaTenths = table->gammaTenths;
    }
    // The raw words are kept beside the translated settings because QCSession_GetWeights and
    // QCPipe_DenoisePlan read them by index.
    std::memcpy(s->request, request, sizeof s->request);
    QCRequest_Translate(request, &s->settings);
    // The default target is the session's own record. initRecord receives the address of this
    // pointer and can therefore redirect it.
    s->presetArea = &s->paramRecord;
    const QCEngineOps& ops = QCEngine_Ops();
    if (ops.initRecord)
        ops.initRecord(request, table, &s->lineTemplate, &s->record, &s->settings, &s->presetArea);
    if (ops.setDefaultCurves) {
        // Without a table, or with a gamma of 0 in it, 22 tenths (2.2) is used; without a table
        // the colour space kind is 1.
        int32_t points = table && table->gammaTenths ? table->gammaTenths : 22;
        if (int rc = ops.setDefaultCurves(&s->lineTemplate, points, table ? table->colorSpaceKind : 1)) {
            // The template may already hold colour spaces at this point, and fail would drop the
            // only pointers to them.
            freeSpaces(s);
            return fail(rc);
        }
    }
    s->zone = QCMem_CreateZone();
    if (s->zone) {
        s->root = QCTree_CreateNode(s->zone, "Root");
        // QCAnalysis_Begin finds the tree through the record, not through the session, hence the
        // second pointer.
        s->record.root = s->root;
    }
    s->copiedWord = 0;
    *out = s;
    return QCP_OK;
}

// Goes on after a failed step so that as much as possible is given back, and reports the failure
// at the end. A null session, or one without a root node, also gives QCP_FREE_FAILED.
int QCSession_Destroy(QCSession* s) {
    if (!s)
        return QCP_FREE_FAILED;
    int rc = 0;
    if (s->root)
        QCTree_Release(s->root);
    else
        rc = QCP_FREE_FAILED;
    // The root was created in this zone, so it is released above while the zone still exists.
    if (s->zone) {
        QCMem_FreeScratch(s->zone);
        QCMem_DestroyZone(s->zone);
    }
    for (void*& b : s->analysisBlocks)
        if (QCPipe_Free(b))
            rc = QCP_FREE_FAILED;
    // The single | makes both frees run; with || a failure of the first would skip the second.
    for (int i = 0; i < 3; ++i)
        if (QCPipe_Free(s->weights[i]) | QCPipe_Free(s->linearWeights[i]))
            rc = QCP_FREE_FAILED;
    freeSpaces(s);
    if (QCPipe_Free(s))
        rc = QCP_FREE_FAILED;
    return rc;
}

// Builds a product table on first use and hands out the same one afterwards. The session owns it
// until QCSession_Destroy, so callers must not free it. Bad arguments give -1, which differs from
// the QCP_NO_MEMORY of a failed allocation.
int QCSession_GetWeights(QCSession* s, int k, int linear, int32_t** tables) {
    if (!s || k < 2 || k > 4 || !tables)
        return -1;
    int32_t*& slot = linear ? s->linearWeights[k - 2] : s->weights[k - 2];
    if (!slot) {
        const WeightRow& row = WEIGHTS[k - 2];
        const int32_t* w = row.plain;
        // Sub-mode 0 picks the row by level, and a level other than 5 or 10 falls back to the
        // level 0 row. Linear requests stay on the plain row.
        if (!linear && s->request[3] == 0)
            w = s->request[4] == 5 ? row.level5 : s->request[4] == 10 ? row.level10 : row.level0;
        else if (!linear && k == 3)
            w = row.level0; // the three-times set knows no plain row for another sub-mode
        int n = k == 2 ? 2 : k == 3 ? 4 : 6;
        auto* t = static_cast<int32_t*>(QCPipe_Alloc(uint32_t(n) * 256 * 4));
        if (!t)
            return QCP_NO_MEMORY;
        // Each weight gets 256 products, so a kernel looks up t[i * 256 + v] instead of
        // multiplying. With weight 704 and sample 100 the entry is 70400.
        for (int i = 0; i < n; ++i)
            for (int v = 0; v < 256; ++v)
                t[i * 256 + v] = v * w[i];
        // Stored only once it is filled, so a failed allocation leaves the slot empty and a later
        // call tries again.
        slot = t;
    }
    *tables = slot;
    return 0;
}

int QCEngine_Calculate(QCSession* session, QCColorControl* desc, QCCorrSettings* settings,
                       QCAnalysisResult* result, QCCorrObject* object, QCAmounts* amounts, QCCorrTables* tables,
                       QCParamRecord* record, int32_t noiseRequest) {
    // The job's parameter file comes back as the session parameters it was given as.
    QCSessionParams params{};
    // Without a stored table QCCorr_Calculate gets null, not an empty record. The rebuilt record
    // is a local and lives only for the duration of the call.
    const bool table = session && session->tablePresent;
    if (table) {
        params.version = 1;
        params.jobKey1 = session->tableKey1, params.jobKey2 = session->tableKey2;
        std::memcpy(params.paramFilePath, session->tablePath, sizeof params.paramFilePath);
        params.colorSpaceKind = session->colorSpaceKind;
        params.gammaTenths = session->gammaTenths;
    }
    return QCCorr_Calculate(table ? &params : nullptr, desc, settings, result, object, amounts, tables, record,
                            noiseRequest);
}

// Scales the shorter side to 240 and the longer one in proportion, capped at 320. 3000 x 3600
// gives 240 x 288, 4000 x 3000 gives 320 x 240, and 6000 x 3000 also gives 320 x 240, so beyond
// 4:3 the proportions are no longer kept. A side below 240 is refused with 1006.
int QCAnalysis_SamplingSize(int32_t width, int32_t height, int32_t* sw, int32_t* sh) {
    if (width < 240 || height < 240)
        return 1006;
    // 64 bits keep the products with 240 and 320 from overflowing on very large pictures.
    int64_t shorter = std::min(width, height), longer = std::max(width, height);
    int32_t l = longer * 240 <= shorter * 320 ? int32_t(longer * 240 / shorter) : 320;
    *sw = width <= height ? 240 : l;
    *sh = width <= height ? l : 240;
    return 0;
}

// Prepares the tree for a new analysis and starts the sampling as its last step. The handle is
// null after any failure up to that step. The codes 1002 to 1004 name the bad argument; 1002 also
// covers an unsupported sample depth or pixel kind.
int QCAnalysis_Begin(QCColorControl* desc, QCCorrObject* record, QCSampling** handle) {
    if (!desc)
        return 1002;
    if (!record)
        return 1003;
    if (!handle)
        return 1004;
    static constexpr int32_t defaults[22] = {768, 0,  100, 250, 359, 7,  230, 0,  0,   1, 10,
                                             240, 20, 15,  2,   -1,  -1, -1,  -1, 100, 0, 200};
    // Resets the first 22 words of the record at each start, before the size is checked, so a
    // refused start has changed them too.
    std::memcpy(record, defaults, sizeof defaults);
    *handle = nullptr;
    int32_t sw = 0, sh = 0;
    if (int rc = QCAnalysis_SamplingSize(desc->lineWidth, desc->lineCount, &sw, &sh))
        return rc;
    QCTreeNode* root = record->root;
    QCZone* zone = root ? QCMem_ZoneOf(root) : nullptr;
    if (!root || !zone)
        return 1006;
    // An earlier analysis may have left these branches behind; they go first so that its values do
    // not mix with the new ones.
    for (const char* name : {"BasicInfo", "Sampling", "Preset"})
        if (QCTreeNode* child = QCTree_FindChild(root, name))
            QCTree_RemoveChild(root, child);
    QCMem_FreeScratch(zone);
    static constexpr const char* names8[7] = {"RGB24",  "BGR24",  "XRGB32", "BGRX32",
                                              "XBGR32", "RGBX32", "YCC24"};
    static constexpr const char* names16[7] = {"RGB48",  "BGR48",  "XRGB64", "BGRX64",
                                               "XBGR64", "RGBX64", "YCC48"};
    // A depth of 0 stands for 8 bits. The kind is range checked because it indexes the seven names
    // below.
    int bits = desc->sampleBits ? desc->sampleBits : 8;
    if ((bits != 8 && bits != 16) || desc->pixelKind < 0 || desc->pixelKind > 6)
        return 1002;
    const char* format = (bits == 8 ? names8 : names16)[desc->pixelKind];
    static constexpr QCColorSpaceDef defaultInput = {
        22, 22, 1, {4361, 3851, 1431, 2224, 7169, 606, 139, 971, 7141}};
    const QCColorSpaceDef* space = desc->sourceSpace;
    // A space whose exponents and matrix are all zero counts as not given, and the default is
    // taken. The second exponent counts only if twoExponents is set.
    bool used = space && (space->exponentA || (space->twoExponents && space->exponentB) ||
                          std::any_of(std::begin(space->matrix), std::end(space->matrix),
                                      [](int32_t v) { return v; }));
    if (!used)
        space = &defaultInput;
    // Exponents are stored in tenths and matrix entries in ten-thousandths: 22 becomes 2.2 and
    // 4361 becomes 0.4361.
    double gamma = (space->twoExponents ? space->exponentB : space->exponentA) / 10.0;
    auto* matrix = static_cast<double*>(QCMem_Calloc(zone, 9 * sizeof(double), 0));
    if (!matrix)
        return 1008;
    for (int i = 0; i < 9; ++i)
        matrix[i] = space->matrix[i] / 10000.0;
    const uint32_t w = uint32_t(desc->lineWidth), h = uint32_t(desc->lineCount);
    const QCParamEntry keys[] = {
        {".BasicInfo.OrgImageWidth", QCV_UINT_IMM, 0, {.u = w}},
        {".BasicInfo.ImageWidth", QCV_UINT_IMM, 0, {.u = w}},
        {".BasicInfo.OrgImageHeight", QCV_UINT_IMM, 0, {.u = h}},
        {".BasicInfo.ImageHeight", QCV_UINT_IMM, 0, {.u = h}},
        {".BasicInfo.SamplingWidth", QCV_UINT_IMM, 0, {.u = uint32_t(sw)}},
        {".BasicInfo.SamplingHeight", QCV_UINT_IMM, 0, {.u = uint32_t(sh)}},
        {".BasicInfo.PixelFormat", QCV_STRING, 0, {.cptr = format}},
        {".BasicInfo.ColorSpace.Matrix.colSize", QCV_UINT_IMM, 0, {.u = 3}},
        {".BasicInfo.ColorSpace.Matrix.rowSize", QCV_UINT_IMM, 0, {.u = 3}},
        {".BasicInfo.ColorSpace.Matrix.value", QCV_DOUBLES, 0, {.ptr = matrix}},
        {".BasicInfo.ColorSpace.Gamma", QCV_DOUBLE, 0, {.cptr = &gamma}},
        {nullptr, 0, 0, {}},
    };
    if (!QCTree_SetValues(zone, root, keys))
        return 1008;
    if (!QCPreset_InitTables(root) || !QCPreset_InitAreas(root))
        return 1008;
    // Written after the preset tables and areas have been set up, as these values go into the same
    // Preset branch.
    if (int rc = QCTree_SetSceneParams(root, record))
        return rc;
    return QCEngine_StartSampling(root, sw, sh, handle);
}

int QCTree_SetSceneParams(QCTreeNode* root, const QCCorrObject* record) {
    if (!root || !record)
        return 1006;
    // MovieMode is bit 6 of the flags: 0x40 gives 1 and 0x3F gives 0. Face detection is switched
    // on by the value 1 alone, not by any nonzero value.
    const QCParamEntry keys[] = {
        {".Preset.QCParamP.MovieMode.Index", QCV_INT_IMM, 0, {.i = int32_t((record->flags >> 6) & 1)}},
        {"...Okao.1.DetectMode.Index", QCV_INT_IMM, 0, {.i = 1}},
        {".....Use.Index", QCV_INT_IMM, 0, {.i = record->faceDetection == 1 ? 1 : 0}},
        {".....MaxUse.Index", QCV_INT_IMM, 0, {.i = 1}},
        {".....Direction.Index", QCV_INT_IMM, 0, {.i = 1}},
        {".....Angle.Index", QCV_INT_IMM, 0, {.i = 2}},
        {".....Pose.Index", QCV_INT_IMM, 0, {.i = 2}},
        {nullptr, 0, 0, {}},
    };
    return QCTree_SetValues(QCMem_ZoneOf(root), root, keys) ? 0 : 1008;
}

// Replaces the level in decision only when the lookup succeeds. A failed lookup is not reported:
// the earlier level stays and the result is still 0.
int QCPipe_ChooseDenoiseLevel(QCColorControl* desc, QCCorrObject* record, QCCorrSettings* settings,
                              QCAnalysisResult* amounts, QCAmounts* decision) {
    if (!desc || !record || !settings || !amounts || !decision)
        return -1;
    // With noise reduction off the level already in the decision is left as it is.
    if (settings->noiseSetting == 0)
        return 0;
    int32_t level = decision->noiseReduction;
    // A level of 0 is not taken over when camera data is present, so the earlier decision survives
    // in that case.
    if (QCNoise_GetLevel(desc->sourceWidth, desc->sourceHeight, desc->camera, settings, &level) == 0 &&
        !(level == 0 && desc->camera && desc->camera->present == 1))
        decision->noiseReduction = level;
    return 0;
}
