/*
 * Runs the modal dialog in which a watermark is chosen and edited. RunWatermarkDialog copies the
 * caller's records into a global block and hands one context to dialogProc, which passes messages
 * on to the handlers. loadRecord fills the edit state and the controls from one record, the
 * handlers change that state and redraw the preview, and onOk lets writeBack store it in the copy.
 * While mouseMode is kModeLoading, the text and angle fields can be filled without their change
 * handlers acting. Edits are written only on OK, so selecting another watermark drops them.
 */
#include "settings_dialog.h"

#include "hint_window.h"
#include "text_watermark.h"
#include "watermark_controls.h"
#include "watermark_dib.h"
#include "watermark_files.h"
#include "watermark_hints.h"
#include "watermark_pane.h"
#include "watermark_theme.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>

namespace watermark {

namespace {

constexpr double kSettingsPi = std::numbers::pi;

// Control numbers are used as ranges as well: the First and Last values bound runs of consecutive
// numbers that are shown or enabled together, so a control added to the template has to fit into
// the right run.
enum : int {
    kTemplate = 16200,
    kWatermarkLabel = 16202,
    kWatermarkList = 16203,
    kFileLabel = 16204,
    kTextLabel = 16205,
    kField = 16206,
    kBrowse = 16207,
    kSeparator = 16208,
    kColourLabel = 16209,
    kColourList = 16210,
    kFontFirst = 16211,
    kFontList = 16213,
    kStyleBox = 16215,
    kRotationFirst = 16216,
    kAngleField = 16218,
    kSignButton = 16220,
    kAngleSlider = 16223,
    kRotateButton = 16224,
    kRotationLast = 16225,
    kPositionFirst = 16226,
    kPositionList = 16227,
    kDensityFirst = 16228,
    kDensitySlider = 16231,
    kSizeFirst = 16232,
    kHelpButton = 16236,
    kLayerLabel = 16237,
    kLayerList = 16238,
    kDialogTopic = 2048,
    kUserDefined = 9,
    kRotateCursor = 16280,
};

// Angle flags.
enum : int { kNoRotation = 1, kNegative = 2, kWritingField = 4, kFromSlider = 8 };
// Rotate-button states.
enum : int { kArmed = 0, kNotArmed = 1, kUnavailable = 2 };

// Pairs of control number and help topic, closed by a pair of zeros.
constexpr int32_t kTopics[] = {
    16200, 2048, 16201, 2053, 16226, 2064, 16227, 2064, 16228, 2069, 16229, 2069, 16230, 2069, 16231, 2069,
    16232, 2080, 16233, 2080, 16234, 2080, 16235, 2080, 16202, 2085, 16203, 2085, 16209, 2096, 16210, 2096,
    16204, 2101, 16207, 2101, 16205, 2112, 16206, 2112, 16211, 2128, 16212, 2128, 16213, 2128, 16214, 2133,
    16215, 2133, 16216, 2144, 16217, 2144, 16218, 2144, 16219, 2144, 16220, 2144, 16221, 2144, 16222, 2144,
    16223, 2144, 16224, 2144, 16225, 2144, 16208, -1,   16236, -1,   0,     0};

// Which group of controls fits the loaded record. Nothing shows the same controls as UserBitmap,
// but disabled.
enum class Layout { Text, Predefined, UserBitmap, Nothing };

// Read once per dialog, in initDialog, so a change by SetFontFamilyLister takes effect at the next
// dialog.
FontFamilyLister gFontLister = &ScreenFontFamilies;

struct WatermarkDialogContext {
    ThemeLibrary* theme = nullptr;
    WatermarkHelp help;
    HINSTANCE module = nullptr;
    int maxUser = 0;
    WatermarkRecord* copy = nullptr; // locked global block
    int count = 0, predefinedCount = 0, userCount = 0;
    // selected is the record chosen in the list, or -1 for none; openingIndex is the choice at the
    // start, which Cancel puts back.
    int selected = -1, openingIndex = -1;
    SIZE pageSize{};
    RECT margins{};
    int dialogFlags = 0;
    // Bit 0 asks for the hint window instead of the plain tooltips, and bit 1 turns its hints on.
    uint8_t hintFlags = 0;
    std::unique_ptr<HintWindow> hint;
    bool tooltips = false;

    // The loaded record's working state.
    WatermarkEditState s;
    // The record now held in the edit state. It differs from selected when that one is out of
    // range, in which case it is -1 and nothing is drawn or written back.
    int index = -1;
    int32_t kind = kPredefinedFile;
    // Compared on OK, so that a stored size percentage is recalculated only when the user has
    // changed something that affects it.
    double sizeAtLoad = 0, angleAtLoad = 0;
    std::vector<FontFamily> families;
    bool canRotate = true;
    WCHAR face[LF_FACESIZE]{};
    int wholeDegrees = 0;
    int angleFlags = 0;
    WCHAR bitmapPath[kPathUnits]{};
    int rotateState = kNotArmed;
    int hover = 0;
    // The last mouse message handled. A button release directly after a button press counts as a
    // click, and one after a move as the end of a drag.
    UINT lastMessage = 0;
    // Set when the preview control asks to be drawn; dialogProc does the drawing after it has
    // handled the message.
    bool repaint = false;
    HCURSOR cursor = nullptr;
    // Becomes true once the watermark list has been filled, after which a new selection needs
    // reload only and not fullSetup.
    bool listed = false;
    HINSTANCE pictureModule = nullptr; // texts and pictures: the caller's module, or the process's

