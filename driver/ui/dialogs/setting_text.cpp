// Setting labels and value texts. Every value is read from DEVMODE bytes: the current settings' own, or
// the DEVMODE stored in a favourite record (same positions), so both indexes take one path.
#include "dialogs/setting_text.h"

#include "config/safe_string.h"
#include "entry/c_ox_res.h"
#include "entry/debug_hook.h"
#include "pages/c_com_prop_sheet.h"

#include "c_data.h"

#include <cstring>
#include <vector>

namespace {

// Turns a setting id into its label and value text, and builds the list that sets the current
// settings against one favourite. FormatSettingValue tries fixedRule first, for values that need
// free text; otherwise the table row's handler picks a string id and LoadSettingText loads it. A
// negative index selects the current settings, zero and up a favourite. Handlers start by setting
// their output to kUnknown, so returning 1 without choosing an id shows that string, while
// returning 0 means there is no value to show. Several handlers use context.settings untested and
// depend on the null check in FormatSettingValue.
constexpr int kUnknown = 17032;
constexpr int kSettingTextOn = 17021;
constexpr int kSettingTextOff = 17022;
constexpr int kSettingTextFirstUserMediaId = 3000;

// The settings one index names; `ok` is false when the index names no favourite.
class SettingFields {
public:
    // A negative index borrows the live DEVMODE, so the object must not outlive that block. A
    // favourite is read into copy_ and bytes_ then points into this object's own vector; a copied
    // object would still point at the source's buffer, so hand these around by reference.
    SettingFields(const SettingTextContext& context, int index) {
        CData* data = context.settings;
        if (data == nullptr || data->GetDevMode() == nullptr)
            return;
        if (index < 0) {
            bytes_ = reinterpret_cast<const BYTE*>(data->GetDevMode());
            return;
        }
        // Starting at 0 refuses every favourite if GetFavoriteCount leaves the count unset. The
        // 0xFFFF limit protects the WORD cast below, where 65536 would wrap to favourite 0.
        int count = 0;
        data->GetFavoriteCount(&count);
        if (index >= count || index > 0xFFFF)
            return;
        copy_.resize(kDevModeSize);
        // bytes_ is set only after a successful read, so a failed one leaves ok() false although
        // copy_ is already allocated.
        if (data->GetFavoriteDevMode(WORD(index), copy_.data(), kDevModeSize))
            bytes_ = copy_.data();
    }
    bool ok() const { return bytes_ != nullptr; }
    const BYTE* bytes() const { return bytes_; }
    // A field that cannot be read answers 0, so the flag reads answer "not set".
    template <typename T> int at(size_t offset) const {
        if (!bytes_)
            return 0;
        T value{};
        // memcpy allows a position of any alignment. T decides both width and sign: the bytes FF
        // FF give -1 as int16_t but 65535 as uint16_t.
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return int(value);
    }
    bool flag(size_t offset, uint32_t mask) const { return (uint32_t(at<int32_t>(offset)) & mask) != 0; }

private:
    const BYTE* bytes_ = nullptr;
    std::vector<BYTE> copy_;
};

// DEVMODE byte positions of the settings read here.
enum Field : size_t {
    // Only positions are kept here. Width and sign come from the type each caller gives to at(),
    // so a position and the types used with it have to change together.
    kOrientation = 76,
    kPaperSize = 78,
    kCopies = 86,
    kDefaultSource = 88,
    kSettingTextCollate = 100,
    kPaperSourceNumber = 324,
    kPrintModeId = 334,
    kMediaTypeId = 336,
    kColorKind = 340,
    kColorPreset = 344,
    kColorMode = 346,
    kBrightness = 424,
    kColorControlsOn = 426,
    kPrintFlags = 444,
    kLayoutFlags = 472,
    kMediaFlags = 484,
    kPaperHandling = 488,
    kMediaForm = 776,
    kMediaWidth = 836,
    kMediaLength = 840,
    kOutputPaper = 846,
    kPrintAreaFlags = 952,
    kReducedLayout = 956,
    kScale = 960,
    kCutInterval = 1082,
    kNotification = 1084,
    kPositionHorizontal = 1088,
    kPositionVertical = 1092,
    kSettingTextPlatenManual = 1104,
    kPlatenLevel = 1108,
    kMetricUnits = 9812,
    kOriginalWidth = 17988,
    kOriginalLength = 17992,
    kInkProfileBkCMY = 18824,
    kInkProfileBk = 18828,
};

// Either bit, 0x02 or 0x08, is enough. Ids 33, 34, 47 and 48 have a value only when this holds.
bool reducedOutput(const SettingFields& f) { return f.flag(kReducedLayout, 0x0A); }

int copyText(WCHAR* buffer, int count, const WCHAR* text) {
    if (!buffer || count <= 0)
        return 0;
    SafeStrCopyW(buffer, size_t(count), text);
    return 1;
}

// The buffer is not checked here, so callers must have done that already. A failed append is
// reported to DebugHook but still returns 1, because the text built so far is kept.
int appendText(WCHAR* buffer, int count, const WCHAR* text) {
    if (SafeStrCatW(buffer, size_t(count), text) < 0)
        DebugHook();
    return 1;
}

int formatNumber(WCHAR* buffer, int count, int value, const WCHAR* suffix = u"") {
    if (!buffer || count <= 0)
        return 0;
    // The suffix travels as an argument, so its percent sign is not parsed as a format: value 86
    // with suffix "%" gives "86%".
    SafeFormatW(buffer, size_t(count), u"%d%s", value, suffix);
    return 1;
}

// A paper code as a name: a user media definition allowed for the current paper source, or the code
// itself as the id of the paper's name string.
int paperName(const SettingTextContext& context, int code, WCHAR* buffer, int count) {
    // Codes from 3000 up belong to user media and need two lookups, code to position and position
    // to name; if either fails there is no text. Lower codes are used directly as string ids.
    if (code >= kSettingTextFirstUserMediaId) {
        WORD position = 0;
        WCHAR name[64] = {};
        if (!context.settings->FindUserPaper(0, code, &position) ||
            !context.settings->GetUserMediaName(position, name, 64))
            return 0;
        return copyText(buffer, count, name);
    }
    // This path returns the loaded character count, not 1, so callers may only test the result for
    // zero.
    return LoadSettingText(context, code, buffer, count);
}

// A length in 0.1 mm in the current settings' unit; the sign is put back after the conversion.
int formatLength(const SettingTextContext& context, int value, bool isSigned, WCHAR* buffer, int count) {
    if (!buffer || count <= 0)
        return 0;
    // The unit comes from the current settings even when the value belongs to a favourite, so both
    // columns of a comparison use the same unit.
    const SettingFields current(context, kCurrentSettings);
    const bool metric = current.at<int32_t>(kMetricUnits) != 0;
    // The 64-bit type keeps the multiplication by 100, and the negation of the lowest int, from
    // overflowing.
    int64_t magnitude = value;
    const bool negative = isSigned && value < 0;
    if (negative)
        magnitude = -magnitude;
    // Converts 0.1 mm to hundredths of an inch, with 127 added to round to nearest: 2100 gives
    // 210127 / 254 = 827. Rounding works on the magnitude because division truncates towards zero:
    // -50 becomes -20 this way, but would give -19 if the sign were left in.
    if (!metric)
        magnitude = (magnitude * 100 + 127) / 254;
    WCHAR number[260] = {};
    FormatScaledNumber(int32_t(negative ? -magnitude : magnitude), number, metric ? -1 : -2);
    copyText(buffer, count, number);
    WCHAR unit[64] = {};
    // A missing unit string is not a failure; the bare number is kept and the result is still 1.
    if (LoadSettingText(context, metric ? 3020 : 3021, unit, 64))
        appendText(buffer, count, unit);
    return 1;
}

// ResolveGamma and GetMediaSelection take a source selector plus a favourite number, not a signed
// index, so the index is split: -1 becomes (0, 0) and favourite 3 becomes (1, 3).
int formatGamma(const SettingTextContext& context, int index, WCHAR* buffer, int count) {
    CData* data = context.settings;
    const int from = index < 0 ? 0 : 1;
    const int favorite = index < 0 ? 0 : index;
    int mode = -1, kind = -1, preset = -1, colorMode = -1;
    if (!data->GetMediaSelection(&mode, &kind, &preset, &colorMode, nullptr, from, favorite))
        return 0;
    // Kind 1 has a gamma only if its print mode passes the sub-flag test for the colour mode. Kind
    // 0 passes without a test, and other kinds, including an unset -1, give no text.
    if (kind == 1) {
        if (mode < 0 || !data->TestPrintModeSubFlag(WORD(mode), 1, colorMode))
            return 0;
    } else if (kind != 0) {
        return 0;
    }
    FormatGammaNumber(data->ResolveGamma(0, from, favorite), buffer, count);
    return 1;
}

// The print-mode index of the setting: the current one, or the one its stored media type and mode name.
bool printModeIndex(const SettingTextContext& context, const SettingFields& f, int index, WORD* mode) {
    // The current index is taken from the settings object itself; a favourite's has to be looked
    // up from the media type and mode ids stored in its DEVMODE.
    if (index < 0) {
        *mode = context.settings->GetCurrentPrintModeIndex();
        return true;
    }
    *mode = context.settings->FindPrintModeIndex(f.at<int32_t>(kMediaTypeId), f.at<int16_t>(kPrintModeId));
    return true;
}

int onOff(bool on, int* out) {
    *out = on ? kSettingTextOn : kSettingTextOff;
    return 1;
}

// ---- Row handlers ----

int mediaFormText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    int form = f.at<uint16_t>(kMediaForm);
    const int code = f.at<int16_t>(kPaperSize);
    WORD position = 0;
    // For the current settings, the form stored with a user paper overrides the DEVMODE field. If
    // either lookup fails the field's own value stays; a favourite uses its field in every case.
    if (index < 0 && code >= kSettingTextFirstUserMediaId &&
        context.settings->FindUserPaper(0, code, &position)) {
        WORD stored = 0;
        if (context.settings->GetUserMediaForm(position, &stored))
            form = stored;
    }
    *out = 9000 + form;
    return 1;
}

