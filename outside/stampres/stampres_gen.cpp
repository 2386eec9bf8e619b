// Draws the predefined stamps of one language as one-bit bitmap files and writes the resource script
// of that language's stamp resource module:
//   stampres_gen --strings UITEXT --language ID --face FACE --out FOLDER
// The texts and angles come from the create-info strings of the driver's language module (16020 on,
// their count in 16090); the script repeats those strings beside the type-16000 bitmaps, which the
// preview reads too. A character the face has no glyph for fails the run, so the build fails rather
// than ship a stamp of empty boxes.
#include "vkr/gdi.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr UINT kCreateInfoBase = 16020;
constexpr UINT kCountString = 16090;
// The create-info strings end where the style words begin (16040).
constexpr int kMostStamps = 20;
constexpr WORD kStampType = 16000;
// The diagonal of the upright text box: every stamp gets about the same detail whatever its length.
constexpr double kDiagonal = 1500;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CreateInfo {
    std::u16string text, styles, face;
    int angle = 0; // degrees, clockwise
};

// Fields text, styles, angle, face separated by commas; the angle reads like wcstol in base 10.
CreateInfo parseCreateInfo(const std::u16string& s) {
    std::vector<std::u16string> fields;
    size_t at = 0;
    for (;;) {
        const size_t comma = s.find(u',', at);
        fields.push_back(s.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at));
        if (comma == std::u16string::npos)
            break;
        at = comma + 1;
    }
    CreateInfo c;
    c.text = fields[0];
    if (fields.size() > 1)
        c.styles = fields[1];
    if (fields.size() > 2) {
        const std::u16string& a = fields[2];
        size_t i = 0;
        while (i < a.size() && (a[i] == u' ' || a[i] == u'\t'))
            ++i;
        bool negative = false;
        if (i < a.size() && (a[i] == u'-' || a[i] == u'+'))
            negative = a[i++] == u'-';
        long v = 0;
        while (i < a.size() && a[i] >= u'0' && a[i] <= u'9' && v < 100000)
            v = v * 10 + (a[i++] - u'0');
        c.angle = int(negative ? -v : v);
    }
    if (fields.size() > 3)
        c.face = fields[3];
    return c;
}

// Escapement (tenths of a degree, counter-clockwise) of a clockwise angle, taken into -180..180.
int escapementOf(int clockwise) {
    int a = clockwise % 360;
    if (a > 180)
        a -= 360;
    if (a < -180)
        a += 360;
    return -a * 10;
}

std::string hexCode(char32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", unsigned(c));
    return b;
}

// The n-th code point of a UTF-16 text.
char32_t codePoint(const std::u16string& s, size_t n) {
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (n-- == 0)
            return c;
    }
    return 0;
}

struct Dc {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldFont = nullptr, oldBitmap = nullptr;
    ~Dc() {
        if (oldFont)
            SelectObject(dc, oldFont);
        if (oldBitmap)
            SelectObject(dc, oldBitmap);
        if (font)
            DeleteObject(font);
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
    }
    void useFont(int height, int escapement, const std::u16string& face) {
        LOGFONTW lf{};
        lf.lfHeight = -height;
        lf.lfEscapement = lf.lfOrientation = escapement;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfOutPrecision = OUT_TT_PRECIS;
        lf.lfQuality = NONANTIALIASED_QUALITY;
        std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
        HFONT f = CreateFontIndirectW(&lf);
        if (!f)
            throw Failure("cannot create the font");
        HGDIOBJ was = SelectObject(dc, f);
        if (!oldFont)
            oldFont = was;
        if (font)
            DeleteObject(font);
        font = f;
    }
    SIZE extent(const std::u16string& text) {
        SIZE s{};
        if (!GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s))
            throw Failure("cannot measure the text");
        return s;
    }
};

std::u16string faceOf(HDC dc) {
    WCHAR name[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, name);
    return name;
}

