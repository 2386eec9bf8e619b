// The sampling definitions below ".Sampling", built from the presets in the image's colour space.
#pragma once

#include "qc_tree.h"

QCTreeNode* QCPreset_InitAreas(QCTreeNode* root);
// A hue of 0 to 359 as a byte: hue x 255 / 359, rounded down.
inline uint32_t QCArea_HueByte(int32_t hue) {
    return hue <= 0 ? 0 : uint32_t(hue) * 255 / 359;
}