int mediaSavingText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    int source = 0, form = 0;
    // The paper source index is not used afterwards; the lookup only has to succeed. mediaFormText
    // supplies string ids, so 9005 and 9003 stand for form values 5 and 3, and other forms have no
    // value in this row.
    if (!f.ok() || !context.settings->FindPaperSourceIndex(&source, f.at<int16_t>(kDefaultSource)) ||
        !mediaFormText(context, index, &form) || (form != 9005 && form != 9003))
        return 0;
    *out = !f.flag(kMediaFlags, 0x20) ? 17203 : f.flag(kMediaFlags, 0x400) ? 17072 : 17071;
    return 1;
}

int coatingText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    const int media = context.settings->GetMediaTypeIndexById(f.at<int32_t>(kMediaTypeId));
    int name = 0;
    // A failed name lookup falls back to 0, so the row shows string 1100 instead of staying empty.
    if (!context.settings->GetMediaTypeNameIndex(WORD(media), &name))
        name = 0;
    *out = 1100 + name;
    return 1;
}

int qualityText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    WORD mode = 0;
    int quality = 0, name = 0;
    // A chain of lookups leads from print mode to quality index to name index, and any failure
    // ends it without text. The CCfgDat:: qualifier selects that class's version even if CData
    // declares its own.
    if (!f.ok() || !printModeIndex(context, f, index, &mode) ||
        !context.settings->CCfgDat::GetPrintModeQualityIndex(mode, &quality) ||
        !context.settings->GetQualityNameIndex(WORD(quality), &name))
        return 0;
    *out = 1400 + name;
    return 1;
}

