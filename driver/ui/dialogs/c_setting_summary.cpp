/*
 * Draws a summary of the print settings as text rows with a layout picture and a feed icon below,
 * and can draw the layout picture by itself into a given rectangle. Rows turns the settings into
 * numbered rows; Paint places them by number on an off-screen bitmap, adds the pictures and copies
 * the result to the control. PictureRow has to follow the same conditions as the optional rows at
 * the end of Rows, or text and picture overlap. The palette is kept between paints: LoadPicture
 * makes it once and the destructor deletes it.
 */
#include "dialogs/c_setting_summary.h"

#include "entry/c_ox_res.h"
#include "pages/drawing_helpers.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kFirstUserMediaId = 3000;
constexpr UINT kFontSize = 14997, kFontFace = 14998, kColon = 2971;
constexpr int kOn = 2979, kOff = 2980;
// A COLORREF holds blue in its high byte, so this is pure blue, not red.
constexpr COLORREF kHeadingColour = 0xFF0000;
// Bits 0x2 and 0x8, the fit to page and custom scale kinds that the reduction dialog sets; either
// one means reduced output.
constexpr DWORD kSettingSummaryReducedOutput = 0x0A;

std::u16string text(COXRes* resources, int id) {
    WCHAR buffer[1024] = {};
    if (HINSTANCE language = resources ? resources->LanguageModule() : nullptr)
        LoadStringW(language, UINT(id), buffer, 1024);
    return buffer;
}

std::u16string summaryDecimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// A length in 0.1 mm in the settings' unit, without the unit.
std::u16string length(CData* settings, int value) {
    const bool metric = settings->GetMetricUnits() != 0;
    WCHAR out[260] = {};
    // In inches 2970 gives 297127 / 254 = 1169, that is 11.69. The rounding is that of
    // CZoomCtrl::ToDisplay, so a size reads the same here as in the reduction dialog.
    FormatScaledNumber(metric ? value : (value * 100 + 127) / 254, out, metric ? -1 : -2);
    return out;
}

int firstHalf(const BYTE* pair) {
    int32_t v = 0;
    // The pair is a raw byte buffer without the alignment of an int, so it is copied rather than
    // cast. Callers take the width from the first half and the length from the second.
    std::memcpy(&v, pair, 4);
    return v;
}

int secondHalf(const BYTE* pair) {
    int32_t v = 0;
    std::memcpy(&v, pair + 4, 4);
    return v;
}

// The print mode's quality name: the first or second offset of its quality-name entry by the quality kind
// of the colour kind and the high-speed flag.
int qualityTextId(CData* settings, WORD mode) {
    const int kind = settings->GetColorKind();
    int quality = 0, name = 0;
    if (kind == 1)
        settings->GetPrintModeAt64(mode, &quality);
    else if (kind == 2)
        settings->GetPrintModeAt240(mode, &quality);
    else
        settings->GetPrintModeAt152(mode, &quality);
    settings->GetPrintModeAt4(mode, &name);
    const bool fast = settings->TestFlags444Bits(4) != 0;
    // The first name belongs to qualities 0 and 1 with the flag clear and to 2 and 3 with it set.
    // Quality 0 with the flag set takes the second name, as does a quality above 3. The flag is
    // the bit that the bidirectional check box shows.
    const bool first = ((quality == 0 || quality == 1) && !fast) || ((quality == 2 || quality == 3) && fast);
    int offset = 0;
    if (first)
        settings->GetQualityAt0(WORD(name), &offset);
    else
        settings->GetQualityAt2(WORD(name), &offset);
    return 1400 + offset;
}

// The user media definition of the selection, when one is selected.
bool selectedUserMedia(CData* settings, WORD* position) {
    int models = 0;
    settings->GetPaperSizeCount(&models);
    const int index = int(settings->GetPaperIndex());
    // Paper indexes run through the model sizes first and the user definitions after them: with 40
    // model sizes, index 39 is a model size and 40 a user definition. The position is left alone
    // when the answer is false.
    if (index < models)
        return false;
    *position = WORD(settings->GetUserMediaPosition());
    return true;
}

