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

// The paper a document goes on when the roll does not take it at its own size, as a print dialog fits
// it onto the printer's default medium. Sizes are across the feed (width) and along it (length).
struct FittedPaper {
    double width = 0, length = 0;
    bool turned = false; // a quarter turn: the document's width runs along the feed
};
// A document of `width` x `length` onto a medium of `mediumWidth` x `mediumLength`: "fit" scales it,
// keeping its proportions, to the largest size the medium holds and gives that size as the paper; "fill"
// gives the medium, the document filling it; either turns it a quarter when `mayTurn` and that shows it
// larger. "actual" (or a size of zero) fits nothing: false.
bool FitOntoMedium(double width, double length, double mediumWidth, double mediumLength,
                   const std::string& fit, bool mayTurn, FittedPaper& out);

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
