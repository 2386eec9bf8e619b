// Denoising and enlarging RGB pictures with the pipeline's kernels, and PNG files in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

bool ReadPng(const std::string& path, RgbPicture* out);
bool WritePng(const std::string& path, const RgbPicture& pic);

// The weight tables of factor k for a request level (0, 5, 10), or the plain ones (-1).
std::vector<int32_t> WeightTables(int k, int requestLevel);

// Denoises with the noise setting (1 or 2) and level 0..5, the edges repeated as the stage does.
RgbPicture Denoise(const RgbPicture& in, int setting, int level);
// Enlarges by the kernel "sep2", "sep3", "sep4", "adapt2" or "adapt3" at filter level 0, 2, 3 or 4, with the
// tables the stages give it; empty for an unknown kernel.
RgbPicture Enlarge(const RgbPicture& in, const std::string& kernel, int level);
