/*
 * Shows a bitmap resource in a subclassed window, with optional frame animation, a blinking
 * overlay and a blinking second icon. One timer drives all three: each tick changes state and
 * invalidates the window, and WM_PAINT then draws from that state. Paint reads the resource anew
 * each time, resizes the window to the picture and layers the icons on top. Subclass has to come
 * first, because without a window no timer starts and nothing is drawn.
 */
#include "icon_static.h"

#include "resource_modules.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr COLORREF kTransparent = RGB(255, 0, 255);

// A bitmap resource as the device-independent header with a four-byte colour table, whatever header it
// was stored with.
struct DibResource {
    std::vector<uint8_t> info; // BITMAPINFOHEADER + RGBQUAD table
    const uint8_t* bits = nullptr;
    int width = 0, height = 0;
    int colours = 0;
    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Checks the resource and rewrites its header and colour table into out.info. It returns false
// before touching out, so a failed read leaves out as it was.
bool readDib(HMODULE module, int id, DibResource& out) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(module, found);
    auto data = static_cast<const uint8_t*>(LockResource(loaded));
    DWORD size = SizeofResource(module, found);
    if (!data || size < sizeof(BITMAPCOREHEADER))
        return false;
    DWORD headerSize;
    std::memcpy(&headerSize, data, 4);
    BITMAPINFOHEADER h{};
    size_t entry;
    if (headerSize == sizeof(BITMAPCOREHEADER)) {
        BITMAPCOREHEADER core;
        std::memcpy(&core, data, sizeof core);
        h.biWidth = core.bcWidth;
        h.biHeight = core.bcHeight;
        h.biPlanes = 1;
        h.biBitCount = core.bcBitCount;
        // Colour table entries take 3 bytes after a core header and 4 after the later ones.
        entry = 3;
    } else {
        if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > size)
            return false;
        std::memcpy(&h, data, sizeof h);
        entry = 4;
    }
    // Fields of a longer header are dropped, because the colour table in out.info follows directly
    // after sizeof h bytes.
    h.biSize = sizeof h;
    // Up to 8 bits there is a table: 4 bits with biClrUsed 0 give 16 entries, while biClrUsed 10
    // gives 10. Deeper pictures have none.
    int colours = h.biBitCount <= 8 ? (entry == 4 && h.biClrUsed ? int(h.biClrUsed) : 1 << h.biBitCount) : 0;
    if (h.biBitCount == 24)
        colours = 0;
    if (colours > 256 || h.biWidth <= 0 || h.biHeight == 0)
        return false;
    size_t table = size_t(colours) * entry;
    if (headerSize + table > size)
        return false;
    // A negative height marks a top-down picture: -32 means 32 rows. The copied header keeps the
    // sign so that GDI still reads the rows in the right order.
    int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    int64_t stride = ((int64_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    if (h.biCompression == BI_RGB && headerSize + table + stride * rows > size)
        return false;
    out.info.assign(sizeof h + size_t(colours) * 4, 0);
    std::memcpy(out.info.data(), &h, sizeof h);
    auto quads = reinterpret_cast<RGBQUAD*>(out.info.data() + sizeof h);
    const uint8_t* src = data + headerSize;
    for (int i = 0; i < colours; ++i, src += entry)
        quads[i] = RGBQUAD{src[0], src[1], src[2], 0};
    // The pixels are not copied; bits points into the module's resource and is valid while that
    // module stays loaded.
    out.bits = data + headerSize + table;
    out.width = h.biWidth;
    out.height = int(rows);
    out.colours = h.biClrUsed && entry == 4 ? int(h.biClrUsed) : 1 << h.biBitCount;
    return true;
}

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
struct ObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using Object = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, ObjectDeleter>;

} // namespace

// The frame array and the second icon belong to this object; the m_background brush is not deleted
// here.
CIconStatic::~CIconStatic() {
    delete[] m_frames;
    if (m_secondIcon)
        DestroyIcon(m_secondIcon);
}

void CIconStatic::Subclass(HWND window, BOOL transparent) {
    if (window)
        m_window = window;
    m_transparent = transparent;
    if (!m_window)
        return;
    // The object pointer is stored before the procedure is swapped, because WindowProc finds its
    // object through it. A null window argument keeps the m_window set earlier.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CIconStatic::WindowProc)));
}

// A nonzero m_timer means the timer is running, so a repeated call changes nothing, and a new
// m_period takes effect only after KillTimerOnly.
void CIconStatic::StartTimer() {
    if (!m_timer && m_window)
        m_timer = SetTimer(m_window, kTimerId, m_period, nullptr) ? kTimerId : 0;
}

