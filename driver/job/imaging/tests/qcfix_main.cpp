// qcfix: corrects a PNG as the printer's automatic photo correction would and prints the statistics
// before and after and the amounts the correction chose.
//   qcfix IN.png OUT.png [MODE] [PARAMFILE]   MODE 6 standard (default), 10 people, 11 landscapes, 12 night
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "photo_fix.h"

namespace {

void printStats(const char* what, const PhotoStats& s) {
    std::printf("%-7s luma mean %6.2f sd %6.2f   R %6.2f G %6.2f B %6.2f\n", what, s.luma, s.sd, s.mean[0],
                s.mean[1], s.mean[2]);
}

// v must point at four values, in the order overall, red, green, blue.
void printFour(const char* name, const int32_t* v) {
    std::printf("  %-20s %5d %5d %5d %5d\n", name, v[0], v[1], v[2], v[3]);
}

} // namespace

// Returns 2 for a wrong call, 1 when reading, the session or writing fails, and 0 otherwise. A
// photo left uncorrected, or one with failed lines, is still written and still returns 0.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: qcfix IN.png OUT.png [MODE] [PARAMFILE]\n");
        return 2;
    }
    RgbPicture in;
    if (!ReadPng(argv[1], &in)) {
        std::fprintf(stderr, "qcfix: cannot read %s as a PNG\n", argv[1]);
        return 1;
    }
    // Text that is not a number becomes mode 0, which the request check refuses like any other
    // unknown mode.
    const int mode = argc > 3 ? std::atoi(argv[3]) : 6;
    QCSessionParams params{};
    if (argc > 4) {
        // Equal length is refused too, because the copy below takes one byte more for the
        // terminator.
        if (std::strlen(argv[4]) >= sizeof params.paramFilePath) {
            std::fprintf(stderr, "qcfix: parameter file path too long\n");
            return 2;
        }
        params.version = 1;
        params.colorSpaceKind = 1;
        std::memcpy(params.paramFilePath, argv[4], std::strlen(argv[4]) + 1);
    }
    // Without a parameter file a null pointer is passed, since the zeroed params carry no valid
    // version.
    const PhotoFix f = FixPhoto(in, mode, 0, argc > 4 ? &params : nullptr);
    // Checked first, as the later results mean nothing without a session.
    if (f.session != 0) {
        std::fprintf(stderr, "qcfix: the session refused the request (%d)\n", f.session);
        return 1;
    }
    // A step that was never reached still shows its initial -1.
    std::printf("analysis start %d, finish %d, calculation %d%s\n", f.begin, f.finish, f.calculate,
                f.corrected ? "" : " -- drawn uncorrected");
    printStats("before", Stats(in));
    printStats("after", Stats(f.out));
    const QCAmounts& a = f.amounts;
    std::printf("amounts (overall, R, G, B):\n");
    printFour("level shadow", a.levelShadow);
    printFour("level highlight", a.levelHighlight);
    printFour("tone shift", a.toneShift);
    printFour("tone offset", a.toneOffset);
    printFour("saturation", a.saturation);
    std::printf("  %-20s %5d\n  %-20s %5d\n  %-20s %5d\n  %-20s %5d / %d\n  %-20s %5d\n", "contrast", a.contrast,
                "brightness", a.brightness, "gamma", a.gamma, "sharpness", a.sharpness, a.sharpnessThreshold,
                "noise reduction", a.noiseReduction);
    if (f.failedLines)
        std::printf("%d lines failed and were left as they were\n", f.failedLines);
    if (!WritePng(argv[2], f.out)) {
        std::fprintf(stderr, "qcfix: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