int presetText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    switch (f.at<uint16_t>(kColorPreset)) {
    case 0:
        *out = 17026;
        return 1;
    case 1:
        *out = 17029;
        return 1;
    case 2:
        *out = 17028;
        return 1;
    case 4:
        *out = 17027;
        return 1;
    case 7:
        // Preset 7 shares the text of preset 0 on models with this flag. On others it still
        // returns 1, so the kUnknown string is shown, whereas a preset with no case returns 0 and
        // shows nothing.
        if (context.settings->TestModelFlags2(0x8000))
            *out = 17026;
        return 1;
    }
    return 0;
}

// The colour mode the indirect modes stand for, taken on the setting's own DEVMODE.
int indirectColorMode(const SettingTextContext& context, const SettingFields& f, int index) {
    CData* data = context.settings;
    if (index < 0)
        return data->GetDefaultColorMode();
    // GetDefaultColorMode takes no DEVMODE argument, so the favourite's is pushed for the duration
    // of the call. Each successful push must be matched by the pop below, or the favourite would
    // stay in place; if the push fails, the answer for the current settings is used.
    if (!data->PushDevMode(f.bytes()))
        return data->GetDefaultColorMode();
    const int mode = data->GetDefaultColorMode();
    data->PopDevMode(nullptr);
    return mode;
}

