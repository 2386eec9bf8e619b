// Separation model of the CMYK inkjet on label media: RGB to ink amounts.
#pragma once

namespace modetables {

struct Inks {
    double c, m, y, k; // 0..1 each
};

// r, g, b in 0..1; limit is the total ink limit in full inks (2.0 = 200 %).
Inks Separate(double r, double g, double b, double limit);

} // namespace modetables
