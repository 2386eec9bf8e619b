// What the page renderer and the page driver call in the stamps, page decorations, barcode combining
// and the page's image correction; tests put a recording double in its place.
#pragma once

#include "page_decorations.h"

#include <cstdint>

struct PageRenderer;
class PageObject;

enum class Decoration { Frame, CropMarks, CellBorders, CutLine, CutLineList, WhiteMargins };
int32_t DrawPageDecoration(PageRenderer* r, Decoration d);

int32_t PageCorrection_Create(PageRenderer* r);
int32_t PageCorrection_Analyse(PageRenderer* r);
void PageCorrection_Release(PageRenderer* r);

class PageHooks {
public:
    virtual ~PageHooks() = default;
    // A stamp that fails never fails the page.
    virtual int32_t DrawStamp(PageRenderer* r) { return (::DrawStamp(r), 1); }
    // which: 0 page start, 1 page finish.
    virtual int32_t PageBoundary(PageRenderer* r, int32_t which) { return (::DrawPageBoundary(r, which), 1); }
    // The page finish does not look at what a decoration answers.
    virtual int32_t DrawDecoration(PageRenderer* r, Decoration d) { return (DrawPageDecoration(r, d), 1); }
    // Barcode text objects met by the pre-pass, and the joining of their runs once the page is built.
    virtual void BarcodeText(PageRenderer*, PageObject*);
    virtual void CombineBarcodes(PageRenderer*);
    // The page's image correction set: created, analysed once the objects are built, released.
    virtual int32_t CreateCorrectionSet(PageRenderer* r) { return PageCorrection_Create(r); }
    virtual int32_t AnalysePage(PageRenderer* r) { return PageCorrection_Analyse(r); }
    virtual void ReleaseCorrectionSet(PageRenderer* r) { PageCorrection_Release(r); }
    // After each band of a renderer.
    virtual int32_t BandEnd(PageRenderer*) { return 1; }
};

PageHooks& CurrentPageHooks();
// Null puts the built-in back.
void SetPageHooks(PageHooks* hooks);