// The name of a paper code: a model paper size's own name string, else a user media definition's name.
std::u16string paperName(CData* settings, COXRes* resources, int code) {
    int count = 0;
    settings->GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (settings->GetPaperSizeId(WORD(i), &id) && id == code)
            return text(resources, code);
    }
    WORD position = 0;
    WCHAR name[64] = {};
    if (settings->FindUserPaper(0, code, &position) && settings->GetUserMediaName(position, name, 64))
        return name;
    return u"";
}

std::u16string onOff(COXRes* resources, bool on) {
    return text(resources, on ? kOn : kOff);
}

} // namespace

CSettingSummary::CSettingSummary(HWND dialog, PageState* state) {
    binding.Bind(dialog, state);
    CData* settings = binding.settings;
    // Flag 0x80 also drops the watermark row in Rows, so no picture is prepared for a model that
    // shows no watermark.
    if (state && settings && dialog && !settings->TestModelFlags(0x80) && !state->watermarkPicture &&
        settings->IsWatermarkOn())
        binding.UpdateWatermarkPicture();
}

CSettingSummary::~CSettingSummary() {
    if (palette)
        DeleteObject(palette);
}

bool CSettingSummary::bound() const {
    return binding.pageState && binding.settings && binding.resources && binding.dialog;
}

// Size and face come from string resources, so a language module can change them. The caller owns
// the font and must select it out of the DC before deleting it.
HFONT CSettingSummary::CreateTextFont(HDC dc, int weight) {
    const std::u16string size = text(binding.resources, kFontSize), face = text(binding.resources, kFontFace);
    int points = 0;
    // Reading stops at the first character that is not a digit, so a text such as 9pt would count
    // as 9.
    for (char16_t c : size) {
        if (c < u'0' || c > u'9')
            break;
        points = points * 10 + (c - u'0');
    }
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    LOGFONTW font{};
    // A negative height asks for the character height rather than the cell height: 9 points at 96
    // dpi give MulDiv(9, 96, 72) = 12, so -12.
    font.lfHeight = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    font.lfWeight = weight;
    font.lfCharSet = metrics.tmCharSet;
    SafeStrCopyW(font.lfFaceName, LF_FACESIZE, face.c_str());
    return CreateFontIndirectW(&font);
}

std::u16string CSettingSummary::FitText(HDC dc, const std::u16string& value, int room) {
    const int ellipsis = GetTextWidth(dc, u"...", 3);
    // Where not even the dots fit, nothing is drawn, and that includes a text narrower than the
    // dots.
    if (room < 0 || room < ellipsis)
        return u"";
    if (GetTextWidth(dc, value.c_str(), int(value.size()) + 1) <= room)
        return value;
    std::u16string cut = value;
    while (!cut.empty()) {
        cut.pop_back();
        const std::u16string candidate = cut + u"...";
        if (GetTextWidth(dc, candidate.c_str(), int(candidate.size()) + 1) <= room)
            return candidate;
    }
    return u"...";
}

