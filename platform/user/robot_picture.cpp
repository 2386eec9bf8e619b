// A window as a person would see it: its own painting, and its children at their places. Nothing reaches
// a screen here, and the standard controls keep no pixels of their own, so they are drawn in their usual
// look from their state: frames, texts, check marks, list items.
#include "internal.h"
#include "robot.h"
#include "robot_wire.h"
#include "surface.h"

#include "vkr/unicode.h"
#include "vkr/win/gdi.h"

#include <cstring>

namespace vkr::robot {
using namespace vkr::user;

namespace {

// Two views of one 32-bit picture: GDI draws through dc, while copyPixels() writes to bits. The
// width is also the row length in pixels. render() creates and frees what the pointers refer to.
struct Canvas {
    HDC dc = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
};

RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet give an empty one, not one turned inside out: a right edge of 10
    // and a left edge of 20 give 20 to 20.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Here at is the picture's top left on the canvas: with at.x 50, canvas column 60 takes picture
// column 10. The clip must lie inside the canvas, because only the source position is checked.
// Where the picture is too small the canvas keeps what it had.
void copyPixels(Canvas& c, const Image& img, POINT at, const RECT& clip) {
    for (int y = clip.top; y < clip.bottom; ++y)
        for (int x = clip.left; x < clip.right; ++x) {
            int sx = x - at.x, sy = y - at.y;
            if (sx >= 0 && sy >= 0 && sx < img.width && sy < img.height)
                c.bits[(size_t)y * (size_t)c.width + (size_t)x] =
                    img.pixels[(size_t)sy * (size_t)img.width + sx];
        }
}

bool ownerDrawn(const std::u16string& cls, DWORD style) {
    // The tree view paints itself, asking its parent when it draws its rows custom.
    if (equalsNoCase(cls, u"SysTreeView32"))
        return true;
    // The type is a number in the low bits, not a set of flags, so it is masked and compared
    // whole: BS_OWNERDRAW shares bits with other button kinds.
    if (equalsNoCase(cls, u"Button"))
        return (style & BS_TYPEMASK) == BS_OWNERDRAW;
    if (equalsNoCase(cls, u"Static"))
        return (style & SS_TYPEMASK) == SS_OWNERDRAW;
    return false;
}

// Controls that draw their own picture from their state, the owner-drawn lists asking their owner.
bool printsItself(const std::u16string& cls, DWORD style) {
    if (equalsNoCase(cls, u"SysListView32") || equalsNoCase(cls, u"ToolbarWindow32") ||
        equalsNoCase(cls, u"msctls_updown32"))
        return true;
    // Plain lists and combo boxes are left to drawStandard(), which draws them from their items.
    if (equalsNoCase(cls, u"ListBox"))
        return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
    if (equalsNoCase(cls, u"ComboBox"))
        return (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
    return false;
}

void fill(HDC dc, RECT r, int sysColor) {
    // The system owns this brush, so it is not deleted, unlike the one made in frame().
    FillRect(dc, &r, GetSysColorBrush(sysColor));
}

void frame(HDC dc, RECT r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FrameRect(dc, &r, b);
    DeleteObject(b);
}

// The parent's colour request for a static-looking control, as the control makes it before painting:
// the DC starts with the system colours; the answer is the brush, or null for the usual look.
HBRUSH askColour(HWND h, HDC dc) {
    HWND parent = GetParent(h);
    if (!parent)
        return nullptr;
    // These settings stay on the DC after the call, together with what the parent changes, and
    // textIn() relies on that when it keeps the parent's text colour. The returned brush remains
    // the parent's and must not be deleted here.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetBkMode(dc, OPAQUE);
    return (HBRUSH)SendMessageW(parent, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)h);
}

// Fills with the parent's brush; the null brush leaves what lies behind.
void fillWith(HDC dc, RECT r, HBRUSH brush, int sysColor) {
    if (!brush)
        FillRect(dc, &r, GetSysColorBrush(sysColor));
    else if (brush != (HBRUSH)GetStockObject(NULL_BRUSH))
        FillRect(dc, &r, brush);
}

void textIn(HDC dc, const std::u16string& s, RECT r, UINT format, bool enabled, int colour = COLOR_WINDOWTEXT,
            bool parentColour = false) {
    // The background is transparent because callers have filled it already. Disabled text is grey
    // even when the parent chose a colour.
    SetBkMode(dc, TRANSPARENT);
    // A parent that answered the colour request chose the text colour too.
    if (!parentColour || !enabled)
        SetTextColor(dc, GetSysColor(enabled ? colour : COLOR_GRAYTEXT));
    std::u16string shown = s;
    DrawTextW(dc, shown.c_str(), (int)shown.size(), &r, format);
}

// A picture static's bitmap or icon, at its top left or, with SS_CENTERIMAGE, in its middle.
void drawPicture(HWND h, HDC dc, RECT r, UINT kind, DWORD style) {
    if (style & SS_SUNKEN)
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    auto place = [&](int w, int ht) {
        if (!(style & SS_CENTERIMAGE))
            return POINT{r.left, r.top};
        // A 32 pixel picture in a width of 100 starts 34 from the left. A larger one gets a
        // negative offset and hangs over evenly; the clip region set by drawWindow() cuts it.
        return POINT{r.left + (r.right - r.left - w) / 2, r.top + (r.bottom - r.top - ht) / 2};
    };
    if (kind == SS_BITMAP) {
        auto bitmap = (HBITMAP)SendMessageW(h, STM_GETIMAGE, IMAGE_BITMAP, 0);
        BITMAP info{};
        if (!bitmap || !GetObjectW(bitmap, sizeof info, &info))
            return;
        POINT at = place(info.bmWidth, info.bmHeight);
        HDC src = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(src, bitmap);
        BitBlt(dc, at.x, at.y, info.bmWidth, info.bmHeight, src, 0, 0, SRCCOPY);
        // The bitmap belongs to the control, so it is taken out of the temporary DC and not
        // deleted.
        SelectObject(src, old);
        DeleteDC(src);
        return;
    }
    // The icon may be held under either message, so the second is asked when the first gives
    // nothing.
    auto icon = (HICON)SendMessageW(h, STM_GETICON, 0, 0);
    if (!icon)
        icon = (HICON)SendMessageW(h, STM_GETIMAGE, IMAGE_ICON, 0);
    if (!icon)
        return;
    // The size used when the icon gives no colour bitmap to measure, as a monochrome icon does
    // not.
    int w = 32, ht = 32;
    ICONINFO ii{};
    if (GetIconInfo(icon, &ii)) {
        BITMAP info{};
        if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof info, &info)) {
            w = info.bmWidth;
            ht = info.bmHeight;
        }
        // GetIconInfo hands out copies of both bitmaps, which the caller has to delete or they
        // leak with every picture.
        if (ii.hbmColor)
            DeleteObject(ii.hbmColor);
        if (ii.hbmMask)
            DeleteObject(ii.hbmMask);
    }
    POINT at = place(w, ht);
    DrawIconEx(dc, at.x, at.y, icon, w, ht, 0, nullptr, DI_NORMAL);
}

