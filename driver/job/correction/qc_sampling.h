// The sampling state of one image and the statistics gathered from its in-side buffer.
#pragma once

#include <cstdint>

#include "qc_tree.h"

struct QCPercentile {
    int32_t num; // -1 marks a free slot
    int32_t den; // 0: num is a percentage
    uint32_t value;
};

struct QCAreaStats {
    uint32_t hist[256];
    int32_t minCount;
    QCPercentile* minList;
    int32_t maxCount;
    QCPercentile* maxList;
    uint32_t mean, std, median, mode;
    uint32_t pixelCount;
    uint32_t countedCount;
    uint32_t barCount;
};

struct QCColorRange {
    int32_t flag;
    uint32_t min;
    uint32_t max;
};

// The values index QCStatDesc::ranges, so QCR_COUNT must stay last to size that array.
enum QCRangeIndex { QCR_R, QCR_G, QCR_B, QCR_Y, QCR_HUE, QCR_SATURATION, QCR_BRIGHTNESS, QCR_COUNT };

struct QCStatDesc {
    int32_t kind;
    uint32_t areaNumX;
    uint32_t areaNumY;
    uint32_t dataType;
    int32_t channel;
    const char* key;
    int32_t defIndex;
    uint32_t total;
    QCAreaStats* areas;
    QCColorRange ranges[QCR_COUNT];
    uint32_t mask;
};

struct QCColorConverter;

// The margins are widths cut off each edge, not coordinates: 6000 columns with left and right at
// 1000 leave columns 1000 to 4999. QCSampling_Setup fills the struct by position, so the order of
// the fields matters.
struct QCImageGeometry {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
};

// Holds what Configure and Prepare decide for QCSampling_StoreRows. self ties the struct to its
// address, so it cannot be copied or moved once set up. source is a copy whose margins grow in
// Configure.
struct QCResampler {
    QCResampler* self;
    QCImageGeometry source;
    QCImageGeometry dest;
    // 0 copies rows directly, 1 sends them through the scaler.
    int32_t resample;
    // Not owned: QCSampling_ReleaseBuffers frees the pointer of the same name in QCSampling, not
    // this one.
    void* convBuffer;
    // Opened by Prepare only when bit 16 of the two format codes differs.
    QCColorConverter* converter;
};

// Where a stored piece landed, in target rows and columns. pixels points into a buffer that the
// run does not own.
struct QCSampleRun {
    uint8_t* pixels;
    int32_t firstColumn;
    int32_t row;
    int32_t count;
};

// Negative, to stay apart from the 0 and 1 that QCSampling_StoreRows gives for skipped and stored
// rows.
enum : int {
    QCRS_BAD = -100001,
    QCRS_GEOMETRY = -100002,
    QCRS_CONVERTER = -100003,
};

// Must be zeroed before QCSampling_Setup, since QCSampling_ReleaseBuffers frees the pointers that
// are not null. The buffers, resampler and descriptors belong to it; root is borrowed.
struct QCSampling {
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t sourceFormat;
    uint32_t sourceBits;
    uint32_t bufferBits;
    // If either side is 0, QCSampling_Setup replaces both with its default size.
    uint32_t samplingWidth;
    uint32_t samplingHeight;
    uint8_t* buffer;
    int32_t bytesPerLine;
    uint32_t matrixColSize;
    uint32_t matrixRowSize;
    const double* matrix;
    double gamma;
    int32_t statCount;
    QCStatDesc* stats;
    QCResampler* resampler;
    void* convBuffer;
    uint32_t rowsStored;
    QCTreeNode* root;
};

// Single bits, to be combined in one mask. Each LAB bit is its plain counterpart shifted left by
// 8: QCSM_AVE, 0x10, becomes QCSM_LABAVE, 0x1000. QCSM_STD has no LAB form.
enum : uint32_t {
    QCSM_MAX = 0x1,
    QCSM_MIN = 0x2,
    QCSM_AVE = 0x10,
    QCSM_MED = 0x20,
    QCSM_MODE = 0x40,
    QCSM_STD = 0x80,
    QCSM_LABMAX = 0x100,
    QCSM_LABMIN = 0x200,
    QCSM_LABAVE = 0x1000,
    QCSM_LABMED = 0x2000,
    QCSM_LABMODE = 0x4000,
    QCSM_PIXELNUM = 0x10000,
    QCSM_AREAPIXELNUM = 0x20000,
    QCSM_TOTALPIXELNUM = 0x40000,
    QCSM_BARCOUNT = 0x100000,
};

int QCPixelFormat_FromName(const char* name, uint32_t* code, uint32_t* bits);
int QCSampling_ReadBasicInfo(QCTreeNode* root, QCSampling* sampling);
int QCSampling_Setup(QCTreeNode* root, QCSampling* sampling);
int QCResampler_Configure(QCResampler* r, const QCImageGeometry* source, const QCImageGeometry* dest);
int QCResampler_FitAspect(QCImageGeometry* source, const QCImageGeometry* dest);
int QCResampler_Prepare(QCResampler* r, void* convBuffer);
int QCSampling_StoreRows(QCResampler* r, const uint8_t* pixels, uint8_t* buffer, int32_t row,
                         int32_t firstColumn, int32_t count, QCSampleRun* run);
int QCResampler_ScaleRow(const QCImageGeometry* source, const QCImageGeometry* dest, int32_t row,
                         const uint8_t* pixels, uint8_t* buffer, int32_t firstColumn, int32_t count,
                         QCSampleRun* run);
int QCResampler_ScaleRowConverted(const QCImageGeometry* source, const QCImageGeometry* dest, int32_t row,
                                  const uint8_t* pixels, uint8_t* buffer, int32_t firstColumn, int32_t count,
                                  QCSampleRun* run, QCColorConverter* converter);
// One source line of the analysis: counts it in rowsStored when it was sampled.
int QCSampling_FeedLine(QCSampling* sampling, const uint8_t* pixels, int32_t row, int32_t firstColumn,
                        int32_t count);
// Frees the resampler with its converter, the buffers and the descriptors, and removes the in-side buffer's
// keys; the state itself stays with its owner.
void QCSampling_ReleaseBuffers(QCSampling* sampling);

int QCSampling_BuildStatDescs(QCTreeNode* root, QCSampling* sampling);
int QCSampling_CountDefs(QCTreeNode* root, const char* family);
uint32_t QCSampling_GetStatMask(QCTreeNode* definition, int kind);
int QCSampling_ReadPercentiles(QCTreeNode* definition, const char* which, int32_t* count, int32_t** pairs);
QCPercentile* QCSampling_NewPercentiles(int32_t count, QCZone* zone);
int QCSampling_Analyze(QCSampling* sampling, QCTreeNode* root);
int QCSampling_StoreResults(QCSampling* sampling, QCTreeNode* root);
int QCSampling_StoreLabResults(QCSampling* sampling, QCTreeNode* root, int kind, int labKeys);
int QCSampling_StoreHsbLabResults(QCSampling* sampling, QCTreeNode* root);
int QCSampling_StoreHsbResults(QCSampling* sampling, QCTreeNode* root);
// Frees the descriptors with their areas and lists; null descriptors are accepted.
void QCSampling_FreeStatDescs(QCSampling* sampling);