// The stamp of one create-info string: black text on white, turned by its angle, centred.
vkr::bmp::Image drawStamp(const CreateInfo& info, const std::u16string& defaultFace) {
    if (info.text.empty())
        throw Failure("empty text");
    if (!info.styles.empty())
        throw Failure("style words are not drawn on stamps");
    const std::u16string face = info.face.empty() ? defaultFace : info.face;
    const int escapement = escapementOf(info.angle);
    Dc d;
    if (!d.dc)
        throw Failure("no memory DC");
    d.useFont(100, escapement, face);
    if (const int missing = vkr::gdi::missingGlyph(d.dc, info.text); missing != -1)
        throw Failure(missing < 0
                          ? "no font"
                          : "no glyph for " + hexCode(codePoint(info.text, size_t(missing))) + " in face \"" +
                                vkr::toUtf8(faceOf(d.dc)) + "\" (asked for \"" + vkr::toUtf8(face) +
                                "\"; scripts/bootstrap installs the faces the stamps need)");
    SIZE trial = d.extent(info.text);
    const double trialDiagonal = std::hypot(double(trial.cx), double(trial.cy));
    if (trialDiagonal < 1)
        throw Failure("the text has no extent");
    d.useFont(std::max(1, int(std::lround(100 * kDiagonal / trialDiagonal))), escapement, face);
    const SIZE box = d.extent(info.text);
    const double turn = escapement / 10.0 * M_PI / 180.0;
    const double C = std::fabs(std::cos(turn)), S = std::fabs(std::sin(turn));
    const int margin = std::max<int>(8, box.cy / 8);
    const int width = int(std::ceil(box.cx * C + box.cy * S)) + 2 * margin;
    const int height = int(std::ceil(box.cx * S + box.cy * C)) + 2 * margin;

    std::vector<uint8_t> info1(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info1.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 1, BI_RGB, 0, 0, 0, 2, 2};
    bmi->bmiColors[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    d.bitmap = CreateDIBSection(d.dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!d.bitmap || !bits)
        throw Failure("cannot create a " + std::to_string(width) + " x " + std::to_string(height) +
                      " bitmap");
    std::memset(bits, 0xFF, size_t(vkr::bmp::Image::strideFor(width, 1)) * size_t(height));
    d.oldBitmap = SelectObject(d.dc, d.bitmap);
    SetTextAlign(d.dc, TA_CENTER | TA_TOP);
    SetBkMode(d.dc, TRANSPARENT);
    SetTextColor(d.dc, RGB(0, 0, 0));
    // The top centre of the run lies half the text height "up" from the bitmap's centre, as the
    // glyphs' up direction runs at the turned angle.
    const double half = box.cy * 0.5;
    const int x = int(std::lround(width / 2.0 - std::sin(turn) * half));
    const int y = int(std::lround(height / 2.0 - std::cos(turn) * half));
    if (!TextOutW(d.dc, x, y, info.text.c_str(), int(info.text.size())))
        throw Failure("cannot draw the text");
    vkr::bmp::Image img;
    if (!vkr::gdi::bitmapImage(d.bitmap, img) || img.bpp != 1)
        throw Failure("cannot read the bitmap back");
    img.palette = {0x000000, 0xFFFFFF};
    // Ink on the border means the text did not fit; no ink at all means nothing was drawn.
    bool ink = false, edge = false;
    for (int32_t r = 0; r < img.height; ++r)
        for (int32_t c = 0; c < img.width; ++c)
            if (img.raw(c, r) == 0) {
                ink = true;
                edge |= r == 0 || c == 0 || r == img.height - 1 || c == img.width - 1;
            }
    if (!ink)
        throw Failure("the text drew nothing");
    if (edge)
        throw Failure("the text does not fit its bitmap");
    return img;
}

std::u16string loadString(HMODULE m, UINT id) {
    WCHAR buf[260] = {};
    const int n = LoadStringW(m, id, buf, 260);
    if (n <= 0)
        throw Failure("string " + std::to_string(id) + " is missing");
    return std::u16string(buf, size_t(n));
}

// A string of the resource script: quotes doubled, backslashes escaped.
std::string scriptString(const std::u16string& s) {
    std::string out = "\"";
    for (char c : vkr::toUtf8(s)) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out + "\"";
}

void writeWhole(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!f)
            throw Failure("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw Failure("cannot write " + path.string());
    }
}

struct Options {
    fs::path strings, out;
    unsigned language = 0;
    std::u16string face;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--strings")
            o.strings = fs::absolute(v);
        else if (k == "--language")
            o.language = unsigned(std::strtoul(v.c_str(), nullptr, 0));
        else if (k == "--face")
            o.face = vkr::toUtf16(v);
        else if (k == "--out")
            o.out = v;
        else
            throw Failure("unknown option " + k);
    }
    if (argc % 2 == 0 || o.strings.empty() || o.out.empty() || !o.language || o.language > 0xFFFF ||
        o.face.empty())
        throw Failure("usage: stampres_gen --strings UITEXT --language ID --face FACE --out FOLDER");
    return o;
}

void run(const Options& o) {
    const std::u16string path = vkr::toUtf16(o.strings.string());
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m)
        throw Failure("cannot load " + o.strings.string());
    struct Free {
        HMODULE m;
        ~Free() { FreeLibrary(m); }
    } freeModule{m};
    const std::u16string countText = loadString(m, kCountString);
    const int count = std::atoi(vkr::toUtf8(countText).c_str());
    if (count < 1 || count > kMostStamps)
        throw Failure("string 16090 gives " + std::to_string(count) + " stamps");
    fs::create_directories(o.out);
    std::string script = "// Generated by stampres_gen from " + o.strings.filename().string() +
                         ": the stamps of one language.\n#pragma code_page(65001)\n";
    script +=
        "LANGUAGE " + std::to_string(o.language & 0x3FF) + ", " + std::to_string(o.language >> 10) + "\n\n";
    std::string strings = "STRINGTABLE\nBEGIN\n";
    std::string bitmaps;
    for (int i = 0; i < count; ++i) {
        const UINT id = kCreateInfoBase + UINT(i);
        const std::u16string createInfo = loadString(m, id);
        vkr::bmp::Image img;
        try {
            img = drawStamp(parseCreateInfo(createInfo), o.face);
        } catch (const Failure& f) {
            throw Failure("stamp " + std::to_string(id) + " (" + vkr::toUtf8(createInfo) + "): " + f.what());
        }
        const std::string file = "stamp" + std::to_string(id) + ".bmp";
        const std::vector<uint8_t> bytes = vkr::bmp::write(img);
        if (bytes.empty())
            throw Failure("cannot encode " + file);
        writeWhole(o.out / file, bytes);
        // The preview names a create-info string either by the stamp's place in its list or by its
        // resource id: both numbers hold it.
        strings += "    " + std::to_string(i) + " " + scriptString(createInfo) + "\n";
        strings += "    " + std::to_string(id) + " " + scriptString(createInfo) + "\n";
        bitmaps += std::to_string(id) + " " + std::to_string(kStampType) + " \"" + file + "\"\n";
    }
    strings += "    " + std::to_string(kCountString) + " " + scriptString(countText) + "\nEND\n\n";
    script += strings + bitmaps;
    writeWhole(o.out / "stampres.rc", std::vector<uint8_t>(script.begin(), script.end()));
}

} // namespace

int main(int argc, char** argv) {
    try {
        run(parse(argc, argv));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stampres_gen: %s\n", e.what());
        return 1;
    }
}