    // Mouse messages are handled only in this state, since without a record there is no outline to
    // hit or drag.
    bool loaded() const { return index >= 0 && s.mouseMode != kModeLoading; }
    bool bitmapKind() const { return kind == kUserBitmap || kind == kPredefinedFile; }
    // The watermark files' folder is taken from the first record's thumbnail path, and is empty
    // without records.
    std::u16string folder() const {
        WCHAR f[kPathUnits] = {};
        if (copy != nullptr && count > 0) {
            WCHAR thumb[kPathUnits] = {};
            CopyField(thumb, kPathUnits, copy[0].thumbnailPath, 260);
            FolderOfPath(thumb, f);
        }
        return f;
    }
};

HWND item(HWND d, int id) {
    return GetDlgItem(d, id);
}
void enable(HWND d, int id, bool on) {
    EnableWindow(item(d, id), on ? TRUE : FALSE);
}
void show(HWND d, int id, bool on) {
    ShowWindow(item(d, id), on ? SW_SHOW : SW_HIDE);
}
void showEnabled(HWND d, int first, int last, bool on) {
    for (int id = first; id <= last; ++id) {
        enable(d, id, on);
        show(d, id, on);
    }
}

// The whole field is zeroed first, so the tail of a longer former value does not stay behind a
// shorter one in the record.
void setField(WCHAR* dest, size_t units, const WCHAR* value) {
    std::memset(dest, 0, units * sizeof(WCHAR));
    CopyField(dest, units, value, FieldLength(value, units));
}

std::u16string loadText(HINSTANCE module, UINT id) {
    WCHAR text[65] = {};
    LoadStringW(module, id, text, 65);
    return text;
}

// The enumeration reports a family once for each character set it supports. Only the first report
// is kept, compared without regard to case; returning 1 continues the enumeration.
int CALLBACK collectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* out = reinterpret_cast<std::vector<FontFamily>*>(lp);
    for (const FontFamily& f : *out)
        if (_wcsicmp(f.font.lfFaceName, font->lfFaceName) == 0)
            return 1;
    out->push_back({*font, type});
    return 1;
}

// ---- drawing -------------------------------------------------------------------------------------

void buildOutline(WatermarkDialogContext& c) {
    WatermarkEditState& s = c.s;
    if (c.bitmapKind())
        MakeBitmapOutline(s);
    else
        RotateOutline(s.outline, s.outlineWidth, s.outlineHeight, s.angle, s.dialogFlags);
    // A bitmap is never turned, so its handles are placed at angle 0. The outline has to be made
    // before the handles that sit on it.
    MakeHandleRegions(s, s.outline, c.bitmapKind() ? 0 : s.angle);
}

void redraw(WatermarkDialogContext& c, bool textSurface, bool outline = false) {
    // Without a loaded record there is nothing to draw, so handlers can call this without testing
    // first. textSurface matters for a text only. The outline is drawn last so that it lies over
    // the picture.
    if (c.index < 0)
        return;
    if (c.bitmapKind())
        DrawBitmapPreview(c.s);
    else
        UpdateTextPreview(c.s, textSurface);
    if (outline)
        DrawOutline(c.s);
    ShowPreview(c.s);
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so the state is set here as well as the list.
void selectPosition(HWND d, WatermarkDialogContext& c, int16_t position) {
    c.s.position = position;
    SendDlgItemMessageW(d, kPositionList, CB_SETCURSEL, WPARAM(position), 0);
}

// ---- angle ---------------------------------------------------------------------------------------

void writeAngleField(HWND d, WatermarkDialogContext& c, int absolute, int extraFlags) {
    // SetDlgItemInt sends EN_CHANGE before it returns, so onAngleChange runs inside the call and
    // sees the extra flags. Afterwards only those flags are restored: if the handler turned
    // kNegative on during a call with kFromSlider, kNegative stays and kFromSlider goes.
    const int saved = c.angleFlags;
    c.angleFlags |= extraFlags;
    SetDlgItemInt(d, kAngleField, UINT(absolute), FALSE);
    c.angleFlags = (c.angleFlags & ~extraFlags) | (saved & extraFlags);
}

// TBM_SETPOS does not send WM_HSCROLL, so moving a slider from here does not reach onScroll.
void setSlider(HWND d, int id, int position) {
    SendDlgItemMessageW(d, id, TBM_SETPOS, TRUE, position);
}

// Field and slider at the degrees rounded from hundredths, halves away from zero. Truncating for the
// slider would put -30 degrees, stored as -29.99999..., at -29 beside a field showing 30.
void showAngle(HWND d, WatermarkDialogContext& c, double angle) {
    // -29.99999 degrees gives -2999 hundredths, and (2999 + 50) / 100 = 30, so wholeDegrees is
    // -30. At -0.3 degrees wholeDegrees is 0 and only kNegative still carries the sign.
    const int hundredths = int(angle * 180 / kSettingsPi * 100);
    c.wholeDegrees = (std::abs(hundredths) + 50) / 100 * (hundredths < 0 ? -1 : 1);
    c.angleFlags = hundredths < 0 ? c.angleFlags | kNegative : c.angleFlags & ~kNegative;
    setSlider(d, kAngleSlider, AngleSliderPosition(c.wholeDegrees));
    writeAngleField(d, c, std::abs(c.wholeDegrees), kWritingField);
    InvalidateRect(item(d, kSignButton), nullptr, TRUE);
}

// Makes the outline, the handles and the drawing under kModeRotate whatever the current mode is,
// then puts that mode back. The outline comes first because the handles are placed on it.
void applyTextChange(WatermarkDialogContext& c) {
    const int saved = c.s.mouseMode;
    c.s.mouseMode = kModeRotate;
    MakeTextOutline(c.s);
    MakeHandleRegions(c.s, c.s.outline, c.s.angle);
    redraw(c, true, true);
    c.s.mouseMode = saved;
}

void onAngleChange(HWND d, WatermarkDialogContext& c) {
    // The program's own writes to the field end here; otherwise showing an angle would parse it
    // again and lose its fraction of a degree.
    if (c.angleFlags & kWritingField)
        return;
    WCHAR text[8] = {};
    GetDlgItemTextW(d, kAngleField, text, int(std::size(text)));
    // The field holds no sign of its own in the values written here, so the sign is passed along
    // from the flag.
    const AngleEntry e = ParseAngleField(std::u16string_view(text, std::min<size_t>(FieldLength(text, 8), 4)),
                                         (c.angleFlags & kNegative) != 0);
    // An entry that cannot be taken is replaced by the last whole degrees that were accepted, and
    // the angle stays as it was.
    if (e.restore) {
        writeAngleField(d, c, std::abs(c.wholeDegrees), kWritingField);
        return;
    }
    if (e.rewrite)
        writeAngleField(d, c, e.absolute, kWritingField);
    c.angleFlags = e.negative ? c.angleFlags | kNegative : c.angleFlags & ~kNegative;
    c.wholeDegrees = e.degrees;
    c.s.angle = c.s.committedAngle = e.angle;
    const int mode = c.s.mouseMode;
    // In these three modes the caller is still changing the state and draws when it is done.
    if (mode != kModeRotating && mode != kModeLoading && mode != kModeFontChange) {
        c.s.dragStartAngle = e.angle;
        applyTextChange(c);
    }
    // When the change came from the slider, it already stands where the user put it.
    if (!(c.angleFlags & kFromSlider))
        setSlider(d, kAngleSlider, e.slider);
    InvalidateRect(item(d, kSignButton), nullptr, TRUE);
}

// Turns the angle to its opposite. At 0 degrees the number does not change and only kNegative
// flips, which drawSign and the next parse of the field receive along with the number.
void onSignClick(HWND d, WatermarkDialogContext& c) {
    c.wholeDegrees = -c.wholeDegrees;
    c.angleFlags ^= kNegative;
    c.s.angle = c.s.dragStartAngle = NormaliseAngle(c.wholeDegrees * kSettingsPi / 180);
    setSlider(d, kAngleSlider, AngleSliderPosition(c.wholeDegrees));
    c.s.mouseMode = kModeRotate;
    MakeTextOutline(c.s);
    MakeHandleRegions(c.s, c.s.outline, c.s.angle);
    redraw(c, true, true);
    InvalidateRect(item(d, kSignButton), nullptr, TRUE);
}

void onAngleSlider(HWND d, WatermarkDialogContext& c) {
    c.s.mouseMode = kModeRotate;
    // The slider runs from 0 to 360 for -180 to 180 degrees, so position 225 means 45 and the
    // middle, 180, means no rotation.
    const int degrees = int(SendDlgItemMessageW(d, kAngleSlider, TBM_GETPOS, 0, 0)) - 180;
    c.s.dragStartAngle = c.s.angle;
    c.s.angle = c.s.committedAngle = degrees * kSettingsPi / 180;
    c.angleFlags = degrees < 0 ? c.angleFlags | kNegative : c.angleFlags & ~kNegative;
    // Written with kFromSlider and not kWritingField, so onAngleChange does run here: it takes the
    // angle over and redraws, but leaves the slider alone.
    writeAngleField(d, c, std::abs(degrees), kFromSlider);
    MakeTextOutline(c.s);
    InvalidateRect(item(d, kSignButton), nullptr, TRUE);
}

// Rotation needs a TrueType face; a face the screen does not know is taken as one.
void rotationCheck(HWND d, WatermarkDialogContext& c) {
    bool trueType = true;
    for (const FontFamily& f : c.families)
        if (_wcsicmp(f.font.lfFaceName, c.face) == 0)
            trueType = (f.type & TRUETYPE_FONTTYPE) != 0;
    c.canRotate = trueType;
    for (int id = kRotationFirst; id <= kRotationLast; ++id)
        enable(d, id, trueType);
    if (trueType) {
        c.rotateState = kNotArmed;
        c.angleFlags &= ~kNoRotation;
        // committedAngle survives a face that cannot be rotated, so going back to a TrueType face
        // brings the earlier angle back.
        c.s.angle = c.s.committedAngle;
        showAngle(d, c, c.s.angle);
    } else {
        c.rotateState = kUnavailable;
        c.angleFlags |= kNoRotation;
        // Only the angle in use becomes 0, with the slider in its middle position; committedAngle
        // is deliberately left out of the reset.
        c.s.angle = 0;
        c.wholeDegrees = 0;
        c.angleFlags &= ~kNegative;
        setSlider(d, kAngleSlider, 180);
        writeAngleField(d, c, 0, kWritingField);
        // While a record is loading or the font is changing, the mode belongs to the caller, which
        // sets it again itself.
        if (c.s.mouseMode != kModeLoading && c.s.mouseMode != kModeFontChange)
            c.s.mouseMode = kModeIdle;
    }
    InvalidateRect(item(d, kRotateButton), nullptr, TRUE);
    InvalidateRect(item(d, kSignButton), nullptr, TRUE);
}

// ---- loading -------------------------------------------------------------------------------------

void applyLayout(HWND d, WatermarkDialogContext& c, Layout layout) {
    // The controls fall into three sets: a text has its field, fonts, styles and rotation; a
    // predefined picture has no field; a file has its path and the browse button.
    const bool text = layout == Layout::Text, predefined = layout == Layout::Predefined;
    const bool file = layout == Layout::UserBitmap || layout == Layout::Nothing;
    const bool on = layout != Layout::Nothing;
    show(d, kTextLabel, text);
    show(d, kFileLabel, file);
    for (int id : {kTextLabel, kFileLabel, kField})
        enable(d, id, on && !predefined);
    show(d, kField, !predefined);
    show(d, kBrowse, file);
    enable(d, kBrowse, file && on);
    showEnabled(d, kFontFirst, kStyleBox, text);
    showEnabled(d, kRotationFirst, kRotationLast, text);
    // Position, density and size apply to every kind of watermark, so this run of controls depends
    // only on a record being there.
    for (int id = kPositionFirst; id <= kSizeFirst + 3; ++id)
        enable(d, id, on);
    show(d, kSeparator, text || predefined);
    const bool colour = text || predefined;
    // Either of the bits 4 and 8 keeps the colour from being changed; bit 8 also hides its
    // controls.
    const bool fixed = (c.dialogFlags & 0xC) != 0, hidden = (c.dialogFlags & 8) != 0;
    for (int id : {kColourLabel, kColourList}) {
        show(d, id, colour && !hidden);
        enable(d, id, colour && !fixed);
    }
}

// Size of a record's placed bounds, else its sizePercent.
double recordSize(WatermarkDialogContext& c, const WatermarkRecord& r) {
    int32_t b[4]; // the record is packed: its fields are read by value
    std::memcpy(b, r.bounds, sizeof b);
    // Bounds without width or height carry no size, so the stored percentage is used instead.
    if (b[0] == b[2] || b[1] == b[3])
        return r.sizePercent;
    // A bitmap, or a text in a circle, is sized by its box alone. Other texts need their measured
    // extent, so the kind, text, font, angle and circle flag have to be set before this is called.
    const bool boxOnly = c.bitmapKind() || c.s.circle;
    SIZE extent{};
    if (!boxOnly) {
        LOGFONTW f = EditFont(c.s);
        // The text is measured at a fixed height of 200, with the width of two average characters
        // added.
        f.lfHeight = 200;
        const double degrees = c.s.angle * 180 / kSettingsPi;
        f.lfEscapement = std::fmod(degrees, 90.0) != 0 ? 1 : 0;
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT font = CreateFontIndirectW(&f);
        HGDIOBJ old = SelectObject(dc, font);
        GetTextExtentPoint32W(dc, c.s.text, int(FieldLength(c.s.text, std::size(c.s.text))), &extent);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        extent.cx += 2 * tm.tmAveCharWidth;
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteDC(dc);
    }
    return SizeFromBounds(b, c.s.printRect, boxOnly, extent, c.s.angle);
}

void takeColour(WatermarkDialogContext& c, const WatermarkRecord& r) {
    // The index is limited to 6, the last entry of the colour list. The bytes are stored in the
    // order blue, green, red.
    const ColourEntry& e = kColours[std::min(ColourIndex(r.color), 6)];
    c.s.color[0] = e.blue;
    c.s.color[1] = e.green;
    c.s.color[2] = e.red;
    c.s.color[3] = 0;
    // With the colour fixed by the dialog flags the work is done in black. The record keeps its
    // own colour, because writeBack skips it under the same flags.
    if (c.dialogFlags & 0xC)
        std::memset(c.s.color, 0, sizeof c.s.color);
    // Depends on the density, so loadRecord sets that before it calls here.
    c.s.displayColor = DisplayColour(c.s.color, c.s.density);
}

int colourEntry(const WatermarkDialogContext& c) {
    return (c.dialogFlags & 0xC) ? 0 : ColourIndex(c.s.color);
}

void fillTextList(HWND d, WatermarkDialogContext& c, int id, UINT firstText, int n) {
    SendDlgItemMessageW(d, id, CB_RESETCONTENT, 0, 0);
    // The texts have consecutive string numbers, and the position in the list is their offset from
    // the first one.
    for (int i = 0; i < n; ++i) {
        const std::u16string t = loadText(c.pictureModule, firstText + UINT(i));
        SendDlgItemMessageW(d, id, CB_ADDSTRING, 0, LPARAM(t.c_str()));
    }
}

void fillWatermarkList(HWND d, WatermarkDialogContext& c, int limit) {
    HWND list = item(d, kWatermarkList);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    SendMessageW(list, CB_LIMITTEXT, WPARAM(limit), 0);
    // Bit 0 offers an entry for no watermark. It carries -1 as its data, where the other entries
    // carry the index of their record.
    if (c.dialogFlags & 1) {
        const std::u16string none = loadText(c.pictureModule, 16140);
        const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, LPARAM(none.c_str()));
        SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(-1));
    }
    for (int i = 0; i < c.count; ++i) {
        WCHAR name[33] = {};
        // One unit more than the 32 copied, since a name may fill its field without a terminator.
        CopyField(name, 33, c.copy[i].name, 32);
        const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, LPARAM(name));
        SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
    // The extra first entry shifts the records down by one: with record 2 selected, entry 3 is
    // chosen, and with -1 the entry for no watermark.
    SendMessageW(list, CB_SETCURSEL, WPARAM(c.dialogFlags & 1 ? c.selected + 1 : c.selected), 0);
    c.listed = true;
}

