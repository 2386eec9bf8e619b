// The ink meter and track bar window classes of the language resource module's dialog templates.
#pragma once

#include "meter_command_record.h"

#include <windows.h>

#include <cstdint>

inline constexpr WCHAR kInkMeterClass[] = u"OXInkMeterLIB";
inline constexpr WCHAR kTrackBarClass[] = u"OXTrackBarLIB";
// The meter's default background: drawn as transparent.
inline constexpr COLORREF kMeterTransparent = 0x808000;

// Registers both classes under the module (1); a class already registered stays as it is.
extern "C" int RegisterMeterClasses(HINSTANCE module);
extern "C" void UnregisterMeterClasses(HINSTANCE module);

struct InkMeterData {
    int kind;
    int levels[14]; // 1..13 used
    int style;
    int enabled;
    RECT client;
    HMODULE module;
    char fontFace[260];
    BYTE fontSize;
    int meterIndex;
    int heightPercent;
    int markBitmapId;
    int markSize;
    int textY, markY;
    int placementCode;
    int freeHeight;
    int levelY;
    int showPercentage;
    int clickCommand;
    int bottomAligned;
    int markKind;
    int markOn;
    HPALETTE palette;
    COLORREF background;
    int customBackground;
    int blackAsGrey;
};

// The instance data of a meter window (its first window extra bytes); null for another window.
InkMeterData* InkMeterOf(HWND window);
// The level a style shows (also the percentage's number).
int DisplayedLevel(const InkMeterData& d);
// The ink colour of the meter's kind in its current style.
COLORREF InkColour(const InkMeterData& d);

LRESULT CALLBACK InkMeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK TrackBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_PAINT of both classes: the track bar class paints the track bar, any other the ink meter.
void PaintMeterWindow(HWND window);
void PaintInkMeter(HWND window, InkMeterData& d, HDC dc);
void PaintTrackBar(HWND window, HDC dc);
// Copies a picture drawn off screen; unless opaque, its 0x808000 pixels show the parent's background.
void CopyMeterPicture(HWND window, HDC target, HDC picture, int width, int height, bool opaque);
