// Fonts and text: Windows face names mapped through fontconfig to installed faces, glyphs and metrics
// from FreeType (hinted for monochrome output, so that a face and size always give the same pixels).
#include "gdi_internal.h"
#include "printer_dc.h"

#include "vkr/unicode.h"

#include "gdi/libraries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace vkr::gdi {

struct RealFont {
    FT_Face face = nullptr;
    // The dialog faces' stand-in has no CJK glyphs; they come from this face, at the full em.
    FT_Face cjk = nullptr;
    std::u16string family;
    int ppemX = 0, ppemY = 0;
    int ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0;
    int aveWidth = 0, maxWidth = 0;
    int weight = FW_NORMAL;
    bool fixedPitch = false;
    BYTE family4 = FF_SWISS;
    int underlinePos = 0, underlineThick = 1, strikePos = 0;
    std::unordered_map<char32_t, int> widths;
    ~RealFont() {
        if (face)
            freetypeLib().FT_Done_Face(face);
        if (cjk)
            freetypeLib().FT_Done_Face(cjk);
    }
    FT_Face faceFor(char32_t c) const {
        if (cjk && c >= 0x2E80 && !freetypeLib().FT_Get_Char_Index(face, c) &&
            freetypeLib().FT_Get_Char_Index(cjk, c))
            return cjk;
        return face;
    }
    int width(char32_t c) {
        auto it = widths.find(c);
        if (it != widths.end())
            return it->second;
        FT_Face from = faceFor(c);
        freetypeLib().FT_Set_Transform(from, nullptr, nullptr);
        int w = 0;
        if (freetypeLib().FT_Load_Char(from, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0)
            w = int((from->glyph->advance.x + 32) >> 6);
        widths[c] = w;
        return w;
    }
};

namespace {

FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        freetypeLib().FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

enum class Generic { Sans, Mono, Serif };

// Windows face names this system's dialogs and reports ask for, and what stands in for them.
// The dialog faces are narrower than any stand-in: their letters are set to the dialog faces' average
// width, so that texts take the room the dialogs' authors gave them.
struct FaceMap {
    const char16_t* windows;
    Generic generic;
    bool dialogFace = false;
};
constexpr FaceMap kFaceMap[] = {
    {u"MS Sans Serif", Generic::Sans, true},
    {u"MS Shell Dlg", Generic::Sans, true},
    {u"MS Shell Dlg 2", Generic::Sans, true},
    {u"Microsoft Sans Serif", Generic::Sans, true},
    {u"Arial", Generic::Sans},
    {u"Tahoma", Generic::Sans, true},
    {u"Segoe UI", Generic::Sans},
    {u"Verdana", Generic::Sans},
    {u"Helvetica", Generic::Sans},
    {u"System", Generic::Sans},
    {u"MS UI Gothic", Generic::Sans},
    {u"Courier New", Generic::Mono},
    {u"Courier", Generic::Mono},
    {u"Lucida Console", Generic::Mono},
    {u"Consolas", Generic::Mono},
    {u"Fixedsys", Generic::Mono},
    {u"Terminal", Generic::Mono},
    {u"MS Gothic", Generic::Mono},
    {u"Times New Roman", Generic::Serif},
    {u"Times", Generic::Serif},
    {u"MS Serif", Generic::Serif},
    {u"Georgia", Generic::Serif},
};

const char* genericFamily(Generic g) {
    switch (g) {
    case Generic::Mono:
        return "DejaVu Sans Mono";
    case Generic::Serif:
        return "DejaVu Serif";
    default:
        return "DejaVu Sans";
    }
}

Generic fromPitchAndFamily(BYTE pf) {
    if ((pf & 3) == FIXED_PITCH || (pf & 0xF0) == FF_MODERN)
        return Generic::Mono;
    if ((pf & 0xF0) == FF_ROMAN)
        return Generic::Serif;
    return Generic::Sans;
}

struct Match {
    std::string file;
    int index = 0;
    std::u16string family;
    bool bold = false, italic = false;
    bool dialogFace = false;
};

// The dialog faces' mean letter advance over a-z and A-Z, in ems: with it the dialog manager's base unit
// at 8 points (11 pixels per em at 96 dpi) is 6 pixels wide, as the templates were laid out for.
constexpr double kDialogLetterEm = 0.5;

// The stand-in face's mean letter advance over a-z and A-Z, in ems.
double letterEm(FT_Face face) {
    int upem = face->units_per_EM ? face->units_per_EM : 2048;
    long total = 0;
    int n = 0;
    for (char32_t c : std::u32string_view(U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
        if (freetypeLib().FT_Get_Char_Index(face, c) &&
            !freetypeLib().FT_Load_Char(face, c, FT_LOAD_NO_SCALE)) {
            total += face->glyph->advance.x;
            ++n;
        }
    }
    return n ? double(total) / n / upem : kDialogLetterEm;
}

bool fcMatch(const std::string& family, bool bold, bool italic, Match& out) {
    static bool init = fontconfigLib().FcInit();
    if (!init)
        return false;
    FcPattern* pat = fontconfigLib().FcPatternCreate();
    fontconfigLib().FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    fontconfigLib().FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    fontconfigLib().FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
    fontconfigLib().FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_NORMAL);
    fontconfigLib().FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    fontconfigLib().FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* m = fontconfigLib().FcFontMatch(nullptr, pat, &res);
    fontconfigLib().FcPatternDestroy(pat);
    if (!m)
        return false;
    FcChar8* file = nullptr;
    FcChar8* fam = nullptr;
    int weight = 0, slant = 0;
    bool ok = fontconfigLib().FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        out.file = reinterpret_cast<const char*>(file);
        fontconfigLib().FcPatternGetInteger(m, FC_INDEX, 0, &out.index);
        if (fontconfigLib().FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch)
            out.family = toUtf16(reinterpret_cast<const char*>(fam));
        fontconfigLib().FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
        fontconfigLib().FcPatternGetInteger(m, FC_SLANT, 0, &slant);
        out.bold = weight >= FC_WEIGHT_DEMIBOLD;
        out.italic = slant != FC_SLANT_ROMAN;
    }
    fontconfigLib().FcPatternDestroy(m);
    return ok;
}

// Chooses the installed face for a LOGFONT: an installed face by its own name, a known Windows name
// through its stand-in, anything else (and every fixed-pitch request) by pitch and family.
Match chooseFace(const LOGFONTW& lf) {
    std::u16string name(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
    bool bold = lf.lfWeight >= FW_SEMIBOLD;
    bool italic = lf.lfItalic != 0;
    Generic generic = fromPitchAndFamily(lf.lfPitchAndFamily);
    bool mapped = false;
    bool dialogFace = false;
    for (const FaceMap& f : kFaceMap)
        if (equalsNoCase(name, f.windows)) {
            generic = f.generic;
            mapped = true;
            dialogFace = f.dialogFace;
        }
    bool fixedRequest = (lf.lfPitchAndFamily & 3) == FIXED_PITCH;
    Match m;
    if (!name.empty() && !mapped && !fixedRequest) {
        if (fcMatch(toUtf8(name), bold, italic, m) && equalsNoCase(m.family, name))
            return m;
    }
    if (fixedRequest)
        generic = Generic::Mono;
    fcMatch(genericFamily(generic), bold, italic, m);
    m.dialogFace = dialogFace && !fixedRequest;
    return m;
}

struct Key {
    std::string file;
    int index, ppemX, ppemY, weight;
    bool italic;
    bool operator<(const Key& o) const {
        return std::tie(file, index, ppemX, ppemY, weight, italic) <
               std::tie(o.file, o.index, o.ppemX, o.ppemY, o.weight, o.italic);
    }
};

std::map<Key, std::shared_ptr<RealFont>>& cache() {
    static auto* c = new std::map<Key, std::shared_ptr<RealFont>>;
    return *c;
}

std::shared_ptr<RealFont> load(const LOGFONTW& lf, double scaleY, int dpiY) {
    Match m = chooseFace(lf);
    if (m.file.empty())
        return nullptr;
    FT_Face probe = nullptr;
    if (freetypeLib().FT_New_Face(library(), m.file.c_str(), m.index, &probe))
        return nullptr;
    int upem = probe->units_per_EM ? probe->units_per_EM : 2048;
    auto* os2 = static_cast<TT_OS2*>(freetypeLib().FT_Get_Sfnt_Table(probe, FT_SFNT_OS2));
    int winA = os2 ? os2->usWinAscent : probe->ascender;
    int winD = os2 ? os2->usWinDescent : -probe->descender;
    if (winA + winD <= 0) {
        winA = upem;
        winD = 0;
    }
    // Height: negative is the em size, positive the cell height, zero the default of 12 points.
    double h = std::fabs(lf.lfHeight * scaleY);
    int ppemY;
    if (lf.lfHeight < 0)
        ppemY = int(std::lround(h));
    else if (lf.lfHeight > 0)
        ppemY = int(std::lround(h * upem / (winA + winD)));
    else
        ppemY = int(std::lround(12.0 * dpiY / 72.0));
    ppemY = std::clamp(ppemY, 1, 4000);
    int ppemX = ppemY;
    if (lf.lfWidth != 0 && os2 && os2->xAvgCharWidth > 0) {
        double want = std::fabs(lf.lfWidth * scaleY);
        ppemX = std::clamp(int(std::lround(want * upem / os2->xAvgCharWidth)), 1, 4000);
    } else if (m.dialogFace) {
        double em = letterEm(probe);
        if (em > kDialogLetterEm)
            ppemX = std::clamp(int(std::lround(ppemY * kDialogLetterEm / em)), 1, 4000);
    }
    Key key{m.file, m.index, ppemX, ppemY, lf.lfWeight, lf.lfItalic != 0};
    auto& c = cache();
    auto it = c.find(key);
    if (it != c.end()) {
        freetypeLib().FT_Done_Face(probe);
        return it->second;
    }
    if (c.size() > 64)
        c.clear();
    auto f = std::make_shared<RealFont>();
    f->face = probe;
    f->family = m.family;
    f->ppemX = ppemX;
    f->ppemY = ppemY;
    freetypeLib().FT_Set_Pixel_Sizes(probe, FT_UInt(ppemX), FT_UInt(ppemY));
    if (Match cjk; m.dialogFace && fcMatch("WenQuanYi Micro Hei", false, false, cjk) &&
                   !freetypeLib().FT_New_Face(library(), cjk.file.c_str(), cjk.index, &f->cjk))
        freetypeLib().FT_Set_Pixel_Sizes(f->cjk, FT_UInt(ppemY), FT_UInt(ppemY));
    double sy = double(ppemY) / upem, sx = double(ppemX) / upem;
    f->ascent = int(std::lround(winA * sy));
    f->descent = int(std::lround(winD * sy));
    f->internalLeading = std::max(0, f->ascent + f->descent - ppemY);
    auto* hhea = static_cast<TT_HoriHeader*>(freetypeLib().FT_Get_Sfnt_Table(probe, FT_SFNT_HHEA));
    if (hhea) {
        int ext = hhea->Line_Gap + hhea->Ascender - hhea->Descender - (winA + winD);
        f->externalLeading = std::max(0, int(std::lround(ext * sy)));
    }
    f->fixedPitch = FT_IS_FIXED_WIDTH(probe);
    f->aveWidth = os2 && os2->xAvgCharWidth > 0 ? int(std::lround(os2->xAvgCharWidth * sx)) : ppemX / 2;
    if (f->fixedPitch)
        f->aveWidth = f->width(U'0');
    f->maxWidth = int(std::lround(probe->max_advance_width * sx));
    f->weight = lf.lfWeight ? int(lf.lfWeight) : (m.bold ? FW_BOLD : FW_NORMAL);
    std::string fam = toUtf8(m.family);
    f->family4 = f->fixedPitch ? FF_MODERN : (fam.find("Serif") != std::string::npos ? FF_ROMAN : FF_SWISS);
    f->underlinePos = int(std::lround(-probe->underline_position * sy));
    f->underlineThick = std::max(1, int(std::lround(probe->underline_thickness * sy)));
    f->strikePos = os2 ? int(std::lround(os2->yStrikeoutPosition * sy)) : f->ascent / 3;
    c[key] = f;
    return f;
}

std::u32string toCodepoints(const WCHAR* s, size_t n) {
    std::u32string out;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

std::shared_ptr<RealFont> realize(const DcObject& d) {
    LOGFONTW lf = d.st.font ? d.st.font->lf : LOGFONTW{};
    // Matching and opening faces is slow; a LOGFONT at a scale resolves once.
    static auto* recent = new std::map<std::string, std::shared_ptr<RealFont>>;
    std::string key(reinterpret_cast<const char*>(&lf), sizeof lf);
    double sy = d.scaleY();
    key.append(reinterpret_cast<const char*>(&sy), sizeof sy);
    key.append(reinterpret_cast<const char*>(&d.dpiY), sizeof d.dpiY);
    auto it = recent->find(key);
    if (it != recent->end())
        return it->second;
    auto f = load(lf, sy, d.dpiY);
    if (recent->size() > 256)
        recent->clear();
    if (f)
        (*recent)[key] = f;
    return f;
}

namespace {

// Device-pixel advances of a run, with the DC's character extra.
std::vector<int> advances(const DcObject& d, RealFont& f, const std::u32string& cps) {
    std::vector<int> out;
    int extra = int(std::lround(d.st.charExtra * std::fabs(d.scaleX())));
    for (char32_t c : cps)
        out.push_back(f.width(c) + extra);
    return out;
}

int sum(const std::vector<int>& v) {
    int s = 0;
    for (int x : v)
        s += x;
    return s;
}

int toLogicalX(const DcObject& d, int v) {
    double s = std::fabs(d.scaleX());
    return s == 1.0 ? v : int(std::lround(v / (s ? s : 1)));
}
int toLogicalY(const DcObject& d, int v) {
    double s = std::fabs(d.scaleY());
    return s == 1.0 ? v : int(std::lround(v / (s ? s : 1)));
}

void fillPolygonColor(DcObject& d, const std::vector<std::pair<double, double>>& pts, COLORREF c,
                      const RECT* clipRect) {
    if (prn::active(d)) {
        // Backgrounds and text lines are plain filled boxes for the graphics module.
        if (pts.empty())
            return;
        std::vector<VkrPathPoint> v;
        for (auto& p : pts)
            v.push_back(
                {BYTE(v.empty() ? VKR_PT_MOVE : VKR_PT_LINE), prn::coord(p.first), prn::coord(p.second)});
        v.back().type |= VKR_PT_CLOSE;
        BrushObject solid;
        solid.color = resolveColor(d, c);
        prn::path(d, v, VKR_PATH_FILL, nullptr, &solid, ALTERNATE, R2_COPYPEN);
        return;
    }
    Surface* t = d.target();
    if (!t || pts.empty())
        return;
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (auto& p : pts) {
        x0 = std::min(x0, p.first);
        y0 = std::min(y0, p.second);
        x1 = std::max(x1, p.first);
        y1 = std::max(y1, p.second);
    }
    // Axis-aligned boxes need no rasteriser.
    bool axis = pts.size() == 4 && ((pts[0].first == pts[3].first && pts[0].second == pts[1].second) ||
                                    (pts[0].second == pts[3].second && pts[0].first == pts[1].first));
    Mask m;
    m.x = std::max(0, int(std::floor(x0)));
    m.y = std::max(0, int(std::floor(y0)));
    int mx1 = std::min(t->width, int(std::ceil(x1)) + 1), my1 = std::min(t->height, int(std::ceil(y1)) + 1);
    if (clipRect) {
        m.x = std::max(m.x, int(clipRect->left));
        m.y = std::max(m.y, int(clipRect->top));
        mx1 = std::min(mx1, int(clipRect->right));
        my1 = std::min(my1, int(clipRect->bottom));
    }
    if (m.x >= mx1 || m.y >= my1)
        return;
    m.w = mx1 - m.x;
    m.h = my1 - m.y;
    m.a.assign(size_t(m.w) * m.h, 0);
    if (axis) {
        for (int y = m.y; y < my1; ++y)
            for (int x = m.x; x < mx1; ++x)
                if (x + 0.5 > x0 && x + 0.5 < x1 && y + 0.5 > y0 && y + 0.5 < y1)
                    m.a[size_t(y - m.y) * m.w + (x - m.x)] = 255;
    } else {
        // Point in polygon at pixel centres (even-odd).
        for (int y = m.y; y < my1; ++y)
            for (int x = m.x; x < mx1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                bool in = false;
                for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
                    auto [xi, yi] = pts[i];
                    auto [xj, yj] = pts[j];
                    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                        in = !in;
                }
                if (in)
                    m.a[size_t(y - m.y) * m.w + (x - m.x)] = 255;
            }
    }
    paintMaskColor(d, m, c, false);
}

// A rendered glyph for the graphics module: its 1-bpp image in rows of whole 32-bit words.
prn::Glyph glyphImage(char32_t code, int x, int y, int left, int top, const FT_Bitmap& bm) {
    prn::Glyph g{DWORD(code), {x, y}, {left, top}, int(bm.width), int(bm.rows), int((bm.width + 31) / 32 * 4),
                 {}};
    g.bits.assign(size_t(g.stride) * g.height, 0);
    size_t rowBytes = (bm.width + 7) / 8;
    for (unsigned r = 0; r < bm.rows; ++r)
        std::memcpy(g.bits.data() + size_t(r) * g.stride, bm.buffer + ptrdiff_t(r) * bm.pitch, rowBytes);
    return g;
}

// Draws a run at device reference point (x, y) following the DC's alignment; returns the advance.
struct TextRun {
    double x, y;
    UINT options;
    const RECT* rect;           // device rectangle for ETO_OPAQUE / ETO_CLIPPED
    const std::vector<int>* dx; // device advances, or null for the font's
};

int drawRun(DcObject& d, RealFont& f, const std::u32string& cps, const TextRun& run) {
    std::vector<int> adv = run.dx ? *run.dx : advances(d, f, cps);
    int width = sum(adv);
    LONG esc = d.st.font ? d.st.font->lf.lfEscapement : 0;
    // Escapement counts tenths of degrees counter-clockwise as seen on the page.
    double angle = esc / 10.0 * M_PI / 180.0;
    double ca = std::cos(angle), sa = std::sin(angle);
    // Baseline direction and the direction towards the glyphs' bottoms, in device space (y down).
    double bx = ca, by = -sa, dnx = sa, dny = ca;
    UINT align = d.st.textAlign;
    double ox = run.x, oy = run.y;
    switch (align & (TA_BASELINE | TA_BOTTOM)) {
    case TA_BASELINE:
        break;
    case TA_BOTTOM:
        ox -= dnx * f.descent;
        oy -= dny * f.descent;
        break;
    default: // top
        ox += dnx * f.ascent;
        oy += dny * f.ascent;
    }
    switch (align & TA_CENTER) {
    case TA_RIGHT:
        ox -= bx * width;
        oy -= by * width;
        break;
    case TA_CENTER:
        ox -= bx * width / 2.0;
        oy -= by * width / 2.0;
        break;
    default:
        break;
    }
    Surface* t = d.target();
    RECT clip{0, 0, t ? t->width : 0, t ? t->height : 0};
    const RECT* clipRect = nullptr;
    if (run.rect && (run.options & ETO_CLIPPED)) {
        clip = {std::max(clip.left, run.rect->left), std::max(clip.top, run.rect->top),
                std::min(clip.right, run.rect->right), std::min(clip.bottom, run.rect->bottom)};
        clipRect = &clip;
    }
    // On a printer DC the rectangle of ETO_CLIPPED joins the DC's clip while the run goes out.
    struct ClipForRun {
        DcObject& d;
        std::optional<Region> saved;
        ClipForRun(DcObject& dc, const RECT* r) : d(dc), saved(dc.st.clip) {
            if (!r)
                return;
            Region cut = Region::rect(r->left, r->top, r->right, r->bottom);
            d.st.clip = d.st.clip ? Region::combine(*d.st.clip, cut, RGN_AND) : cut;
        }
        ~ClipForRun() { d.st.clip = std::move(saved); }
    } runClip(d, prn::active(d) && run.rect && (run.options & ETO_CLIPPED) ? run.rect : nullptr);
    if (run.rect && (run.options & ETO_OPAQUE)) {
        const RECT& r = *run.rect;
        fillPolygonColor(d,
                         {{double(r.left), double(r.top)},
                          {double(r.right), double(r.top)},
                          {double(r.right), double(r.bottom)},
                          {double(r.left), double(r.bottom)}},
                         d.st.bkColor, nullptr);
    }
    auto corner = [&](double along, double down) {
        return std::pair{ox + bx * along + dnx * down, oy + by * along + dny * down};
    };
    if (d.st.bkMode == OPAQUE && !(run.rect && (run.options & ETO_OPAQUE)) && width > 0)
        fillPolygonColor(
            d,
            {corner(0, -f.ascent), corner(width, -f.ascent), corner(width, f.descent), corner(0, f.descent)},
            d.st.bkColor, clipRect);
    const bool printer = prn::active(d);
    if (!t && !printer)
        return width;
    const uint32_t color = t ? t->fromColor(resolveColor(d, d.st.textColor)) : 0;
    std::vector<prn::Glyph> glyphs;
    FT_Matrix mat{FT_Fixed(std::lround(ca * 65536)), FT_Fixed(std::lround(-sa * 65536)),
                  FT_Fixed(std::lround(sa * 65536)), FT_Fixed(std::lround(ca * 65536))};
    bool rotated = esc % 3600 != 0;
    freetypeLib().FT_Set_Transform(f.face, rotated ? &mat : nullptr, nullptr);
    if (f.cjk)
        freetypeLib().FT_Set_Transform(f.cjk, rotated ? &mat : nullptr, nullptr);
    double along = 0;
    for (size_t i = 0; i < cps.size(); ++i) {
        // Upright glyph origins sit on whole pixels so that a run is the same wherever it starts; turned
        // glyphs keep their exact position along the baseline through the transform's offset.
        double ex = ox + bx * along, ey = oy + by * along;
        double gx = std::round(ex), gy = std::round(ey);
        if (rotated) {
            gx = std::floor(ex);
            gy = std::floor(ey);
            FT_Vector delta{FT_Pos(std::lround((ex - gx) * 64)), FT_Pos(-std::lround((ey - gy) * 64))};
            freetypeLib().FT_Set_Transform(f.face, &mat, &delta);
            if (f.cjk)
                freetypeLib().FT_Set_Transform(f.cjk, &mat, &delta);
        }
        along += adv[i];
        FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
        FT_Face from = f.faceFor(cps[i]);
        if (freetypeLib().FT_Load_Char(from, cps[i], flags))
            continue;
        FT_GlyphSlot g = from->glyph;
        const FT_Bitmap& bm = g->bitmap;
        int left = int(gx) + g->bitmap_left, top = int(gy) - g->bitmap_top;
        if (printer) {
            glyphs.push_back(glyphImage(cps[i], int(gx), int(gy), left, top, bm));
            continue;
        }
        for (unsigned r = 0; r < bm.rows; ++r) {
            int py = top + int(r);
            if (py < clip.top || py >= clip.bottom)
                continue;
            const unsigned char* row = bm.buffer + ptrdiff_t(r) * bm.pitch;
            for (unsigned c = 0; c < bm.width; ++c) {
                if (!(row[c >> 3] & (0x80 >> (c & 7))))
                    continue;
                int px = left + int(c);
                if (px < clip.left || px >= clip.right)
                    continue;
                if (d.st.clip && !d.st.clip->contains(px, py))
                    continue;
                t->set(px, py, color);
            }
        }
    }
    freetypeLib().FT_Set_Transform(f.face, nullptr, nullptr);
    if (f.cjk)
        freetypeLib().FT_Set_Transform(f.cjk, nullptr, nullptr);
    LOGFONTW lf = d.st.font ? d.st.font->lf : LOGFONTW{};
    if (printer) {
        // The face the application asked for: the driver knows its barcode fonts by that name, whatever
        // face draws the glyphs here.
        size_t n = 0;
        while (n < LF_FACESIZE && lf.lfFaceName[n])
            ++n;
        const std::u16string asked(lf.lfFaceName, n);
        VkrFontInfo info{asked.empty() ? f.family.c_str() : asked.c_str(),
                         f.ppemY,
                         lf.lfWeight ? lf.lfWeight : f.weight,
                         esc,
                         lf.lfItalic != 0,
                         lf.lfUnderline != 0,
                         lf.lfStrikeOut != 0};
        prn::text(d, info, glyphs);
    }
    auto bar = [&](int top, int thick) {
        fillPolygonColor(
            d, {corner(0, top), corner(width, top), corner(width, top + thick), corner(0, top + thick)},
            resolveColor(d, d.st.textColor), clipRect);
    };
    if (lf.lfUnderline)
        bar(f.underlinePos, f.underlineThick);
    if (lf.lfStrikeOut)
        bar(-f.strikePos, f.underlineThick);
    return width;
}

void fillMetrics(const DcObject& d, RealFont& f, TEXTMETRICW& tm) {
    tm = TEXTMETRICW{};
    tm.tmAscent = toLogicalY(d, f.ascent);
    tm.tmDescent = toLogicalY(d, f.descent);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = toLogicalY(d, f.internalLeading);
    tm.tmExternalLeading = toLogicalY(d, f.externalLeading);
    tm.tmAveCharWidth = toLogicalX(d, f.aveWidth);
    tm.tmMaxCharWidth = toLogicalX(d, f.maxWidth);
    tm.tmWeight = f.weight;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = d.dpiX;
    tm.tmDigitizedAspectY = d.dpiY;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    LOGFONTW lf = d.st.font ? d.st.font->lf : LOGFONTW{};
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // TMPF_FIXED_PITCH set means a variable pitch, as on Windows.
    tm.tmPitchAndFamily =
        BYTE(TMPF_TRUETYPE | TMPF_VECTOR | (f.fixedPitch ? 0 : TMPF_FIXED_PITCH) | f.family4);
    tm.tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
}

std::shared_ptr<DcObject> textDc(HDC hdc) {
    auto d = dc(hdc);
    if (!d)
        SetLastError(ERROR_INVALID_HANDLE);
    return d;
}

} // namespace

} // namespace vkr::gdi

using namespace vkr::gdi;
using vkr::fontconfigLib;
using vkr::freetypeLib;
#define LOCKED std::lock_guard guard_(lock())

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<FontObject>();
    f->lf = *lf;
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(insert(f));
}