// A word-wrapped label's format placed in the middle of its rectangle, as buttons place their text: the
// rectangle moves down by half of what the lines leave free.
UINT middled(HDC dc, const std::u16string& s, RECT& r, UINT format) {
    // Measuring changes this copy, not the caller's rectangle. Text 26 high in a rectangle of 40
    // leaves 14, so the top moves down by 7; text that is too tall stays at the top.
    RECT need = r;
    DrawTextW(dc, s.c_str(), (int)s.size(), &need, format | DT_CALCRECT);
    int spare = (r.bottom - r.top) - (need.bottom - need.top);
    if (spare > 0)
        r.top += spare / 2;
    return format;
}

// Whether the control has the keyboard focus of its own thread (pictures are made on other threads too).
bool focused(HWND h) {
    std::lock_guard g(lock());
    auto w = findLocked(h);
    return w && w->queue && w->queue->focus == h;
}

// The drop-down mark of a combo box's button: a small black triangle pointing down in its middle.
void dropMark(HDC dc, const RECT& button, bool enabled) {
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    // The rows are 7, 5, 3 and 1 pixels wide, each starting one further right.
    for (int row = 0; row < 4; ++row) {
        RECT line{cx - 3 + row, cy + row, cx + 4 - row, cy + row + 1};
        fill(dc, line, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    }
}

// The usual look of a standard control that keeps no painting of its own.
void drawStandard(HWND h, HDC dc, RECT r, const std::u16string& cls, DWORD style, const std::u16string& txt) {
    // The caller has set the clip region and the font on the DC, and r is in canvas coordinates.
    // Each class handled below returns, so the plain face at the end is for classes that none of
    // them names.
    const bool on = !(style & WS_DISABLED);
    if (printsItself(cls, style)) {
        POINT was{};
        // The control draws from its own 0,0, so the origin moves to its place for the message and
        // goes back afterwards. The clip region is in device units and does not move with it.
        OffsetViewportOrgEx(dc, r.left, r.top, &was);
        SendMessageW(h, WM_PRINTCLIENT, (WPARAM)dc, PRF_CLIENT);
        SetViewportOrgEx(dc, was.x, was.y, nullptr);
        return;
    }
    if (equalsNoCase(cls, u"Button")) {
        UINT kind = style & BS_TYPEMASK;
        if (kind == BS_GROUPBOX) {
            // The frame starts 7 pixels down so that it runs behind the middle of the 15 pixel
            // caption, whose background then interrupts the line.
            RECT box{r.left, r.top + 7, r.right, r.bottom};
            DrawEdge(dc, &box, EDGE_ETCHED, BF_RECT);
            RECT label{r.left + 8, r.top, r.right - 8, r.top + 15};
            SIZE sz{};
            GetTextExtentPoint32W(dc, txt.c_str(), (int)txt.size(), &sz);
            // The caption covers its text plus 4 pixels and stops 8 short of the right edge. In a
            // box 100 wide at 0, a text of 30 gives 8 to 42.
            label.right = std::min<LONG>(label.right, label.left + sz.cx + 4);
            HBRUSH brush = askColour(h, dc);
            fillWith(dc, label, brush, COLOR_BTNFACE);
            textIn(dc, txt, RECT{label.left + 2, label.top, label.right, label.bottom},
                   DT_LEFT | DT_SINGLELINE, on, COLOR_WINDOWTEXT, brush != nullptr);
            return;
        }
        bool check =
            kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
        bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
        if (check || radio) {
            HBRUSH brush = askColour(h, dc);
            fillWith(dc, r, brush, COLOR_BTNFACE);
            int mid = (r.top + r.bottom) / 2;
            // A 13 by 13 box about the middle line: for a control from 0 to 20 it spans 4 to 17.
            // Radio buttons get the same square.
            RECT box{r.left, mid - 6, r.left + 13, mid + 7};
            fill(dc, box, on ? COLOR_WINDOW : COLOR_BTNFACE);
            DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
            // The state lives in the control, so it is asked by message. The third state shows as
            // a grey mark, the checked one in the text colour.
            UINT state = (UINT)SendMessageW(h, BM_GETCHECK, 0, 0);
            if (state != BST_UNCHECKED) {
                RECT mark{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
                fill(dc, mark, state == BST_INDETERMINATE ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
            }
            RECT label{box.right + 4, r.top, r.right, r.bottom};
            // For several lines middled() moves the top of label, so this comes before the text
            // and the focus mark, which both use the moved rectangle.
            const UINT format = (style & BS_MULTILINE) ? middled(dc, txt, label, DT_LEFT | DT_WORDBREAK)
                                                       : DT_LEFT | DT_VCENTER | DT_SINGLELINE;
            textIn(dc, txt, label, format, on, COLOR_WINDOWTEXT, brush != nullptr);
            if (focused(h) && !txt.empty()) {
                // Round the label as it is drawn.
                RECT mark = label;
                DrawTextW(dc, txt.c_str(), (int)txt.size(), &mark, format | DT_CALCRECT);
                // DT_CALCRECT measures from the top and ignores the centring, so the mark is moved
                // down by hand: text 14 high in a label of 20 moves by 3.
                if (format & DT_VCENTER)
                    OffsetRect(&mark, 0, ((label.bottom - label.top) - (mark.bottom - mark.top)) / 2);
                InflateRect(&mark, 1, 1);
                DrawFocusRect(dc, &mark);
            }
            return;
        }
        fill(dc, r, COLOR_BTNFACE);
        RECT edge = r;
        // The black frame of a default button takes the outermost pixel, and the raised edge moves
        // in by one so as not to cover it.
        if (kind == BS_DEFPUSHBUTTON) {
            frame(dc, edge, RGB(0, 0, 0));
            InflateRect(&edge, -1, -1);
        }
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        if (style & BS_MULTILINE) {
            RECT label{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
            textIn(dc, txt, label, middled(dc, txt, label, DT_CENTER | DT_WORDBREAK), on, COLOR_BTNTEXT);
        } else
            textIn(dc, txt, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, on, COLOR_BTNTEXT);
        if (focused(h)) {
            RECT mark{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
            DrawFocusRect(dc, &mark);
        }
        return;
    }
    if (equalsNoCase(cls, u"Static")) {
        UINT kind = style & SS_TYPEMASK;
        if (kind == SS_ETCHEDHORZ || kind == SS_ETCHEDVERT || kind == SS_ETCHEDFRAME) {
            // The line kinds draw a single side, the top or the left, whatever the size of the
            // control.
            DrawEdge(dc, &r, EDGE_ETCHED,
                     kind == SS_ETCHEDHORZ   ? BF_TOP
                     : kind == SS_ETCHEDVERT ? BF_LEFT
                                             : BF_RECT);
            return;
        }
        if (kind == SS_BLACKFRAME || kind == SS_GRAYFRAME || kind == SS_WHITEFRAME) {
            frame(dc, r,
                  kind == SS_BLACKFRAME  ? RGB(0, 0, 0)
                  : kind == SS_GRAYFRAME ? RGB(128, 128, 128)
                                         : RGB(255, 255, 255));
            return;
        }
        if (kind == SS_BLACKRECT || kind == SS_GRAYRECT || kind == SS_WHITERECT) {
            fill(dc, r,
                 kind == SS_BLACKRECT  ? COLOR_WINDOWFRAME
                 : kind == SS_GRAYRECT ? COLOR_BTNSHADOW
                                       : COLOR_WINDOW);
            return;
        }
        if (kind == SS_BITMAP || kind == SS_ICON) {
            drawPicture(h, dc, r, kind, style);
            return;
        }
        // The text kinds are left, centre and right, numbered 0 to 2, and the two named here.
        // Drawing the text of another kind would put a caption over its picture.
        if (kind > SS_RIGHT && kind != SS_SIMPLE && kind != SS_LEFTNOWORDWRAP)
            return; // other pictures paint themselves when they do
        UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        if (kind != SS_SIMPLE && kind != SS_LEFTNOWORDWRAP)
            format |= DT_WORDBREAK;
        // DrawText centres vertically only for a single line, so wrapping has to go.
        if (style & SS_CENTERIMAGE)
            format = (format & ~DT_WORDBREAK) | DT_VCENTER | DT_SINGLELINE;
        // A label without a parent's brush keeps no background of its own.
        HBRUSH brush = askColour(h, dc);
        if (brush && brush != (HBRUSH)GetStockObject(NULL_BRUSH))
            FillRect(dc, &r, brush);
        if (style & SS_NOPREFIX)
            format |= DT_NOPREFIX;
        UINT ellipsis = style & SS_ELLIPSISMASK;
        // Shortening with an ellipsis also forces one line, but a DT_VCENTER set above is kept.
        if (ellipsis)
            format = (format & ~DT_WORDBREAK) | DT_SINGLELINE |
                     (ellipsis == SS_PATHELLIPSIS   ? DT_PATH_ELLIPSIS
                      : ellipsis == SS_WORDELLIPSIS ? DT_WORD_ELLIPSIS
                                                    : DT_END_ELLIPSIS);
        textIn(dc, txt, r, format, on, COLOR_WINDOWTEXT, brush != nullptr);
        return;
    }
    if (equalsNoCase(cls, u"Edit")) {
        fill(dc, r, on && !(style & ES_READONLY) ? COLOR_WINDOW : COLOR_BTNFACE);
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
        // One star for each UTF-16 unit, so a picture shows the length of a password but not its
        // text.
        std::u16string shown = (style & ES_PASSWORD) ? std::u16string(txt.size(), u'*') : txt;
        UINT format = (style & ES_MULTILINE) ? DT_LEFT | DT_WORDBREAK : DT_LEFT | DT_VCENTER | DT_SINGLELINE;
        textIn(dc, shown, RECT{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2}, format | DT_NOPREFIX, on);
        return;
    }
    if (equalsNoCase(cls, u"ListBox")) {
        fill(dc, r, COLOR_WINDOW);
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
        auto list = items(h);
        int sel = selection(h), y = r.top + 2;
        // Rows are 16 high and the last is cut at the border: in a list from 0 to 60 they start at
        // 2, 18, 34 and 50, and the last ends at 58.
        for (size_t i = 0; i < list.size() && y < r.bottom - 2; ++i, y += 16) {
            RECT line{r.left + 2, y, r.right - 2, std::min<LONG>(y + 16, r.bottom - 2)};
            // A selection that is no index in the list, such as -1, marks no row.
            bool chosen = (int)i == sel;
            if (chosen)
                fill(dc, line, COLOR_HIGHLIGHT);
            textIn(dc, list[i], RECT{line.left + 2, line.top, line.right, line.bottom},
                   DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, on,
                   chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
        }
        return;
    }
    if (equalsNoCase(cls, u"ComboBox")) {
        // The rectangle of a combo box can include the room for its dropped list, so the field
        // takes at most the top 22 pixels.
        RECT field{r.left, r.top, r.right, std::min<LONG>(r.bottom, r.top + 22)};
        fill(dc, field, on ? COLOR_WINDOW : COLOR_BTNFACE);
        DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
        RECT arrow{field.right - 18, field.top + 2, field.right - 2, field.bottom - 2};
        fill(dc, arrow, COLOR_BTNFACE);
        DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
        dropMark(dc, arrow, on);
        auto list = items(h);
        int sel = selection(h);
        // The chosen item comes first; the window text stands in when the selection is no valid
        // index.
        std::u16string shown = sel >= 0 && sel < (int)list.size() ? list[(size_t)sel] : txt;
        // A drop-down list with the focus shows its choice marked, as the keys change it.
        const bool marked = on && (style & 3) == CBS_DROPDOWNLIST && focused(h);
        if (marked) {
            RECT choice{field.left + 3, field.top + 3, arrow.left - 1, field.bottom - 3};
            fill(dc, choice, COLOR_HIGHLIGHT);
            DrawFocusRect(dc, &choice);
        }
        textIn(dc, shown, RECT{field.left + 4, field.top, arrow.left - 2, field.bottom},
               DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, on,
               marked ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
        return;
    }
    // Other controls: their face and frame, with their text where they have one.
    fill(dc, r, COLOR_BTNFACE);
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    if (!txt.empty())
        textIn(dc, txt, RECT{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2}, DT_LEFT | DT_NOPREFIX, on);
}

// Draws one window with its top left at the canvas point, then its children by calling itself. The
// clip is what the ancestors leave visible. DC settings are put back before the children, which
// choose their own.
void drawWindow(Canvas& c, HWND h, POINT at, const RECT& clip, bool withChildren = true) {
    auto w = find(h);
    if (!w)
        return;
    std::u16string cls, txt;
    DWORD style;
    RECT own;
    bool system, subclassed;
    std::vector<HWND> kids;
    {
        // Everything needed is copied under the lock, which is released before the messages below
        // are sent: answering them may take another thread that needs the same lock.
        std::lock_guard g(lock());
        subclassed = w->proc != w->cls->proc;
        cls = w->cls->name;
        txt = w->text;
        style = w->style;
        system = w->cls->system;
        // Only the size comes from the window's rectangle; the position is the one the caller
        // worked out.
        own = RECT{at.x, at.y, at.x + (w->rect.right - w->rect.left), at.y + (w->rect.bottom - w->rect.top)};
        kids = w->children;
    }
    RECT area = intersect(own, clip);
    // Children are cut to their parent's area, so when nothing of the parent shows, they need no
    // visit either.
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    // Controls draw with their parent's font, as the dialog gave it to them.
    HFONT font = (HFONT)SendMessageW(h, WM_GETFONT, 0, 0);
    HGDIOBJ oldFont = SelectObject(c.dc, font ? (HGDIOBJ)font : GetStockObject(DEFAULT_GUI_FONT));
    HRGN region = CreateRectRgn(area.left, area.top, area.right, area.bottom);
    SelectClipRgn(c.dc, region);
    // SelectClipRgn works with a copy of the region, so it can be deleted at once.
    DeleteObject(region);
    const bool dialogClass = equalsNoCase(cls, u"#32770");
    // A picture static that a program subclassed paints its picture itself.
    const bool paintedPicture = subclassed && equalsNoCase(cls, u"Static") &&
                                ((style & SS_TYPEMASK) == SS_BITMAP || (style & SS_TYPEMASK) == SS_ICON);
    // Program classes, dialogs and controls that paint themselves are taken from their surface. If
    // that is empty, dialogs and program classes get a plain face, while a standard control, such
    // as an owner-drawn button that has not painted, gets its usual look.
    Image painted = !system || dialogClass || ownerDrawn(cls, style) || paintedPicture ? surface(h) : Image{};
    if (!painted.pixels.empty())
        copyPixels(c, painted, at, area);
    else if (dialogClass || !system)
        fill(c.dc, own, COLOR_BTNFACE);
    else
        drawStandard(h, c.dc, own, cls, style, txt);
    SelectClipRgn(c.dc, nullptr);
    SelectObject(c.dc, oldFont);
    if (!withChildren)
        return;
    // The children lie over the window, the last in z-order first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        // The list of children is a copy, so one destroyed in the meantime is found missing here
        // and skipped.
        auto cw = find(*it);
        if (!cw)
            continue;
        RECT r;
        bool shown;
        {
            std::lock_guard g(lock());
            r = cw->rect;
            // This is the child's own bit. A hidden child is not entered, so its descendants are
            // left out with it. The window the picture starts from is not tested.
            shown = (cw->style & WS_VISIBLE) != 0;
        }
        // Child rectangles are relative to the parent: a parent drawn at 10,20 puts a child at 5,6
        // on the canvas at 15,26. Passing area on cuts each level to all those above it.
        if (shown)
            drawWindow(c, *it, POINT{at.x + r.left, at.y + r.top}, area);
    }
}

} // namespace

// A foreign window's picture is asked for by a call and comes back as width, height and raw
// pixels. Every failure gives an empty image.
Image picture(HWND window) {
    Image img;
    if (remote::isForeign(window)) {
        std::string reply;
        wire::Words req{"picture", wire::handle(window)};
        if (!remote::robotCall((DWORD)((uintptr_t)window >> 24), wire::encode(req), reply))
            return img;
        auto r = wire::decode(reply);
        if (!r || r->size() < 3)
            return img;
        int w = (int)wire::number((*r)[0]), h = (int)wire::number((*r)[1]);
        // The byte count must match the size exactly, since the copy below takes its length from
        // the data: 10 by 5 pixels need 200 bytes. Multiplying as size_t keeps large sizes from
        // overflowing an int.
        if (w <= 0 || h <= 0 || (*r)[2].size() != (size_t)w * (size_t)h * 4)
            return img;
        img.width = w;
        img.height = h;
        img.pixels.resize((size_t)w * (size_t)h);
        std::memcpy(img.pixels.data(), (*r)[2].data(), (*r)[2].size());
        return img;
    }
    return render(window, true);
}

Image render(HWND window, bool withChildren) {
    Image img;
    RECT client;
    // A client rectangle starts at 0,0, so right and bottom are its size. The limit of 8192 a side
    // keeps the bitmap to 256 MiB at 4 bytes a pixel.
    if (!IsWindow(window) || !GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0 ||
        client.right > 8192 || client.bottom > 8192)
        return img;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = client.right;
    // A negative height puts the top row first, as the indexing in copyPixels() expects. At 32
    // bits a pixel the rows need no padding.
    bi.bmiHeader.biHeight = -client.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return img;
    Canvas c;
    c.dc = CreateCompatibleDC(nullptr);
    // This memory belongs to the bitmap and is gone once that is deleted, so the pixels are copied
    // out before the cleanup.
    c.bits = (uint32_t*)bits;
    c.width = client.right;
    c.height = client.bottom;
    HGDIOBJ old = SelectObject(c.dc, bitmap);
    // Starts all white, which is what remains wherever nothing is drawn.
    std::memset(bits, 0xFF, (size_t)c.width * (size_t)c.height * 4);
    drawWindow(c, window, POINT{0, 0}, client, withChildren);
    // GDI may hold back drawing calls in a batch; they must be finished before the bits are read
    // directly.
    GdiFlush();
    img.width = c.width;
    img.height = c.height;
    img.pixels.resize((size_t)c.width * (size_t)c.height);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = c.bits[i] & 0xFFFFFF;
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(c.dc, old);
    DeleteDC(c.dc);
    DeleteObject(bitmap);
    return img;
}

} // namespace vkr::robot

namespace vkr::user {

// WM_PRINT: the window as it is seen, at the surface's origin. Windows keep no frame of their own here,
// so the client and non-client parts are one picture; owned windows lie elsewhere and are not drawn.
LRESULT printWindow(HWND h, HDC dc, LPARAM flags) {
    // Nothing is drawn without a DC, for a hidden window when the caller asked for that check, or
    // when neither the client nor the non-client part is wanted.
    if (!dc || ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(h)) || !(flags & (PRF_CLIENT | PRF_NONCLIENT)))
        return 0;
    robot::Image img = robot::render(h, (flags & PRF_CHILDREN) != 0);
    if (img.pixels.empty())
        return 0;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = img.width;
    // Negative again, because the pixels from render() have their top row first.
    bi.bmiHeader.biHeight = -img.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(dc, 0, 0, img.width, img.height, 0, 0, img.width, img.height, img.pixels.data(), &bi,
                  DIB_RGB_COLORS, SRCCOPY);
    return 0;
}

} // namespace vkr::user