int colorModeText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    // Colour mode has a text only for colour kind 1 with preset 0, and not at all on models with
    // this flag.
    if (!f.ok() || context.settings->TestModelFlags(0x8000000) || f.at<int16_t>(kColorKind) != 1 ||
        f.at<uint16_t>(kColorPreset) != 0)
        return 0;
    const int mode = f.at<uint16_t>(kColorMode);
    // Modes 0 to 5 map straight to 1500 to 1505. Modes 6, 8 and 9 are first resolved to another
    // mode, so a resolved mode of 2 gives 1502; the remaining accepted modes have fixed ids.
    if (mode <= 5)
        *out = 1500 + mode;
    else if (mode == 6 || mode == 8 || mode == 9)
        *out = 1500 + indirectColorMode(context, f, index);
    else if (mode == 7)
        *out = 1507;
    else if (mode == 10)
        *out = 1510;
    else if (mode == 14)
        *out = 1529;
    else
        return 0;
    return 1;
}

// Fields that could not be read answer 0, which passes the preset test but fails the comparison
// with 1, so the result is then false.
bool colorControlsOn(const SettingFields& f) {
    return f.at<uint16_t>(kColorPreset) == 0 && f.at<int8_t>(kColorControlsOn) == 1;
}

int inkProfileText(const SettingFields& f, size_t field, int* out) {
    *out = kUnknown;
    if (!f.ok())
        return 0;
    if (!colorControlsOn(f))
        return onOff(false, out);
    const int level = f.at<int32_t>(field);
    // Ids run downwards as the level rises, one per step of 5: 70 gives 17110, 85 gives 17107 and
    // 100 gives 17104. A level outside the range or between steps, such as 72, keeps kUnknown.
    if (level >= 70 && level <= 100 && level % 5 == 0)
        *out = 17110 - (level - 70) / 5;
    return 1;
}

int inkBkCMYText(const SettingTextContext& context, int index, int* out) {
    // The temporary lives until the call returns, so passing it by reference is valid.
    return inkProfileText(SettingFields(context, index), kInkProfileBkCMY, out);
}

int inkBkText(const SettingTextContext& context, int index, int* out) {
    return inkProfileText(SettingFields(context, index), kInkProfileBk, out);
}

int brightnessText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    if (!colorControlsOn(f))
        return onOff(false, out);
    const int level = f.at<int8_t>(kBrightness);
    *out = level >= -2 && level <= 1 ? 17088 + level : 17090;
    return 1;
}

int bidirectionalText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields current(context, kCurrentSettings);
    // The test uses the paper source of the current settings, even when a favourite is asked for,
    // so the row has a value in both columns or in neither.
    if (context.settings->TestPaperSourceFlags(WORD(current.at<int16_t>(kPaperSourceNumber)), 0x200))
        return 0;
    // There is no ok() test on this path: a favourite that cannot be read comes out as "off", not
    // as missing. The rotate, reverse and borderless handlers behave the same way.
    return onOff(SettingFields(context, index).flag(kPrintFlags, 0x4), out);
}

int bandingText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    CData* data = context.settings;
    const SettingFields f(context, index);
    const SettingFields current(context, kCurrentSettings);
    WORD mode = 0;
    // Model, print mode and paper source can each rule the setting out. The paper source is that
    // of the current settings, while the mode belongs to the index asked for.
    if (!f.ok() || data->TestModelFlags(0x4) || !printModeIndex(context, f, index, &mode) ||
        data->TestPrintModeFlags2(mode, 0x100) || data->IsPrintModeOptionSet(mode, current.at<int16_t>(kDefaultSource)))
        return 0;
    int value = 0, read = 0;
    // The colour kind decides which of the mode's three words is consulted. A failed read, or a
    // value of 4 or 5, means the setting has no text.
    switch (f.at<int16_t>(kColorKind)) {
    case 0:
        read = data->GetPrintModeWord156(mode, &value);
        break;
    case 1:
        read = data->GetPrintModeWord68(mode, &value);
        break;
    case 2:
        read = data->GetPrintModeWord244(mode, &value);
        break;
    default:
        return 0;
    }
    if (!read || value == 4 || value == 5)
        return 0;
    return onOff(f.flag(kPrintFlags, 0x2), out);
}

