// The page picture of the watermark settings dialog (its control 16201): the watermark's outline and
// corner handles, the three drags, the conversion between the outline and the record's bounds, the
// anchor grid, and the picture shown for bitmap watermarks.
#pragma once

#include "watermark_record.h"

namespace watermark {

inline constexpr int kPreviewControl = 16201;
inline constexpr int kTextControl = 16206;
inline constexpr int kSizeSlider = 16235;
inline constexpr int kPageMirrored = 2; // bit of the dialog flags

// Pixels of the preview control, in the layout of the record's previewCorners.
struct WatermarkOutline {
    POINT topLeft, topRight, bottomLeft, bottomRight, centre;
};
static_assert(sizeof(WatermarkOutline) == 10 * sizeof(int32_t));

// Fitted text box of MeasurePreviewText for one escapement.
struct TextFit {
    int height = 0;
    double boxWidth = 0, boxHeight = 0;
};

// The preview's part of the dialog's working state.
struct WatermarkEditState {
    HINSTANCE* resourceModule = nullptr;
    int dialogFlags = 0;
    RECT pageRect{}, printRect{};
    int textSurfaceSide = 0; // S: twice the longer side of the preview's client area
    int displayBits = 32;

    WCHAR text[62]{};
    LOGFONTW font{};
    bool ttOnly = false;
    bool bold = false, italic = false, underline = false, circle = false, square = false;
    TextFit tilted, level;

    double angle = 0; // radians shown, clockwise on screen
    double committedAngle = 0;
    double dragStartAngle = 0;
    double size = 0; // percent of the printable diagonal
    int sizeMax = 100;
    uint8_t color[4]{};
    COLORREF displayColor = 0;
    int density = 100;
    int16_t position = 0;

    bool bitmap = false;
    void* previewDib = nullptr; // packed DIB of the reader
    DWORD previewDibBytes = 0;
    void* tintedDib = nullptr; // heap block of the same size
    WCHAR thumbnailPath[260]{};

    WatermarkOutline outline{}, loadedOutline{}, downOutline{};
    POINT downPoint{};
    int outlineWidth = 0, outlineHeight = 0;
    POINT handles[4][4]{}; // squares round top-right, bottom-right, bottom-left, top-left
    int handle = -1;
    POINT anchors[9]{};

    // Drawing: the preview control, its three memory surfaces and the palette of an 8-bit display.
    HWND preview = nullptr;
    SIZE client{};
    HDC backgroundDc = nullptr, workDc = nullptr, textDc = nullptr;
    HBITMAP surfaces[3]{};
    HGDIOBJ oldSurfaces[3]{};
    HPALETTE palette = nullptr;
    int mouseMode = 0; // a MouseMode: which handles DrawOutline shows
};

enum MouseMode : int {
    kModeIdle,
    kModeMove,
    kModeResize,
    kModeRotate,
    kModeRotating,
    kModeLoading,
    kModeFontChange
};

double PrintableDiagonal(const WatermarkEditState& s);
bool IsLevelAngle(double angle);
const TextFit& CurrentFit(const WatermarkEditState& s);

void RotateOutline(WatermarkOutline& outline, int width, int height, double angle, int pageFlags);
// The outline as a polygon region (top-right, top-left, bottom-left, bottom-right).
HRGN OutlineRegion(const WatermarkOutline& outline);
void MakeHandleRegions(WatermarkEditState& s, const WatermarkOutline& copy, double angle);
int HitTestHandle(WatermarkEditState& s, int x, int y);
void MakeBitmapOutline(WatermarkEditState& s);
void MakeTextOutline(WatermarkEditState& s);
void MoveOutline(WatermarkEditState& s, int dx, int dy);
double AngleFromDrag(const WatermarkEditState& s, int x, int y);
// The resize drag; a width-driven drag for texts wider than high. A dialog, when given, has its size
// slider bound the size and follow it.
void ResizeFromHandle(WatermarkEditState& s, int dx, int dy, bool widthDriven, HWND dialog = nullptr);
// Reads the text field and measures it to choose the kind of drag.
void ResizeFromHandle(HWND dialog, WatermarkEditState& s, int dx, int dy);
void BoundsFromOutline(WatermarkEditState& s, int32_t bounds[4]);
void OutlineFromBounds(WatermarkEditState& s, const WatermarkRecord& record);
int OutlinesEqual(const WatermarkOutline& a, const WatermarkOutline& b);

// Page and printable rectangles of the preview, the page fitted into `client` with its aspect kept.
// The page rectangle less the margins, each scaled from page units to the rectangle.
RECT PrintableRect(const RECT& pageRect, SIZE page, const RECT& margins);
void PreviewRectangles(const RECT& client, SIZE page, const RECT& margins, RECT* pageRect, RECT* printRect);
void BuildAnchorGrid(WatermarkEditState& s);
// Places the watermark inside the anchor cell of a preset position (nothing for "User Defined").
void SnapToPosition(WatermarkEditState& s, int16_t position);

void TintPreviewBitmap(WatermarkEditState& s);
// Loads the picture of a bitmap watermark, normally its thumbnail; 1 on success. On failure the user is
// told why and the previous picture stays.
int LoadPreviewBitmap(HWND dialog, WatermarkEditState& s, const WCHAR* bitmapPath, WCHAR* thumbnailPath,
                      int resourceId, const WCHAR* folder);
void FreePreviewBitmap(WatermarkEditState& s);

// Drawing the picture (watermark_pane_draw.cpp). The surfaces are made for the preview control of
// `dialog` and released with ReleasePreviewSurfaces.
void SetupPreviewCanvas(HWND dialog, WatermarkEditState& s);
void SetupWorkSurface(WatermarkEditState& s);
void SetupTextSurface(WatermarkEditState& s);
void ReleasePreviewSurfaces(WatermarkEditState& s);
void ResetWorkSurface(WatermarkEditState& s);
void ShowPreview(WatermarkEditState& s);
void ClearTextSurface(WatermarkEditState& s);
// The edit LOGFONT of the state's styles and angle.
LOGFONTW EditFont(const WatermarkEditState& s);
void MeasurePreviewText(WatermarkEditState& s);
void DrawTextPreview(WatermarkEditState& s, int halfHeight);
void StretchTextPreview(WatermarkEditState& s);
void UpdateTextPreview(WatermarkEditState& s, bool redraw);
void DrawBitmapPreview(WatermarkEditState& s);
void DrawOutline(WatermarkEditState& s);
void FillSolid(HDC dc, const RECT& r, COLORREF colour);
void FrameSolid(HDC dc, const RECT& r, COLORREF colour);
// The watermark colour lightened by the density.
COLORREF DisplayColour(const uint8_t color[4], int density);

} // namespace watermark