void CIconStatic::KillTimerOnly() {
    if (m_timer && m_window)
        KillTimer(m_window, m_timer);
    m_timer = 0;
}

// m_bitmapId stays, so the last frame shown remains the picture.
void CIconStatic::StopAnimation() {
    KillTimerOnly();
    delete[] m_frames;
    m_frames = nullptr;
    m_frameCount = 0;
    m_frameIndex = 0;
}

void CIconStatic::Show(int bitmapId, bool onlyWhenChanged) {
    if (onlyWhenChanged && bitmapId == m_bitmapId)
        return;
    m_bitmapId = bitmapId;
    if (m_window)
        InvalidateRect(m_window, nullptr, TRUE);
}

// Copies the ids, so the caller's array is not needed afterwards. Any earlier sequence ends first,
// even when the arguments are then refused. A single id needs neither array nor timer.
BOOL CIconStatic::SetFrames(int count, const int* bitmapIds) {
    StopAnimation();
    if (count <= 0 || !bitmapIds)
        return FALSE;
    if (count == 1) {
        Show(bitmapIds[0], true);
        return TRUE;
    }
    m_frames = new (std::nothrow) int[size_t(count)];
    if (!m_frames) {
        // Without memory for the sequence its last picture is shown still, and FALSE reports that
        // nothing is animated.
        Show(bitmapIds[count - 1], false);
        return FALSE;
    }
    std::memcpy(m_frames, bitmapIds, sizeof(int) * size_t(count));
    m_frameCount = count;
    m_frameIndex = 0;
    Show(m_frames[0], false);
    StartTimer();
    return TRUE;
}

// Null resets the overlay to id 0, which hides it. A blinking overlay keeps its present visibility
// until the next tick toggles it.
void CIconStatic::SetOverlay(const IconOverlay* overlay) {
    m_overlay = overlay ? *overlay : IconOverlay{};
    if (!m_overlay.blinking) {
        // A running frame sequence still needs the timer.
        if (!m_frames)
            KillTimerOnly();
        m_overlayVisible = m_overlay.id != 0;
        if (m_window)
            InvalidateRect(m_window, nullptr, TRUE);
    } else {
        StartTimer();
    }
}

HMODULE CIconStatic::DrawingModule() const {
    return m_module ? m_module : GetBitmapModule();
}

void CIconStatic::OnTimer() {
    bool changed = false;
    if (m_overlay.id && m_overlay.blinking) {
        m_overlayVisible = !m_overlayVisible;
        changed = true;
    }
    if (m_frames && m_frameCount > 0) {
        // Wraps to the start: with 3 frames, index 2 goes to 0.
        m_frameIndex = (m_frameIndex + 1) % m_frameCount;
        m_bitmapId = m_frames[m_frameIndex];
        changed = true;
    }
    if (m_secondBlinking) {
        m_secondPhase = !m_secondPhase;
        changed = true;
    }
    if (changed)
        InvalidateRect(m_window, nullptr, TRUE);
}

