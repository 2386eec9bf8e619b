#include "symbol_text.h"

#include "vkr/win/gdi.h"

#include <algorithm>
#include <string>
#include <vector>

namespace barcode {

namespace {
constexpr int kExtraLight = 200;

// The text is bytes of the ANSI code page; its printable part is ASCII.
std::u16string widen(const uint8_t* text, int length) {
    std::u16string s;
    for (int i = 0; i < length; ++i)
        s.push_back(static_cast<char16_t>(text[i]));
    return s;
}
} // namespace

TextFont::TextFont(int height, int width) {
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_)
        return;
    font_ = CreateFontW(height, width, 0, 0, kExtraLight, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, u"Lucida Console");
    if (!font_)
        return;
    previous_ = SelectObject(dc_, font_);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc_, &tm)) {
        height_ = tm.tmHeight;
        ascent_ = tm.tmAscent;
        descent_ = tm.tmDescent;
    }
    SIZE space{};
    if (GetTextExtentPoint32W(dc_, u" ", 1, &space))
        spaceWidth_ = space.cx;
}

TextFont::~TextFont() {
    if (dc_ && previous_)
        SelectObject(dc_, previous_);
    if (font_)
        DeleteObject(font_);
    if (dc_)
        DeleteDC(dc_);
}

int TextFont::measure(const uint8_t* text, int length) const {
    if (!ok() || length <= 0)
        return 0;
    const std::u16string s = widen(text, length);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc_, reinterpret_cast<LPCWSTR>(s.c_str()), length, &size))
        return 0;
    return size.cx;
}

void TextFont::draw(MonoCanvas& canvas, int x, int baseline, const uint8_t* text, int length,
                    int extra) const {
    if (!ok() || length <= 0 || height_ <= 0)
        return;
    // The line is drawn into a DIB section of its own and its dark pixels are laid onto the canvas.
    const int w = measure(text, length) + extra * length + spaceWidth_;
    const int h = height_;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        return;
    }
    std::fill_n(static_cast<uint32_t*>(bits), static_cast<size_t>(w) * h, 0x00FFFFFFu);
    HGDIOBJ old = SelectObject(dc_, bitmap);
    SetTextColor(dc_, RGB(0, 0, 0));
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_BASELINE | TA_LEFT);
    SetTextCharacterExtra(dc_, extra);
    const std::u16string s = widen(text, length);
    TextOutW(dc_, 0, ascent_, reinterpret_cast<LPCWSTR>(s.c_str()), length);
    GdiFlush();
    const uint32_t* px = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            const uint32_t c = px[static_cast<size_t>(y) * w + i];
            const int luminance = ((c >> 16) & 0xFF) * 30 + ((c >> 8) & 0xFF) * 59 + (c & 0xFF) * 11;
            if (luminance < 128 * 100)
                canvas.set(x + i, baseline - ascent_ + y, true);
        }
    SelectObject(dc_, old);
    DeleteObject(bitmap);
}

} // namespace barcode
