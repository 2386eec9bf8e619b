/*
 * Turns a text with its angle, face and style words into a run-length coded 4-bit WBF picture. A
 * comma-separated line is parsed into a create info, BuildTextRecord makes a record of it, and
 * CreateTextWatermarkFile hands the record's fields to RenderTextWbf. That finds the font height
 * with FitTextHeight, draws black on white with an optional ring or frame, and lets writeWbf
 * replace the target file. The parsers cut the strings they are given in place, so they need
 * writable text. Angles are clockwise radians in records and drawing, but counter-clockwise tenths
 * of a degree in fonts.
 */
#include "text_watermark.h"

#include "watermark_dib.h"
#include "watermark_files.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

namespace watermark {

namespace {

// The length in pixels that the diagonal of the text box is fitted to, with or without a circle.
// With a circle it is also the side of the bitmap.
constexpr int kCircleSide = 1500;
constexpr int kMaxCorrections = 30;

struct FamilyCount {
    int raster = 0, trueType = 0, other = 0;
};
struct FamilyList {
    std::vector<LOGFONTW> fonts;
    size_t capacity = 0;
};

int CALLBACK CountFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* c = reinterpret_cast<FamilyCount*>(lp);
    if (type & RASTER_FONTTYPE)
        ++c->raster;
    else if (type & TRUETYPE_FONTTYPE)
        ++c->trueType;
    else
        ++c->other;
    return 1;
}

int CALLBACK CollectTrueTypeFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* list = reinterpret_cast<FamilyList*>(lp);
    // Same precedence as in CountFamily: a family flagged both ways counts as raster. The capacity
    // check holds the list to the counted size if families appear between the two enumerations.
    if ((type & TRUETYPE_FONTTYPE) && !(type & RASTER_FONTTYPE) && list->fonts.size() < list->capacity)
        list->fonts.push_back(*lf);
    return 1;
}

// Sets the character set and face name and leaves the other font fields alone. Without a screen DC
// the font stays as it was.
void chooseFace(LOGFONTW* font, const WCHAR* face) {
    if (font == nullptr)
        return;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return;
    TEXTMETRICW tm{};
    GetTextMetricsW(screen, &tm);
    FamilyCount count;
    EnumFontFamiliesW(screen, nullptr, CountFamily, reinterpret_cast<LPARAM>(&count));
    FamilyList list;
    list.capacity = static_cast<size_t>(count.trueType + count.other);
    list.fonts.reserve(list.capacity);
    EnumFontFamiliesW(screen, nullptr, CollectTrueTypeFamily, reinterpret_cast<LPARAM>(&list));
    ReleaseDC(nullptr, screen);
    if (face != nullptr) {
        const std::u16string_view wanted(face);
        // The name must match exactly, including case, and belong to a collected TrueType family.
        for (const LOGFONTW& f : list.fonts)
            if (std::u16string_view(f.lfFaceName, FieldLength(f.lfFaceName, LF_FACESIZE)) == wanted) {
                font->lfCharSet = f.lfCharSet;
                CopyField(font->lfFaceName, LF_FACESIZE, f.lfFaceName, LF_FACESIZE);
                return;
            }
    }
    // Fallback for a null or unknown face: the first TrueType family with the character set of the
    // screen's current font. If there is none the name stays empty and GDI picks the face.
    font->lfCharSet = tm.tmCharSet;
    font->lfFaceName[0] = 0;
    for (const LOGFONTW& f : list.fonts)
        if (f.lfCharSet == tm.tmCharSet) {
            CopyField(font->lfFaceName, LF_FACESIZE, f.lfFaceName, LF_FACESIZE);
            break;
        }
}