HFONT CreateFontW(int h, int w, int esc, int orient, int weight, DWORD italic, DWORD underline, DWORD strike,
                  DWORD charset, DWORD outPrec, DWORD clipPrec, DWORD quality, DWORD pitch, LPCWSTR face) {
    LOGFONTW lf{};
    lf.lfHeight = h;
    lf.lfWidth = w;
    lf.lfEscapement = esc;
    lf.lfOrientation = orient;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strike);
    lf.lfCharSet = BYTE(charset);
    lf.lfOutPrecision = BYTE(outPrec);
    lf.lfClipPrecision = BYTE(clipPrec);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitch);
    if (face)
        for (int i = 0; i < LF_FACESIZE - 1 && face[i]; ++i)
            lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d || !tm)
        return FALSE;
    auto f = realize(*d);
    if (!f)
        return FALSE;
    fillMetrics(*d, *f, *tm);
    return TRUE;
}

BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR s, int n, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d || (n > 0 && !s) || n < 0 || !size)
        return FALSE;
    auto f = realize(*d);
    if (!f)
        return FALSE;
    // Per UTF-16 unit: a surrogate pair's advance goes to its second unit.
    int total = 0, fitted = 0;
    int extra = int(std::lround(d->st.charExtra * std::fabs(d->scaleX())));
    for (int i = 0; i < n; ++i) {
        char32_t c = s[i];
        int w = 0;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
            if (dx)
                dx[i] = toLogicalX(*d, total);
            ++i;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
        }
        w = f->width(c) + extra;
        total += w;
        if (maxExtent < 0 || toLogicalX(*d, total) <= maxExtent)
            fitted = i + 1;
        if (dx)
            dx[i] = toLogicalX(*d, total);
    }
    if (fit)
        *fit = fitted;
    size->cx = toLogicalX(*d, total);
    size->cy = toLogicalY(*d, f->ascent + f->descent);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int n, LPSIZE size) {
    return GetTextExtentExPointW(hdc, s, n, -1, nullptr, nullptr, size);
}

BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, LPINT buf) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d || !buf || last < first)
        return FALSE;
    auto f = realize(*d);
    if (!f)
        return FALSE;
    for (UINT c = first; c <= last; ++c)
        buf[c - first] = toLogicalX(*d, f->width(c));
    return TRUE;
}

int GetTextFaceW(HDC hdc, int c, LPWSTR name) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d)
        return 0;
    auto f = realize(*d);
    if (!f)
        return 0;
    const std::u16string& fam = f->family;
    if (!name)
        return int(fam.size() + 1);
    if (c <= 0)
        return 0;
    size_t n = std::min(fam.size(), size_t(c - 1));
    std::copy_n(fam.begin(), n, name);
    name[n] = 0;
    return int(n);
}

namespace {
std::map<HDC, std::u16string*>& textRecords() {
    static auto* m = new std::map<HDC, std::u16string*>;
    return *m;
}
} // namespace

void vkr::gdi::recordText(HDC dc, std::u16string* into) {
    LOCKED;
    if (into)
        textRecords()[dc] = into;
    else
        textRecords().erase(dc);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rc, LPCWSTR s, UINT n, const INT* lpDx) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d || (n && !s))
        return FALSE;
    auto rec = textRecords().find(hdc);
    if (rec == textRecords().end())
        rec = textRecords().find(nullptr);
    if (rec != textRecords().end() && n) {
        if (!rec->second->empty())
            rec->second->push_back(u' ');
        rec->second->append(s, n);
    }
    if (d->kind == DcKind::Info)
        return FALSE;
    auto f = realize(*d);
    if (!f)
        return FALSE;
    RECT devRc{};
    if (rc) {
        POINT a = d->toDevice(rc->left, rc->top), b = d->toDevice(rc->right, rc->bottom);
        devRc = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    }
    bool update = d->st.textAlign & TA_UPDATECP;
    POINT ref = update ? d->st.cur : POINT{x, y};
    double dx = ref.x, dy = ref.y;
    d->toDevice(dx, dy);
    std::u32string cps = toCodepoints(s, n);
    std::vector<int> adv;
    if (lpDx) {
        // Spacing per UTF-16 unit; a surrogate pair takes the sum of its two entries.
        for (UINT i = 0; i < n; ++i) {
            int v = int(std::lround(lpDx[i] * std::fabs(d->scaleX())));
            if (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < n)
                v += int(std::lround(lpDx[++i] * std::fabs(d->scaleX())));
            adv.push_back(v);
        }
    }
    TextRun run{dx, dy, options, rc ? &devRc : nullptr, lpDx ? &adv : nullptr};
    int width = drawRun(*d, *f, cps, run);
    if (update) {
        UINT h = d->st.textAlign & TA_CENTER;
        if (h == TA_LEFT)
            d->st.cur.x += toLogicalX(*d, width);
        else if (h == TA_RIGHT)
            d->st.cur.x -= toLogicalX(*d, width);
    }
    return prn::finish(*d);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR s, int n) {
    if (n < 0)
        return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, s, UINT(n), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// DrawText.

namespace {

struct Line {
    std::u16string text;
    int prefixAt = -1; // index of the character a '&' marks
};

int extent(HDC hdc, const std::u16string& s) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(hdc, s.data(), int(s.size()), &sz);
    return sz.cx;
}

// Removes '&' prefixes ("&&" stays one '&'), noting the marked character.
Line stripPrefix(std::u16string_view s, UINT format) {
    Line l;
    if (format & DT_NOPREFIX) {
        l.text = s;
        return l;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != u'&')
                l.prefixAt = int(l.text.size());
        } else if (s[i] == u'&') {
            continue;
        }
        l.text.push_back(s[i]);
    }
    return l;
}

