// The track bar's instance data and layout, shared by its procedure and the tests.
#pragma once

#include <windows.h>

struct TrackBarData {
    int thumbX;
    int centreY;
    int maximum;
    int minimum;
    int pageSize;
    int ticksOn;
    int focused;
    int dragging;
    int mark;
    int tickFrequency;
    int offset;
    int keyInProgress;
    HHOOK hook;
    RECT client;
    int channelLength;
    int perStep; // pixels per step, or steps per pixel when compressed
    int narrowing, topOffset, bottomOffset, channelEnd, rightMargin, leftMargin;
    int position, previousPosition;
    int periods[3];
    int unspread; // remainder pixels no period takes
    int compressed;
    int enabled;
    int keyState, key, secondKey;
    int notificationStyle;
};

inline constexpr UINT_PTR kTrackBarRepeatTimer = 99;

TrackBarData* TrackBarOf(HWND window);
void LayoutTrackBar(TrackBarData& d);
int TrackBarX(const TrackBarData& d, int position);
int TrackBarNearest(const TrackBarData& d, int x);
