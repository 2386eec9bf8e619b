// Denoises or enlarges a PNG with one of the pipeline's kernels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging_tool.h"

// Returns 2 for wrong usage or an unknown operation and 1 when a file can't be read or written.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s denoise <setting 1|2> <level 0-5> in.png out.png\n"
                     "       %s enlarge <sep2|sep3|sep4|adapt2|adapt3> <level 0|2|3|4> in.png out.png\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::string what = argv[1], kind = argv[2];
    int level = std::atoi(argv[3]);
    RgbPicture in;
    // Edge repetition needs at least one pixel to copy, so an empty picture is refused here.
    if (!ReadPng(argv[4], &in) || in.w < 1 || in.h < 1) {
        std::fprintf(stderr, "cannot read %s\n", argv[4]);
        return 1;
    }
    RgbPicture out;
    // The second argument is a number for denoising but a kernel name for enlarging.
    if (what == "denoise")
        out = Denoise(in, std::atoi(kind.c_str()), level);
    else if (what == "enlarge")
        out = Enlarge(in, kind, level);
    // Both an unknown operation and an unknown kernel name leave the picture empty.
    if (out.rgb.empty()) {
        std::fprintf(stderr, "unknown operation %s %s\n", what.c_str(), kind.c_str());
        return 2;
    }
    if (!WritePng(argv[5], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
