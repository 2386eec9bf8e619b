// The answers of DrvDeviceCapabilities by capability index.
#pragma once

#include <windows.h>

class CData;

// How one capability is answered: a constant, a field of the settings' DEVMODE, or a list of the
// settings (with a buffer the list itself, without it the count of the list named by the row).
enum class CapAnswer : BYTE {
    Constant,
    Fields,
    FieldBit,
    Size,
    Extra,
    SpecVersion,
    DriverVersion,
    Papers,
    PaperSizes,
    PaperNames,
    Bins,
    BinNames,
    MediaTypes,
    MediaTypeNames,
    MinExtent,
    MaxExtent,
    Resolutions,
    FileDependencies,
    Personality,
    MediaReady,
};

struct CapRow {
    WORD index;
    CapAnswer answer;
    DWORD value; // the constant, or the dmFields bit
};

inline constexpr CapRow kCapabilityRows[] = {
    {1, CapAnswer::Fields, 0},         {2, CapAnswer::Papers, 0},
    {3, CapAnswer::PaperSizes, 0},     {4, CapAnswer::MinExtent, 0},
    {5, CapAnswer::MaxExtent, 0},      {6, CapAnswer::Bins, 0},
    {7, CapAnswer::FieldBit, 0x1000},  {8, CapAnswer::Size, 0},
    {9, CapAnswer::Extra, 0},          {10, CapAnswer::SpecVersion, 0},
    {11, CapAnswer::DriverVersion, 0}, {12, CapAnswer::BinNames, 0},
    {13, CapAnswer::Resolutions, 0},   {14, CapAnswer::FileDependencies, 0},
    {15, CapAnswer::Constant, 0},      {16, CapAnswer::PaperNames, 0},
    {17, CapAnswer::Constant, 270},    {18, CapAnswer::Constant, 9999},
    {19, CapAnswer::Constant, 2},      {20, CapAnswer::Constant, 1},
    {22, CapAnswer::FieldBit, 0x8000}, {25, CapAnswer::Personality, 0},
    {29, CapAnswer::MediaReady, 0},    {30, CapAnswer::Constant, 0},
    {32, CapAnswer::Constant, 1},      {34, CapAnswer::MediaTypeNames, 0},
    {35, CapAnswer::MediaTypes, 0},
};

inline constexpr DWORD kCapabilityFailure = DWORD(-1);
inline constexpr WCHAR kPersonality[] = u"QRLNL2";

// The answer for one index over a built settings object; kCapabilityFailure for an unknown index.
DWORD AnswerCapability(CData& settings, WORD index, void* output);
// The distinct (x, y) pairs of the model's resolution table in table order, into `out` (pairs of 32-bit
// values) when given; their count, or -1 when the table is empty.
int EnumerateResolutions(CData& settings, LONG* out);