// Row numbers are places on the sheet, not positions in the vector. Rows 18 and 23 stay free as
// gaps, and rows that do not apply, such as 8 to 13 without a reduction, leave blank space, so the
// rows after them do not move. From 27 on, rows are numbered as they come.
std::vector<SummaryRow> CSettingSummary::Rows() {
    std::vector<SummaryRow> rows;
    if (!bound())
        return rows;
    CData* settings = binding.settings;
    COXRes* res = binding.resources;
    auto labelled = [&](int row, int label, std::u16string value) {
        rows.push_back({row, SummaryRow::kLabelled, text(res, label), std::move(value)});
    };
    rows.push_back({1, SummaryRow::kHeading, text(res, 2970), u""});

    const WORD mode = settings->GetCurrentPrintModeIndex();
    labelled(2, 2972, text(res, 1100 + settings->GetMediaNameOffsetForPrintMode(mode)));
    const int colorKind = settings->GetColorKind();
    // The record must belong to the same colour kind as the table that qualityTextId reads: A for
    // kind 1, C for kind 2 and B for the rest.
    const WORD qualityMode = colorKind == 1   ? settings->GetColorPrintModeA(mode)
                             : colorKind == 2 ? settings->GetColorPrintModeC(mode)
                                              : settings->GetColorPrintModeB(mode);
    labelled(3, 2973, text(res, qualityTextId(settings, qualityMode)));

    const WORD source = WORD(settings->GetPaperSourceIndex());
    WORD user = 0;
    const bool isUser = selectedUserMedia(settings, &user);
    std::u16string mediaName;
    if (isUser) {
        WCHAR name[64] = {};
        settings->GetUserMediaName(user, name, 64);
        mediaName = name;
    } else {
        int nameId = 0;
        if (settings->GetPaperSizeKind(WORD(settings->GetPaperIndex()), &nameId))
            mediaName = text(res, nameId);
    }
    labelled(4, settings->TestPaperSourceOptionFlags(source, 0x4000) ? 3027 : 2976, mediaName);
    int width = settings->GetCustomWidth(), len = settings->GetCustomLength();
    BYTE pair[8] = {};
    // A user definition brings its own size. Width and length are replaced together; if the read
    // fails, both keep the values from the settings.
    if (isUser && settings->GetUserPaperQword8(user, pair, sizeof pair)) {
        width = firstHalf(pair);
        len = secondHalf(pair);
    }
    labelled(5, 3028, length(settings, width));
    labelled(6, 3029, length(settings, len));
    WORD form = WORD(settings->GetMediaForm());
    if (isUser)
        settings->GetUserMediaForm(user, &form);
    labelled(7, 3030, text(res, 9000 + form));

    if (settings->GetPaperFlags() & kSettingSummaryReducedOutput) {
        rows.push_back({8, SummaryRow::kLabelled, text(res, 3019), u""});
        const std::u16string before = length(settings, settings->GetCustomWidthMm()) + text(res, 3022) +
                                      length(settings, settings->GetCustomLengthMm()) +
                                      text(res, settings->GetMetricUnits() ? 3020 : 3021);
        rows.push_back({9, SummaryRow::kValueOnly, u"", before});
        rows.push_back({10, SummaryRow::kArrow, u"", u""});
        rows.push_back({11, SummaryRow::kLabelled, text(res, 2993), u""});
        rows.push_back(
            {12, SummaryRow::kValueOnly, u"", paperName(settings, res, int(settings->GetOutputPaperSize()))});
        labelled(13, 2994, summaryDecimal(settings->GetZoom()) + u"%");
    }

    rows.push_back({14, SummaryRow::kLabelled, text(res, 3015), u""});
    const DWORD handling = DWORD(settings->GetFlags488());
    int offset = 0;
    // Bit 0x1 chooses between the auto cut and no cut labels. Each side has two bits of its own
    // for the variant, and k is 2 when neither is set. A value of 0x21 gives k = 1 and an id of
    // 9030 plus the offset found.
    if (handling & 0x1) {
        const int k = (handling & 0x10) ? 0 : (handling & 0x20) ? 1 : 2;
        settings->GetAutoCutModeLabel(WORD(k), &offset);
        rows.push_back({15, SummaryRow::kValueOnly, u"", text(res, 9030 + offset)});
    } else {
        const int k = (handling & 0x80) ? 0 : (handling & 0x100) ? 1 : 2;
        settings->GetNoCutModeLabel(WORD(k), &offset);
        rows.push_back({15, SummaryRow::kValueOnly, u"", text(res, 9040 + offset)});
    }
    if ((handling & 0x1) && (handling & 0x40))
        labelled(16, 3016, summaryDecimal(settings->GetWord1082()));

    const int notify = int(settings->GetNotify());
    if (notify == 3 || notify == 4) {
        labelled(17, 3017, text(res, kOff));
    } else {
        // Values other than 0 and 2 look for code 1. If the table lacks the code, entry stays 0
        // and the first label is used.
        const int key = notify == 0 ? 0 : notify == 2 ? 2 : 1;
        int count = 0, entry = 0;
        settings->GetNotificationCount(&count);
        for (int i = 0; i < count; ++i) {
            int code = -1;
            if (settings->GetNotificationCode(WORD(i), &code) && code == key) {
                entry = i;
                break;
            }
        }
        int label = 0;
        settings->GetNotificationLabel(WORD(entry), &label);
        labelled(17, 3017, text(res, 9050 + label));
    }

    if (settings->IsAutoMode() == 0) {
        const int preset = settings->GetColorPreset();
        const int presetText = preset == 0   ? 3002
                               : preset == 1 ? 3003
                               : preset == 2 ? 3001
                               : preset == 4 ? 3004
                                             : 0;
        if (presetText)
            labelled(19, 3000, text(res, presetText));
        if (colorKind == 1 && preset == 0) {
            // An indirect mode is named by the mode it stands for.
            const int colorMode = settings->IsIndirectColorMode() ? settings->GetDefaultColorMode()
                                                                   : int(settings->GetColorMode());
            const struct {
                int mode, id;
            } modes[] = {{0, 1500}, {1, 1501}, {2, 1502}, {4, 1504}, {5, 1505}, {10, 1510}, {14, 1529}};
            // A mode missing from the table leaves the value empty, and Paint then draws the label
            // alone.
            std::u16string value;
            for (const auto& m : modes)
                if (m.mode == colorMode)
                    value = text(res, m.id);
            labelled(20, 3005, value);
        } else if (colorKind == 1 && preset == 2) {
            const int correction = settings->GetCorrectionMode();
            const int id = correction == 3    ? 1703
                           : correction == 6  ? 1706
                           : correction == 7  ? 1704
                           : correction == 10 ? 1710
                           : correction == 11 ? 1711
                           : correction == 12 ? 1712
                                              : 2039;
            labelled(20, 3009, text(res, id));
        } else if (colorKind == 1 && preset == 1) {
            const int icm = settings->GetIcmMode();
            labelled(20, 3013, icm >= 1 && icm <= 3 ? text(res, 5203 + icm) : u"");
        }
    }
    labelled(21, 3025, onOff(res, settings->TestFlags444Bits(0x4) != 0));
    labelled(22, 3026, onOff(res, settings->TestFlags444Bits(0x2) != 0));

    rows.push_back({24, SummaryRow::kHeading, text(res, 2981), u""});
    labelled(25, 2982, text(res, settings->GetOrientation() == 1 ? 2983 : 2984));
    labelled(26, 2985, summaryDecimal(settings->GetCopies()));
    // The duplex and watermark rows take the next free number, so without duplex the watermark
    // moves up to 27. PictureRow counts the same two flags and leaves one blank row: with both, 27
    // and 28 are used and the picture starts at 30.
    int row = 27;
    if (settings->TestModelFlags(0x400)) {
        std::u16string value = onOff(res, false);
        if (settings->IsDuplexOn()) {
            const bool automatic = settings->IsDuplexFlagSet(0x4) || settings->IsDuplexFlagSet(0x20);
            value = onOff(res, true) + u" (" + text(res, automatic ? 2997 : 2996) + u")";
        }
        labelled(row++, 2995, value);
    }
    if (!settings->TestModelFlags(0x80)) {
        std::u16string value = onOff(res, false);
        if (settings->IsWatermarkOn()) {
            WCHAR name[260] = {};
            settings->GetWatermarkName(WORD(settings->GetWatermarkIndex()), name, 260);
            value = onOff(res, true) + u" (" + name + u")";
        }
        labelled(row++, 2998, value);
    }
    return rows;
}