bool isBlank(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// wcstol with base 10 on a 32-bit LONG: blanks and a sign, saturating, 0 when nothing is readable.
int32_t readAngle(const WCHAR* s) {
    while (isBlank(*s))
        ++s;
    bool negative = false;
    if (*s == u'+' || *s == u'-')
        negative = *s++ == u'-';
    int64_t v = 0;
    // Stops one above INT32_MAX so that a negative number can still reach INT32_MIN; the clamp
    // below brings a positive one back. 99999999999 reads as 2147483647, "-45x" as -45.
    for (; *s >= u'0' && *s <= u'9'; ++s)
        v = std::min<int64_t>(v * 10 + (*s - u'0'), int64_t{INT32_MAX} + 1);
    v = negative ? -v : v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct GdiDeleter {
    void operator()(void* h) const {
        if (h != nullptr)
            DeleteObject(static_cast<HGDIOBJ>(h));
    }
};
using GdiObject = std::unique_ptr<void, GdiDeleter>;

struct Measure {
    double width = 0, height = 0;
};

Measure measureText(HDC dc, const LOGFONTW* font, const WCHAR* text, int length) {
    GdiObject f(CreateFontIndirectW(font));
    HGDIOBJ old = SelectObject(dc, f.get());
    SIZE extent{};
    if (!GetTextExtentPoint32W(dc, text, length, &extent))
        extent = {};
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The old font goes back in before f is destroyed, since a font must not be deleted while it
    // is selected.
    SelectObject(dc, old);
    // Two average characters are added as side margins. After a failed measurement the width can
    // therefore still be positive, but the height is 0, which FitTextHeight checks as well.
    return {double(extent.cx) + 2.0 * tm.tmAveCharWidth, double(extent.cy)};
}

void drawLine(HDC dc, POINT a, POINT b) {
    MoveToEx(dc, a.x, a.y, nullptr);
    LineTo(dc, b.x, b.y);
}

// Writes the WBF of the selected 4-bit picture beside the target and moves it over the target only
// when it is complete, so that a failure keeps the old picture and a shorter picture no stale tail.
bool writeWbf(HDC dc, HBITMAP bitmap, int width, int height, const WCHAR* fileName) {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[16];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 4;
    info.header.biCompression = BI_RLE4;
    // The first call has no buffer and just fills in biSizeImage for the run-length coding; the
    // second fetches the bits.
    if (GetDIBits(dc, bitmap, 0, UINT(height), nullptr, reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) != height ||
        info.header.biSizeImage == 0)
        return false;
    std::vector<uint8_t> bits(info.header.biSizeImage);
    if (GetDIBits(dc, bitmap, 0, UINT(height), bits.data(), reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) != height)
        return false;
    // The second call may report a smaller size, so the buffer is cut to it but never grown.
    bits.resize(std::min<size_t>(bits.size(), info.header.biSizeImage));
    info.header.biClrUsed = 16;
    info.header.biClrImportant = 16;
    std::memcpy(info.colours, kWbfPalette, sizeof info.colours);
    // bfSize counts unpacked rows padded to 8 bytes, not the coded length: a width of 1500 gives
    // (6000 + 63) / 64 = 94 units, or 752 bytes a row.
    const uint64_t rows =
        (uint64_t{info.header.biPlanes} * info.header.biBitCount * uint32_t(width) + 63) / 64;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfSize = static_cast<DWORD>(rows * uint32_t(height) * 8 + kWbfBitsOffset);
    file.bfOffBits = kWbfBitsOffset;

    WCHAR folder[kPathUnits] = {}, temp[kPathUnits] = {};
    FolderOfPath(fileName, folder);
    // The temporary file lies in the target's folder, so the later move stays on one volume. The
    // call with 0 also creates the file, which is why a failure from here on must delete it.
    if (GetTempFileNameW(folder[0] != 0 ? folder : u".", u"WAT", 0, temp) == 0)
        return false;
    HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE && WriteFileBytes(h, &file, sizeof file) == sizeof file &&
              WriteFileBytes(h, &info, sizeof info) == sizeof info &&
              WriteFileBytes(h, bits.data(), DWORD(bits.size())) == bits.size();
    // The file was opened without sharing, so it has to be closed before it can be moved or
    // deleted.
    CloseFileIfOpen(h);
    ok = ok && MoveFileExW(temp, fileName, MOVEFILE_REPLACE_EXISTING);
    if (!ok)
        DeleteFileW(temp);
    return ok;
}

} // namespace

int ParseWatermarkCreateInfo(WCHAR* text, WatermarkCreateInfo* out) {
    if (text == nullptr || out == nullptr)
        return 1;
    // "DRAFT,Bold|Italic,-30,Arial" gives the text DRAFT, the style words Bold|Italic, the angle
    // -30 and the face Arial. Fields that are absent leave out unchanged, an empty angle reads as
    // 0, and pieces after the fourth are ignored. A comma cannot be part of the text.
    WCHAR* piece = text;
    for (int field = 0;; ++field) {
        WCHAR* comma = piece;
        while (*comma != 0 && *comma != u',')
            ++comma;
        // Has to be read before the comma is overwritten by the terminator.
        const bool more = *comma == u',';
        *comma = 0;
        // Each field keeps its terminator: a field as long as its buffer is cut one unit short.
        switch (field) {
        case 0:
            CopyField(out->text, 260, piece, SIZE_MAX);
            break;
        case 1:
            CopyField(out->styleWords, 260, piece, SIZE_MAX);
            break;
        case 2:
            out->angle = readAngle(piece);
            break;
        case 3:
            CopyField(out->faceName, 260, piece, SIZE_MAX);
            break;
        default:
            break;
        }
        if (!more)
            break;
        piece = comma + 1;
    }
    return 1;
}

int ApplyStyleWords(HINSTANCE module, WatermarkRecord* record, WCHAR* words) {
    if (record == nullptr || words == nullptr)
        return 1;
    WCHAR styles[std::size(kStyleWords)][260] = {};
    // All words are loaded before the record is touched, so a missing one leaves it unchanged. An
    // empty word must not get through either: it would be found in any token.
    for (size_t i = 0; i < std::size(kStyleWords); ++i)
        if (LoadStringW(module, kStyleWords[i].textId, styles[i], 260) <= 0)
            return 1;
    for (WCHAR* token = words;;) {
        WCHAR* bar = token;
        while (*bar != 0 && *bar != u'|')
            ++bar;
        const bool more = *bar == u'|';
        *bar = 0;
        const std::u16string_view t(token);
        for (size_t i = 0; i < std::size(kStyleWords); ++i) {
            // A substring search, so blanks around a word do no harm and one token may set several
            // styles. Styles are switched on here, never off.
            if (t.find(styles[i]) == std::u16string_view::npos)
                continue;
            switch (kStyleWords[i].effect) {
            case StyleEffect::Circle:
                record->circle = 1;
                break;
            case StyleEffect::Square:
                record->square = 1;
                break;
            case StyleEffect::Bold:
                record->font.lfWeight = FW_BOLD;
                break;
            case StyleEffect::Italic:
                record->font.lfItalic = 1;
                break;
            case StyleEffect::Underline:
                record->font.lfUnderline = 1;
                break;
            }
        }
        if (!more)
            break;
        token = bar + 1;
    }
    return 1;
}

void SelectFontFace(LOGFONTW* font, const WCHAR* face) {
    chooseFace(font, face);
}

void DefaultFontFace(LOGFONTW* font) {
    chooseFace(font, nullptr);
}

LOGFONTW* DefaultWatermarkFont(LOGFONTW* font, int zeroSize) {
    if (font == nullptr)
        return nullptr;
    *font = LOGFONTW{};
    if (!zeroSize) {
        // Used with an escapement of 300, 30 degrees counter-clockwise. The negative height asks
        // for the character height without internal leading.
        font->lfHeight = -200;
        font->lfEscapement = 300;
        font->lfOrientation = 300;
        font->lfWeight = FW_NORMAL;
        font->lfOutPrecision = OUT_TT_PRECIS;
        font->lfQuality = PROOF_QUALITY;
    } else {
        font->lfQuality = DRAFT_QUALITY;
    }
    DefaultFontFace(font);
    return font;
}

void CopyWatermarkFont(LOGFONTW* destination, const LOGFONTW* source) {
    if (destination == nullptr || source == nullptr)
        return;
    const BYTE keep = destination->lfOutPrecision;
    *destination = *source;
    destination->lfOutPrecision = keep;
}

void BuildTextRecord(HINSTANCE module, const WatermarkCreateInfo* info, WatermarkRecord* record) {
    *record = WatermarkRecord{};
    InitTextRecordDefaults(record, 0);
    record->reservedWord = 1;
    CopyField(record->text, 64, info->text, 260);
    // The caller's fields need not be terminated; the searches below work on terminated copies.
    WCHAR words[261], face[261];
    // One unit longer than the source fields, so that 260 unterminated units still fit.
    // ApplyStyleWords also writes into its string, and info is const.
    CopyField(words, 261, info->styleWords, 260);
    CopyField(face, 261, info->faceName, 260);
    ApplyStyleWords(module, record, words);
    // Brings the angle into -180 to 180: 270 becomes -90, -270 becomes 90, and 540 becomes 180.
    int a = info->angle % 360;
    if (a > 180)
        a -= 360;
    if (a < -180)
        a += 360;
    record->angle = a * std::numbers::pi / 180;
    // The sign flips because fonts turn the other way: -90 degrees in the record is an escapement
    // of about 900.
    record->font.lfEscapement = record->font.lfOrientation =
        static_cast<LONG>(record->angle * -1800 / std::numbers::pi);
    LOGFONTW font = RecordFont(*record);
    SelectFontFace(&font, face);
    SetRecordFont(*record, font);
}

int CreateTextWbf(HINSTANCE module, const WatermarkCreateInfo* info, WCHAR* fileName) {
    if (info == nullptr || fileName == nullptr)
        return 0;
    WatermarkRecord record;
    BuildTextRecord(module, info, &record);
    return CreateTextWatermarkFile(&record, fileName);
}

int CreateTextWatermarkFile(const WatermarkRecord* record, WCHAR* fileName) {
    if (record == nullptr || fileName == nullptr)
        return 0;
    // The target is created and opened once up front, so a path that cannot be opened fails before
    // any measuring or drawing.
    CreateSharedFile(fileName);
    HANDLE h = OpenExistingFile(fileName, 1);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    WCHAR text[64], folder[kPathUnits];
    CopyField(text, 64, record->text, 64);
    FolderOfPath(fileName, folder);
    const LOGFONTW font = RecordFont(*record);
    return RenderTextWbf(&font, text, record->angle, record->circle, record->square, fileName, folder);
}

int FitTextHeight(HDC dc, LOGFONTW* font, int fixedHeight, int target, double* boxWidth, double* boxHeight,
                  double* textWidth, double* textHeight, const WCHAR* text) {
    double bw = 0, bh = 0, tw = 0, th = 0;
    // Each return goes through here, so the callers get zeros on failure, and null outputs are
    // skipped.
    auto out = [&](int result) {
        if (boxWidth)
            *boxWidth = bw;
        if (boxHeight)
            *boxHeight = bh;
        if (textWidth)
            *textWidth = tw;
        if (textHeight)
            *textHeight = th;
        return result;
    };
    const int length = static_cast<int>(FieldLength(text, 0x7FFFFFFF));
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (font == nullptr || length == 0 || dpi <= 0)
        return out(0);
    const LONG entryHeight = font->lfHeight;
    const double r = font->lfEscapement * std::numbers::pi / 1800;
    const double C = std::fabs(std::cos(r)), S = std::fabs(std::sin(r));
    // Takes the larger share near the vertical, so k stays above 0.5 and the starting height
    // cannot vanish at 90 degrees.
    const double k = C <= 0.5 ? S : C;
    // A fixedHeight of 1 or more replaces just the starting height; the corrections still run.
    double H = fixedHeight >= 1 ? fixedHeight : k / dpi * target * 72;
    font->lfHeight = static_cast<LONG>(H);
    Measure m = measureText(dc, font, text, length);
    if (m.width <= 0 || m.height <= 0) {
        font->lfHeight = entryHeight;
        return out(0);
    }
    const double q = m.height / m.width;
    // P is the diagonal divided by the height, so dividing by it turns a missing diagonal into a
    // missing height. Level at 96 dpi with target 1500, H starts at 1125; if that measures 4500 by
    // 1125, the diagonal is 4638, P is 4.12 and the correction about -571, so 554 is tried next.
    const double P = std::sqrt(1 / (q * q) + 1);
    auto correction = [&](const Measure& mm) {
        return k / dpi * (target - std::sqrt(mm.width * mm.width + mm.height * mm.height)) / P * 72;
    };
    auto converged = [&](double d, const Measure& mm) {
        return (-1 < d && d < 1) ||
               static_cast<int>(std::sqrt(mm.width * mm.width + mm.height * mm.height)) == target;
    };
    double D = correction(m);
    // The correction would bring the height to zero or below, so there is no usable size.
    if (-D >= font->lfHeight)
        return out(0);
    H = font->lfHeight;
    double accepted = D;
    bool done = converged(D, m);
    for (int tries = 0; !done && tries < kMaxCorrections; ++tries) {
        H += D;
        font->lfHeight = static_cast<LONG>(H);
        m = measureText(dc, font, text, length);
        const double next = correction(m);
        done = converged(next, m);
        // A step that leaves a larger error than the best one so far is followed by half a
        // correction, which damps swinging around the target.
        if (std::fabs(next) > std::fabs(accepted)) {
            D = next / 2;
        } else {
            D = next;
            accepted = next;
        }
    }
    // The upright box around the turned text: width h * S + w * C, height h * C + w * S. For 1400
    // by 300 at 30 degrees that is about 1362 by 960. q comes from the first measurement, so the
    // proportions are taken as constant.
    bw = (q * S + C) * m.width;
    bh = (q * C + S) * m.width;
    tw = m.width;
    th = m.height;
    const int fitted = static_cast<int>(font->lfHeight);
    font->lfHeight = entryHeight;
    return out(fitted);
}

void RotateOutlineCorners(int width, int height, double angle, int cx, int cy, POINT corners[4]) {
    const int a = width / 2, b = height / 2;
    const double c = std::cos(angle), s = std::sin(angle);
    const int offsets[4][2] = {{a, -b}, {-a, -b}, {-a, b}, {a, b}};
    POINT p[4];
    for (int i = 0; i < 4; ++i) {
        // With y pointing down a positive angle turns clockwise. For 200 by 100 around (500, 500)
        // the top-left corner is (400, 450), and after a quarter turn (550, 400).
        const double dx = offsets[i][0], dy = offsets[i][1];
        p[i] = {static_cast<LONG>(cx + dx * c - dy * s), static_cast<LONG>(cy + dy * c + dx * s)};
    }
    corners[0] = p[1]; // top-left
    corners[1] = p[0]; // top-right
    corners[2] = p[2]; // bottom-left
    corners[3] = p[3]; // bottom-right
}

int RenderTextWbf(const LOGFONTW* font, const WCHAR* text, double angle, int circle, int square,
                  WCHAR* fileName, const WCHAR* folder) {
    if (font == nullptr || text == nullptr || fileName == nullptr)
        return 0;
    HDC ic = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(ic);
    LOGFONTW work = *font;
    double boxW = 0, boxH = 0, textW = 0, textH = 0;
    int width = 0, height = 0, fitted = 0;
    if (circle) {
        LOGFONTW level = *font;
        // Inside a circle the text is fitted as if almost level, because its diagonal has to match
        // the diameter at any angle. work keeps the real escapement for drawing.
        level.lfEscapement = 1;
        fitted = FitTextHeight(dc, &level, 0, kCircleSide, &boxW, &boxH, &textW, &textH, text);
        width = height = kCircleSide;
    } else {
        LOGFONTW fit = *font;
        fitted = FitTextHeight(dc, &fit, 0, kCircleSide, &boxW, &boxH, &textW, &textH, text);
        width = static_cast<int>(boxW);
        height = static_cast<int>(boxH);
    }
    work.lfHeight = fitted;
    // An empty text gives a box of 0 and fails here. With a circle the size is fixed, so the ring
    // is still drawn.
    bool ok = dc != nullptr && width > 0 && height > 0;
    HBITMAP bitmap = nullptr;
    if (ok) {
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[16];
        } info{};
        info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, 4, BI_RGB, 0, 0, 0, 16, 16};
        std::memcpy(info.colours, kWbfPalette, sizeof info.colours);
        void* bits = nullptr;
        bitmap =
            CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        ok = bitmap != nullptr;
    }
    if (ok) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
        const int penWidth = fitted * 10 / 100;
        GdiObject pen(CreatePen(PS_SOLID, penWidth, RGB(0, 0, 0)));
        HGDIOBJ oldPen = SelectObject(dc, pen.get());
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
        if (circle) {
            // Half the pen width, so that the outer edge of the ring stays inside the bitmap: a
            // fitted height of 364 gives a pen of 36 and an inset of 18. The ellipse is filled
            // white and so must come before the text.
            const int m = fitted * 10 / 200;
            Ellipse(dc, m, m, width - m, height - m);
        }
        GdiObject textFont(CreateFontIndirectW(&work));
        HGDIOBJ oldFont = SelectObject(dc, textFont.get());
        SetTextAlign(dc, TA_CENTER | TA_TOP);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        const int length = static_cast<int>(FieldLength(text, 64));
        SIZE extent{};
        if (!GetTextExtentPoint32W(dc, text, length, &extent))
            extent = {};
        const int half = static_cast<int>(extent.cy * 0.5);
        // The reference point is the middle of the text's top edge, so it is moved half a text
        // height from the centre, against the text's own downward direction: straight up at angle
        // 0, to the right after a quarter turn.
        TextOutW(dc, width / 2 + static_cast<int>(std::sin(angle) * half),
                 height / 2 - static_cast<int>(std::cos(angle) * half), text, length);
        if (square) {
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            // font->lfHeight is the caller's height, not the fitted one; -200 widens the frame by
            // 20.
            const int frameW =
                static_cast<int>((extent.cx + 2 * tm.tmAveCharWidth) - font->lfHeight * 10 / 100) - penWidth;
            const int frameH = extent.cy - penWidth;
            POINT c[4];
            RotateOutlineCorners(frameW, frameH, angle, width / 2, height / 2, c);
            // The corners come row by row, so the way round the frame is 0, 1, 3, 2.
            drawLine(dc, c[0], c[1]);
            drawLine(dc, c[1], c[3]);
            drawLine(dc, c[3], c[2]);
            drawLine(dc, c[2], c[0]);
        }
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        // GetDIBits needs a bitmap that is not selected in a DC, so this must precede writeWbf.
        // The pen and font are likewise released before their owners delete them.
        SelectObject(dc, oldBitmap);
        // An empty name is replaced in the caller's buffer, which must therefore have room for a
        // full path.
        if (fileName[0] == 0)
            ok = MakeUniqueFileName(fileName, u"WAT", u".WBF", folder) != 0;
        if (ok) {
            HANDLE h = OpenExistingFile(fileName, 1);
            ok = h != INVALID_HANDLE_VALUE;
            CloseFileIfOpen(h);
        }
        ok = ok && writeWbf(dc, bitmap, width, height, fileName);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (dc != nullptr)
        DeleteDC(dc);
    if (ic != nullptr)
        DeleteDC(ic);
    return ok ? 1 : 0;
}

} // namespace watermark
