// The pre-filter every source line passes before halftoning: a tone correction of pixels whose first
// byte stands out, a saturation reduction, and for black-only output a conversion to one byte a pixel.
#pragma once

#include <array>
#include <cstdint>

namespace bandout {

struct BandJobRecord;
class PrintModeSettings;

using ToneTable = std::array<uint8_t, 256>;

// T0 to T4: T[x] = x + offset over ranges of x.
const ToneTable& ToneTableOf(int n);

// Tone kind 0 leaves the pixels alone; kinds 1 and 2 choose the tables of b1 and b2. `pixelBytes` is 3
// or 4 (the fourth byte is left alone).
void ToneFilter(uint8_t* line, int pixels, int pixelBytes, int toneKind);

struct LineFilter {
    int kind = 1;       // 1 tone only, 2 three-byte to grey, 3 four-byte to grey and spare, 4 spare only
    int toneKind = 0;   // 0, 1 or 2
    int step = 4;       // the line geometry's width step
    int pixelBytes = 4; // of the source format; kind 1 filters only pixels of 3 or 4 bytes

    // Works in place on `pixels` pixels of `line`. Kinds 2 and 3 leave one grey byte a pixel followed by
    // step - pixels % step bytes of 255, kind 4 the fourth bytes followed by as many bytes of 0; kind 3
    // writes the fourth bytes to `second` (pixels bytes). The line must hold that padding.
    void Apply(uint8_t* line, int pixels, uint8_t* second) const;
    // Whether the filtered line holds one byte a pixel.
    bool Grey() const { return kind != 1; }
    // Whether Apply leaves every line as it is.
    bool Keeps() const { return kind == 1 && toneKind != 1 && toneKind != 2; }
};

// The page's filter from the job's pixel format, colour mode, flags and item 12000.
LineFilter ChooseLineFilter(const BandJobRecord& job, int item12000, int step);

} // namespace bandout