// Selects the face in the font list and takes its family's LOGFONTW.
void selectFace(HWND d, WatermarkDialogContext& c) {
    HWND list = item(d, kFontList);
    // CB_FINDSTRING accepts an entry that merely begins with the face name, so the face is read
    // back from the entry below. When nothing matches, the first entry is used.
    LRESULT at = SendMessageW(list, CB_FINDSTRING, WPARAM(-1), LPARAM(c.face));
    if (at == CB_ERR)
        at = 0;
    SendMessageW(list, CB_SETCURSEL, WPARAM(at), 0);
    const LRESULT family = SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0);
    // On an empty list the item data is CB_ERR, which is negative, and the font then stays as it
    // is.
    if (family >= 0 && size_t(family) < c.families.size()) {
        c.s.font = c.families[size_t(family)].font;
        WCHAR entry[LF_FACESIZE + 1] = {};
        SendMessageW(list, CB_GETLBTEXT, WPARAM(at), LPARAM(entry));
        CopyField(c.face, LF_FACESIZE, entry, LF_FACESIZE);
    }
    rotationCheck(d, c);
}

void setStyleSelections(HWND d, const WatermarkDialogContext& c) {
    // The order of the five flags is the order of the entries in the style box, and onStyle reads
    // them back in the same order.
    const bool on[5] = {c.s.bold, c.s.italic, c.s.underline, c.s.circle, c.s.square};
    for (int i = 0; i < 5; ++i)
        SendDlgItemMessageW(d, kStyleBox, LB_SETSEL, on[i] ? TRUE : FALSE, i);
}

// A density that is not one of the first five slider values is changed to 100 in the edit state
// and shown at the last position, 5.
int densityPosition(WatermarkDialogContext& c) {
    for (int i = 0; i < 5; ++i)
        if (kDensityPositions[i] == c.s.density)
            return i;
    c.s.density = 100;
    return 5;
}

