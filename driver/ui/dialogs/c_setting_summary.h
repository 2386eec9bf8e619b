// The settings summary: labelled text rows in fixed places, the media layout picture and the paper feed
// icon, read from the settings at every paint. The current-settings window paints all of it, the Options
// page only the picture.
#pragma once

#include "pages/c_com_prop_sheet.h"

#include <string>
#include <vector>

// One (width, height) pair in 1/360 inch.
struct PaperPair {
    LONG width, height;
};

// The layout pass's result, which the drawing pass renders; the caller zeroes it and fills the target
// rectangle and the DC. Sizes and margins are in 1/360 inch, rectangles in pixels of the DC.
struct PictureLayout {
    RECT target;
    HDC dc;
    RECT box;
    PaperPair output, source, document;
    RECT outputMargins, sourceMargins, documentMargins; // left, top, right, bottom
    RECT sheets[16];
    POINT outlines[16][6];
    RECT printable[16];
    RECT cells[16];
    RECT images[16];
    // Besides, for the drawing pass and the tests: the whole sheet before a poster cuts it, the tiles and
    // pages in use, and whether the sheet is a booklet's spread.
    RECT sheet;
    int tileCount;
    int pageCount;
    int booklet;
};

// A row of the summary: heading, label with value, a value alone, or the reduction arrow.
struct SummaryRow {
    enum Kind { kHeading, kLabelled, kValueOnly, kArrow };
    int row;
    Kind kind;
    std::u16string label, value;
};

class CSettingSummary {
public:
    CSettingSummary(HWND dialog, PageState* state);
    ~CSettingSummary();
    CSettingSummary(const CSettingSummary&) = delete;
    CSettingSummary& operator=(const CSettingSummary&) = delete;

    // The rows Paint draws, in row order, and the first row of the picture (28, 29 or 30).
    std::vector<SummaryRow> Rows();
    int PictureRow();
    void Paint(int controlId);
    void PaintSettings(HDC dc, const RECT& rect);
    HFONT CreateTextFont(HDC dc, int weight);
    // The text as drawn into `room` pixels: itself, cut with "...", or empty when "..." does not fit.
    static std::u16string FitText(HDC dc, const std::u16string& text, int room);

    // The feed icon of the current settings, and the overlay combined into it (0: none).
    int FeedIconId();
    int OverlayId();

    int LayoutPicture(PictureLayout* layout, int boxMode, int* pictureRow);
    int LayoutOutputPaper(int code, PictureLayout* layout);
    int LayoutSourcePaper(int code, PictureLayout* layout);
    int LayoutDocumentPaper(int code, PictureLayout* layout);
    int DrawLayoutPicture(HDC dc, PictureLayout* layout);

    // The sample bitmap of page k (0 to 3) after the N-up order.
    int SampleBitmap(int page);
    // Loads a bitmap of the picture module; through the summary's palette at 8 bits or fewer.
    HBITMAP LoadPicture(int id);

    CCtrlGroup binding;
    HPALETTE palette = nullptr;
    // How many palettes the summary made (1 at most); the tests read it.
    int palettesMade = 0;

private:
    bool bound() const;
    int imageWidthTenthMm();
    int pairOf(int code, PaperPair* pair, RECT* margins, int which);
};