int CSettingSummary::PictureRow() {
    CData* settings = binding.settings;
    if (!settings)
        return 28;
    return 28 + (settings->TestModelFlags(0x400) ? 1 : 0) + (!settings->TestModelFlags(0x80) ? 1 : 0);
}

int CSettingSummary::imageWidthTenthMm() {
    const int resolution = binding.settings->GetPrintQuality();
    if (resolution <= 0)
        return -1;
    // An inch has 254 tenths of a millimetre, and half the resolution is added to round. 4960 dots
    // at 600 per inch give (1259840 + 300) / 600 = 2100, or 210.0 mm. The product is taken in 64
    // bits so that it cannot overflow.
    return int((int64_t(binding.settings->GetPaperExtentX()) * 254 + resolution / 2) / resolution);
}

int CSettingSummary::OverlayId() {
    CData* settings = binding.settings;
    const WORD source = WORD(settings->GetPaperSourceIndex());
    int flags = 0, sourceWidth = 0;
    settings->GetPaperSourceFlags(source, &flags);
    // 0 means no overlay, and Paint tests for it. The same source flag selects icon 4000 in
    // FeedIconId.
    if (flags & 0x2)
        return 0;
    settings->GetPaperSourceWidth(source, &sourceWidth);
    // Without a resolution the image width is unknown: no narrow-image overlay.
    const int image = imageWidthTenthMm();
    const bool narrow = image >= 0 && image < sourceWidth / 2;
    // Orientation 2 adds 10, a narrow image 50 and the layout flags 5, so a narrow image in
    // orientation 2 without those flags gives 3101 + 10 + 50 = 3161. Narrow means less than half
    // the width of the paper source.
    return 3101 + 10 * (int(settings->GetOrientation()) - 1) + (narrow ? 50 : 0) +
           (settings->TestLayoutFlags2048Xor256() ? 5 : 0);
}