int paperHandlingText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    // Bit 0x1 chooses between two groups of three texts. Within a group the first bit tested wins:
    // 0x31 gives 17076 although 0x20 is set as well, and with neither bit the group's last text is
    // used.
    const uint32_t flags = uint32_t(f.at<int32_t>(kPaperHandling));
    if (flags & 0x1)
        *out = flags & 0x10 ? 17076 : flags & 0x20 ? 17077 : 17078;
    else
        *out = flags & 0x80 ? 17079 : flags & 0x100 ? 17080 : 17081;
    return 1;
}

int notificationText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    // Ids run downwards: 0 gives 9052, 1 gives 9051 and 2 gives 9050. Reading the byte as unsigned
    // makes the single upper limit sufficient.
    const int value = f.at<uint8_t>(kNotification);
    if (value > 2)
        return 0;
    *out = 9052 - value;
    return 1;
}

int orientationText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    *out = f.at<int16_t>(kOrientation) == 1 ? 2983 : 2984;
    return 1;
}

int rotateText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    return onOff(SettingFields(context, index).flag(kLayoutFlags, 0x100), out);
}

int collateText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    return onOff(f.at<int16_t>(kSettingTextCollate) == 1, out);
}

int reverseText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    return onOff(SettingFields(context, index).flag(kLayoutFlags, 0x80), out);
}

int borderlessText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    return onOff(SettingFields(context, index).flag(kPrintAreaFlags, 0x2), out);
}

int platenText(const SettingTextContext& context, int index, int* out) {
    *out = kUnknown;
    const SettingFields f(context, index);
    if (!f.ok())
        return 0;
    // The stored level counts only when this field is nonzero; otherwise 17100 is shown whatever
    // the level holds.
    if (f.at<int32_t>(kSettingTextPlatenManual) == 0) {
        *out = 17100;
        return 1;
    }
    struct Level {
        int value, text;
    };
    // A table is needed because the ids are not consecutive: 65 maps to 17093 but 70 to 17111. An
    // unlisted level such as 55 keeps kUnknown and still counts as a value.
    static constexpr Level kLevels[] = {{30, 17089}, {40, 17090}, {50, 17091}, {60, 17092}, {65, 17093},
                                        {70, 17111}, {75, 17112}, {80, 17113}, {85, 17114}, {90, 17115}};
    const int level = f.at<int32_t>(kPlatenLevel);
    for (const Level& l : kLevels)
        if (l.value == level)
            *out = l.text;
    return 1;
}

// The free-text rules, by id; false when the id has none.
bool fixedRule(const SettingTextContext& context, int id, int index, WCHAR* buffer, int count, int* result) {
    // A true return means the id was handled, even when *result is 0, and so stops
    // FormatSettingValue from going on to the table.
    const SettingFields f(context, index);
    auto set = [&](int value) {
        *result = value;
        return true;
    };
    switch (id) {
    case 0:
    case 1:
    case 2: {
        // Name, comment and time stamp exist only for favourites. f.ok() also proves that the
        // index fits the WORD casts below.
        if (index < 0 || !f.ok() || !buffer || count <= 0)
            return set(0);
        CData* data = context.settings;
        if (id == 2) {
            SYSTEMTIME stamp{};
            return set(data->GetFavoriteStamp(WORD(index), &stamp, sizeof stamp) &&
                       FormatSettingDateTime(context, stamp, buffer, count));
        }
        WCHAR text[256] = {};
        const int read = id == 0 ? data->GetFavoriteName(WORD(index), text, 256)
                                 : data->GetFavoriteComment(WORD(index), text, 256);
        return set(read ? copyText(buffer, count, text) : 0);
    }
    case 22:
        return set(f.ok() ? paperName(context, f.at<int16_t>(kPaperSize), buffer, count) : 0);
    case 33:
        return set(f.ok() && reducedOutput(f) ? paperName(context, f.at<uint16_t>(kOutputPaper), buffer, count) : 0);
    case 34:
        return set(f.ok() && reducedOutput(f) ? formatNumber(buffer, count, f.at<uint16_t>(kScale), u"%") : 0);
    case 30:
        return set(f.ok() ? formatNumber(buffer, count, f.at<int16_t>(kCopies)) : 0);
    case 43:
        // The interval has a value only when bits 0x1 and 0x40 are both set.
        return set(f.ok() && f.flag(kPaperHandling, 0x1) && f.flag(kPaperHandling, 0x40)
                       ? formatNumber(buffer, count, f.at<int16_t>(kCutInterval))
                       : 0);
    case 14:
        return set(f.ok() && buffer && count > 0 ? formatGamma(context, index, buffer, count) : 0);
    case 58:
    case 59:
        return set(f.ok() ? formatLength(context, f.at<int32_t>(id == 58 ? kMediaWidth : kMediaLength), false,
                                         buffer, count)
                          : 0);
    case 47:
    case 48:
        return set(f.ok() && reducedOutput(f) ? formatLength(context,
                                                             f.at<int32_t>(id == 47 ? kOriginalWidth : kOriginalLength),
                                                             false, buffer, count)
                                              : 0);
    case 49:
    case 50:
        return set(f.ok() ? formatLength(context,
                                         f.at<int32_t>(id == 49 ? kPositionVertical : kPositionHorizontal), true,
                                         buffer, count)
                          : 0);
    }
    return false;
}