std::u16string expandTabs(HDC hdc, const std::u16string& s, int tabWidth) {
    std::u16string out;
    for (char16_t c : s) {
        if (c != u'\t') {
            out.push_back(c);
            continue;
        }
        int w = extent(hdc, out);
        int next = (w / tabWidth + 1) * tabWidth;
        int space = std::max(1, extent(hdc, u" "));
        while (extent(hdc, out) < next) {
            out.push_back(u' ');
            if (space <= 0)
                break;
        }
    }
    return out;
}

std::u16string endEllipsis(HDC hdc, const std::u16string& s, int width) {
    if (extent(hdc, s) <= width)
        return s;
    for (size_t n = s.size(); n-- > 0;) {
        std::u16string t = s.substr(0, n) + u"...";
        if (extent(hdc, t) <= width)
            return t;
    }
    return u"...";
}

std::u16string pathEllipsis(HDC hdc, const std::u16string& s, int width) {
    if (extent(hdc, s) <= width)
        return s;
    size_t slash = s.find_last_of(u'\\');
    if (slash == std::u16string::npos)
        return endEllipsis(hdc, s, width);
    std::u16string head = s.substr(0, slash), tail = s.substr(slash);
    for (size_t n = head.size(); n-- > 0;) {
        std::u16string t = head.substr(0, n) + u"..." + tail;
        if (extent(hdc, t) <= width)
            return t;
    }
    return endEllipsis(hdc, u"..." + tail, width);
}