// The icon is found by overwriting: the feed kind or the special case gives a first id, then the
// source flags and last the source id may replace it. A later test wins, so the order of the
// blocks is their precedence and must be kept.
int CSettingSummary::FeedIconId() {
    CData* settings = binding.settings;
    const WORD source = WORD(settings->GetPaperSourceIndex());
    int sourceFlags = 0;
    settings->GetPaperSourceFlags(source, &sourceFlags);
    const bool reduced = (settings->GetPaperFlags() & kSettingSummaryReducedOutput) != 0;
    int k = 0;
    WORD user = 0;
    if (selectedUserMedia(settings, &user))
        settings->GetUserMediaFeedKind(user, &k);
    else
        settings->GetPaperSizeFeedKind(WORD(settings->GetPaperIndex()), &k);
    LONG paperWidth = settings->GetPaperWidth(), paperLength = settings->GetPaperLength();
    // With a reduction the icon shows the output paper, so its feed kind and size replace those of
    // the selected paper. Model sizes are searched first, and the user definitions are tried when
    // none of them has the code.
    if (reduced) {
        const int code = int(settings->GetOutputPaperSize());
        int count = 0;
        settings->GetPaperSizeCount(&count);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            int id = 0;
            if (settings->GetPaperSizeId(WORD(i), &id) && id == code) {
                settings->GetPaperSizeFeedKind(WORD(i), &k);
                BYTE size[8] = {};
                if (settings->GetPaperSizeQword8(WORD(i), size, sizeof size)) {
                    paperWidth = firstHalf(size);
                    paperLength = secondHalf(size);
                }
                found = true;
            }
        }
        WORD position = 0;
        if (!found && settings->FindUserPaper(0, code, &position)) {
            settings->GetUserMediaFeedKind(position, &k);
            BYTE size[8] = {};
            if (settings->GetUserPaperQword8(position, size, sizeof size)) {
                paperWidth = firstHalf(size);
                paperLength = secondHalf(size);
            }
            found = true;
        }
        // A paper found in neither list is judged by the shape of the size read before the search.
        // Code 256 then overrides whatever was found and goes by the custom size; a square gives 1
        // here but 0 there.
        if (!found)
            k = paperWidth >= paperLength ? 1 : 0;
        if (code == 256)
            k = settings->GetCustomWidth() > settings->GetCustomLength() ? 1 : 0;
    }
    int id = 0;
    WORD selected = 0;
    // The order of the tests matters: GetOutputPaperIndex supplies selected and selectedUserMedia
    // supplies user before the last test reads them.
    const bool special =
        settings->TestModelFlags2(0x40000) && (sourceFlags & 0x40) &&
        settings->TestMediaTypeFlags(settings->GetCurrentMediaTypeIndex(), 0x800000) &&
        !settings->IsDuplexOn() && settings->GetOutputPaperIndex(&selected) &&
        (selectedUserMedia(settings, &user) ? settings->TestUserPaperFlags2(user, 0x1000)
                                            : settings->TestPaperSizeFlags2(selected, 0x1000));
    if (special) {
        id = 3500;
    } else {
        switch (k) {
        case 1:
            id = 3150;
            break;
        case 3:
            id = 3300;
            break;
        case 5:
            id = 3350;
            break;
        case 2:
        case 4:
            id = paperWidth >= paperLength ? 3250 : 3200;
            break;
        default:
            id = 3100;
        }
        // Models with this flag use icons 400 higher in the two cases below, so 3250 becomes 3650.
        // For the others the tests run from weakest to strongest, and source flag 0x4 wins over
        // 0x80 and 0x4000.
        if (settings->TestModelFlags3(0x40)) {
            if (((sourceFlags & 0x40) && settings->IsDefaultMediaAndPaper()) ||
                ((sourceFlags & 0x2000) && !(sourceFlags & 0x40)))
                id += 400;
        } else {
            if (settings->TestPaperSourceFlags(source, 0x4000))
                id = 3400;
            if (sourceFlags & 0x80)
                id = 4050;
            if (sourceFlags & 0x4)
                id = 3450;
        }
    }
    if (sourceFlags & 0x2)
        id = 4000;
    int sourceId = 0, sourceWidth = 0;
    settings->GetPaperSourceId(source, &sourceId);
    settings->GetPaperSourceWidth(source, &sourceWidth);
    const int image = imageWidthTenthMm();
    const bool narrow = image >= 0 && image < sourceWidth / 2;
    // Sources 256 and 2000 ignore everything above and choose by the image width alone. An unknown
    // width counts as not narrow.
    if (sourceId == 256)
        id = narrow ? 3150 : 3100;
    else if (sourceId == 2000)
        id = narrow ? 3250 : 3200;
    return id;
}

