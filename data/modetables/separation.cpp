#include "separation.h"

#include <algorithm>
#include <cmath>

namespace modetables {

namespace {

// Grey balance: cyan carries the neutral, magenta and yellow a little less of it.
constexpr double kBalanceC = 1.0, kBalanceM = 0.86, kBalanceY = 0.84;
// Black starts in the middle tones and reaches full black at the darkest neutral.
constexpr double kBlackStart = 0.30, kBlackPower = 1.1;
// Under-colour removal takes a share of the black out of the coloured inks: enough that the darkest
// neutral stays within the tightest ink limit (200 %), and little enough that the share times the black's
// steepest slope stays below 1, so the coloured inks of a grey ramp still fall as it lightens.
constexpr double kUcr = 0.63;

double blackOf(double grey) {
    if (grey <= kBlackStart)
        return 0;
    return std::pow((grey - kBlackStart) / (1 - kBlackStart), kBlackPower);
}

} // namespace

Inks Separate(double r, double g, double b, double limit) {
    // Ink needs rise a little faster than the complement in the light tones.
    auto need = [](double v) { return std::pow(1 - v, 1.08); };
    double c = need(r), m = need(g), y = need(b);
    double k = blackOf(std::min({c, m, y}));
    double removed = kUcr * k;
    // The grey balance holds for neutrals and fades with chroma, so that solid primaries and secondaries
    // get their full ink.
    const double chroma = std::max({c, m, y}) - std::min({c, m, y});
    auto balanced = [&](double factor, double v) { return (factor + (1 - factor) * chroma) * (v - removed); };
    Inks out{balanced(kBalanceC, c), balanced(kBalanceM, m), balanced(kBalanceY, y), k};
    // Total ink limit: the coloured inks give way and black stays, so shadows keep their depth.
    double colour = out.c + out.m + out.y;
    double room = std::max(0.0, limit - out.k);
    if (colour > room && colour > 0) {
        double f = room / colour;
        out.c *= f;
        out.m *= f;
        out.y *= f;
    }
    out.c = std::clamp(out.c, 0.0, 1.0);
    out.m = std::clamp(out.m, 0.0, 1.0);
    out.y = std::clamp(out.y, 0.0, 1.0);
    out.k = std::clamp(out.k, 0.0, 1.0);
    return out;
}

} // namespace modetables
