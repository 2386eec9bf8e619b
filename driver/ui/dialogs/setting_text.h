// The names of the driver's settings and their values as display text, for the current settings or for
// one saved favourite. The favourite save dialog and the application printing interface list them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class COXRes;
class CData;

// Built by the caller on its stack; nothing is kept between calls.
struct SettingTextContext {
    COXRes* resources = nullptr;
    CData* settings = nullptr;
};

// Writes the string id of the value text; non-zero on success.
using SettingValueHandler = int (*)(const SettingTextContext& context, int index, int* stringId);

struct SettingTextRow {
    int32_t id;
    int32_t labelId;
    // Null for the rows whose free text FormatSettingValue writes by id.
    SettingValueHandler handler;
    // 0 for the rows that only identify a favourite (name, comment, creation time).
    int32_t listFlag;
};

inline constexpr int kSettingTextRowCount = 36;
inline constexpr int kSettingHeadingFirstId = 1000;
// Index of the current settings; 0 and more name a favourite of the user data file.
inline constexpr int kCurrentSettings = -1;

extern const SettingTextRow SettingTextTable[kSettingTextRowCount];

int GetSettingLabel(const SettingTextContext& context, int id, WCHAR* buffer, int count, int* listFlag);
int FormatSettingValue(const SettingTextContext& context, int id, int index, WCHAR* buffer, int count);
bool FormatSettingDateTime(const SettingTextContext& context, const SYSTEMTIME& stamp, WCHAR* buffer, int count);
// g in hundredths: 220 reads 2.2, 205 reads 2.05, 200 reads 2.0.
void FormatGammaNumber(int hundredths, WCHAR* buffer, int count);
int LoadSettingText(const SettingTextContext& context, int stringId, WCHAR* buffer, int count);

// One line of the favourite dialog's comparison: label, current value, saved value.
struct SettingComparisonRow {
    int id;
    std::u16string label, current, saved;
};

// The list-flagged rows in table order for the current settings beside favourite `favorite` (-1: none).
// Settings with no text on either side are left out; a missing value on one side reads "-"; the group
// headings carry no values; setting labels are indented by one blank.
std::vector<SettingComparisonRow> BuildSettingComparison(const SettingTextContext& context, int favorite);
