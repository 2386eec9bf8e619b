// Small parameter files the tests and the fuzz target's seeds start from.
#pragma once

#include <vector>

#include "qc_param_writer.h"

// key6 goes to index 5 of the keys; left out, it stores -1 there, and the other keys stay as the
// entry constructs them.
inline QCParamWriterEntry ParamEntry(uint16_t tag, std::vector<int32_t> values, int key6 = -1) {
    QCParamWriterEntry e;
    e.tag = tag;
    e.values = std::move(values);
    e.keys[5] = key6;
    return e;
}

// Subs built here differ in the hue shift alone, so one that is lost or swapped shows in that
// field.
inline QCHsbAdjustSub HsbSub(int16_t hueShift) {
    QCHsbAdjustSub s{};
    s.minH = 100, s.maxH = 140, s.infH1Size = 10, s.infH2Size = 20;
    s.minS = 30, s.maxS = 90, s.minB = 20, s.maxB = 80;
    s.hueShift = hueShift, s.saturationShift = -5, s.brightnessShift = 7;
    return s;
}

// An entry of every value shape: one value, four colours, signed, bytes, a hue and bytes, the lists.
inline std::vector<QCParamWriterEntry> ParamShapes(bool newer) {
    std::vector<QCParamWriterEntry> v = {
        ParamEntry(0x1206, {40}),
        ParamEntry(0x120A, {0, 230, 190, 170}),
        ParamEntry(0x1214, {0, -6, 4, -6}),
        ParamEntry(0x1260, {200, 150, 120}),
        ParamEntry(0x1263, {20, 100, 150, 1, 2, 3, 4, 9}),
        ParamEntry(0x1225, {300, 10, 20, 30, 40, 50, 60, 70, 80}),
        ParamEntry(0x1304, {-12}),
    };
    QCParamWriterEntry hsb;
    hsb.tag = 0x130F;
    hsb.hsb = {HsbSub(15), HsbSub(-30)};
    v.push_back(hsb);
    QCParamWriterEntry curves;
    curves.tag = 0x1310;
    // Slots 0 and 2 get two points and one, so a single entry covers lists of unequal length with
    // an unfilled slot between them.
    curves.curves[0] = {{64, 70}, {192, 200}};
    curves.curves[2] = {{128, 120}};
    v.push_back(curves);
    if (newer) {
        v.push_back(ParamEntry(0x2201, {100, 2000, 300, 4000}));
        v.push_back(ParamEntry(0x2204, {550}));
    }
    return v;
}

// The order is fixed: 0120 little-endian, 0120 big-endian, then 0121 the same way, so the seed
// writer's seed0 to seed3 follow it.
inline std::vector<QCParamFileImage> ParamSamples() {
    std::vector<QCParamFileImage> out;
    for (const char* version : {"0120", "0121"})
        for (bool big : {false, true}) {
            QCParamFileImage image;
            image.version = version;
            image.bigEndian = big;
            // An 0121 image carries 11 entries, the two extra tags last; an 0120 image stops at 9.
            image.entries = ParamShapes(image.version == "0121");
            out.push_back(image);
        }
    return out;
}