void CIconStatic::Paint() {
    HMODULE module = DrawingModule();
    DibResource dib;
    if (!m_window || !m_bitmapId || !readDib(module, m_bitmapId, dib))
        return;
    HDC dc = GetDC(m_window);
    if (!dc)
        return;
    HPALETTE oldPalette = nullptr;
    Object palette;
    int depth = GetDeviceCaps(dc, BITSPIXEL);
    // Only palette displays of 5 to 8 bits need this. The palette is realized before the bitmap is
    // created, so that its colours are matched against it.
    if (dib.colours == 256 && depth >= 5 && depth <= 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
        // LOGPALETTE already holds one entry, so 255 more make 256. Entries not filled below stay
        // black.
        std::vector<uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
        auto log = reinterpret_cast<LOGPALETTE*>(block.data());
        log->palVersion = 0x300;
        log->palNumEntries = 256;
        auto quads = reinterpret_cast<const RGBQUAD*>(dib.info.data() + sizeof(BITMAPINFOHEADER));
        int entries = std::min(256, int((dib.info.size() - sizeof(BITMAPINFOHEADER)) / 4));
        for (int i = 0; i < entries; ++i)
            log->palPalEntry[i] = PALETTEENTRY{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue, 0};
        palette.reset(CreatePalette(log));
        if (palette) {
            oldPalette = SelectPalette(dc, static_cast<HPALETTE>(palette.get()), FALSE);
            RealizePalette(dc);
        }
    }
    // The client takes the picture's size; the window keeps its place and Z order.
    RECT window{}, client{};
    GetWindowRect(m_window, &window);
    GetClientRect(m_window, &client);
    // The border is kept: a window 104 wide with a client of 100 becomes 36 wide for a picture of
    // 32.
    if (client.right != dib.width || client.bottom != dib.height)
        SetWindowPos(m_window, nullptr, 0, 0, (window.right - window.left) - client.right + dib.width,
                     (window.bottom - window.top) - client.bottom + dib.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    m_width = dib.width;
    m_height = dib.height;
    Object picture(
        CreateDIBitmap(dc, &dib.header()->bmiHeader, CBM_INIT, dib.bits, dib.header(), DIB_RGB_COLORS));
    MemoryDc source(CreateCompatibleDC(dc));
    if (picture && source) {
        HGDIOBJ oldPicture = SelectObject(source.get(), picture.get());
        if (!m_transparent) {
            BitBlt(dc, 0, 0, m_width, m_height, source.get(), 0, 0, SRCCOPY);
        } else {
            RECT area{0, 0, dib.width, dib.height};
            FillRect(dc, &area, m_background ? m_background : GetSysColorBrush(COLOR_BTNFACE));
            // The mask is 1 where the picture is magenta: there the background stays.
            Object mask(CreateBitmap(dib.width, dib.height, 1, 1, nullptr));
            MemoryDc maskDc(CreateCompatibleDC(dc));
            HGDIOBJ oldMask = SelectObject(maskDc.get(), mask.get());
            // Blitting colour to monochrome turns pixels equal to the source's background colour
            // into 1 and all others into 0.
            SetBkColor(source.get(), kTransparent);
            BitBlt(maskDc.get(), 0, 0, dib.width, dib.height, source.get(), 0, 0, SRCCOPY);
            SelectObject(maskDc.get(), oldMask);
            if (!MaskBlt(dc, 0, 0, dib.width, dib.height, source.get(), 0, 0,
                         static_cast<HBITMAP>(mask.get()), 0, 0, MAKEROP4(0x00AA0029, SRCCOPY))) {
                // Without MaskBlt: black out the picture's place, blacken the magenta, then OR.
                SelectObject(maskDc.get(), mask.get());
                // Monochrome to colour maps 0 to the text colour and 1 to the background colour.
                // For a magenta pixel the window is ANDed with white and kept, the source becomes
                // black, and OR leaves the window's colour. For any other pixel the window becomes
                // black and OR puts in the picture's colour.
                COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
                COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
                BitBlt(dc, 0, 0, dib.width, dib.height, maskDc.get(), 0, 0, SRCAND);
                SetBkColor(source.get(), RGB(0, 0, 0));
                SetTextColor(source.get(), RGB(255, 255, 255));
                BitBlt(source.get(), 0, 0, dib.width, dib.height, maskDc.get(), 0, 0, SRCAND);
                BitBlt(dc, 0, 0, dib.width, dib.height, source.get(), 0, 0, SRCPAINT);
                SetBkColor(dc, oldBk);
                SetTextColor(dc, oldText);
                SelectObject(maskDc.get(), oldMask);
            }
        }
        SelectObject(source.get(), oldPicture);
    }
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
    if (m_secondBlinking && m_secondPhase && m_secondIcon)
        DrawIconEx(dc, 0, 0, m_secondIcon, 0, 0, 0, nullptr, DI_NORMAL);
    if (m_overlayVisible && m_overlay.id) {
        auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(m_overlay.id), IMAGE_ICON,
                                                  m_overlay.width, m_overlay.height, LR_DEFAULTCOLOR));
        if (icon) {
            DrawIconEx(dc, m_overlay.x, m_overlay.y, icon, m_overlay.width, m_overlay.height, 0, nullptr,
                       DI_NORMAL);
            // Loaded for each paint without LR_SHARED, so it must be destroyed here.
            DestroyIcon(icon);
        }
    }
    // The palette must leave the DC before its owner deletes it at the end of the method.
    if (oldPalette)
        SelectPalette(dc, oldPalette, FALSE);
    ReleaseDC(m_window, dc);
}

LRESULT CALLBACK CIconStatic::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto self = reinterpret_cast<CIconStatic*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    // The check of m_timer drops a tick that was already queued when the timer was killed.
    if (message == WM_PAINT)
        self->Paint();
    else if (message == WM_TIMER && wParam == kTimerId && self->m_timer)
        self->OnTimer();
    // WM_PAINT goes on as well: Paint draws through GetDC, which does not validate the update
    // region.
    return CallWindowProcW(self->m_previous, window, message, wParam, lParam);
}
