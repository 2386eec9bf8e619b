// The page's image correction set: the page's true-colour images grouped into pictures, one image
// pipeline per picture whose analysis sees the whole picture, and the tiles played from its output.
#pragma once

#include "qc_pipeline.h"
#include "spool_format.h"

#include <cstdint>

struct ImageGroup;
struct JobContext;
struct PageRenderer;

// What the set knows of one image object, filled by the object's Prepare.
struct CorrectionImage {
    enum Mark : uint32_t { kFed = 0x1, kRegistered = 0x2 };
    int32_t dest[4]; // left, top, right, bottom on the page
    int32_t src[4];  // source x, y, width, height in the bitmap
    uint8_t backRop; // record byte 3
    BitmapBlock* block;
    int32_t group;   // 0 free, n grouped, -n processed
    ImageGroup* owner;
    uint32_t marks;
    int32_t place[2]; // position in the group's source space
    CorrectionImage* next;      // the set's list, record order
    CorrectionImage* nextInGroup;
    const void* listedIn; // the set whose list holds it
};

enum CorrectionSetFlag : uint32_t { kSetPreview = 0x2, kSetSingleImages = 0x4 };

struct PageCorrectionSet {
    QCSession* session;
    uint32_t imageCount;
    uint32_t groupCapacity;
    uint32_t groupCount;
    int32_t unionRect[4];
    CorrectionImage* first;
    CorrectionImage* last;
    uint32_t resolution;
    uint32_t flags;
    ImageGroup** groups;
    QCCorrRequest request;
};

// The table-file description handed to the session; absent for copy-on-write views.
struct CorrectionTableFile {
    int32_t version;
    int16_t key48;
    int32_t key2160;
    char path[260];
    int32_t selection;
    int16_t gammaTenths;
};

// The pipeline calls the bridge makes; tests put a failing or counting double in their place.
struct CorrectionBridgeOps {
    int (*create)(QCSession*, const QCCorrRequest*, QCPipeline**);
    int (*begin)(QCPipeline*, int32_t, const QCBitmapGeometry*, QCBitmapGeometry*, uint32_t*, int32_t*,
                 int32_t*, int32_t*, int32_t*, int32_t*, int32_t);
    int (*feed)(QCPipeline*, int32_t, int32_t, const QCBitmapGeometry*, const uint8_t*, int32_t);
    int (*addBand)(QCSourceStage*, int32_t, int32_t, const QCBitmapGeometry*, const uint8_t*);
    int (*draw)(QCStageChain*, const QCBitmapGeometry*, uint8_t*, int32_t, int32_t);
    int (*copyLines)(QCStageChain*, const QCBitmapGeometry*, const uint8_t*, const QCBitmapGeometry*, uint8_t*);
    int (*destroy)(QCPipeline*);
    void* (*alloc)(size_t bytes); // zero-filled
    void (*free)(void* block);
};
// Null restores the real pipeline.
void CorrectionBridge_SetOps(const CorrectionBridgeOps* ops);
const CorrectionBridgeOps& CorrectionBridge_DefaultOps();

// The dpi rounded down to the printing ladder, 16.16.
uint32_t CorrectionResolution(uint32_t dpi);
// The request of a job's record words; set flags 0x4 asks for no automatic correction. Values the
// session would refuse become -1; refused answers whether that happened.
QCCorrRequest CorrectionRequest(uint16_t modeWord, uint16_t colourCode, int32_t subMode, int32_t level,
                                uint16_t options, uint32_t setFlags, bool* refused = nullptr);

// Creates the set into memory; null when the session cannot be created.
PageCorrectionSet* CorrectionSet_Create(void* memory, uint32_t verticalDpi, uint16_t modeWord, uint16_t colourCode,
                                        int32_t subMode, int32_t level, uint16_t options, uint32_t setFlags,
                                        const CorrectionTableFile* table);
// Appends an image of a kind above 3; others are never processed.
void CorrectionSet_Register(PageCorrectionSet* set, CorrectionImage* image);
// Takes an image that goes away out of its set's list.
void CorrectionSet_Unlink(CorrectionImage* image);
int32_t CorrectionSet_AnalysePage(PageCorrectionSet* set);
// The pipeline's output for one tile, freed with FreeRenderedTile; null draws
// the image's own bitmap. keepsSource: the block is the image's own size, its source rectangle stands.
BitmapBlock* ImageGroup_RenderTile(ImageGroup* group, CorrectionImage* image, bool* keepsSource = nullptr);
void CorrectionSet_Release(PageCorrectionSet* set);
int QCPipe_PlanWork(uint32_t* layoutWord, int32_t* base, int32_t* analysis, int32_t* second, int32_t* scaling,
                    int32_t preview, int32_t correctionAllowed, const QCCorrRequest* request, uint32_t layout);
int QCPipe_ReleaseTilesTo(QCPipeline* pipe, int32_t width, int32_t height);

// The page renderer's side: the job's set for a renderer, registration from the image object, release.
int32_t PageCorrection_Create(PageRenderer* r);
int32_t PageCorrection_Analyse(PageRenderer* r);
void PageCorrection_Release(PageRenderer* r);
void PageCorrection_Register(JobContext* job, CorrectionImage* image);
void FreeRenderedTile(BitmapBlock* block);
