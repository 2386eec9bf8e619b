// The built-in correction presets below ".Preset.QCParamP".
#pragma once

#include "qc_tree.h"

// Full mode on a tree without presets, reset mode (Index values only) on one that has them. Returns the
// preset node, or null when it cannot be made or a preset array cannot be allocated.
QCTreeNode* QCPreset_InitTables(QCTreeNode* root);
