// Barcodemanager stand-in: Jobengine's request goes to Barcodemaker as it stands (the first 64 bytes and
// the linear and 2-D blocks share its layout); Aztec and DataMatrix, which Barcodemaker lacks, are drawn
// here with libzint. Either way the symbol comes back as a one-bit BMP file image in global memory at the
// request's image field. No exception leaves an entry point.
// A machine's settings script MakeBarcodeEX for tests: bmg_make_results (a comma list) answers its results
// call after call within one process, the last one repeating, in place of the maker's (the symbol is made
// all the same, so that the sizes are real; a non-zero answer returns no image). Every call is recorded in <machine>/log/bmg.log.
#include "barcode_records.h"
#include "barcode_request.h"

#include "vkr/bmp.h"

#include <windows.h>
#include <vkr/machine.h>

#include <zint.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = -1, kBadLength = -4, kBadData = -5;
constexpr size_t kFileHead = 14, kInfoHead = 40;

using MakeBarcodeFn = int (*)(int, barcode::BarcodeRequest*, int*, int*, int*, BSTR*, int);

template <typename T> T rd(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void wr(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

struct BmpShape {
    int32_t width, height;
    uint32_t offBits, stride;
};

// A BMP file image whose header, table and rows all lie within size bytes.
bool checkBmp(const uint8_t* p, size_t size, BmpShape& s) {
    if (!p || size < kFileHead + kInfoHead || p[0] != 'B' || p[1] != 'M')
        return false;
    const uint32_t infoSize = rd<uint32_t>(p + 14);
    s.width = rd<int32_t>(p + 18);
    s.height = rd<int32_t>(p + 22);
    const uint16_t bits = rd<uint16_t>(p + 28);
    s.offBits = rd<uint32_t>(p + 10);
    const uint32_t image = rd<uint32_t>(p + 34);
    if (infoSize < kInfoHead || infoSize > size - kFileHead || s.width <= 0 || s.height == 0 || !bits ||
        bits > 32 || !image || s.height == INT32_MIN)
        return false;
    const uint64_t rows = uint64_t(s.height < 0 ? -int64_t{s.height} : s.height);
    s.stride = static_cast<uint32_t>((uint64_t(s.width) * bits + 31) / 32 * 4);
    return s.offBits >= kFileHead + infoSize && s.offBits <= size && uint64_t{s.stride} * rows <= image &&
           image <= size - s.offBits;
}

// Nibble text: a byte string of two characters "0" + high nibble, "0" + low nibble for each byte.
uint8_t* decodeNibbles(BSTR text, size_t& size) {
    if (!text)
        return nullptr;
    const size_t n = SysStringByteLen(text);
    if (n == 0 || n % 2)
        return nullptr;
    const auto* chars = reinterpret_cast<const uint8_t*>(text);
    auto* out = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, n / 2));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < n; i += 2) {
        const unsigned hi = chars[i] - 0x30u, lo = chars[i + 1] - 0x30u;
        if (hi > 15 || lo > 15) {
            GlobalFree(out);
            return nullptr;
        }
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    size = n / 2;
    return out;
}

// A file image in global memory, as the caller frees it.
uint8_t* globalCopy(const std::vector<uint8_t>& file) {
    auto* p = file.empty() ? nullptr : static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, file.size()));
    if (p)
        std::memcpy(p, file.data(), file.size());
    return p;
}

// A bottom-up one-bit BMP of dark modules, black on white, each module hx by vy dots.
uint8_t* moduleBmp(const std::vector<std::vector<bool>>& m, int hx, int vy, int& width, int& height) {
    const int rows = static_cast<int>(m.size()), cols = rows ? static_cast<int>(m[0].size()) : 0;
    width = cols * hx, height = rows * vy;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return nullptr;
    vkr::bmp::Image image;
    image.allocate(width, height, 1);
    image.palette = {0x000000, 0xFFFFFF}; // index 0 black, index 1 white
    for (int y = 0; y < height; ++y) {
        const auto& line = m[size_t(y / vy)];
        for (int x = 0; x < width; ++x)
            if (!line[size_t(x / hx)])
                image.setRaw(x, y, 1);
    }
    return globalCopy(vkr::bmp::write(image));
}

std::vector<std::vector<bool>> rotate(const std::vector<std::vector<bool>>& m, int turns) {
    std::vector<std::vector<bool>> r = m;
    for (int t = 0; t < (turns & 3); ++t) {
        const size_t rows = r.size(), cols = r[0].size();
        std::vector<std::vector<bool>> n(cols, std::vector<bool>(rows));
        for (size_t y = 0; y < rows; ++y)
            for (size_t x = 0; x < cols; ++x)
                n[x][rows - 1 - y] = r[y][x];
        r = std::move(n);
    }
    return r;
}

