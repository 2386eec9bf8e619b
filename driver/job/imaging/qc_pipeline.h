// The image pipeline of Jobengine: the job's correction session, one pipeline per image object, and the
// chain of stages that pulls source lines through correction, noise reduction, sharpening or enlargement.
#pragma once

#include <cstdint>

#include "qc_records.h"

struct QCSampling;
struct QCZone;

// Result codes of the pipeline.
enum : int32_t {
    QCP_OK = 0,
    QCP_PASS_THROUGH = 0x10000,
    QCP_BAD_SOURCE_LAYOUT = 4,
    QCP_BAD_DEST_LAYOUT = 6,
    QCP_NO_MEMORY = 7,
    QCP_NOT_BEGUN = 10,
    QCP_BAD_ARGUMENT = 11,
    QCP_NO_PIPELINE = 12,
    QCP_NO_DATA = 13,
    QCP_AGAIN = 14,
    QCP_BAD_RESOLUTION = 15,
    QCP_LAYOUTS_DIFFER = 17,
    QCP_NOTHING_TO_DO = 18,
    QCP_PENDING = 19,
    QCP_CORRECTION_FAILED = 20,
    QCP_NOT_PASS_THROUGH = 23,
    QCP_FORMAT_REFUSED = 24,
    QCP_FREE_FAILED = -1,
};

constexpr uint32_t QC_BOTTOM_UP = 0x80000;

struct QCBitmapGeometry {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t layout; // low 16 bits the layout code; QC_BOTTOM_UP
    int32_t stride;
    int32_t extra[3];
};

// The seven printing resolutions, 16.16 dots per inch.
inline constexpr uint32_t QC_RESOLUTIONS[7] = {0x780000,  0xB40000,  0xF00000, 0x12C0000,
                                               0x1680000, 0x2580000, 0x2D00000};

// The job's correction request, fourteen words.
struct QCCorrRequest {
    int32_t size;
    uint32_t flags; // bit 15: no enlargement
    int32_t mode;
    int32_t subMode;
    int32_t level;
    int32_t noiseSetting;
    int32_t further[8];
};
static_assert(sizeof(QCCorrRequest) == 56);

struct QCSession;

// The engine's services as the pipeline calls them; tests swap the table for a scripted double.
struct QCEngineOps {
    int (*calculate)(QCSession* session, QCColorControl* desc, QCCorrSettings* settings,
                     QCAnalysisResult* amounts, QCCorrObject* record, QCAmounts* decision,
                     QCCorrTables* tables, QCParamRecord* presetArea, int32_t noiseSetting);
    int (*applyLine)(QCColorControl* desc, QCCorrObject* record, QCCorrTables* tables, const uint8_t* source,
                     uint8_t* destination);
    int (*analysisBegin)(QCColorControl* desc, QCCorrObject* record, QCSampling** handle);
    int (*feedLine)(QCColorControl* desc, QCCorrObject* record, QCSampling* handle, const uint8_t* line,
                    int32_t index);
    int (*finish)(QCColorControl* desc, QCCorrObject* record, QCSampling* handle, QCAnalysisResult* amounts);
    int (*releaseBuffers)(QCColorControl* desc, QCSampling* handle);
    void (*initRecord)(const QCCorrRequest* request, const QCSessionParams* table, QCColorControl* tmpl,
                       QCCorrObject* record, const QCCorrSettings* settings, QCParamRecord** presetArea);
    int (*setDefaultCurves)(QCColorControl* tmpl, int32_t points, int32_t word);
    int (*release)(QCCorrTables* tables);
};
// The table in use; null restores the engine's own.
void QCEngine_SetOps(const QCEngineOps* ops);
const QCEngineOps& QCEngine_Ops();
const QCEngineOps& QCEngine_DefaultOps();

struct QCSession {
    QCSession* self;
    int32_t correctionEnabled;
    int32_t scalingAllowed;
    int32_t request[12];
    int32_t tablePresent;
    int32_t tableKey1;
    int32_t tableKey2;
    char* tablePathAddress;
    int32_t colorSpaceKind;
    int16_t gammaTenths;
    char tablePath[260];
    int32_t copiedWord;
    QCCorrSettings settings;
    QCCorrObject record;
    QCColorControl lineTemplate;
    QCParamRecord* presetArea; // the record below
    QCParamRecord paramRecord;
    QCZone* zone;
    QCTreeNode* root;
    void* analysisBlocks[2];
    int32_t* weights[3];       // request weights for factors 2, 3 and 4
    int32_t* linearWeights[3]; // the plain weights, for the level-0 kernels
};

int QCRequest_Validate(const QCCorrRequest* request);
int QCRequest_Translate(const QCCorrRequest* request, QCCorrSettings* settings);
int QCSession_Create(int32_t scalingAllowed, const QCCorrRequest* request, const QCSessionParams* table,
                     QCSession** out);
int QCSession_Destroy(QCSession* session);
// The interpolation weights of factor k (2, 3 or 4), built on first use; linear picks the plain set.
int QCSession_GetWeights(QCSession* session, int k, int linear, int32_t** tables);
int QCAnalysis_Begin(QCColorControl* desc, QCCorrObject* record, QCSampling** handle);
int QCTree_SetSceneParams(QCTreeNode* root, const QCCorrObject* record);
int QCAnalysis_SamplingSize(int32_t width, int32_t height, int32_t* samplingWidth, int32_t* samplingHeight);