const SettingTextRow* findRow(int id) {
    for (const SettingTextRow& row : SettingTextTable)
        if (row.id == id)
            return &row;
    return nullptr;
}

} // namespace

// Row order is the order of the comparison list. A flag of 0 keeps ids 0 to 2 out of that list. A
// null handler is for headings and for ids that fixedRule covers; any other row without a handler
// would never get a value. If kSettingTextRowCount exceeded the rows written here, the rest would
// be zero-filled and repeat id 0.
constexpr SettingTextRow SettingTextTable[kSettingTextRowCount] = {
    {0, 17000, nullptr, 0},
    {1, 17001, nullptr, 0},
    {2, 17002, nullptr, 0},
    {1000, 2970, nullptr, 1},
    {22, 3027, nullptr, 1},
    {58, 3028, nullptr, 1},
    {59, 3029, nullptr, 1},
    {47, 17095, nullptr, 1},
    {48, 17096, nullptr, 1},
    {33, 17044, nullptr, 1},
    {34, 17045, nullptr, 1},
    {60, 3030, mediaFormText, 1},
    {40, 17067, mediaSavingText, 1},
    {3, 17003, coatingText, 1},
    {5, 17005, qualityText, 1},
    {13, 17013, presetText, 1},
    {15, 17015, colorModeText, 1},
    {14, 17014, nullptr, 1},
    {55, 17102, inkBkCMYText, 1},
    {56, 17103, inkBkText, 1},
    {45, 17085, brightnessText, 1},
    {8, 17008, bidirectionalText, 1},
    {7, 17007, bandingText, 1},
    {42, 17073, paperHandlingText, 1},
    {43, 17074, nullptr, 1},
    {44, 17075, notificationText, 1},
    {1001, 2981, nullptr, 1},
    {23, 17039, orientationText, 1},
    {28, 17040, rotateText, 1},
    {30, 17041, nullptr, 1},
    {31, 17042, collateText, 1},
    {32, 17043, reverseText, 1},
    {49, 17097, nullptr, 1},
    {50, 17098, nullptr, 1},
    {61, 14352, borderlessText, 1},
    {53, 17099, platenText, 1},
};

void FormatGammaNumber(int g, WCHAR* buffer, int count) {
    if (!buffer || count <= 0)
        return;
    // Works on hundredths. A remainder of 1 to 9 needs its leading zero, so 105 gives "1.05"; a
    // multiple of ten drops its last digit, so 180 gives "1.8" and 200 gives "2.0"; 185 stays
    // "1.85".
    const int c = g % 100;
    if (c >= 1 && c <= 9)
        SafeFormatW(buffer, size_t(count), u"%d.%02d", g / 100, c);
    else
        SafeFormatW(buffer, size_t(count), u"%d.%d", g / 100, c % 10 == 0 ? c / 10 : c);
}

int LoadSettingText(const SettingTextContext& context, int stringId, WCHAR* buffer, int count) {
    const COXRes* res = context.resources;
    // Both modules must be present although only the language module is read. Refusing a count of
    // 0 matters because LoadStringW would then store a pointer to the resource in the buffer
    // instead of copying text.
    if (!res || !res->LanguageModule() || !res->CommonModule() || !buffer || count <= 0)
        return 0;
    return LoadStringW(res->LanguageModule(), UINT(stringId), buffer, count);
}

