// Drawing the decoded sources on a DC: `vkctl print` and the print benchmark draw with the same code.
#pragma once

#include "print_sources.h"

#include "vkr/win/gdi.h"

#include <string>

namespace vkr::vkctl {

// Drawing a source on a DC, in device units.
struct PrintBox {
    long left, top, width, height;
};

// Where a source of w x h dots lands in the box: scaled to fit or to fill it (centred), or as it is.
PrintBox PlaceSource(const PrintBox& box, double w, double h, const std::string& fit);

struct DrawError {
    std::string what;
    bool refused = false; // the DC refused it: its last error says why
};

// The picture at a smaller size, each pixel the mean of those it stands for.
Picture ShrinkPicture(const Picture& p, long width, long height);

// A picture stretched onto the box, in strips; false with the reason.
bool DrawPicture(HDC dc, const Picture& p, const PrintBox& to, DrawError& error);
// A PDF page placed in the box as `fit` says, rendered once at the size it is drawn.
bool DrawPdfPage(HDC dc, const PdfDocument& pdf, int page, const PrintBox& box, const std::string& fit,
                 DrawError& error);

} // namespace vkr::vkctl
