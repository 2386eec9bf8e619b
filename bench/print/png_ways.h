// libspng's decoding of a PNG into blue-green-red rows padded to four bytes, beside libpng's in vkctl
// print, for the print benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Decodes a whole PNG file read into memory; false with libspng's reason. Pictures with alpha are
// laid on white, as vkctl print's decoding does.
bool SpngDecode(const std::vector<uint8_t>& file, long& width, long& height, std::vector<uint8_t>& bgr,
                std::string& error);
// The file's bytes, empty when it cannot be read.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path);