struct Symbol {
    zint_symbol* s = ZBarcode_Create();
    ~Symbol() {
        if (s)
            ZBarcode_Delete(s);
    }
};

constexpr int kDataMatrixRect[6][2] = {{8, 18}, {8, 32}, {12, 26}, {12, 36}, {16, 36}, {16, 48}};

// The DataMatrix version of a size: squares 1-24, then the six rectangles (rows x columns).
int dataMatrixVersion(const BarcodeMatrixParams& p) {
    constexpr int kSquare[24] = {10, 12, 14, 16, 18, 20, 22, 24, 26,  32,  36,  40,
                                 44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
    const auto& kRect = kDataMatrixRect;
    if (p.DMSmbType == 1) {
        for (int i = 0; i < 6; ++i)
            if (kRect[i][0] == p.DMRecVSize && kRect[i][1] == p.DMRecHSize)
                return 25 + i;
        return 0;
    }
    for (int i = 0; i < 24; ++i)
        if (kSquare[i] == p.DMSqSize)
            return i + 1;
    return 0;
}

int drawMatrix(int type, BarcodeManagerRequest* q) {
    if (!q->matrix)
        return kFailed;
    if (q->Len <= 0 || !q->data)
        return q->Len < 0 ? kBadLength : kBadData;
    Symbol sym;
    if (!sym.s)
        return kFailed;
    const BarcodeMatrixParams& p = *q->matrix;
    sym.s->input_mode = DATA_MODE;
    if (type == 263) {
        sym.s->symbology = BARCODE_AZTEC;
        // A share in percent becomes the smallest of zint's four levels (10, 23, 36, 50 % and three
        // words) that gives at least as much; 0 leaves zint's default, 23 %.
        if (p.ATErrLvl >= 1 && p.ATErrLvl <= 99)
            sym.s->option_1 = p.ATErrLvl <= 10 ? 1 : p.ATErrLvl <= 23 ? 2 : p.ATErrLvl <= 36 ? 3 : 4;
        if (p.ATLayNum >= 1)
            sym.s->option_2 = p.ATSmbType == 1 ? std::min(p.ATLayNum, 4) : std::min(p.ATLayNum, 32) + 4;
    } else {
        sym.s->symbology = BARCODE_DATAMATRIX;
        sym.s->option_2 = dataMatrixVersion(p);
        if (p.DMSmbType == 0)
            sym.s->option_3 = DM_SQUARE;
    }
    int encoded = ZINT_ERROR;
    if (type != 263 && p.DMSmbType == 1 && p.DMRecHSize == 0) {
        // A rectangle whose columns follow the data: the narrowest of the given rows (of any rows when
        // none are given) that holds it.
        for (int i = 0; i < 6 && encoded >= ZINT_ERROR; ++i)
            if (p.DMRecVSize == 0 || kDataMatrixRect[i][0] == p.DMRecVSize) {
                ZBarcode_Clear(sym.s);
                sym.s->option_2 = 25 + i;
                encoded = ZBarcode_Encode(sym.s, q->data, q->Len);
            }
    } else {
        encoded = ZBarcode_Encode(sym.s, q->data, q->Len);
    }
    if (encoded >= ZINT_ERROR)
        return kBadData;
    const int qz = std::clamp(q->QtZone, 0, 64);
    const int rows = sym.s->rows + 2 * qz, cols = sym.s->width + 2 * qz;
    if (sym.s->rows <= 0 || sym.s->width <= 0 || sym.s->rows > 200 || sym.s->width > 1152)
        return kFailed;
    std::vector<std::vector<bool>> m(static_cast<size_t>(rows), std::vector<bool>(static_cast<size_t>(cols)));
    for (int y = 0; y < sym.s->rows; ++y)
        for (int x = 0; x < sym.s->width; ++x)
            m[size_t(y + qz)][size_t(x + qz)] = (sym.s->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    m = rotate(m, q->Rotate);
    const int hx = std::clamp(q->ModW, 1, 64);
    const int64_t dots = q->PrnResH > 0 && q->PrnResV > 0 ? int64_t{hx} * q->PrnResV / q->PrnResH : hx;
    const int vy = static_cast<int>(std::clamp<int64_t>(dots, 1, 64));
    int w = 0, h = 0;
    uint8_t* bmp = moduleBmp(m, hx, vy, w, h);
    if (!bmp)
        return kFailed;
    q->image = bmp;
    q->W = w, q->H = h;
    return 0;
}

int viaBarcodemaker(int type, BarcodeManagerRequest* q, int* width, int* height, int32_t margins[4],
                    BSTR* text, int mode, const char16_t* makerPath) {
    HMODULE m = makerPath && makerPath[0] ? LoadLibraryW(makerPath) : nullptr;
    if (!m)
        return kBarcodeNoManager;
    auto make = reinterpret_cast<MakeBarcodeFn>(GetProcAddress(m, "MakeBarcode"));
    int r = kBarcodeNoManager;
    if (make)
        r = make(type, reinterpret_cast<barcode::BarcodeRequest*>(q), width, height, margins, text, mode);
    FreeLibrary(m);
    return r;
}


// The scripted answer of this call; none without a script. The count lives in the process's environment,
// as callers load and free the module around each call sequence.
std::optional<int> scriptedResult() {
#ifdef VKR_BMG_UNSCRIPTED
    return std::nullopt;
#endif
    static std::mutex lock;
    const std::string sequence = vkr::machine::setting("bmg_make_results");
    if (sequence.empty())
        return std::nullopt;
    std::vector<int> results;
    for (size_t at = 0; at <= sequence.size();) {
        const size_t comma = std::min(sequence.find(',', at), sequence.size());
        results.push_back(int(std::strtol(sequence.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
    }
    // A new machine or a new sequence starts again from its first result.
    const std::string key = vkr::machine::root().string() + "|" + sequence + "|";
    std::lock_guard hold(lock);
    const char* stored = std::getenv("VKR_BMG_RESULT_CALLS");
    const std::string before = stored ? stored : "";
    const size_t calls =
        before.rfind(key, 0) == 0 ? size_t(std::strtoul(before.c_str() + key.size(), nullptr, 10)) : 0;
    setenv("VKR_BMG_RESULT_CALLS", (key + std::to_string(calls + 1)).c_str(), 1);
    return results[std::min(calls, results.size() - 1)];
}

std::string hexBytes(const uint8_t* data, int length) {
    std::string out;
    char pair[3];
    for (int i = 0; data && i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", data[i]);
        out += pair;
    }
    return out;
}

void logLine(const std::string& line) noexcept {
#ifndef VKR_BMG_UNSCRIPTED
    try {
        std::ofstream(vkr::machine::root() / "log" / "bmg.log", std::ios::app) << line << "\n";
    } catch (...) {
    }
#else
    (void)line;
#endif
}

} // namespace

extern "C" {

static int makeBarcode(int type, BarcodeManagerRequest* q, int* width, int* height, void* out16, BSTR* textImage,
                       int mode, const char16_t* barcodemakerPath) {
    try {
        q->image = nullptr;
        if (type >= 263 && type <= 265) {
            const int r = drawMatrix(type, q);
            if (r == 0)
                *width = q->W, *height = q->H;
            return r;
        }
        // Barcodemaker fits a QR Code of automatic version to its target, a target below the symbol's module
        // count being dots a module; without a target of the caller's, the module width is that target.
        if (type == 258 && q->twoD && q->twoD->QRInVer == 0 && *width <= 1 && *height <= 1 &&
            q->BaseRes > 0 && q->ModW > 0 && q->ModW <= 64 && q->EncRes > 0) {
            const int64_t dots = (int64_t{q->EncRes} * q->ModW * 10 / q->BaseRes + 9) / 10;
            *width = *height = static_cast<int>(std::clamp<int64_t>(dots, 1, 64));
        }
        int32_t margins[4] = {};
        BSTR text = nullptr;
        int r = viaBarcodemaker(type, q, width, height, margins, &text, mode, barcodemakerPath);
        // Only the first word: the size dialog passes a single 32-bit value here.
        if (out16)
            std::memcpy(out16, margins, sizeof margins[0]);
        if (r == 0) {
            size_t size = 0;
            uint8_t* bmp = decodeNibbles(text, size);
            BmpShape shape{};
            // Barcodemaker leaves the image size of its uncompressed rows at 0; Jobengine needs it.
            if (bmp && size >= kFileHead + kInfoHead && rd<uint32_t>(bmp + 34) == 0 &&
                rd<uint32_t>(bmp + 30) == 0) {
                const int64_t w = rd<int32_t>(bmp + 18), h = rd<int32_t>(bmp + 22),
                              bits = rd<uint16_t>(bmp + 28);
                const int64_t rows = h < 0 ? -h : h, image = (w * bits + 31) / 32 * 4 * rows;
                if (w > 0 && image > 0 && image <= INT32_MAX)
                    wr<uint32_t>(bmp + 34, uint32_t(image));
            }
            if (!bmp || !checkBmp(bmp, size, shape)) {
                if (bmp)
                    GlobalFree(bmp);
                r = kFailed;
            } else {
                q->image = bmp;
            }
        }
        SysFreeString(text);
        if (textImage)
            *textImage = nullptr;
        return r;
    } catch (...) {
        return kFailed;
    }
}

VKR_API int MakeBarcodeEX(int type, BarcodeManagerRequest* q, int* width, int* height, void* out16,
                          BSTR* textImage, int mode, const char16_t* /*barstarPath*/,
                          const char16_t* barcodemakerPath) {
    if (!q || !width || !height)
        return kFailed;
    std::optional<int> scripted;
    try {
        scripted = scriptedResult();
    } catch (...) {
    }
    // The work is done either way, so that a scripted answer reports the symbol's real size.
    int r = makeBarcode(type, q, width, height, out16, textImage, mode, barcodemakerPath);
    if (scripted) {
        r = *scripted;
        if (r != 0 && q->image) {
            GlobalFree(q->image);
            q->image = nullptr;
        }
    }
    try {
#ifndef VKR_BMG_UNSCRIPTED
        logLine("ordinal 1 type " + std::to_string(type) + " resolution " + std::to_string(q->PrnResH) + "x" +
                std::to_string(q->PrnResV) + " data " + hexBytes(q->data, q->Len) + " result " +
                std::to_string(r) + " width " + std::to_string(*width) + " height " + std::to_string(*height));
#endif
    } catch (...) {
    }
    return r;
}

// Rows top line first; biHeight stays positive, as the bitmap blocks of Jobengine expect.
VKR_API int ChangeBMPHeightFormat(void* image) {
    auto* p = static_cast<uint8_t*>(image);
    if (!p)
        return 0;
    BmpShape s{};
    const SIZE_T size = GlobalSize(p);
    if (!checkBmp(p, size, s))
        return 0;
    if (s.height < 0) {
        wr<int32_t>(p + 22, -s.height);
        return 1;
    }
    std::vector<uint8_t> row;
    try {
        row.resize(s.stride);
    } catch (...) {
        return 0;
    }
    uint8_t* bits = p + s.offBits;
    for (int32_t y = 0; y < s.height / 2; ++y) {
        uint8_t* a = bits + size_t(y) * s.stride;
        uint8_t* b = bits + size_t(s.height - 1 - y) * s.stride;
        std::memcpy(row.data(), a, s.stride);
        std::memcpy(a, b, s.stride);
        std::memcpy(b, row.data(), s.stride);
    }
    return 1;
}

// Mode 1: hexadecimal pairs become one byte per unit, in place.
VKR_API int ConvertInputText(char16_t* text, int mode, int* count) {
    logLine("ordinal 4");
    if (!text || !count || *count < 0 || mode != 1 || *count % 2)
        return 0;
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        return -1;
    };
    const int n = *count;
    for (int i = 0; i < n; ++i)
        if (hex(text[i]) < 0)
            return 0;
    for (int i = 0; i < n / 2; ++i)
        text[i] = char16_t(hex(text[2 * i]) << 4 | hex(text[2 * i + 1]));
    text[n / 2] = 0;
    *count = n / 2;
    return 1;
}

// Splits the text into its composite component (before "|\\" or "\\|", with the composite flag) and the
// main data, each NUL-terminated into the caller's buffers, which hold at least as many characters as the
// text. The text's length: the count from ordinal 4 in hexadecimal mode, the length from ordinal 6 with
// the minimize-width flag, else up to its NUL. Non-zero on success; 0 for an empty main part.
VKR_API int SplitCompositeText(const char16_t* text, char16_t* compositeOut, char16_t* mainOut, int count,
                               int* mainLength, int* compositeLength, int hexadecimal, int composite,
                               int minimizeWidth, int convertedLength) {
    if (!text || !compositeOut || !mainOut || !mainLength || !compositeLength)
        return 0;
    logLine("ordinal 5");
    int n = hexadecimal ? count : minimizeWidth ? convertedLength : 0;
    if (!hexadecimal && !minimizeWidth)
        while (text[n] != 0)
            ++n;
    if (n <= 0)
        return 0;
    int start = 0, split = 0;
    for (int i = 0; composite && i + 1 < n; ++i)
        if ((text[i] == u'|' && text[i + 1] == u'\\') || (text[i] == u'\\' && text[i + 1] == u'|')) {
            split = i;
            start = i + 2;
            break;
        }
    if (start >= n)
        return 0;
    std::memcpy(compositeOut, text, size_t(split) * sizeof(char16_t));
    compositeOut[split] = 0;
    std::memmove(mainOut, text + start, size_t(n - start) * sizeof(char16_t));
    mainOut[n - start] = 0;
    *compositeLength = split;
    *mainLength = n - start;
    return 1;
}

// Code 128 text into Barcodemaker's escapes: the start set as "{A", "{B" or "{C", changes as "{A"-"{C",
// shifts as "{S", a literal "{" as "{{", and set C pairs as their values 0-99; the code sets are those that
// give the fewest symbol characters. 0 on success, the text in a new global buffer.
VKR_API int ConvertCode128Text(const char16_t* text, int count, char16_t** out, int* outLength) {
    logLine("ordinal 6");
    if (!out || !outLength || count <= 0 || !text || count > 65534)
        return kFailed;
    *out = nullptr, *outLength = 0;
    try {
        const size_t n = size_t(count);
        for (size_t i = 0; i < n; ++i)
            if (text[i] >= 128)
                return kBadData;
        auto inA = [](char16_t c) { return c < 96; };
        auto inB = [](char16_t c) { return c >= 32 && c < 128; };
        auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
        enum Step : uint8_t { None, Plain, Shift, Pair, Change };
        struct Cell {
            int cost = INT32_MAX / 2;
            uint8_t step = None, from = 0;
        };
        // cost[i][set]: fewest symbol characters for the first i units, ending in set 0 A, 1 B, 2 C.
        std::vector<std::array<Cell, 3>> cost(n + 1);
        for (auto& c : cost[0])
            c.cost = 0;
        for (size_t i = 0; i <= n; ++i) {
            auto& here = cost[i];
            for (int s = 0; s < 3; ++s)
                for (int t = 0; t < 3; ++t)
                    if (i > 0 && t != s && here[t].step != Change && here[t].cost + 1 < here[s].cost)
                        here[s] = {here[t].cost + 1, Change, uint8_t(t)};
            if (i == n)
                break;
            auto relax = [&](size_t j, int s, int c, Step step, int from) {
                if (c < cost[j][s].cost)
                    cost[j][s] = {c, step, uint8_t(from)};
            };
            const char16_t c = text[i];
            if (inA(c))
                relax(i + 1, 0, here[0].cost + 1, Plain, 0);
            if (inB(c))
                relax(i + 1, 1, here[1].cost + 1, Plain, 1);
            if (inB(c) && !inA(c))
                relax(i + 1, 0, here[0].cost + 2, Shift, 0);
            if (inA(c) && !inB(c))
                relax(i + 1, 1, here[1].cost + 2, Shift, 1);
            if (i + 1 < n && digit(c) && digit(text[i + 1]))
                relax(i + 2, 2, here[2].cost + 1, Pair, 2);
        }
        int set = 0;
        for (int s = 1; s < 3; ++s)
            if (cost[n][s].cost < cost[n][set].cost)
                set = s;
        if (cost[n][set].cost >= INT32_MAX / 2)
            return kBadData;
        // Back from the end: the pieces in reverse order.
        std::vector<std::u16string> pieces;
        size_t i = n;
        int s = set;
        while (i > 0 || cost[i][s].step == Change) {
            const Cell& c = cost[i][s];
            const char16_t letter = char16_t(u'A' + s);
            if (c.step == Change) {
                pieces.push_back({u'{', letter});
                s = c.from;
            } else if (c.step == Pair) {
                pieces.push_back({char16_t((text[i - 2] - u'0') * 10 + (text[i - 1] - u'0'))});
                i -= 2;
            } else {
                const char16_t ch = text[i - 1];
                std::u16string piece = c.step == Shift ? u"{S" : u"";
                piece += ch == u'{' ? std::u16string(u"{{") : std::u16string(1, ch);
                pieces.push_back(piece);
                i -= 1;
            }
        }
        std::u16string result{u'{', char16_t(u'A' + s)};
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            result += *it;
        auto* buffer =
            static_cast<char16_t*>(GlobalAlloc(GMEM_FIXED, (result.size() + 1) * sizeof(char16_t)));
        if (!buffer)
            return kFailed;
        std::memcpy(buffer, result.c_str(), (result.size() + 1) * sizeof(char16_t));
        *out = buffer;
        *outLength = static_cast<int>(result.size());
        return 0;
    } catch (...) {
        return kFailed;
    }
}

} // extern "C"