// The six operations of a stage, in slot order.
using QCSetRegionFn = int (*)(void* stage, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
using QCLineFn = int (*)(void* stage, uint8_t** line);
using QCReleaseFn = int (*)(void* stage);
using QCRegionFn = int (*)(void* stage, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
struct QCStageOps {
    QCSetRegionFn SetRegion;
    QCLineFn FirstLine;
    QCLineFn NextLine;
    QCReleaseFn Release;
    QCRegionFn SourceRegionOf;
    QCRegionFn OutputRegionOf;
};

struct QCPipeline;
struct QCStageChain;
using QCDrawFn = int (*)(QCStageChain* chain, const QCBitmapGeometry* geometry, uint8_t* data, int32_t x,
                         int32_t y);

struct QCStageChain {
    QCStageChain* self;
    QCPipeline* pipe;
    void* first;
    int32_t outWidth, outHeight, outBytesPerPixel;
    uint32_t outLayout;
    int32_t inWidth, inHeight, inBytesPerPixel;
    uint32_t inLayout;
    QCDrawFn draw;
    QCStageOps ops;
};

struct QCSourceStage;

struct QCPipeline {
    QCPipeline* self;
    QCSession* session;
    QCStageChain* chain;
    QCSourceStage* source;
    int32_t begun;
    int32_t scaling;
    int32_t correction;
    int32_t analysisState;
    int32_t analysisWanted;
    int32_t sessionWord;
    void* scratch;
    int32_t scratchWord;
    QCBitmapGeometry sourceGeometry;
    int32_t sourceBytesPerPixel;
    QCBitmapGeometry outputGeometry;
    int32_t outputBytesPerPixel;
    QCBitmapGeometry scaledGeometry;
    int32_t scaledBytesPerPixel;
    int32_t margins[4]; // left, top, right, bottom
    int32_t factor;
    int32_t positions[3];
    QCCorrSettings settings;
    QCCorrObject record;
    QCCorrTables tables;
    QCAnalysisResult amounts;
    QCSampling* analysis;
    int32_t analysisWord;
    QCColorControl desc;
    int32_t formatIndex;
    QCAmounts decision;
    uint32_t requestFlags;
    int32_t subMode;
    int32_t level;
    int32_t fastMode;
    int32_t passThrough;
    int32_t lineFailed; // a correction line failed during the current draw
    decltype(QCEngineOps::feedLine) addLine;
    decltype(QCEngineOps::finish) finishAnalysis;
};

int QCPipe_Create(QCSession* session, const QCCorrRequest* request, QCPipeline** out);
int QCPipe_Begin(QCPipeline* pipe, int32_t scalingKind, const QCBitmapGeometry* source,
                 QCBitmapGeometry* destination, uint32_t* resolution, int32_t* left, int32_t* top,
                 int32_t* right, int32_t* bottom, int32_t* factor, int32_t fastMode);
int QCPipe_FeedAnalysisLines(QCPipeline* pipe, int32_t x, int32_t y, const QCBitmapGeometry* piece,
                             const uint8_t* data, int32_t final);
int QCPipe_BuildStages(QCPipeline* pipe, QCStageChain** chain, QCSourceStage** source);
int QCPipe_Destroy(QCPipeline* pipe);
int QCPipe_ChooseDenoiseLevel(QCColorControl* desc, QCCorrObject* record, QCCorrSettings* settings,
                              QCAnalysisResult* amounts, QCAmounts* decision);
// The enlargement factor for target resolution t: 1 to 3, the scaled size and the effective resolution;
// 11 for a size below 1.
int QCPipe_PlanFactor(uint32_t t, int32_t w, int32_t h, int32_t destHeight, int32_t* factor,
                      int32_t* scaledWidth, int32_t* scaledHeight, uint32_t* effective);

int QCStageChain_Draw(QCStageChain* chain, const QCBitmapGeometry* geometry, uint8_t* data, int32_t x,
                      int32_t y);
int QCStageChain_CopyLines(QCStageChain* chain, const QCBitmapGeometry* piece, const uint8_t* source,
                           const QCBitmapGeometry* outPiece, uint8_t* output);

int QCTileList_AddBand(QCSourceStage* stage, int32_t x, int32_t y, const QCBitmapGeometry* band,
                       const uint8_t* data);
int QCTileList_ReleaseDone(QCSourceStage* stage, int32_t x, int32_t y);
int QCTileList_Count(const QCSourceStage* stage);

// Bytes per pixel and R, G, B positions of a pipeline layout code (1, 2, 4, 8; others as 2).
int QCPixel_LayoutChannels(uint32_t layoutCode, int32_t positions[3]);
int QCLayout_FormatIndex(uint32_t layoutCode);

// Stage builders (internal to the chain's build).
int QCSourceStage_Create(QCPipeline* pipe, QCSourceStage** out, QCStageOps* slots, int32_t ringLength);
int QCCorrStage_Create(QCPipeline* pipe, void** out, QCStageOps* slots, int32_t linesBelow);
int QCDenoiseStage_Create(QCPipeline* pipe, void** out, QCStageOps* slots, int32_t linesBelow);
int QCSharpenStage_Create(QCPipeline* pipe, void** out, QCStageOps* slots, int32_t linesBelow);
int QCEnlargeStage_Create(QCPipeline* pipe, int k, void** out, QCStageOps* slots, int32_t linesBelow);

// Block memory of the pipeline: zero-filled, locked for life.
void* QCPipe_Alloc(uint32_t bytes);
int QCPipe_Free(void* block);