int GetSettingLabel(const SettingTextContext& context, int id, WCHAR* buffer, int count, int* listFlag) {
    const SettingTextRow* row = findRow(id);
    if (!row)
        return 0;
    // The flag is written before the buffer test, so it can be obtained with a null buffer even
    // though the call then returns 0.
    if (listFlag)
        *listFlag = row->listFlag;
    if (!buffer)
        return 0;
    const int loaded = LoadSettingText(context, row->labelId, buffer, count);
    if (loaded && id >= kSettingHeadingFirstId) {
        // The brackets are added through a second buffer because the text cannot be formatted onto
        // itself. The returned count is still that of the label without brackets.
        WCHAR work[260] = {};
        SafeFormatW(work, 260, u"<%s>", buffer);
        copyText(buffer, count, work);
    }
    return loaded;
}

int FormatSettingValue(const SettingTextContext& context, int id, int index, WCHAR* buffer, int count) {
    if (!context.settings)
        return 0;
    int result = 0;
    if (fixedRule(context, id, index, buffer, count, &result))
        return result;
    // Headings succeed with an empty text when the buffer is usable, which separates them from
    // unknown ids, for which the result is 0.
    if (id >= kSettingHeadingFirstId)
        return copyText(buffer, count, u"");
    const SettingTextRow* row = findRow(id);
    int stringId = kUnknown;
    if (!row || !row->handler || !buffer || !row->handler(context, index, &stringId))
        return 0;
    // The character count is reduced to 1 here; results from fixedRule are passed on unchanged and
    // may be larger.
    return LoadSettingText(context, stringId, buffer, count) != 0 ? 1 : 0;
}

bool FormatSettingDateTime(const SettingTextContext&, const SYSTEMTIME& stamp, WCHAR* buffer, int count) {
    if (!buffer || count <= 0)
        return false;
    constexpr DWORD kFlags = LOCALE_NOUSEROVERRIDE;
    // A null buffer with size 0 asks for the needed length, terminator included, so the vectors
    // below need no extra element. LOCALE_NOUSEROVERRIDE ignores the user's own changes to the
    // locale's formats.
    const int dateLength = GetDateFormatW(LOCALE_USER_DEFAULT, kFlags, &stamp, nullptr, nullptr, 0);
    const int timeLength = GetTimeFormatW(LOCALE_USER_DEFAULT, kFlags, &stamp, nullptr, nullptr, 0);
    if (dateLength <= 0 || timeLength <= 0)
        return false;
    std::vector<WCHAR> date(static_cast<size_t>(dateLength)), time(static_cast<size_t>(timeLength));
    // The second calls must return the same lengths as the first; any difference counts as
    // failure, and the caller's buffer has not been touched by then.
    if (GetDateFormatW(LOCALE_USER_DEFAULT, kFlags, &stamp, nullptr, date.data(), dateLength) != dateLength ||
        GetTimeFormatW(LOCALE_USER_DEFAULT, kFlags, &stamp, nullptr, time.data(), timeLength) != timeLength)
        return false;
    SafeStrCopyW(buffer, size_t(count), date.data());
    appendText(buffer, count, u" ");
    appendText(buffer, count, time.data());
    return true;
}

std::vector<SettingComparisonRow> BuildSettingComparison(const SettingTextContext& context, int favorite) {
    std::vector<SettingComparisonRow> rows;
    for (const SettingTextRow& row : SettingTextTable) {
        WCHAR label[260] = {};
        int listFlag = 0;
        if (!GetSettingLabel(context, row.id, label, 260, &listFlag) || listFlag == 0)
            continue;
        // Headings are added without looking at what follows, so one stays in the list even if all
        // rows below it are skipped.
        if (row.id >= kSettingHeadingFirstId) {
            rows.push_back({row.id, label, u"", u""});
            continue;
        }
        WCHAR current[260] = {}, saved[260] = {};
        if (!FormatSettingValue(context, row.id, kCurrentSettings, current, 260))
            current[0] = 0;
        // The test for a negative favourite is needed because FormatSettingValue would take such
        // an index as the current settings and fill the saved column with them. Clearing the first
        // character discards anything a failed call left behind.
        if (favorite < 0 || !FormatSettingValue(context, row.id, favorite, saved, 260))
            saved[0] = 0;
        if (!current[0] && !saved[0])
            continue;
        SettingComparisonRow line{row.id, std::u16string(u" ") + label, current, saved};
        // Rows with both sides empty were skipped above, so at most one side needs the dash.
        if (line.current.empty())
            line.current = u"-";
        else if (line.saved.empty())
            line.saved = u"-";
        rows.push_back(std::move(line));
    }
    return rows;
}