void fullSetup(HWND d, WatermarkDialogContext& c) {
    setSlider(d, kSizeSlider, SizeSliderPosition(c.s.size));
    setSlider(d, kDensitySlider, densityPosition(c));
    SendDlgItemMessageW(d, kPositionList, CB_SETCURSEL, WPARAM(EffectivePosition(c.s.position)), 0);
    if (c.index < 0)
        return;
    BuildAnchorGrid(c.s);
    showAngle(d, c, c.s.angle);
    HWND fonts = item(d, kFontList);
    SendMessageW(fonts, CB_RESETCONTENT, 0, 0);
    // Raster fonts are left out, so an entry's place does not match its place in families. The
    // item data therefore holds the index.
    for (size_t i = 0; i < c.families.size(); ++i) {
        if (c.families[i].type & RASTER_FONTTYPE)
            continue;
        const LRESULT at = SendMessageW(fonts, CB_ADDSTRING, 0, LPARAM(c.families[i].font.lfFaceName));
        SendMessageW(fonts, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
    if (!c.bitmapKind())
        selectFace(d, c);
    setStyleSelections(d, c);
    SendDlgItemMessageW(d, kColourList, CB_SETCURSEL, WPARAM(colourEntry(c)), 0);
    // The limit of 62 agrees with the length to which loadRecord cuts a stored text.
    SendDlgItemMessageW(d, kField, EM_LIMITTEXT, 62, 0);
    SetDlgItemTextW(d, kField, c.bitmapKind() ? c.bitmapPath : c.s.text);
    fillWatermarkList(d, c, 64);
}

// The shorter route for later selections: the fonts and the anchor grid from the first load are
// still in place, and only values that belong to the record are set.
void reload(HWND d, WatermarkDialogContext& c) {
    setSlider(d, kSizeSlider, SizeSliderPosition(c.s.size));
    setSlider(d, kDensitySlider, densityPosition(c));
    SendDlgItemMessageW(d, kPositionList, CB_SETCURSEL, WPARAM(EffectivePosition(c.s.position)), 0);
    fillWatermarkList(d, c, 62);
    if (c.index < 0) {
        SetDlgItemTextW(d, kField, u"");
        return;
    }
    if (c.bitmapKind()) {
        SetDlgItemTextW(d, kField, c.bitmapPath);
        if (c.kind == kPredefinedFile)
            SendDlgItemMessageW(d, kColourList, CB_SETCURSEL, WPARAM(colourEntry(c)), 0);
        return;
    }
    SetDlgItemTextW(d, kField, c.s.text);
    setStyleSelections(d, c);
    selectFace(d, c);
    SendDlgItemMessageW(d, kColourList, CB_SETCURSEL, WPARAM(colourEntry(c)), 0);
    showAngle(d, c, c.s.angle);
}

// Takes the selected record into the edit state, sets the controls and draws it. The mode stays at
// kModeLoading meanwhile, so that filling the text field does not start onTextChange with a
// half-loaded record.
void loadRecord(HWND d, WatermarkDialogContext& c, bool full) {
    WatermarkEditState& s = c.s;
    s.mouseMode = kModeLoading;
    s.outline = {};
    c.hover = 0;
    c.repaint = false;
    c.rotateState = kNotArmed;
    s.thumbnailPath[0] = 0;
    Layout layout = Layout::Nothing;
    const int index = c.copy != nullptr ? c.selected : -1;
    if (index >= 0 && index < c.count) {
        const WatermarkRecord& r = c.copy[index];
        c.index = index;
        s.density = EffectiveDensity(r.density);
        // The resource number decides first: 1 is a user bitmap, any other number except 0 is
        // predefined, and only 0 leaves the choice to the stored kind. Everything below that asks
        // bitmapKind() depends on this.
        c.kind = r.resourceId == 1 ? kUserBitmap : r.resourceId != 0 ? kPredefinedFile : r.kind;
        if (c.kind == kPredefinedResource)
            c.kind = kPredefinedFile;
        s.position = EffectivePosition(r.position);
        s.bitmap = c.bitmapKind();
        if (s.bitmap) {
            s.angle = s.committedAngle = s.dragStartAngle = 0;
            c.angleFlags = 0;
            s.bold = s.italic = s.underline = s.circle = s.square = false;
            s.text[0] = 0;
            c.face[0] = 0;
            if (r.resourceId != 0) {
                takeColour(c, r);
            } else {
                std::memset(s.color, 0, sizeof s.color);
                s.displayColor = 0;
            }
            // Comes after the angle, the text and the kind have been settled, because recordSize
            // reads them.
            c.s.size = recordSize(c, r);
            OutlineFromBounds(s, r);
            setField(c.bitmapPath, kPathUnits, r.bitmapPath);
            setField(s.thumbnailPath, 260, r.thumbnailPath);
            WCHAR path[kPathUnits] = {};
            CopyField(path, kPathUnits, r.bitmapPath, 260);
            // When neither the picture nor its replacement can be loaded the record stays
            // selected, with an empty path and no preview bitmap.
            if (!LoadPreviewBitmap(d, s, path, s.thumbnailPath, r.resourceId, c.folder().c_str())) {
                c.bitmapPath[0] = 0;
                FreePreviewBitmap(s);
            }
            layout = r.resourceId != 0 ? Layout::Predefined : Layout::UserBitmap;
        } else {
            s.angle = s.committedAngle = s.dragStartAngle = NormaliseAngle(r.angle);
            c.wholeDegrees = int(s.angle * 180 / kSettingsPi);
            CopyField(s.text, std::size(s.text), r.text, 64);
            TruncateText(s.text, 62);
            const LOGFONTW f = RecordFont(r);
            CopyField(c.face, LF_FACESIZE, f.lfFaceName, LF_FACESIZE);
            s.bold = f.lfWeight == FW_BOLD;
            s.italic = f.lfItalic != 0;
            s.underline = f.lfUnderline != 0;
            s.circle = r.circle != 0;
            s.square = r.square != 0;
            // The output precision of the font used before is carried over; the rest comes from
            // the record.
            const BYTE precision = s.font.lfOutPrecision;
            s.font = f;
            s.font.lfOutPrecision = precision;
            c.s.size = recordSize(c, r);
            takeColour(c, r);
            layout = Layout::Text;
        }
    } else {
        // No record is selected, so the values are neutral and the index of -1 turns off drawing,
        // mouse handling and writing back.
        c.index = -1;
        c.kind = kPredefinedFile;
        s.density = 100;
        s.size = 0;
        s.angle = s.committedAngle = s.dragStartAngle = 0;
        s.bold = s.italic = s.underline = s.circle = s.square = false;
        s.text[0] = 0;
        c.face[0] = 0;
        c.bitmapPath[0] = 0;
        std::memset(s.color, 0, sizeof s.color);
        s.displayColor = 0;
        FreePreviewBitmap(s);
        if (c.copy == nullptr) {
            enable(d, kWatermarkLabel, false);
            enable(d, kWatermarkList, false);
        }
    }
    ResetWorkSurface(s);
    if (full)
        fullSetup(d, c);
    else
        reload(d, c);
    applyLayout(d, c, layout);
    // Has to follow applyLayout, which enables all rotation controls for a text. This disables
    // them again when the face is not TrueType.
    if (layout == Layout::Text)
        rotationCheck(d, c);
    if (c.index >= 0) {
        if (c.bitmapKind()) {
            // Sets the upper end of the range and puts a tick at every tenth step again.
            SendDlgItemMessageW(d, kSizeSlider, TBM_SETRANGEMAX, TRUE, 100);
            SendDlgItemMessageW(d, kSizeSlider, TBM_CLEARTICS, TRUE, 0);
            for (int t = 10; t <= 90; t += 10)
                SendDlgItemMessageW(d, kSizeSlider, TBM_SETTIC, 0, t);
            MakeBitmapOutline(s);
            DrawBitmapPreview(s);
        } else {
            // The outline needs the measured text, so the order is measure, place by the stored
            // bounds, make the outline, draw.
            MeasurePreviewText(s);
            OutlineFromBounds(s, c.copy[c.index]);
            MakeTextOutline(s);
            UpdateTextPreview(s, true);
        }
        s.mouseMode = kModeIdle;
        c.sizeAtLoad = s.size;
        c.angleAtLoad = s.angle;
        // The reference for writeBack: while the outline still equals this copy, the stored bounds
        // and corners stay untouched and do not drift through rounding.
        s.loadedOutline = s.outline;
    }
    // Without a record the mode remains kModeLoading, which makes loaded() false and keeps the
    // field handlers quiet.
    s.mouseMode = c.index >= 0 ? kModeIdle : kModeLoading;
    ShowPreview(s);
}

// ---- commands ------------------------------------------------------------------------------------

void onBrowse(HWND d, WatermarkDialogContext& c) {
    WCHAR file[kPathUnits] = {};
    if (!BrowseForBitmap(d, c.pictureModule, file))
        return;
    // Receives the thumbnail name belonging to the new picture. The path is taken over only after
    // the picture has loaded.
    WCHAR thumb[kPathUnits] = {};
    if (!LoadPreviewBitmap(d, c.s, file, thumb, 0, c.folder().c_str()))
        return;
    setField(c.bitmapPath, kPathUnits, file);
    // The thumbnail of the former choice is deleted, unless the new picture uses the same one.
    if (c.s.thumbnailPath[0] != 0 && std::u16string_view(c.s.thumbnailPath) != std::u16string_view(thumb))
        RemoveWatermarkFile(c.s.thumbnailPath, c.folder().c_str());
    setField(c.s.thumbnailPath, 260, thumb);
    SetDlgItemTextW(d, kField, file);
    redraw(c, false);
}

// A new colour or density: a picture is tinted again, a text drawn again in the new display colour.
void retint(WatermarkDialogContext& c) {
    if (c.bitmapKind()) {
        TintPreviewBitmap(c.s);
        redraw(c, false);
    } else {
        c.s.displayColor = DisplayColour(c.s.color, c.s.density);
        redraw(c, true);
    }
}

void onColour(HWND d, WatermarkDialogContext& c) {
    const LRESULT sel = SendDlgItemMessageW(d, kColourList, CB_GETCURSEL, 0, 0);
    // A list without a selection returns CB_ERR, which is negative and ends here too.
    if (sel < 0 || sel > 6)
        return;
    const ColourEntry& e = kColours[sel];
    c.s.color[0] = e.blue;
    c.s.color[1] = e.green;
    c.s.color[2] = e.red;
    retint(c);
}

void onFont(HWND d, WatermarkDialogContext& c) {
    const int previous = c.s.mouseMode;
    // Keeps rotationCheck from setting the mode to idle. The earlier mode is put back before the
    // redraw.
    c.s.mouseMode = kModeFontChange;
    HWND list = item(d, kFontList);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    const LRESULT family = SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0);
    if (at >= 0 && family >= 0 && size_t(family) < c.families.size()) {
        WCHAR entry[LF_FACESIZE + 1] = {};
        SendMessageW(list, CB_GETLBTEXT, WPARAM(at), LPARAM(entry));
        CopyField(c.face, LF_FACESIZE, entry, LF_FACESIZE);
        c.s.font = c.families[size_t(family)].font;
    }
    rotationCheck(d, c);
    // The new face has other widths, so the text is measured before its outline is made from them.
    MeasurePreviewText(c.s);
    MakeTextOutline(c.s);
    c.s.mouseMode = previous;
    redraw(c, true);
}

void onStyle(HWND d, WatermarkDialogContext& c) {
    // LB_GETSEL returns a positive value for a selected entry; an error is negative and counts as
    // not selected.
    bool* flags[5] = {&c.s.bold, &c.s.italic, &c.s.underline, &c.s.circle, &c.s.square};
    for (int i = 0; i < 5; ++i)
        *flags[i] = SendDlgItemMessageW(d, kStyleBox, LB_GETSEL, WPARAM(i), 0) > 0;
    MeasurePreviewText(c.s);
    MakeTextOutline(c.s);
    redraw(c, true);
}

void onTextChange(HWND d, WatermarkDialogContext& c) {
    // The same field shows a bitmap's path, and loadRecord fills it as well. Neither case is
    // typing by the user.
    if (c.kind != kUserText || c.s.mouseMode == kModeLoading || c.index < 0)
        return;
    GetDlgItemTextW(d, kField, c.s.text, int(std::size(c.s.text)));
    MeasurePreviewText(c.s);
    MakeTextOutline(c.s);
    redraw(c, true);
}

void onRotateButton(HWND d, WatermarkDialogContext& c) {
    // The mode and the state of the button change together, because rotating with the mouse needs
    // both kModeRotate and kArmed.
    if (c.s.mouseMode == kModeRotate) {
        c.s.mouseMode = kModeMove;
        c.rotateState = kNotArmed;
    } else {
        c.s.mouseMode = kModeRotate;
        c.rotateState = kArmed;
    }
    InvalidateRect(item(d, kRotateButton), nullptr, TRUE);
    redraw(c, true, true);
}

void onScroll(HWND d, WatermarkDialogContext& c, HWND bar) {
    const int id = GetDlgCtrlID(bar);
    const int pos = int(SendMessageW(bar, TBM_GETPOS, 0, 0));
    if (id == kAngleSlider) {
        onAngleSlider(d, c);
    } else if (id == kDensitySlider) {
        const int16_t density = DensityOfPosition(pos);
        // A slider reports several times during one drag, also without having moved, so an
        // unchanged value does not cause another tint or redraw.
        if (density == c.s.density)
            return;
        c.s.density = density;
        retint(c);
    } else if (id == kSizeSlider) {
        if (double(pos) == c.s.size)
            return;
        c.s.size = pos;
        if (c.bitmapKind())
            MakeBitmapOutline(c.s);
        else
            MakeTextOutline(c.s);
        redraw(c, false);
    }
}

// ---- closing -------------------------------------------------------------------------------------

int16_t sizePercentOf(const WatermarkDialogContext& c, const int32_t b[4]) {
    // The bounds are in ten-thousandths of the printable area, and the larger share of it decides.
    // In an area of 200 by 300, bounds 5000 wide and 2000 high are 100 by 60; the box ratio 0.6 is
    // below the page ratio 1.5, so the width counts and gives 50 percent. A side of zero makes the
    // ratio 1.
    const RECT& P = c.s.printRect;
    const int64_t W = P.right - P.left, H = P.bottom - P.top;
    const int64_t w = (b[2] - b[0]) * W / 10000, h = (b[3] - b[1]) * H / 10000;
    const double box = w > 0 && h > 0 ? double(h) / double(w) : 1;
    const double page = W > 0 && H > 0 ? double(H) / double(W) : 1;
    return int16_t(page > box ? (b[2] - b[0]) / 100 : (b[3] - b[1]) / 100);
}

void mirrorCentre(WatermarkDialogContext& c) {
    const RECT& P = c.s.printRect;
    // Reflects the centre about the vertical middle of the printable area: from 10 to 210 the
    // middle is 110, and a centre at 60 moves to 160.
    c.s.outline.centre.x = (P.left + (P.right - P.left) / 2) * 2 - c.s.outline.centre.x;
}

void writeCorners(WatermarkDialogContext& c, WatermarkRecord& r) {
    // An outline that was not touched leaves the record's corners as they were.
    if (!OutlinesEqual(c.s.outline, c.s.loadedOutline))
        std::memcpy(r.previewCorners, &c.s.outline, sizeof r.previewCorners);
}

// A thumbnail of the record's bitmap when its own is not valid; the new name, or "".
void remakeThumbnail(HWND d, WatermarkDialogContext& c, WatermarkRecord& r, WCHAR* made) {
    if (CheckThumbnail(c.copy, c.index, c.count) != 0)
        return;
    void* dib = nullptr;
    DWORD bytes = 0;
    WCHAR path[kPathUnits] = {};
    CopyField(path, kPathUnits, r.bitmapPath, 260);
    // Resource numbers from 2 up have a picture in the module, which is named as the source to
    // fall back on when reading the file.
    const bool fallback = r.resourceId >= 2;
    if (ReadWatermarkDib(path, &dib, &bytes, fallback ? 3 : 0, fallback ? c.module : nullptr,
                         WORD(fallback ? r.resourceId : 0)) != kDibOk ||
        dib == nullptr) {
        FreeWatermarkDib(dib);
        return;
    }
    const std::u16string folder = c.folder();
    CreateSmallDib(d, static_cast<const BITMAPINFO*>(dib), r.resourceId == 0 ? 8 : 1, made, path,
                   ThumbnailExists(path, folder.c_str()), folder.c_str());
    FreeWatermarkDib(dib);
}

// Stores the edit state in the record of the working copy; the caller's own array is not touched.
// A bitmap returns halfway, and the rest is for texts.
void writeBack(HWND d, WatermarkDialogContext& c) {
    WatermarkRecord& r = c.copy[c.index];
    WatermarkEditState& s = c.s;
    const std::u16string folder = c.folder();
    r.index = int16_t(c.index);
    WCHAR name[65] = {};
    GetDlgItemTextW(d, kWatermarkList, name, 65);
    setField(r.name, 32, name);
    r.reservedWord = 1;
    int32_t bounds[4];
    // The record is packed, so the bounds are copied out by value instead of being used through a
    // pointer.
    std::memcpy(bounds, r.bounds, sizeof bounds);
    // The bounds are calculated before any mirroring below, so they describe the watermark as the
    // preview shows it, and only the corners are mirrored.
    if (!OutlinesEqual(s.outline, s.loadedOutline)) {
        BoundsFromOutline(s, bounds);
        std::memcpy(r.bounds, bounds, sizeof bounds);
    }
    r.kind = c.kind;
    if (c.bitmapKind()) {
        if (std::u16string_view(c.bitmapPath) !=
            std::u16string(r.bitmapPath, FieldLength(r.bitmapPath, 260))) {
            if (std::u16string_view(s.thumbnailPath) !=
                std::u16string(r.thumbnailPath, FieldLength(r.thumbnailPath, 260)))
                setField(r.thumbnailPath, 260, s.thumbnailPath);
            else
                RemoveWatermarkFile(s.thumbnailPath, folder.c_str());
        }
        setField(r.bitmapPath, 260, c.bitmapPath);
        WCHAR made[kPathUnits] = {};
        // Called after the new path is in the record, since it reads the path from there. The name
        // it returns is stored last.
        remakeThumbnail(d, c, r, made);
        std::memset(r.text, 0, sizeof r.text);
        if (s.size != c.sizeAtLoad)
            r.sizePercent = sizePercentOf(c, bounds);
        r.circle = r.square = 0;
        // Under these flags the edit state holds black and not the record's colour, so copying it
        // would lose the stored one.
        if (!(c.dialogFlags & 0xC))
            std::memcpy(r.color, s.color, 3);
        r.density = int16_t(s.density);
        if (s.dialogFlags & kPageMirrored) {
            mirrorCentre(c);
            MakeBitmapOutline(s);
        }
        writeCorners(c, r);
        r.position = s.position;
        r.angle = 0;
        RecordFileStamp(&r, c.bitmapPath);
        if (made[0] != 0)
            setField(r.thumbnailPath, 260, made);
        return;
    }
    // On a mirrored page the turn goes the other way as well, so the corners are made again with
    // the negative angle.
    if (s.dialogFlags & kPageMirrored) {
        mirrorCentre(c);
        RotateOutline(s.outline, s.outlineWidth, s.outlineHeight, -s.angle, s.dialogFlags);
    }
    writeCorners(c, r);
    const LOGFONTW font = EditFont(s);
    LOGFONTW stored = RecordFont(r);
    stored = font;
    WCHAR wbf[kPathUnits] = {};
    // Rendering gets the record's present file name to work with, and the name it leaves in wbf is
    // what is stored.
    CopyField(wbf, kPathUnits, r.bitmapPath, 260);
    RenderTextWbf(&stored, s.text, s.angle, s.circle, s.square, wbf, folder.c_str());
    setField(r.bitmapPath, 260, wbf);
    void* dib = nullptr;
    DWORD bytes = 0;
    WCHAR thumb[kPathUnits] = {};
    // The thumbnail is made from the file just rendered. When it cannot be read the record gets an
    // empty thumbnail path.
    if (ReadWatermarkDib(wbf, &dib, &bytes, 0, c.module, WORD(r.resourceId)) == kDibOk && dib != nullptr)
        CreateSmallDib(d, static_cast<const BITMAPINFO*>(dib), 1, thumb, wbf, 0, folder.c_str());
    FreeWatermarkDib(dib);
    setField(r.thumbnailPath, 260, thumb);
    SetRecordFont(r, stored);
    setField(r.text, 64, s.text);
    // For a text the angle counts too, since turning it changes the box that the percentage is
    // taken from.
    if (s.size != c.sizeAtLoad || s.angle != c.angleAtLoad)
        r.sizePercent = sizePercentOf(c, bounds);
    r.circle = s.circle ? 1 : 0;
    r.square = s.square ? 1 : 0;
    if (!(c.dialogFlags & 0xC))
        std::memcpy(r.color, s.color, 3);
    r.density = int16_t(s.density);
    r.position = s.position;
    r.angle = s.angle;
    RecordFileStamp(&r, wbf);
}

// Clearing the flag makes sure the tooltips are removed only once. EndDialog merely marks the
// dialog as finished; the window goes when the handler has returned.
void endDialog(HWND d, WatermarkDialogContext& c, bool ok) {
    if (c.tooltips)
        RemoveDialogTooltips(0);
    c.tooltips = false;
    EndDialog(d, ok ? IDOK : IDCANCEL);
}

void onOk(HWND d, WatermarkDialogContext& c) {
    // OK with an empty text counts as Cancel. With no watermark selected it is accepted, and
    // nothing is written back.
    const bool keep = c.copy != nullptr && c.count > 0 &&
                      (c.index < 0 || c.bitmapKind() || FieldLength(c.s.text, std::size(c.s.text)) > 0);
    if (!keep) {
        endDialog(d, c, false);
        return;
    }
    if (c.selected >= 0 && c.index >= 0)
        writeBack(d, c);
    endDialog(d, c, true);
}

// ---- mouse ---------------------------------------------------------------------------------------

bool insideOutline(const WatermarkDialogContext& c, POINT p) {
    // The region belongs to this function and is deleted before it returns.
    HRGN r = OutlineRegion(c.s.outline);
    const bool in = r != nullptr && PtInRegion(r, p.x, p.y);
    if (r != nullptr)
        DeleteObject(r);
    return in;
}

HCURSOR sizingCursor(int handle) {
    return LoadCursorW(nullptr, handle == 0 || handle == 2 ? IDC_SIZENESW : IDC_SIZENWSE);
}

void onMouseMove(HWND d, WatermarkDialogContext& c, POINT p, WPARAM keys) {
    WatermarkEditState& s = c.s;
    RECT client{0, 0, s.client.cx, s.client.cy};
    const bool inPreview = PtInRect(&client, p) != 0;
    // Hit testing works on the outline and handle regions, so both are brought up to date first.
    buildOutline(c);
    const bool onHandle = HitTestHandle(s, p.x, p.y) != 0;
    const bool armed = s.mouseMode == kModeRotate && c.rotateState == kArmed;
    HCURSOR rotate = LoadCursorW(c.pictureModule, MAKEINTRESOURCEW(kRotateCursor));
    // Only the choice is made here; the cursor is set when WM_SETCURSOR arrives. The order
    // matters: a handle comes before the outline, and both before the plain preview area.
    if (onHandle)
        c.cursor = armed                                                    ? rotate
                   : s.mouseMode == kModeMove || s.mouseMode == kModeResize ? sizingCursor(s.handle)
                                                                            : LoadCursorW(nullptr, IDC_ARROW);
    else if (armed && (inPreview || insideOutline(c, p)))
        c.cursor = rotate;
    else if (s.mouseMode == kModeResize && inPreview)
        c.cursor = sizingCursor(s.handle < 0 ? 1 : s.handle);
    else
        c.cursor = LoadCursorW(nullptr, IDC_ARROW);
    // Leaving the preview ends a move or resize and draws without the outline. An armed rotation
    // stays armed, so the user can come back and go on.
    if (!inPreview) {
        c.hover &= ~1;
        if (s.mouseMode != kModeIdle && !armed) {
            s.mouseMode = kModeIdle;
            redraw(c, false);
        }
        return;
    }
    c.hover |= 3;
    // Counted from the point of the last button message and not from the previous move.
    const int dx = p.x - s.downPoint.x, dy = p.y - s.downPoint.y;
    if (keys & MK_LBUTTON) {
        if (s.mouseMode == kModeMove) {
            MoveOutline(s, dx, dy);
            redraw(c, false, true);
        } else if (s.mouseMode == kModeResize) {
            ResizeFromHandle(d, s, dx, dy);
            redraw(c, false, true);
        } else if (armed && !c.bitmapKind()) {
            // The drag is added to the angle at which it started, so the rounding of one step does
            // not build up over many mouse messages.
            s.committedAngle = SnapDraggedAngle(s.dragStartAngle + AngleFromDrag(s, p.x, p.y));
            s.angle = s.committedAngle;
            RotateOutline(s.outline, s.outlineWidth, s.outlineHeight, s.angle, s.dialogFlags);
            MakeTextOutline(s);
            MakeHandleRegions(s, s.outline, s.angle);
            // Marks the time in which the controls are written, so onAngleChange would not redraw
            // or replace the start angle. The normal mode returns before the redraw.
            s.mouseMode = kModeRotating;
            c.wholeDegrees = WholeDegrees(s.angle);
            c.angleFlags = c.wholeDegrees < 0 ? c.angleFlags | kNegative : c.angleFlags & ~kNegative;
            setSlider(d, kAngleSlider, c.wholeDegrees + 180);
            writeAngleField(d, c, std::abs(c.wholeDegrees), kWritingField);
            InvalidateRect(item(d, kSignButton), nullptr, TRUE);
            s.mouseMode = kModeRotate;
            redraw(c, true, true);
        }
        return;
    }
    if (s.mouseMode == kModeRotate) {
        if (!c.bitmapKind() && (c.hover & 2)) {
            redraw(c, false, true);
            c.hover &= ~2;
        }
    } else if (s.mouseMode != kModeMove) {
        // Moving over the preview with no button pressed is enough to show the outline and
        // handles; this is also where a finished resize turns back into a move.
        s.mouseMode = kModeMove;
        redraw(c, false, true);
    }
}

void onButton(HWND d, WatermarkDialogContext& c, POINT p, bool down) {
    WatermarkEditState& s = c.s;
    RECT client{0, 0, s.client.cx, s.client.cy};
    const bool inPreview = PtInRect(&client, p) != 0;
    s.downPoint = p;
    buildOutline(c);
    // Keeps the outline at the time of the button message beside the point.
    s.downOutline = s.outline;
    const bool onHandle = HitTestHandle(s, p.x, p.y) != 0;
    const bool inOutline = insideOutline(c, p);
    if (down) {
        if (!inPreview)
            return;
        // With the mouse captured, the release also arrives when it happens outside the dialog.
        SetCapture(d);
        if (s.mouseMode == kModeRotate && c.rotateState != kArmed) {
            s.mouseMode = kModeMove;
            selectPosition(d, c, kUserDefined);
        } else if (s.mouseMode == kModeMove && onHandle) {
            // Moving or resizing by hand no longer matches a fixed place, so the list goes to the
            // entry for a free position.
            selectPosition(d, c, kUserDefined);
            s.mouseMode = kModeResize;
        } else if (s.mouseMode == kModeMove && inOutline) {
            selectPosition(d, c, kUserDefined);
        }
        return;
    }
    if (GetCapture() == d)
        ReleaseCapture();
    // A click without movement switches between moving and rotating. Rotation is offered only for
    // a text whose face allows it.
    if (c.lastMessage == WM_LBUTTONDOWN && inOutline) {
        if ((s.mouseMode == kModeMove || s.mouseMode == kModeResize) && !c.bitmapKind() && c.canRotate) {
            s.mouseMode = kModeRotate;
            c.rotateState = kArmed;
        } else if (s.mouseMode == kModeRotate) {
            s.mouseMode = kModeMove;
            c.rotateState = kNotArmed;
        }
        InvalidateRect(item(d, kRotateButton), nullptr, TRUE);
        selectPosition(d, c, kUserDefined);
        redraw(c, false, true);
    } else if (inPreview && c.lastMessage == WM_MOUSEMOVE && s.mouseMode == kModeRotate) {
        // The end of a rotation becomes the start of the next one, which otherwise would jump back
        // to the old start angle.
        s.dragStartAngle = s.angle;
    }
}

// ---- owner drawing -------------------------------------------------------------------------------

void drawEntryText(const DRAWITEMSTRUCT* di, const WCHAR* text, int left) {
    const bool selected = (di->itemState & ODS_SELECTED) != 0, disabled = (di->itemState & ODS_DISABLED) != 0;
    SetBkColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetTextColor(di->hDC, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                      : selected ? COLOR_HIGHLIGHTTEXT
                                                 : COLOR_WINDOWTEXT));
    const int length = int(FieldLength(text, 64));
    SIZE extent{};
    GetTextExtentPoint32W(di->hDC, text, length, &extent);
    RECT clip = di->rcItem;
    clip.left += left;
    // A quarter of the horizontal base unit is one dialog unit, so the text starts two units in: 4
    // pixels at a base of 8.
    const int x = clip.left + 2 * (LOWORD(GetDialogBaseUnits()) / 4);
    const int y = clip.top + (clip.bottom - clip.top - extent.cy) / 2;
    // ETO_OPAQUE fills the rectangle with the background colour along with the text, so this part
    // of the entry needs no separate fill.
    ExtTextOutW(di->hDC, x, y, ETO_OPAQUE | ETO_CLIPPED, &clip, text, UINT(length), nullptr);
}