// CJK ideographs, kana, their punctuation and full-width forms.
bool breaksAround(char16_t c) {
    return (c >= 0x2E80 && c < 0xA000) || (c >= 0xF900 && c < 0xFB00) || (c >= 0xFF00 && c < 0xFFF0);
}

// Splits into lines at CR/LF, and at spaces where a line would pass `width` (word break).
std::vector<std::u16string> layoutLines(HDC hdc, std::u16string_view text, UINT format, int width) {
    std::vector<std::u16string> hard;
    if (format & DT_SINGLELINE) {
        std::u16string one;
        for (char16_t c : text)
            if (c != u'\r' && c != u'\n')
                one.push_back(c);
        hard.push_back(one);
    } else {
        std::u16string cur;
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            if (c == u'\r' || c == u'\n') {
                hard.push_back(cur);
                cur.clear();
                if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
            } else {
                cur.push_back(c);
            }
        }
        hard.push_back(cur);
    }
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE))
        return hard;
    std::vector<std::u16string> out;
    for (const std::u16string& line : hard) {
        std::u16string cur;
        size_t i = 0;
        if (line.empty()) {
            out.push_back(line);
            continue;
        }
        while (i < line.size()) {
            // Next word with the spaces before it; a CJK character is a word of its own, as lines of those
            // scripts break between any two characters.
            size_t j = i;
            while (j < line.size() && line[j] == u' ')
                ++j;
            if (j < line.size() && breaksAround(line[j]))
                ++j;
            else
                while (j < line.size() && line[j] != u' ' && !breaksAround(line[j]))
                    ++j;
            std::u16string candidate = cur + line.substr(i, j - i);
            Line measured = stripPrefix(candidate, format);
            if (!cur.empty() && extent(hdc, measured.text) > width) {
                out.push_back(cur);
                // The break eats the spaces.
                while (i < line.size() && line[i] == u' ')
                    ++i;
                cur.clear();
                continue;
            }
            cur = candidate;
            i = j;
        }
        out.push_back(cur);
    }
    return out;
}

} // namespace