// The caller owns the bitmap and must delete it; null means that the picture is left out.
HBITMAP CSettingSummary::LoadPicture(int id) {
    COXRes* res = binding.resources;
    if (!res || !res->Common() || !res->CommonModule())
        return nullptr;
    // Deeper pictures go to the resource class. Those of 8 bits or less are built below so that
    // their colours go through the palette.
    if (res->Common()->GetBitmapColorBits(id) > 8)
        return res->LoadBitmap(id);
    HMODULE module = res->CommonModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* header = loaded ? static_cast<const BITMAPINFOHEADER*>(LockResource(loaded)) : nullptr;
    if (!header || SizeofResource(module, found) < sizeof(BITMAPINFOHEADER) ||
        header->biSize != sizeof(BITMAPINFOHEADER))
        return nullptr;
    // Header, colour table and pixel rows must lie inside the resource, since CreateDIBitmap reads
    // that far. A row is padded to 4 bytes: 10 pixels of 4 bits give (40 + 31) / 32 * 4 = 8. A
    // negative height marks a top-down bitmap, which needs the same space.
    const size_t needed = size_t(GetDibBits(header) - reinterpret_cast<const BYTE*>(header)) +
                          size_t((int64_t(header->biWidth) * header->biBitCount + 31) / 32 * 4) *
                              size_t(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    if (header->biWidth <= 0 || needed > SizeofResource(module, found))
        return nullptr;
    // The palette is made from the first such picture and kept, so the colours of later pictures
    // are matched to that one too.
    if (!palette) {
        palette = CreateDibPalette(header);
        if (palette)
            ++palettesMade;
    }
    HDC screen = GetDC(nullptr);
    HPALETTE old = palette ? SelectPalette(screen, palette, FALSE) : nullptr;
    if (palette)
        RealizePalette(screen);
    // The palette has to be selected and realized by now, because the colours are matched to the
    // DC's palette while the bitmap is made.
    HBITMAP bitmap = CreateDIBitmap(screen, header, CBM_INIT, GetDibBits(header),
                                    reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
    if (old)
        SelectPalette(screen, old, FALSE);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

void CSettingSummary::Paint(int controlId) {
    if (!bound())
        return;
    HWND control = GetDlgItem(binding.dialog, controlId);
    RECT client{};
    if (!control || !GetClientRect(control, &client) || client.right <= 0 || client.bottom <= 0)
        return;
    HDC target = GetDC(control);
    HDC dc = CreateCompatibleDC(target);
    // Everything is drawn on this canvas and copied once at the end, so the control does not
    // flicker while the rows build up.
    HBITMAP canvas = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ oldBitmap = SelectObject(dc, canvas);
    HBRUSH window = GetSysColorBrush(COLOR_WINDOW);
    HGDIOBJ oldBrush = SelectObject(dc, window);
    PatBlt(dc, 0, 0, client.right, client.bottom, PATCOPY);
    SelectObject(dc, oldBrush);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));

    TEXTMETRICW regular{};
    {
        HFONT font = CreateTextFont(dc, FW_NORMAL);
        HGDIOBJ old = SelectObject(dc, font);
        GetTextMetricsW(dc, &regular);
        SelectObject(dc, old);
        DeleteObject(font);
    }
    POINT edge{client.right, 0};
    DPtoLP(dc, &edge, 1);
    const int pitch = regular.tmHeight + 2;
    // Rows count from 1 and are tmHeight + 2 apart: with a height of 16, row 1 starts at 2 and row
    // 3 at 2 * 16 + 6 = 38.
    auto rowTop = [&](int n) { return client.top + (n - 1) * regular.tmHeight + 2 * n; };
    // Draws one text at x on row n; the end of the text comes back.
    auto draw = [&](int n, int x, const std::u16string& value, int weight) {
        HFONT font = CreateTextFont(dc, weight);
        HGDIOBJ old = SelectObject(dc, font);
        const std::u16string shown = FitText(dc, value, edge.x - x - regular.tmMaxCharWidth);
        ExtTextOutW(dc, x, rowTop(n), 0, nullptr, shown.c_str(), UINT(shown.size()), nullptr);
        const int end = x + GetTextWidth(dc, shown.c_str(), int(shown.size()) + 1);
        SelectObject(dc, old);
        DeleteObject(font);
        return end;
    };
    const std::u16string colon = text(binding.resources, kColon);
    for (const SummaryRow& row : Rows()) {
        switch (row.kind) {
        case SummaryRow::kHeading: {
            const COLORREF old = SetTextColor(dc, kHeadingColour);
            draw(row.row, client.left + 5, row.label, FW_BOLD);
            SetTextColor(dc, old);
            break;
        }
        case SummaryRow::kLabelled: {
            const int end = draw(row.row, client.left + 10, row.label + colon, FW_BOLD);
            if (!row.value.empty())
                draw(row.row, end + 10, row.value, FW_NORMAL);
            break;
        }
        case SummaryRow::kValueOnly:
            draw(row.row, client.left + 10, row.value, FW_NORMAL);
            break;
        case SummaryRow::kArrow: {
            HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
            HGDIOBJ old = SelectObject(dc, pen);
            const int x = client.left + 15 * regular.tmAveCharWidth + regular.tmAveCharWidth / 2;
            const int top = rowTop(row.row) + 1, bottom = rowTop(row.row) + regular.tmHeight - 1;
            MoveToEx(dc, x, top, nullptr);
            LineTo(dc, x, bottom);
            MoveToEx(dc, x, bottom, nullptr);
            LineTo(dc, x - regular.tmAveCharWidth, bottom - regular.tmAveCharWidth);
            MoveToEx(dc, x, bottom, nullptr);
            LineTo(dc, x + regular.tmAveCharWidth, bottom - regular.tmAveCharWidth);
            SelectObject(dc, old);
            DeleteObject(pen);
            break;
        }
        }
    }

    // The layout picture and the feed icon beside it.
    const int iconId = FeedIconId();
    // The layout picture takes its size from the icon, so without an icon neither is drawn.
    if (HBITMAP icon = LoadPicture(iconId)) {
        BITMAP info{};
        GetObjectW(icon, sizeof info, &info);
        // The square is as high as the icon unless the width is short. The 30 are margins of 10 at
        // the left, between the two and at the right: a client 300 wide with an icon of 64 by 100
        // gives min(100, 206) = 100, and the icon starts at 120.
        const int side = std::min<int>(info.bmHeight, client.right - client.left - info.bmWidth - 30);
        const int pictureTop = rowTop(PictureRow());
        if (info.bmWidth > 0 && info.bmHeight > 0 && side >= 1) {
            CData* settings = binding.settings;
            int boxTop = pictureTop;
            const bool up = settings->TestModelFlags(0x4000000), down = settings->TestModelFlags(0x8000000);
            // Either flag alone moves the box by one row; both together cancel out. The icon keeps
            // its place.
            if (up && !down)
                boxTop -= pitch;
            else if (down && !up)
                boxTop += pitch;
            PictureLayout layout{};
            layout.target = client;
            layout.dc = dc;
            layout.box = RECT{client.left + 10, boxTop, client.left + 10 + side, boxTop + side};
            int row = PictureRow();
            if (LayoutPicture(&layout, 0, &row))
                DrawLayoutPicture(dc, &layout);
            const int x = client.left + side + 20;
            DrawBitmapOnColor(dc, icon, x, pictureTop, info.bmWidth, info.bmHeight,
                              binding.resources->GetMaskColor(iconId), GetSysColor(COLOR_WINDOW));
            if (const int overlayId = OverlayId())
                if (HBITMAP overlay = LoadPicture(overlayId)) {
                    BITMAP o{};
                    GetObjectW(overlay, sizeof o, &o);
                    HDC source = CreateCompatibleDC(dc);
                    HGDIOBJ previous = SelectObject(source, overlay);
                    // SRCAND leaves the icon as it is where the overlay is white and darkens it
                    // elsewhere. The two share the lower right corner.
                    BitBlt(dc, x + info.bmWidth - o.bmWidth, pictureTop + info.bmHeight - o.bmHeight,
                           o.bmWidth, o.bmHeight, source, 0, 0, SRCAND);
                    SelectObject(source, previous);
                    DeleteDC(source);
                    DeleteObject(overlay);
                }
        }
        DeleteObject(icon);
    }
    // The copy starts at 1, 1 and is 2 smaller each way, so a one-pixel edge of the control stays
    // untouched.
    BitBlt(target, client.left + 1, client.top + 1, client.right - 2, client.bottom - 2, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(canvas);
    DeleteDC(dc);
    ReleaseDC(control, target);
}

void CSettingSummary::PaintSettings(HDC target, const RECT& rect) {
    if (!bound() || !target)
        return;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP canvas = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, canvas);
    // This colour fills the canvas and is also handed to DrawMaskedBlt as its last argument, so
    // the two uses must stay the same.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    HBRUSH brush = CreateSolidBrush(face);
    // Rectangle draws its outline with the pen. The default black pen would leave a frame, so this
    // one has the colour of the fill.
    HPEN pen = CreatePen(PS_SOLID, 1, face);
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Rectangle(dc, 0, 0, width, height);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    PictureLayout layout{};
    layout.target = RECT{0, 0, width, height};
    layout.dc = dc;
    if (LayoutPicture(&layout, 2, nullptr))
        DrawLayoutPicture(dc, &layout);
    DrawMaskedBlt(target, rect.left, rect.top, dc, width, height, face);
    SelectObject(dc, oldBitmap);
    DeleteObject(canvas);
    DeleteDC(dc);
}