void drawPictureButton(HDC dc, HINSTANCE module, int picture, const RECT& r, bool transparent) {
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(picture));
    if (bitmap == nullptr)
        return;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The transparent form stands 5 pixels from the left and leaves out one key colour; the other
    // form is centred, so 24 pixels in a button of 40 start at 8.
    const int x = transparent ? r.left + 5 : r.left + (r.right - r.left - info.bmWidth) / 2;
    const int y = r.top + (r.bottom - r.top - info.bmHeight) / 2;
    if (transparent)
        TransparentBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight,
                       RGB(0, 128, 128));
    else
        BitBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

void drawRotateButton(WatermarkDialogContext& c, const DRAWITEMSTRUCT* di) {
    // A change of focus alone is not drawn here.
    if (!(di->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    const bool pressed = c.rotateState == kArmed;
    if (LibraryThemeActive(c.theme)) {
        // A theme that cannot draw the button is replaced by a plain face with an edge.
        if (!DrawThemedPushButton(di, pressed ? 1 : 0)) {
            FillSolid(di->hDC, di->rcItem, GetSysColor(COLOR_BTNFACE));
            DrawEdge(di->hDC, const_cast<RECT*>(&di->rcItem), pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        }
        RECT r = di->rcItem;
        // The picture moves with the pressed button by one pixel.
        if (pressed)
            OffsetRect(&r, 1, 1);
        drawPictureButton(di->hDC, c.pictureModule, 16303, r, true);
        if (di->itemState & ODS_FOCUS) {
            RECT f = di->rcItem;
            InflateRect(&f, -3, -3);
            DrawFocusRect(di->hDC, &f);
        }
        return;
    }
    FillSolid(di->hDC, di->rcItem, GetSysColor(COLOR_BTNFACE));
    const int picture = c.rotateState == kArmed ? 16301 : c.rotateState == kNotArmed ? 16300 : 16302;
    drawPictureButton(di->hDC, c.pictureModule, picture, di->rcItem, false);
    if (di->itemState & ODS_FOCUS) {
        RECT f = di->rcItem;
        InflateRect(&f, -4, -4);
        DrawFocusRect(di->hDC, &f);
    }
}

void drawSign(WatermarkDialogContext& c, const DRAWITEMSTRUCT* di) {
    const WCHAR* sign = SignText(c.wholeDegrees, (c.angleFlags & kNegative) != 0);
    const RECT& r = di->rcItem;
    FillSolid(di->hDC, r, GetSysColor(c.canRotate ? COLOR_WINDOW : COLOR_SCROLLBAR));
    if (LibraryThemeActive(c.theme) && DrawThemedSign(di, sign, c.canRotate ? 1 : 0))
        return;
    SetBkMode(di->hDC, TRANSPARENT);
    SetTextColor(di->hDC, GetSysColor(c.canRotate ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    RECT t = r;
    DrawTextW(di->hDC, sign, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    auto pen = [&](COLORREF colour, POINT a, POINT b) {
        HPEN p = CreatePen(PS_SOLID, 1, colour);
        HGDIOBJ old = SelectObject(di->hDC, p);
        MoveToEx(di->hDC, a.x, a.y, nullptr);
        LineTo(di->hDC, b.x, b.y);
        SelectObject(di->hDC, old);
        DeleteObject(p);
    };
    // LineTo leaves out its end point, and the later lines cover the corners of the earlier ones,
    // so the order decides how the sunken frame looks.
    pen(RGB(128, 128, 128), {r.left, r.top}, {r.right, r.top});
    pen(RGB(128, 128, 128), {r.left, r.top}, {r.left, r.bottom});
    pen(RGB(0, 0, 0), {r.left + 1, r.top + 1}, {r.right - 1, r.top + 1});
    pen(RGB(0, 0, 0), {r.left + 1, r.top + 1}, {r.left + 1, r.bottom - 1});
    pen(RGB(160, 160, 160), {r.left, r.bottom - 2}, {r.right - 1, r.bottom - 2});
    pen(RGB(160, 160, 160), {r.right - 1, r.top}, {r.right - 1, r.bottom - 1});
    pen(RGB(255, 255, 255), {r.left, r.bottom - 1}, {r.right, r.bottom - 1});
}

void drawListEntry(WatermarkDialogContext& c, const DRAWITEMSTRUCT* di) {
    // A combo box without a selection asks for entry -1, which has no text to fetch.
    if (di->itemID == UINT(-1))
        return;
    WCHAR text[65] = {};
    SendMessageW(di->hwndItem, CB_GETLBTEXT, di->itemID, LPARAM(text));
    const int side = 13;
    const RECT& r = di->rcItem;
    const int top = r.top + (r.bottom - r.top - side) / 2;
    const RECT box{r.left + 5, top, r.left + 5 + side, top + side};
    int left = 0;
    // Fills the whole row first, because drawEntryText then starts at 18 and would leave the strip
    // around the small box in its old colour.
    if (di->CtlID == kColourList || di->CtlID == kPositionList) {
        FillSolid(di->hDC, r, GetSysColor((di->itemState & ODS_SELECTED) ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        left = 5 + side;
    }
    drawEntryText(di, text, left);
    if (di->CtlID == kColourList && di->itemID < 7) {
        const ColourEntry& e = kColours[di->itemID];
        FillSolid(di->hDC, box, (c.dialogFlags & 4) ? RGB(128, 128, 128) : RGB(e.red, e.green, e.blue));
    } else if (di->CtlID == kPositionList && di->itemID < 10) {
        FillSolid(di->hDC, box, RGB(255, 255, 255));
        FrameSolid(di->hDC, box, RGB(0, 0, 0));
        const int cell = kPositions[di->itemID].cell;
        if (cell < 0) {
            MoveToEx(di->hDC, box.left, box.top, nullptr);
            LineTo(di->hDC, box.right - 1, box.bottom - 1);
        } else {
            // The box is divided into three by three cells of 4 pixels. Cell 5 is column 2, row 1,
            // so its mark runs from 9 to 13 across and from 5 to 9 down. A negative cell gets a
            // diagonal instead.
            const int third = side / 3;
            const RECT mark{box.left + (cell % 3) * third + 1, box.top + (cell / 3) * third + 1,
                            box.left + (cell % 3 + 1) * third + 1, box.top + (cell / 3 + 1) * third + 1};
            FillSolid(di->hDC, mark, RGB(0, 0, 0));
        }
    } else if (di->CtlID == kWatermarkList && c.predefinedCount > 0 && c.userCount > 0 &&
               SendMessageW(di->hwndItem, CB_GETDROPPEDSTATE, 0, 0)) {
        WCHAR last[33] = {};
        CopyField(last, 33, c.copy[c.predefinedCount - 1].name, 32);
        // Draws a dotted line below the last predefined entry in the open list. The entry is
        // recognised by its name, and the predefined records are taken to come before the user's.
        if (std::u16string_view(text) == std::u16string_view(last)) {
            HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
            HGDIOBJ old = SelectObject(di->hDC, pen);
            MoveToEx(di->hDC, r.left, r.bottom - 1, nullptr);
            LineTo(di->hDC, r.right, r.bottom - 1);
            SelectObject(di->hDC, old);
            DeleteObject(pen);
        }
    }
}

// ---- the dialog ----------------------------------------------------------------------------------

void initDialog(HWND d, WatermarkDialogContext& c) {
    WatermarkEditState& s = c.s;
    // The edit state keeps a pointer into the context, so the context has to exist until the
    // preview surfaces are released.
    s.resourceModule = &c.pictureModule;
    s.dialogFlags = c.dialogFlags;
    c.families = gFontLister();
    for (int i = 0; i < c.count; ++i)
        (c.copy[i].resourceId != 0 ? c.predefinedCount : c.userCount)++;
    RECT client{};
    GetClientRect(item(d, kPreviewControl), &client);
    // Without a page size the whole preview control stands for the page, with no margins.
    if (c.pageSize.cx == 0 && c.pageSize.cy == 0) {
        c.pageSize = {client.right, client.bottom};
        c.margins = {};
    }
    PreviewRectangles(client, c.pageSize, c.margins, &s.pageRect, &s.printRect);
    s.preview = item(d, kPreviewControl);
    // The surfaces, the slider ranges and the lists below have to be ready before loadRecord,
    // which draws and sets positions in them.
    SetupPreviewCanvas(d, s);
    SetupWorkSurface(s);
    SetupTextSurface(s);
    const struct {
        int id, lo, hi, page;
        std::initializer_list<int> ticks;
    } sliders[] = {{kAngleSlider, 0, 360, 10, {45, 90, 135, 180, 225, 270, 315}},
                   {kDensitySlider, 0, 5, 1, {1, 2, 3, 4}},
                   {kSizeSlider, 1, 100, 5, {10, 20, 30, 40, 50, 60, 70, 80, 90}}};
    for (const auto& sl : sliders) {
        SendDlgItemMessageW(d, sl.id, TBM_SETRANGE, FALSE, MAKELPARAM(sl.lo, sl.hi));
        SendDlgItemMessageW(d, sl.id, TBM_SETPAGESIZE, 0, sl.page);
        for (int t : sl.ticks)
            SendDlgItemMessageW(d, sl.id, TBM_SETTIC, 0, t);
    }
    fillTextList(d, c, kColourList, 16070, 7);
    fillTextList(d, c, kPositionList, 16050, 10);
    SendDlgItemMessageW(d, kStyleBox, LB_RESETCONTENT, 0, 0);
    for (const StyleEntry& e : watermark::kStyleList)
        SendDlgItemMessageW(d, kStyleBox, LB_ADDSTRING, 0,
                            LPARAM(loadText(c.pictureModule, e.textId).c_str()));
    loadRecord(d, c, true);
    // Flags of 3 give the hint window with hints on, and 1 gives the window with hints off. With
    // bit 0 clear the ordinary tooltips are installed, and endDialog removes them.
    if (c.hintFlags & 1)
        c.hint = std::make_unique<HintWindow>(d, kTemplate, c.pictureModule, (c.hintFlags >> 1) & 1);
    else
        c.tooltips = InstallDialogTooltips(d, c.pictureModule, 0) != 0;
    ThemeButton(item(d, kRotateButton), c.theme);
    ThemeEditPair(item(d, kAngleField), item(d, kSignButton), c.theme);
    for (int id : {kLayerLabel, kLayerList}) {
        enable(d, id, false);
        show(d, id, false);
    }
}

// Notifications that run one handler each.
struct Command {
    int id, code;
    void (*run)(HWND, WatermarkDialogContext&);
};
// The style box is listed twice because a multiple-selection list box can report a change as
// LBN_SELCANCEL too.
constexpr Command kCommands[] = {
    {kField, EN_CHANGE, onTextChange},      {kBrowse, BN_CLICKED, onBrowse},
    {kColourList, CBN_SELCHANGE, onColour}, {kFontList, CBN_SELCHANGE, onFont},
    {kStyleBox, LBN_SELCHANGE, onStyle},    {kStyleBox, LBN_SELCANCEL, onStyle},
    {kSignButton, BN_CLICKED, onSignClick}, {kRotateButton, BN_CLICKED, onRotateButton},
};

POINT previewPoint(HWND d, LPARAM lp) {
    // The coordinates are signed: while the mouse is captured it can be left of or above the
    // dialog.
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    MapWindowPoints(d, item(d, kPreviewControl), &p, 1);
    return p;
}

INT_PTR CALLBACK dialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<WatermarkDialogContext*>(GetWindowLongPtrW(d, DWLP_USER));
    if (m == WM_INITDIALOG) {
        c = reinterpret_cast<WatermarkDialogContext*>(lp);
        SetWindowLongPtrW(d, DWLP_USER, lp);
        initDialog(d, *c);
        return TRUE;
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the context.
    if (c == nullptr)
        return FALSE;
    INT_PTR handled = FALSE;
    switch (m) {
    case WM_COMMAND: {
        const int id = LOWORD(wp), code = HIWORD(wp);
        handled = TRUE;
        switch (id) {
        case kWatermarkList:
            if (code == CBN_SELCHANGE) {
                const LRESULT at = SendDlgItemMessageW(d, kWatermarkList, CB_GETCURSEL, 0, 0);
                c->selected = int(SendDlgItemMessageW(d, kWatermarkList, CB_GETITEMDATA, WPARAM(at), 0));
                // Reads the record from the copy again.
                loadRecord(d, *c, !c->listed);
            }
            break;
        case kAngleField:
            if (code == EN_KILLFOCUS) {
                // On leaving the field, an unfinished entry is replaced by the accepted number.
                writeAngleField(d, *c, std::abs(c->wholeDegrees), kWritingField);
                InvalidateRect(item(d, kSignButton), nullptr, TRUE);
                redraw(*c, false);
            } else if (code == EN_CHANGE && c->s.mouseMode != kModeLoading) {
                onAngleChange(d, *c);
            }
            break;
        case kPositionList:
            if (code == CBN_SELCHANGE) {
                c->s.position =
                    EffectivePosition(int16_t(SendDlgItemMessageW(d, kPositionList, CB_GETCURSEL, 0, 0)));
                redraw(*c, false);
            }
            break;
        case IDOK:
            onOk(d, *c);
            break;
        case IDCANCEL:
            c->selected = c->openingIndex;
            endDialog(d, *c, false);
            break;
        case kHelpButton:
            if (c->help.html && c->help.callbacks != nullptr && c->help.callbacks->isAvailable != nullptr &&
                !c->help.callbacks->isAvailable(c->help.callbacks->context))
                break;
            c->help.showTopic(d, kDialogTopic);
            break;
        default:
            handled = FALSE;
            for (const Command& command : kCommands)
                if (command.id == id && command.code == code) {
                    command.run(d, *c);
                    handled = TRUE;
                }
        }
        break;
    }
    case WM_HSCROLL:
        // lParam is 0 for a scroll bar of the window itself, in which case there is no slider to
        // ask.
        if (lp != 0)
            onScroll(d, *c, reinterpret_cast<HWND>(lp));
        handled = TRUE;
        break;
    case WM_MOUSEMOVE:
        if (c->loaded())
            onMouseMove(d, *c, previewPoint(d, lp), wp);
        c->lastMessage = m;
        handled = TRUE;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        if (c->loaded())
            onButton(d, *c, previewPoint(d, lp), m == WM_LBUTTONDOWN);
        // Stored after the handler has run, so onButton still sees the message before this one.
        c->lastMessage = m;
        handled = TRUE;
        break;
    case WM_SETCURSOR:
        if (c->cursor != nullptr) {
            SetCursor(c->cursor);
            // A dialog procedure passes its result through DWLP_MSGRESULT. TRUE stops further
            // handling, which would set the cursor back to the default.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, TRUE);
            handled = TRUE;
        }
        break;
    case WM_DRAWITEM: {
        const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (di->CtlID == UINT(kPreviewControl))
            c->repaint = true;
        else if (di->CtlID == UINT(kRotateButton))
            drawRotateButton(*c, di);
        else if (di->CtlID == UINT(kSignButton))
            drawSign(*c, di);
        else
            drawListEntry(*c, di);
        handled = TRUE;
        break;
    }
    case WM_NOTIFY:
        if (c->hint)
            c->hint->OnHintNotify(reinterpret_cast<NMHDR*>(lp));
        else
            TooltipText(d, reinterpret_cast<NMHDR*>(lp), c->pictureModule, 0);
        handled = TRUE;
        break;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lp);
        if (info != nullptr)
            c->help.contextHelp(d, static_cast<HWND>(info->hItemHandle), 12);
        handled = TRUE;
        break;
    }
    case WM_CONTEXTMENU:
        c->help.contextHelp(d, reinterpret_cast<HWND>(wp), 10);
        handled = TRUE;
        break;
    case WM_NCHITTEST:
        if (c->hint)
            c->hint->HideWhenOutside({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        break;
    case WM_ACTIVATE:
        if (c->hint)
            c->hint->HideWhenInactive(wp);
        break;
    case WM_DESTROY:
        UnthemeControl(item(d, kRotateButton));
        UnthemeEditPair(item(d, kAngleField), item(d, kSignButton));
        if (c->hint)
            c->hint->DestroyHint();
        // DestroyHint runs while the child windows still exist, so their tools can be removed; the
        // parent gets WM_DESTROY before its children do.
        c->hint.reset();
        break;
    default:
        break;
    }
    // The preview control painted over the picture: it is drawn again once the message is done.
    if (c->repaint && m != WM_DESTROY && c->index >= 0 && c->s.mouseMode != kModeLoading) {
        // Cleared before drawing, so that a request arriving meanwhile is kept for the next
        // message.
        c->repaint = false;
        redraw(*c, true);
        // Drops what is still pending for the control, so that it does not paint over the picture
        // again.
        ValidateRect(item(d, kPreviewControl), nullptr);
    }
    return handled;
}

} // namespace

std::vector<FontFamily> ScreenFontFamilies() {
    std::vector<FontFamily> families;
    HDC dc = GetDC(nullptr);
    LOGFONTW any{};
    // DEFAULT_CHARSET with an empty face name asks for the families of all character sets.
    any.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &any, collectFamily, reinterpret_cast<LPARAM>(&families), 0);
    ReleaseDC(nullptr, dc);
    return families;
}

void SetFontFamilyLister(FontFamilyLister lister) {
    // Null brings back the list of screen fonts.
    gFontLister = lister != nullptr ? lister : &ScreenFontFamilies;
}

bool BrowseForBitmap(HWND owner, HINSTANCE module, WCHAR* file) {
    static constexpr WCHAR kBuiltIn[] =
        u"BMP Files(*.bmp)\0*.bmp\0DIB Files(*.dib)\0*.dib\0All Files(*.*)\0*.*\0";
    WCHAR filter[260] = {}, title[64] = {}, fileTitle[64] = {};
    // The filter's pairs are NUL-separated; the string table keeps them with their terminators.
    const WCHAR* raw = nullptr;
    // With a size of 0, LoadStringW returns a pointer to the resource itself and its length, so
    // the NULs inside the string survive.
    const int n = LoadStringW(module, 16401, reinterpret_cast<WCHAR*>(&raw), 0);
    // Two units are kept free: the buffer is zeroed, so they provide the double NUL that ends a
    // filter list.
    if (n > 0 && raw != nullptr && size_t(n) + 2 <= std::size(filter))
        std::memcpy(filter, raw, size_t(n) * sizeof(WCHAR));
    else
        std::memcpy(filter, kBuiltIn, sizeof kBuiltIn);
    LoadStringW(module, 16400, title, int(std::size(title)));
    // The dialog takes the buffer's content as the suggested name, so it starts empty. It has to
    // hold kPathUnits.
    file[0] = 0;
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = kPathUnits;
    ofn.lpstrFileTitle = fileTitle;
    ofn.nMaxFileTitle = 64;
    ofn.lpstrInitialDir = u"";
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = u"bmp";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameW(&ofn) != 0 && file[0] != 0;
}

// Returns the edited records in a locked global block that passes to the caller, or null when the
// dialog was cancelled, could not start, or ran without records. count and selected are written
// only along with a returned block.
WatermarkRecord* RunWatermarkDialog(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                    int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                    const RECT* margins, const WCHAR* helpPath,
                                    const HelpCallbackTable* helpCallbacks) {
    if (!HaveResourceModule(owner, module))
        return nullptr;
    auto c = std::make_unique<WatermarkDialogContext>();
    c->module = module;
    c->pictureModule = module;
    c->maxUser = maxUser;
    HGLOBAL block = nullptr;
    const int n = records != nullptr && count != nullptr ? std::max<int>(*count, 0) : 0;
    if (records != nullptr) {
        // At least one record is allocated, because a movable block of size 0 has no memory to
        // lock.
        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                            std::max<size_t>(size_t(n), 1) * sizeof(WatermarkRecord));
        c->copy = block != nullptr ? static_cast<WatermarkRecord*>(GlobalLock(block)) : nullptr;
        if (c->copy == nullptr) {
            if (block != nullptr)
                GlobalFree(block);
            return nullptr;
        }
        std::memcpy(c->copy, records, size_t(n) * sizeof(WatermarkRecord));
        c->count = n;
        c->selected = c->openingIndex = selected != nullptr ? *selected : -1;
        // A selection beyond the last record counts as none.
        if (c->selected >= n)
            c->selected = c->openingIndex = -1;
        c->pageSize = pageSize;
        if (margins != nullptr)
            c->margins = *margins;
    }
    if (helpPath != nullptr) {
        // The flags stand in the unit after the 260 of the path, so a helpPath that is not null
        // has to point to at least 261 units.
        c->dialogFlags = helpPath[260];
    }
    c->help.open(helpPath, helpCallbacks, kTopics);
    // Taken once from the record selected at the start; a later selection does not change how
    // hints are shown.
    if (c->copy != nullptr && c->selected >= 0)
        c->hintFlags = c->copy[c->selected].hintFlags;
    if (c->copy == nullptr) {
        // Without records the texts and pictures come from the stamp program's module when it is
        // loaded, else from the program itself.
        HMODULE stamp = GetModuleHandleW(u"Stampctl.DLL");
        c->pictureModule = stamp != nullptr ? stamp : GetModuleHandleW(nullptr);
    }
    c->theme = CreateThemeLibrary(nullptr);
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(kTemplate), owner, dialogProc,
                                           reinterpret_cast<LPARAM>(c.get()));
    ReleaseThemeLibrary(c->theme);
    // The dialog window is gone by now, so nothing draws on the surfaces any more.
    ReleasePreviewSurfaces(c->s);
    FreePreviewBitmap(c->s);
    if (result == IDOK && c->copy != nullptr) {
        if (count != nullptr)
            *count = int16_t(c->count);
        if (selected != nullptr)
            *selected = int16_t(c->selected);
        return c->copy;
    }
    if (block != nullptr) {
        // Reached on Cancel or failure, where the copy and any edits in it are dropped.
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return nullptr;
}

} // namespace watermark