int DrawTextExW(HDC hdc, LPWSTR text, int n, LPRECT rc, UINT format, LPDRAWTEXTPARAMS params) {
    LOCKED;
    auto d = textDc(hdc);
    if (!d || !rc || (!text && n != 0))
        return 0;
    size_t len = n < 0 ? vkr::wideLength(text) : size_t(n);
    std::u16string_view src(text ? text : u"", len);
    TEXTMETRICW tm;
    if (!GetTextMetricsW(hdc, &tm))
        return 0;
    int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
    int left = rc->left + (params ? params->iLeftMargin : 0);
    int right = rc->right - (params ? params->iRightMargin : 0);
    int width = right - left;
    int tabChars = (format & DT_TABSTOP) ? int((format >> 8) & 0xFF) : 8;
    if (params && params->iTabLength > 0)
        tabChars = params->iTabLength;
    if (format & DT_TABSTOP)
        format &= ~UINT(0xFF00);
    std::vector<std::u16string> raw = layoutLines(hdc, src, format, width);
    std::vector<Line> lines;
    bool modified = false;
    std::u16string modifiedText;
    for (auto& r : raw) {
        Line l = stripPrefix(r, format);
        if (format & DT_EXPANDTABS)
            l.text = expandTabs(hdc, l.text, std::max(1, tabChars * tm.tmAveCharWidth));
        std::u16string before = l.text;
        if (format & DT_PATH_ELLIPSIS)
            l.text = pathEllipsis(hdc, l.text, width);
        else if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
            l.text = endEllipsis(hdc, l.text, width);
        if (l.text != before) {
            modified = true;
            if (l.prefixAt >= int(l.text.size()) - 3)
                l.prefixAt = -1;
        }
        if (!modifiedText.empty())
            modifiedText += u"\r\n";
        modifiedText += l.text;
        lines.push_back(l);
    }
    int maxWidth = 0;
    for (auto& l : lines)
        maxWidth = std::max(maxWidth, extent(hdc, l.text));
    int total = lineHeight * int(lines.size());
    if (format & DT_CALCRECT) {
        rc->right = rc->left + maxWidth + (params ? params->iLeftMargin + params->iRightMargin : 0);
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && maxWidth < width)
            rc->right = rc->left + maxWidth;
        rc->bottom = rc->top + total;
        if (modified && (format & DT_MODIFYSTRING) && text && n != 0) {
            size_t room = len + 4;
            size_t k = std::min(modifiedText.size(), room);
            std::copy_n(modifiedText.begin(), k, text);
            if (k < room + 1 && n < 0)
                text[k] = 0;
        }
        if (params)
            params->uiLengthDrawn = UINT(len);
        return total;
    }
    int y = rc->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rc->top + (rc->bottom - rc->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rc->bottom - lineHeight;
    }
    UINT savedAlign = d->st.textAlign;
    d->st.textAlign = TA_LEFT | TA_TOP;
    for (auto& l : lines) {
        int w = extent(hdc, l.text);
        int x = left;
        if (format & DT_CENTER)
            x = left + (width - w) / 2;
        else if (format & DT_RIGHT)
            x = right - w;
        RECT clip = *rc;
        ExtTextOutW(hdc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, &clip, l.text.data(),
                    UINT(l.text.size()), nullptr);
        if (l.prefixAt >= 0 && !(format & DT_HIDEPREFIX)) {
            int ux = x + extent(hdc, l.text.substr(0, size_t(l.prefixAt)));
            int uw = extent(hdc, l.text.substr(size_t(l.prefixAt), 1));
            int uy = y + tm.tmAscent + 1;
            RECT u{ux, uy, ux + uw, uy + 1};
            HBRUSH b = CreateSolidBrush(d->st.textColor);
            FillRect(hdc, &u, b);
            DeleteObject(b);
        }
        y += lineHeight;
    }
    d->st.textAlign = savedAlign;
    if (modified && (format & DT_MODIFYSTRING) && text && n != 0) {
        size_t room = len + 4;
        size_t k = std::min(modifiedText.size(), room);
        std::copy_n(modifiedText.begin(), k, text);
        if (n < 0)
            text[std::min(k, room)] = 0;
    }
    if (params)
        params->uiLengthDrawn = UINT(len);
    if (format & DT_SINGLELINE && (format & (DT_VCENTER | DT_BOTTOM)))
        return y - rc->top;
    return total;
}

