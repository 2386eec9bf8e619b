// The settings dialog's template, control ids, strings, choice lists and help topics.
#pragma once

#include <windows.h>

inline constexpr UINT kPatUtyTemplate = 147;
inline constexpr const WCHAR* kPatUtyProperty = u"OX_PATLITE_UTY";

enum PatUtyId : int {
    kIdHelp = 34250,
    kIdAddress = 34253,
    kIdPort = 34255,
    kIdUsed = 34257,
    kIdState = 34259,
    kIdTest = 34260,
    kIdLamp1 = 34265,
    kIdLamp2 = 34266,
    kIdLamp3 = 34267,
    kIdSound = 34269,
    kIdDefault = 34271,
};

enum PatUtyString : UINT {
    kStrTitle = 34200,
    kStrStates = 34201, // ready, printing, error
    kStrLampFirst = 34204,
    kStrLampSecond = 34205,
    kStrLampNone = 34206,
    kStrSoundNone = 34207,
    kStrSoundFirst = 34208,
    kStrSoundSecond = 34209,
    kStrTesting = 34230,
    kStrCommError = 34231,
    kStrAskDefault = 34232,
    kStrHelpItem = 34233,
    kCmdHelpItem = 34234,
};

// A choice list: its control, the mask of its bits in the pattern, and its items' strings and bits.
struct PatternList {
    int id;
    BYTE mask;
    UINT strings[3];
    BYTE bits[3];
};
inline constexpr PatternList kPatternLists[] = {
    {kIdLamp1, 0x21, {kStrLampFirst, kStrLampSecond, kStrLampNone}, {0x01, 0x20, 0x00}},
    {kIdLamp2, 0x42, {kStrLampFirst, kStrLampSecond, kStrLampNone}, {0x02, 0x40, 0x00}},
    {kIdLamp3, 0x84, {kStrLampFirst, kStrLampSecond, kStrLampNone}, {0x04, 0x80, 0x00}},
    {kIdSound, 0x18, {kStrSoundNone, kStrSoundFirst, kStrSoundSecond}, {0x00, 0x08, 0x10}},
};

struct HelpTopic {
    int id;
    DWORD topic;
};
inline constexpr HelpTopic kHelpTopics[] = {
    {147, 0x5300},   {34251, 0x5305}, {34252, 0x5305}, {34253, 0x5305}, {34254, 0x5305}, {34255, 0x5305},
    {34257, 0x5310}, {34258, 0x5315}, {34260, 0x5320}, {34261, 0x5325}, {34262, 0x5325}, {34263, 0x5325},
    {34264, 0x5325}, {34268, 0x5330}, {34271, 0x5335},
};
