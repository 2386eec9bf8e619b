// Packed pixel formats of the correction engine and the movers between them.
#pragma once

#include <cstdint>

// Names the sample layouts that the conversion functions below take as plain uint32_t codes. Each
// 16-bit format is its 8-bit counterpart plus 0x10000000, so QCPF_RGB24 at 0x13010120 becomes
// QCPF_RGB48 at 0x23010120. The buffers are untyped, so their layout is known only from these
// codes, the function called or its sampleBits.
enum QCPixelFormat : uint32_t {
    QCPF_GRAY8 = 0x11000000,
    QCPF_GRAY16 = 0x21000000,
    QCPF_RGB24 = 0x13010120,
    QCPF_BGR24 = 0x13012100,
    QCPF_XRGB32 = 0x14111230,
    QCPF_XBGR32 = 0x14113213,
    QCPF_RGBX32 = 0x14410120,
    QCPF_BGRX32 = 0x14412103,
    QCPF_YCC24 = 0x13004560,
    QCPF_RGB48 = 0x23010120,
    QCPF_BGR48 = 0x23012100,
    QCPF_XRGB64 = 0x24111230,
    QCPF_XBGR64 = 0x24113213,
    QCPF_RGBX64 = 0x24410120,
    QCPF_BGRX64 = 0x24412103,
    QCPF_YCC48 = 0x23004560,
};

int QCPixel_Convert(uint32_t srcFormat, uint32_t dstFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToGray8(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToGray16(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToRgb24(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToRgb48(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToBgr24(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToBgr48(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToYcc24(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_ToYcc48(uint32_t srcFormat, uint32_t count, const void* src, void* dst);
// The destination format comes first here, the reverse of QCPixel_Convert. Both are uint32_t, so
// swapped arguments still compile.
int QCPixel_Reorder(uint32_t dstFormat, uint32_t srcFormat, uint32_t count, const void* src, void* dst);
int QCPixel_YccToRgb(void* dst, const void* src, uint32_t count, int sampleBits);
int QCPixel_RgbToYcc(void* dst, const void* src, uint32_t count, int sampleBits);
