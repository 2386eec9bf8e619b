// libpng's options for an eight-bit colour PNG beside the decoding vkctl print does, for the print
// benchmark: whether any of them decodes the same pixels in less time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LibpngWay {
    // vkctl print's transformations, from memory instead of a file.
    AsPrinted,
    // No expansion, strip or background for a picture that needs none; libpng's red-blue swap kept.
    NoTransforms,
    // No transformations at all: the rows as stored, red and blue swapped afterwards.
    SwapAfter,
    // vkctl print's transformations with a 64 KB inflate buffer instead of libpng's 8 KB.
    LargeBuffer,
};

// Decodes a whole eight-bit colour PNG without transparency, read into memory, into blue-green-red rows
// padded to four bytes; false with libpng's reason.
bool LibpngDecode(const std::vector<uint8_t>& file, LibpngWay way, long& width, long& height,
                  std::vector<uint8_t>& bgr, std::string& error);