int DrawTextW(HDC hdc, LPCWSTR text, int n, LPRECT rc, UINT format) {
    // DT_MODIFYSTRING writes into the caller's buffer; without it the text is only read.
    return DrawTextExW(hdc, const_cast<LPWSTR>(text), n, rc, format, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Font enumeration: the installed TrueType families.

namespace {
struct Family {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::pair<int, bool>>> styles; // style name, weight, italic
    bool mono = false;
};

std::vector<Family> installedFamilies() {
    std::vector<Family> out;
    if (!fontconfigLib().FcInit())
        return out;
    FcPattern* pat = fontconfigLib().FcPatternCreate();
    FcObjectSet* os = fontconfigLib().FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_SPACING,
                                                       FC_FONTFORMAT, nullptr);
    FcFontSet* fs = fontconfigLib().FcFontList(nullptr, pat, os);
    std::map<std::u16string, Family> byName;
    if (fs) {
        for (int i = 0; i < fs->nfont; ++i) {
            FcChar8 *fam = nullptr, *style = nullptr, *format = nullptr;
            if (fontconfigLib().FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch)
                continue;
            if (fontconfigLib().FcPatternGetString(fs->fonts[i], FC_FONTFORMAT, 0, &format) ==
                    FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0)
                continue;
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, spacing = FC_PROPORTIONAL;
            fontconfigLib().FcPatternGetInteger(fs->fonts[i], FC_WEIGHT, 0, &weight);
            fontconfigLib().FcPatternGetInteger(fs->fonts[i], FC_SLANT, 0, &slant);
            fontconfigLib().FcPatternGetInteger(fs->fonts[i], FC_SPACING, 0, &spacing);
            fontconfigLib().FcPatternGetString(fs->fonts[i], FC_STYLE, 0, &style);
            std::u16string name = vkr::toUtf16(reinterpret_cast<const char*>(fam));
            if (name.size() >= LF_FACESIZE)
                continue;
            Family& f = byName[name];
            f.name = name;
            f.mono = f.mono || spacing == FC_MONO;
            f.styles.push_back({style ? vkr::toUtf16(reinterpret_cast<const char*>(style)) : u"Regular",
                                {weight >= FC_WEIGHT_BOLD ? FW_BOLD : FW_NORMAL, slant != FC_SLANT_ROMAN}});
        }
        fontconfigLib().FcFontSetDestroy(fs);
    }
    fontconfigLib().FcObjectSetDestroy(os);
    fontconfigLib().FcPatternDestroy(pat);
    for (auto& [k, f] : byName) {
        std::sort(f.styles.begin(), f.styles.end());
        out.push_back(f);
    }
    return out;
}
} // namespace

int EnumFontFamiliesExW(HDC hdc, LPLOGFONTW lf, FONTENUMPROCW proc, LPARAM lParam, DWORD) {
    std::vector<Family> families;
    {
        LOCKED;
        if (!textDc(hdc) || !lf || !proc)
            return 0;
        families = installedFamilies();
    }
    std::u16string want(lf->lfFaceName, std::find(lf->lfFaceName, lf->lfFaceName + LF_FACESIZE, u'\0'));
    BYTE charset = lf->lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf->lfCharSet;
    int result = 1;
    for (const Family& f : families) {
        if (!want.empty() && !vkr::equalsNoCase(want, f.name))
            continue;
        // Without a face name each family comes once; with one, each of its styles.
        size_t count = want.empty() ? 1 : f.styles.size();
        for (size_t i = 0; i < count; ++i) {
            ENUMLOGFONTEXW elf{};
            NEWTEXTMETRICEXW ntm{};
            auto [styleName, ws] = f.styles.empty()
                                       ? std::pair{std::u16string(u"Regular"), std::pair{FW_NORMAL, false}}
                                       : f.styles[i];
            if (want.empty()) {
                ws = {FW_NORMAL, false};
                styleName = u"Regular";
                for (auto& s : f.styles)
                    if (s.second.first == FW_NORMAL && !s.second.second) {
                        styleName = s.first;
                        break;
                    }
            }
            LOGFONTW& l = elf.elfLogFont;
            l.lfHeight = 16;
            l.lfWeight = ws.first;
            l.lfItalic = ws.second ? 1 : 0;
            l.lfCharSet = charset;
            l.lfOutPrecision = 3;
            l.lfClipPrecision = 2;
            l.lfQuality = DRAFT_QUALITY;
            l.lfPitchAndFamily = BYTE((f.mono ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS));
            std::copy(f.name.begin(), f.name.end(), l.lfFaceName);
            std::u16string full = f.name + u" " + styleName;
            std::copy_n(full.begin(), std::min<size_t>(full.size(), LF_FULLFACESIZE - 1), elf.elfFullName);
            std::copy_n(styleName.begin(), std::min<size_t>(styleName.size(), LF_FACESIZE - 1), elf.elfStyle);
            std::u16string script = u"Western";
            std::copy(script.begin(), script.end(), elf.elfScript);
            NEWTEXTMETRICW& tm = ntm.ntmTm;
            tm.tmHeight = 16;
            tm.tmAscent = 13;
            tm.tmDescent = 3;
            tm.tmWeight = ws.first;
            tm.tmItalic = l.lfItalic;
            tm.tmCharSet = charset;
            tm.tmPitchAndFamily = BYTE(TMPF_TRUETYPE | TMPF_VECTOR | (f.mono ? 0 : TMPF_FIXED_PITCH) |
                                       (f.mono ? FF_MODERN : FF_SWISS));
            tm.ntmFlags = (ws.first >= FW_BOLD ? NTM_BOLD : 0) | (ws.second ? NTM_ITALIC : 0) |
                          (ws.first < FW_BOLD && !ws.second ? NTM_REGULAR : 0);
            tm.ntmSizeEM = 2048;
            tm.ntmCellHeight = 2384;
            result =
                proc(&elf.elfLogFont, reinterpret_cast<const TEXTMETRICW*>(&ntm), TRUETYPE_FONTTYPE, lParam);
            if (result == 0)
                return 0;
        }
    }
    return result;
}

namespace {

struct FamilyWalk {
    FONTENUMPROCW proc;
    LPARAM param;
    std::set<std::u16string> seen;
};

int CALLBACK oncePerFamily(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM p) {
    auto* f = reinterpret_cast<FamilyWalk*>(p);
    if (!f->seen.insert(lf->lfFaceName).second)
        return 1; // another character set of a family already given
    return f->proc(lf, tm, type, f->param);
}

} // namespace

// The older form: no character-set filter, a family name (or none) instead of a LOGFONT, and each
// family once when none is named.
int EnumFontFamiliesW(HDC hdc, LPCWSTR family, FONTENUMPROCW proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    if (family) {
        for (size_t i = 0; i + 1 < LF_FACESIZE && family[i] != 0; ++i)
            lf.lfFaceName[i] = family[i];
        return EnumFontFamiliesExW(hdc, &lf, proc, lParam, 0);
    }
    FamilyWalk walk{proc, lParam, {}};
    return EnumFontFamiliesExW(hdc, &lf, oncePerFamily, reinterpret_cast<LPARAM>(&walk), 0);
}

int vkr::gdi::missingGlyph(HDC hdc, std::u16string_view text) {
    LOCKED;
    auto d = textDc(hdc);
    auto f = d ? realize(*d) : nullptr;
    if (!f)
        return -2;
    const std::u32string cps = toCodepoints(text.data(), int(text.size()));
    for (size_t i = 0; i < cps.size(); ++i)
        if (!freetypeLib().FT_Get_Char_Index(f->face, FT_ULong(cps[i])))
            return int(i);
    return -1;
}
