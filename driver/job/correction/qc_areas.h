// The sampling definitions below ".Sampling", built from the presets in the image's colour space.
#pragma once

#include "qc_records.h"
#include "qc_tree.h"

QCTreeNode* QCPreset_InitAreas(QCTreeNode* root);
// A colour space below key (".BasicInfo.ColorSpace", ".Control.ColorSpace") over the sRGB model: 0, 1001
// without out, 1002 when the 16-double matrix block cannot be had. The matrix is a zone block of root's zone.
int QCColorSpace_Read(QCTreeNode* root, const char* key, QCColorSpaceInfo* out);
int QCBasicInfo_GetColorSpace(QCTreeNode* root, QCColorSpaceInfo* out);
// A hue of 0 to 359 as a byte: hue x 255 / 359, rounded down.
inline uint32_t QCArea_HueByte(int32_t hue) {
    return hue <= 0 ? 0 : uint32_t(hue) * 255 / 359;
}
