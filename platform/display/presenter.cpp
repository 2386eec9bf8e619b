// The presenter's one thread owns the X connection. It looks at the process's top-level windows after
// each change the window layer reports (and once a second besides), gives each visible one an X window,
// composes its picture as the robot does and sends the parts that changed; the X input it reads is
// played into the window layer as the robot plays it, so programs cannot tell a person from the robot.
#include "display/presenter.h"

#include "user/input_state.h"
#include "user/internal.h"
#include "user/robot.h"
#include "user/window_state.h"

#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/gdi.h"

#include <cairo-xcb.h>
#include <xcb/xcb.h>
// The keyboard extension's header names a field `explicit`.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vkr::display {

namespace {

// clang-format off
#define VKR_XCB_FUNCTIONS(X)                                                                                \
    X(xcb_connect) X(xcb_connection_has_error) X(xcb_get_setup) X(xcb_setup_roots_iterator)                  \
    X(xcb_screen_next) X(xcb_generate_id) X(xcb_create_window) X(xcb_destroy_window) X(xcb_map_window)       \
    X(xcb_configure_window) X(xcb_change_property) X(xcb_intern_atom) X(xcb_intern_atom_reply) X(xcb_flush)  \
    X(xcb_poll_for_event) X(xcb_get_file_descriptor) X(xcb_translate_coordinates)                           \
    X(xcb_translate_coordinates_reply) X(xcb_send_event) X(xcb_set_input_focus)                             \
    X(xcb_screen_allowed_depths_iterator) X(xcb_depth_next) X(xcb_depth_visuals_iterator)                  \
    X(xcb_visualtype_next) X(xcb_get_property) X(xcb_get_property_reply) X(xcb_get_property_value_length)                          \
    X(xcb_get_property_value) X(xcb_convert_selection) X(xcb_disconnect) X(xcb_open_font)             \
    X(xcb_create_glyph_cursor) X(xcb_change_window_attributes) X(xcb_grab_pointer) X(xcb_grab_pointer_reply) \
    X(xcb_grab_keyboard) X(xcb_grab_keyboard_reply) X(xcb_set_selection_owner) X(xcb_get_selection_owner)      \
    X(xcb_get_selection_owner_reply)
#define VKR_XKB_FUNCTIONS(X)                                                                                \
    X(xkb_context_new) X(xkb_state_key_get_one_sym) X(xkb_state_key_get_utf8) X(xkb_state_update_key)        \
    X(xkb_keymap_key_get_syms_by_level) X(xkb_keymap_unref) X(xkb_state_unref)
#define VKR_XKB_X11_FUNCTIONS(X)                                                                            \
    X(xkb_x11_setup_xkb_extension) X(xkb_x11_get_core_keyboard_device_id) X(xkb_x11_keymap_new_from_device)  \
    X(xkb_x11_state_new_from_device)
#define VKR_XCB_XKB_FUNCTIONS(X) X(xcb_xkb_select_events_aux)
#define VKR_CAIRO_XCB_FUNCTIONS(X)                                                                          \
    X(cairo_xcb_surface_create) X(cairo_xcb_surface_set_size) X(cairo_image_surface_create_for_data)        \
    X(cairo_create) X(cairo_destroy) X(cairo_set_source_surface) X(cairo_set_operator) X(cairo_rectangle)    \
    X(cairo_fill) X(cairo_surface_flush) X(cairo_surface_destroy)
// clang-format on

#define VKR_X_MEMBER(name) decltype(&::name) name = nullptr;
struct Libs {
    VKR_XCB_FUNCTIONS(VKR_X_MEMBER)
    VKR_XKB_FUNCTIONS(VKR_X_MEMBER)
    VKR_XKB_X11_FUNCTIONS(VKR_X_MEMBER)
    VKR_XCB_XKB_FUNCTIONS(VKR_X_MEMBER)
    VKR_CAIRO_XCB_FUNCTIONS(VKR_X_MEMBER)
};

// Loaded only when a display is there to use; a missing library leaves the windows headless, with a
// word why, instead of ending a program that can work without them.
bool loadLibs(Libs& lib, std::string& why) {
    void* handle = nullptr;
    const char* soname = nullptr;
    bool ok = true;
    auto open = [&](const char* name) {
        soname = name;
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            why = std::string("cannot load ") + name;
            ok = false;
        }
        return handle != nullptr;
    };
#define VKR_X_BIND(name)                                                                                     \
    if (ok && !(lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)))) {                     \
        why = std::string(soname) + " has no " #name;                                                        \
        ok = false;                                                                                          \
    }
    if (open("libxcb.so.1")) {
        VKR_XCB_FUNCTIONS(VKR_X_BIND)
    }
    if (ok && open("libxkbcommon.so.0")) {
        VKR_XKB_FUNCTIONS(VKR_X_BIND)
    }
    if (ok && open("libxkbcommon-x11.so.0")) {
        VKR_XKB_X11_FUNCTIONS(VKR_X_BIND)
    }
    if (ok && open("libxcb-xkb.so.1")) {
        VKR_XCB_XKB_FUNCTIONS(VKR_X_BIND)
    }
    if (ok && open("libcairo.so.2")) {
        VKR_CAIRO_XCB_FUNCTIONS(VKR_X_BIND)
    }
#undef VKR_X_BIND
    return ok;
}

// Windows' own double-click time.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 2;

struct XWin {
    xcb_window_t id = 0;
    RECT rect{}; // what the X window has, in screen coordinates
    std::u16string title;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    xcb_window_t transientFor = 0;
    bool menu = false;  // a pop-up menu or drop-down list: it holds the pointer and keys while it is open
    int bar = 0;        // the height of the menu bar shown above the window's picture
    bool popup = false; // placed by us, not framed: it stays above the framed windows
    bool pointerHeld = false, keysHeld = false;
    int grabTries = 0;
    cairo_surface_t* surface = nullptr;
    robot::Image shown; // the picture the X window has
};

struct Snap {
    HWND h = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{};
    std::u16string text;
    HWND owner = nullptr;
    bool dialog = false, ownerDisabled = false, menu = false, list = false;
    int bar = 0;
};

struct Presenter {
    Libs x;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_visualtype_t* visual = nullptr;
    int wakeFd = -1;
    bool windowManager = false;
    xkb_context* xkb = nullptr;
    uint8_t xkbEvent = 0; // the keyboard extension's first event number
    xkb_state* keys = nullptr;
    xkb_keymap* keymap = nullptr;
    struct {
        xcb_atom_t protocols, deleteWindow, utf8, netName, netPid, netType, typeNormal, typeDialog,
            typeTooltip, typeMenu, netState, stateModal, netActive, wmCheck, transient, normalHints, wmHints,
            wmClass, wmName, netIcon, clipboard, targets, text, timestamp, typeCombo;
    } atom{};
    xcb_window_t selectionWindow = 0;            // owns the clipboard for the program
    xcb_timestamp_t lastTime = XCB_CURRENT_TIME; // of the last key or button: when the person acted
    xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
    std::unordered_map<HWND, XWin> windows;
    std::unordered_map<xcb_window_t, HWND> byId;
    std::unordered_map<uint16_t, xcb_cursor_t> cursors; // by glyph of the X cursor font
    xcb_font_t cursorFont = 0;
    HWND foreground = nullptr;
    HWND focused = nullptr; // the window whose X window has the keyboard focus
    // The last press, for double clicks.
    xcb_window_t pressWindow = 0;
    uint8_t pressButton = 0;
    uint32_t pressTime = 0;
    int pressX = 0, pressY = 0;
    bool pressWasDouble = false;
};

std::atomic<bool> gRunning{false};
std::atomic<bool> gStopping{false};
std::atomic<bool> gPoked{false};
Presenter* gP = nullptr;                         // made once, never destroyed: the thread may outlive main
std::timed_mutex& gBusy = *new std::timed_mutex; // held while the thread acts on windows

// The text the program put on the clipboard, which the thread offers as the X CLIPBOARD selection.
struct Copied {
    std::mutex lock;
    std::string utf8;
    bool toTake = false, owned = false;
};
Copied& gCopied = *new Copied;

xcb_atom_t internAtom(Presenter& p, const char* name) {
    auto cookie = p.x.xcb_intern_atom(p.c, 0, (uint16_t)std::strlen(name), name);
    auto* r = p.x.xcb_intern_atom_reply(p.c, cookie, nullptr);
    xcb_atom_t a = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
    std::free(r);
    return a;
}

void setProperty(Presenter& p, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, int format, uint32_t count,
                 const void* data) {
    p.x.xcb_change_property(p.c, XCB_PROP_MODE_REPLACE, w, prop, type, (uint8_t)format, count, data);
}

bool shows(const Snap& s) {
    const int w = s.rect.right - s.rect.left, h = s.rect.bottom - s.rect.top;
    return (s.style & WS_VISIBLE) && !(s.style & WS_MINIMIZE) && w > 0 && h > 0 && w <= 8192 && h <= 8192;
}

// A pop-up without a caption (a menu, a drop-down, a tool tip) is placed by us, not framed.
bool unframed(const Snap& s) {
    return (s.style & WS_POPUP) && (s.style & WS_CAPTION) != WS_CAPTION;
}

void setTitle(Presenter& p, XWin& xw, const std::u16string& title) {
    std::string utf8 = toUtf8(title);
    setProperty(p, xw.id, p.atom.netName, p.atom.utf8, 8, (uint32_t)utf8.size(), utf8.data());
    setProperty(p, xw.id, p.atom.wmName, p.atom.utf8, 8, (uint32_t)utf8.size(), utf8.data());
    xw.title = title;
}

void setHints(Presenter& p, XWin& xw, const Snap& s) {
    // WM_NORMAL_HINTS: the program's position and, for a window without a sizing border, its one size.
    uint32_t hints[18] = {};
    const int w = s.rect.right - s.rect.left, h = s.rect.bottom - s.rect.top + s.bar;
    hints[0] = 1 | 4; // USPosition | PPosition
    hints[1] = (uint32_t)s.rect.left;
    hints[2] = (uint32_t)(s.rect.top - s.bar);
    hints[3] = (uint32_t)w;
    hints[4] = (uint32_t)h;
    if (!(s.style & WS_THICKFRAME)) {
        hints[0] |= 16 | 32; // PMinSize | PMaxSize
        hints[5] = hints[7] = (uint32_t)w;
        hints[6] = hints[8] = (uint32_t)h;
    }
    setProperty(p, xw.id, p.atom.normalHints, p.atom.normalHints, 32, 18, hints);
}

// _NET_WM_ICON: the icon at 32 pixels as ARGB. It is drawn over black and over white; how much the
// white shows through gives each pixel's opacity.
std::vector<uint32_t> iconProperty(HICON icon) {
    constexpr int n = 32;
    uint32_t* bits[2] = {};
    HBITMAP bitmaps[2] = {};
    std::vector<uint32_t> out;
    for (int k = 0; k < 2; ++k) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = n;
        bi.bmiHeader.biHeight = -n;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* b = nullptr;
        bitmaps[k] = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &b, nullptr, 0);
        bits[k] = (uint32_t*)b;
        if (!bitmaps[k] || !b)
            break;
        std::memset(b, k ? 0xFF : 0, n * n * 4);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmaps[k]);
        DrawIconEx(dc, 0, 0, icon, n, n, 0, nullptr, DI_NORMAL);
        GdiFlush();
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    if (bits[0] && bits[1]) {
        out = {(uint32_t)n, (uint32_t)n};
        for (int i = 0; i < n * n; ++i) {
            const uint32_t a = bits[0][i], b = bits[1][i];
            const int alpha = 255 - std::clamp((int)((b >> 8) & 0xFF) - (int)((a >> 8) & 0xFF), 0, 255);
            uint32_t px = 0;
            if (alpha > 0) {
                px = (uint32_t)alpha << 24;
                for (int shift : {0, 8, 16})
                    px |= (uint32_t)std::min(255, (int)((a >> shift) & 0xFF) * 255 / alpha) << shift;
            }
            out.push_back(px);
        }
    }
    for (HBITMAP b : bitmaps)
        if (b)
            DeleteObject(b);
    return out;
}

void setIcon(Presenter& p, XWin& xw, HWND h) {
    HICON icon = (HICON)SendMessageW(h, WM_GETICON, ICON_BIG, 0);
    if (!icon)
        icon = (HICON)GetClassLongPtrW(h, GCLP_HICON);
    if (icon == xw.icon)
        return;
    xw.icon = icon;
    auto data = icon ? iconProperty(icon) : std::vector<uint32_t>{};
    setProperty(p, xw.id, p.atom.netIcon, XCB_ATOM_CARDINAL, 32, (uint32_t)data.size(), data.data());
}

void sendPicture(Presenter& p, XWin& xw, const robot::Image& img, const std::vector<RECT>& parts) {
    if (!xw.surface || img.pixels.empty() || parts.empty())
        return;
    cairo_surface_t* src = p.x.cairo_image_surface_create_for_data(
        (unsigned char*)img.pixels.data(), CAIRO_FORMAT_RGB24, img.width, img.height, img.width * 4);
    cairo_t* cr = p.x.cairo_create(xw.surface);
    p.x.cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    p.x.cairo_set_source_surface(cr, src, 0, 0);
    for (const RECT& r : parts)
        p.x.cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    p.x.cairo_fill(cr);
    p.x.cairo_destroy(cr);
    p.x.cairo_surface_flush(xw.surface);
    p.x.cairo_surface_destroy(src);
}

// The bands of 32-pixel tiles that differ between the picture shown and the new one.
std::vector<RECT> changedParts(const robot::Image& was, const robot::Image& now) {
    std::vector<RECT> parts;
    if (was.width != now.width || was.height != now.height || was.pixels.empty()) {
        parts.push_back(RECT{0, 0, now.width, now.height});
        return parts;
    }
    constexpr int kTile = 32;
    for (int ty = 0; ty < now.height; ty += kTile) {
        const int y1 = std::min(ty + kTile, now.height);
        int runStart = -1;
        // One step past the last tile, so that a run reaching the right edge is closed too.
        for (int tx = 0; tx < now.width + kTile; tx += kTile) {
            bool differs = false;
            if (tx < now.width) {
                const int x1 = std::min(tx + kTile, now.width);
                for (int y = ty; y < y1 && !differs; ++y)
                    differs =
                        std::memcmp(&was.pixels[(size_t)y * now.width + tx],
                                    &now.pixels[(size_t)y * now.width + tx], (size_t)(x1 - tx) * 4) != 0;
            }
            if (differs && runStart < 0)
                runStart = tx;
            if (!differs && runStart >= 0) {
                parts.push_back(RECT{runStart, ty, std::min(tx, now.width), y1});
                runStart = -1;
            }
        }
    }
    return parts;
}

// The program copied text: the thread makes the CLIPBOARD selection its own, at the time of the person's
// last key or click (the copy they asked for).
void takeClipboard(Presenter& p) {
    {
        std::lock_guard g(gCopied.lock);
        if (!gCopied.toTake)
            return;
        gCopied.toTake = false;
    }
    p.x.xcb_set_selection_owner(p.c, p.selectionWindow, p.atom.clipboard, p.lastTime);
    auto cookie = p.x.xcb_get_selection_owner(p.c, p.atom.clipboard);
    bool owned = false;
    if (auto* r = p.x.xcb_get_selection_owner_reply(p.c, cookie, nullptr)) {
        owned = r->owner == p.selectionWindow;
        std::free(r);
    }
    p.ownedSince = p.lastTime;
    std::lock_guard g(gCopied.lock);
    gCopied.owned = owned;
    if (!owned)
        logLine("display", "the X clipboard could not be taken; the copied text stays in the program");
}

// Another program asks for the copied text in one of the forms offered: UTF-8 (UTF8_STRING, TEXT),
// Latin-1 (STRING, with '?' for what it lacks), or the list of forms. Text too long for one request is
// refused rather than cut short.
void answerSelection(Presenter& p, const xcb_selection_request_event_t& e) {
    xcb_atom_t property = e.property ? e.property : e.target;
    std::string utf8;
    bool owned;
    {
        std::lock_guard g(gCopied.lock);
        owned = gCopied.owned;
        utf8 = gCopied.utf8;
    }
    if (!owned || e.selection != p.atom.clipboard)
        property = XCB_ATOM_NONE;
    else if (e.target == p.atom.targets) {
        const xcb_atom_t forms[] = {p.atom.targets, p.atom.utf8, p.atom.text, XCB_ATOM_STRING,
                                    p.atom.timestamp};
        setProperty(p, e.requestor, property, XCB_ATOM_ATOM, 32, 5, forms);
    } else if (e.target == p.atom.timestamp)
        setProperty(p, e.requestor, property, XCB_ATOM_INTEGER, 32, 1, &p.ownedSince);
    else if ((e.target == p.atom.utf8 || e.target == p.atom.text) && utf8.size() < 250000)
        setProperty(p, e.requestor, property, p.atom.utf8, 8, (uint32_t)utf8.size(), utf8.data());
    else if (e.target == XCB_ATOM_STRING && utf8.size() < 250000) {
        std::string latin;
        for (char16_t ch : toUtf16(utf8))
            latin += ch < 0x100 ? (char)ch : '?';
        setProperty(p, e.requestor, property, XCB_ATOM_STRING, 8, (uint32_t)latin.size(), latin.data());
    } else
        property = XCB_ATOM_NONE;
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = e.time;
    n.requestor = e.requestor;
    n.selection = e.selection;
    n.target = e.target;
    n.property = property;
    p.x.xcb_send_event(p.c, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, (const char*)&n);
}

void destroyX(Presenter& p, HWND h) {
    auto it = p.windows.find(h);
    if (it == p.windows.end())
        return;
    if (it->second.surface)
        p.x.cairo_surface_destroy(it->second.surface);
    if (p.focused == h)
        p.focused = nullptr;
    p.x.xcb_destroy_window(p.c, it->second.id);
    p.byId.erase(it->second.id);
    const bool menu = it->second.menu;
    p.windows.erase(it);
    // A grab ends with its window: a menu still open under a closed submenu takes the pointer back.
    if (menu)
        for (auto& [other, xw] : p.windows)
            if (xw.menu) {
                xw.pointerHeld = xw.keysHeld = false;
                xw.grabTries = 0;
            }
}

void activate(Presenter& p, XWin& xw) {
    if (p.windowManager) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = xw.id;
        ev.type = p.atom.netActive;
        ev.data.data32[0] = 1; // from an application
        ev.data.data32[1] = XCB_CURRENT_TIME;
        p.x.xcb_send_event(p.c, 0, p.screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           (const char*)&ev);
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        p.x.xcb_configure_window(p.c, xw.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        p.x.xcb_set_input_focus(p.c, XCB_INPUT_FOCUS_PARENT, xw.id, XCB_CURRENT_TIME);
    }
}

XWin& createX(Presenter& p, const Snap& s) {
    XWin& xw = p.windows[s.h];
    xw.id = p.x.xcb_generate_id(p.c);
    xw.rect = s.rect;
    xw.bar = s.bar;
    const bool popup = unframed(s);
    xw.popup = popup;
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {0xF0F0F0, popup ? 1u : 0u,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_FOCUS_CHANGE};
    // The menu bar lies above the window's own rectangle, as a frame's title does.
    p.x.xcb_create_window(p.c, XCB_COPY_FROM_PARENT, xw.id, p.screen->root, (int16_t)s.rect.left,
                          (int16_t)(s.rect.top - s.bar), (uint16_t)(s.rect.right - s.rect.left),
                          (uint16_t)(s.rect.bottom - s.rect.top + s.bar), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          p.screen->root_visual, mask, values);
    p.byId[xw.id] = s.h;
    setTitle(p, xw, s.text);
    setProperty(p, xw.id, p.atom.protocols, XCB_ATOM_ATOM, 32, 1, &p.atom.deleteWindow);
    const uint32_t pid = (uint32_t)getpid();
    setProperty(p, xw.id, p.atom.netPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_CLASS: the program's name (a menu's or list's own, for those who look for it), then the
    // package's class.
    xw.menu = s.menu || s.list;
    std::string cls = s.menu ? "vkr-menu" : s.list ? "vkr-list" : program_invocation_short_name;
    cls += '\0';
    cls += "Vkr";
    cls += '\0';
    setProperty(p, xw.id, p.atom.wmClass, XCB_ATOM_STRING, 8, (uint32_t)cls.size(), cls.data());
    const uint32_t wmHints[9] = {1, 1}; // InputHint: the window takes the keyboard
    setProperty(p, xw.id, p.atom.wmHints, p.atom.wmHints, 32, 9, wmHints);
    setHints(p, xw, s);
    auto owner = s.owner ? p.windows.find(s.owner) : p.windows.end();
    if (owner != p.windows.end()) {
        xw.transientFor = owner->second.id;
        setProperty(p, xw.id, p.atom.transient, XCB_ATOM_WINDOW, 32, 1, &xw.transientFor);
    }
    const xcb_atom_t type = s.menu                                 ? p.atom.typeMenu
                            : s.list                               ? p.atom.typeCombo
                            : popup                                ? p.atom.typeTooltip
                            : s.dialog || owner != p.windows.end() ? p.atom.typeDialog
                                                                   : p.atom.typeNormal;
    setProperty(p, xw.id, p.atom.netType, XCB_ATOM_ATOM, 32, 1, &type);
    if (s.dialog && s.ownerDisabled)
        setProperty(p, xw.id, p.atom.netState, XCB_ATOM_ATOM, 32, 1, &p.atom.stateModal);
    xw.surface = p.x.cairo_xcb_surface_create(p.c, xw.id, p.visual, s.rect.right - s.rect.left,
                                              s.rect.bottom - s.rect.top + s.bar);
    p.x.xcb_map_window(p.c, xw.id);
    return xw;
}

// A window appearing on the display is painted afresh with its children, as Windows paints a window it
// shows: one shown with ShowWindow or SetWindowPos that never asked for painting (a tool tip, a hint)
// would otherwise show only its background.
void paintAfresh(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
    EnumChildWindows(
        h,
        [](HWND child, LPARAM) {
            InvalidateRect(child, nullptr, TRUE);
            return TRUE;
        },
        0);
}

// One look at the windows: X windows made, changed and taken away to match, pictures sent.
void pass(Presenter& p) {
    std::vector<Snap> snaps;
    HWND foreground = GetForegroundWindow();
    {
        std::lock_guard g(user::lock());
        // Bottom first, so that owners have their X windows before what they own.
        for (auto it = user::gTopLevel.rbegin(); it != user::gTopLevel.rend(); ++it) {
            auto w = user::findLocked(*it);
            if (!w || !w->queue || !w->queue->alive || w->destroying)
                continue;
            Snap s{w->handle, w->style, w->exStyle, w->rect, w->text, w->owner, w->dialog, false};
            s.menu = w->cls && w->cls->name == u"#32768";
            s.list = w->cls && w->cls->name == u"ComboLBox";
            s.bar = w->menu && !(w->style & WS_CHILD) ? 1 : 0; // its height once the lock is let go
            if (auto o = w->owner ? user::findLocked(w->owner) : nullptr)
                s.ownerDisabled = (o->style & WS_DISABLED) != 0;
            snaps.push_back(std::move(s));
        }
    }
    for (Snap& s : snaps)
        if (s.bar) {
            s.bar = user::menuBarHeight();
            // A window at the screen's top edge moves down to keep its bar on the screen, as a window
            // whose menu bar is part of it would lie there.
            if (shows(s) && s.rect.top < s.bar) {
                OffsetRect(&s.rect, 0, s.bar - s.rect.top);
                SetWindowPos(s.h, nullptr, s.rect.left, s.rect.top, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
    std::vector<HWND> keep;
    bool appeared = false;
    for (const Snap& s : snaps) {
        if (!shows(s))
            continue;
        keep.push_back(s.h);
        auto found = p.windows.find(s.h);
        const bool appearing = found == p.windows.end();
        appeared |= appearing;
        XWin& xw = appearing ? createX(p, s) : found->second;
        if (appearing)
            paintAfresh(s.h);
        if (xw.title != s.text)
            setTitle(p, xw, s.text);
        if (!unframed(s))
            setIcon(p, xw, s.h);
        if (std::memcmp(&xw.rect, &s.rect, sizeof(RECT)) != 0 || xw.bar != s.bar) {
            const uint32_t geo[] = {(uint32_t)s.rect.left, (uint32_t)(s.rect.top - s.bar),
                                    (uint32_t)(s.rect.right - s.rect.left),
                                    (uint32_t)(s.rect.bottom - s.rect.top + s.bar)};
            xw.bar = s.bar;
            p.x.xcb_configure_window(p.c, xw.id,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                         XCB_CONFIG_WINDOW_HEIGHT,
                                     geo);
            p.x.cairo_xcb_surface_set_size(xw.surface, (int)geo[2], (int)geo[3]);
            setHints(p, xw, s);
            xw.rect = s.rect;
        }
    }
    for (auto it = p.windows.begin(); it != p.windows.end();) {
        HWND h = it->first;
        ++it;
        if (std::find(keep.begin(), keep.end(), h) == keep.end())
            destroyX(p, h);
    }
    // An open menu takes the pointer and keyboard, as on Windows: a press beside it reaches it (and
    // dismisses it), keys reach it whichever window had the focus. A grab another client still holds
    // (the tray's, while its button is down) is asked for again soon.
    for (HWND h : keep) {
        XWin& xw = p.windows[h];
        if (!xw.menu || (xw.pointerHeld && xw.keysHeld))
            continue;
        if (!xw.pointerHeld) {
            auto cookie = p.x.xcb_grab_pointer(
                p.c, 0, xw.id,
                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
            if (auto* r = p.x.xcb_grab_pointer_reply(p.c, cookie, nullptr)) {
                xw.pointerHeld = r->status == XCB_GRAB_STATUS_SUCCESS;
                std::free(r);
            }
        }
        if (!xw.keysHeld) {
            auto cookie = p.x.xcb_grab_keyboard(p.c, 0, xw.id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC);
            if (auto* r = p.x.xcb_grab_keyboard_reply(p.c, cookie, nullptr)) {
                xw.keysHeld = r->status == XCB_GRAB_STATUS_SUCCESS;
                std::free(r);
            }
        }
        // For a few seconds at most: a grab another program keeps leaves the menu to its own pointer.
        if ((!xw.pointerHeld || !xw.keysHeld) && ++xw.grabTries < 200)
            poke();
    }
    // The pictures, after the X requests above went out: composing one asks the window's thread.
    p.x.xcb_flush(p.c);
    for (HWND h : keep) {
        robot::Image img = robot::render(h, true);
        auto it = p.windows.find(h);
        if (it == p.windows.end() || img.pixels.empty())
            continue;
        if (it->second.bar > 0) {
            // The bar's rows first, then the window's.
            robot::Image bar = user::menuBarPicture(h, img.width);
            if (bar.width == img.width && bar.height == it->second.bar) {
                bar.pixels.insert(bar.pixels.end(), img.pixels.begin(), img.pixels.end());
                bar.height += img.height;
                img = std::move(bar);
            }
        }
        auto parts = changedParts(it->second.shown, img);
        if (parts.empty())
            continue;
        it->second.shown = std::move(img);
        sendPicture(p, it->second, it->second.shown, parts);
    }
    bool raised = false;
    if (foreground != p.foreground) {
        p.foreground = foreground;
        if (auto it = p.windows.find(foreground); it != p.windows.end()) {
            activate(p, it->second);
            raised = true;
        }
    }
    // Pop-ups (menus, lists, tips) stay above the window just raised or shown, the topmost last.
    if (raised || appeared)
        for (HWND h : keep)
            if (auto it = p.windows.find(h); it != p.windows.end() && it->second.popup) {
                const uint32_t above = XCB_STACK_MODE_ABOVE;
                p.x.xcb_configure_window(p.c, it->second.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            }
    p.x.xcb_flush(p.c);
}

void loadKeyboard(Presenter& p) {
    if (!p.xkb)
        p.xkb = p.x.xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    int32_t device = p.xkb ? p.x.xkb_x11_get_core_keyboard_device_id(p.c) : -1;
    xkb_keymap* keymap =
        device >= 0 ? p.x.xkb_x11_keymap_new_from_device(p.xkb, p.c, device, XKB_KEYMAP_COMPILE_NO_FLAGS)
                    : nullptr;
    xkb_state* keys = keymap ? p.x.xkb_x11_state_new_from_device(keymap, p.c, device) : nullptr;
    if (!keys) {
        if (keymap)
            p.x.xkb_keymap_unref(keymap);
        return;
    }
    if (p.keys)
        p.x.xkb_state_unref(p.keys);
    if (p.keymap)
        p.x.xkb_keymap_unref(p.keymap);
    p.keymap = keymap;
    p.keys = keys;
}

UINT virtualKey(xkb_keysym_t sym) {
    if (sym >= XKB_KEY_a && sym <= XKB_KEY_z)
        return 'A' + (sym - XKB_KEY_a);
    if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z)
        return 'A' + (sym - XKB_KEY_A);
    if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9)
        return '0' + (sym - XKB_KEY_0);
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24)
        return VK_F1 + (sym - XKB_KEY_F1);
    if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9)
        return VK_NUMPAD0 + (sym - XKB_KEY_KP_0);
    switch (sym) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
        return VK_RETURN;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
        return VK_TAB;
    case XKB_KEY_Escape:
        return VK_ESCAPE;
    case XKB_KEY_BackSpace:
        return VK_BACK;
    case XKB_KEY_space:
        return VK_SPACE;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete:
        return VK_DELETE;
    case XKB_KEY_Insert:
        return VK_INSERT;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
        return VK_HOME;
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
        return VK_END;
    case XKB_KEY_Prior:
        return VK_PRIOR;
    case XKB_KEY_Next:
        return VK_NEXT;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
        return VK_LEFT;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
        return VK_RIGHT;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
        return VK_UP;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
        return VK_DOWN;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
        return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
        return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
        return VK_MENU;
    case XKB_KEY_Menu:
        return VK_APPS;
    default:
        return 0;
    }
}

// The shape the window asked for (WM_SETCURSOR) as the X cursor font's nearest glyph. The system
// cursors' handles are their IDC_ numbers.
uint16_t cursorGlyph(HCURSOR cursor) {
    switch ((uintptr_t)cursor) {
    case 32513:     // IDC_IBEAM
        return 152; // xterm
    case 32514:     // IDC_WAIT
        return 150; // watch
    case 32515:     // IDC_CROSS
        return 34;  // crosshair
    case 32642:     // IDC_SIZENWSE
        return 14;  // bottom_right_corner
    case 32643:     // IDC_SIZENESW
        return 12;  // bottom_left_corner
    case 32644:     // IDC_SIZEWE
        return 108; // sb_h_double_arrow
    case 32645:     // IDC_SIZENS
        return 116; // sb_v_double_arrow
    case 32646:     // IDC_SIZEALL
        return 52;  // fleur
    case 32648:     // IDC_NO
        return 24;  // circle
    case 32649:     // IDC_HAND
        return 60;  // hand2
    default:
        return 68; // left_ptr
    }
}

void followCursor(Presenter& p, HWND h) {
    HCURSOR shape;
    {
        std::lock_guard g(user::input().lock);
        shape = user::input().cursorShape;
    }
    auto it = p.windows.find(h);
    if (it == p.windows.end() || it->second.cursor == shape)
        return;
    it->second.cursor = shape;
    const uint16_t glyph = cursorGlyph(shape);
    auto& cursor = p.cursors[glyph];
    if (!cursor) {
        if (!p.cursorFont) {
            p.cursorFont = p.x.xcb_generate_id(p.c);
            p.x.xcb_open_font(p.c, p.cursorFont, 6, "cursor");
        }
        cursor = p.x.xcb_generate_id(p.c);
        p.x.xcb_create_glyph_cursor(p.c, cursor, p.cursorFont, p.cursorFont, glyph, glyph + 1, 0, 0, 0,
                                    0xFFFF, 0xFFFF, 0xFFFF);
    }
    p.x.xcb_change_window_attributes(p.c, it->second.id, XCB_CW_CURSOR, &cursor);
}

void onKey(Presenter& p, HWND h, xcb_keycode_t code, bool down, uint16_t held) {
    if (!p.keys)
        return;
    // The modifiers the server had at this key: one whose release went to a window gone meanwhile (a box
    // that Alt and its letter answered) is let go here, or the next Return would come as Alt+Return.
    bool stale = false;
    for (auto [mask, vk] : {std::pair{XCB_MOD_MASK_1, VK_MENU},
                            {XCB_MOD_MASK_SHIFT, VK_SHIFT},
                            {XCB_MOD_MASK_CONTROL, VK_CONTROL}})
        if (!(held & mask) && (GetAsyncKeyState(vk) & 0x8000)) {
            robot::playKey(h, vk, 0, false, {});
            stale = true;
        }
    if (stale)
        loadKeyboard(p); // the layout's state anew, as the server has it
    xkb_keysym_t sym = p.x.xkb_state_key_get_one_sym(p.keys, code);
    UINT vk = virtualKey(sym);
    if (!vk) {
        // Another layout's letter: the key's place on the first layout names it.
        const xkb_keysym_t* base = nullptr;
        if (p.x.xkb_keymap_key_get_syms_by_level(p.keymap, code, 0, 0, &base) > 0)
            vk = virtualKey(base[0]);
    }
    std::u16string text;
    if (down) {
        char utf8[64] = {};
        if (p.x.xkb_state_key_get_utf8(p.keys, code, utf8, sizeof utf8) > 0)
            text = toUtf16(utf8);
    }
    p.x.xkb_state_update_key(p.keys, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    robot::playKey(h, vk, code, down, text);
}

void onButton(Presenter& p, const xcb_button_press_event_t& e, bool down) {
    p.lastTime = e.time;
    auto it = p.byId.find(e.event);
    if (it == p.byId.end())
        return;
    HWND h = it->second;
    const int bar = p.windows[h].bar;
    POINT at{e.event_x, e.event_y - bar};
    if (at.y < 0 && bar > 0) {
        // On the menu bar: a press opens it where it lands, as the window's own menu loop sees it.
        if (down && e.detail == 1 && IsWindowEnabled(h)) {
            RECT r = p.windows[h].rect;
            PostMessageW(h, WM_NCLBUTTONDOWN, HTMENU,
                         MAKELPARAM((short)(r.left + e.event_x), (short)(r.top + at.y)));
        }
        return;
    }
    if (e.detail == 4 || e.detail == 5) {
        if (down)
            robot::wheel(h, e.detail == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
        return;
    }
    if (e.detail < 1 || e.detail > 3)
        return;
    const robot::Button b = e.detail == 1   ? robot::Button::Left
                            : e.detail == 3 ? robot::Button::Right
                                            : robot::Button::Middle;
    if (!down) {
        robot::playButton(h, at, b, 1);
        return;
    }
    const bool second = !p.pressWasDouble && p.pressWindow == e.event && p.pressButton == e.detail &&
                        e.time - p.pressTime <= kDoubleClickMs &&
                        std::abs(e.event_x - p.pressX) <= kDoubleClickSlop &&
                        std::abs(e.event_y - p.pressY) <= kDoubleClickSlop;
    p.pressWindow = e.event;
    p.pressButton = e.detail;
    p.pressTime = e.time;
    p.pressX = e.event_x;
    p.pressY = e.event_y;
    p.pressWasDouble = second;
    if (!p.windows[h].menu && IsWindowEnabled(h) && GetForegroundWindow() != h)
        SetForegroundWindow(h);
    robot::playButton(h, at, b, second ? 2 : 0);
}

// The X focus came to the window or left it: WM_ACTIVATE to it, and WM_SETFOCUS or WM_KILLFOCUS to the
// window of its thread that has the focus, as Windows sends them when the active window changes.
void focusMoved(Presenter& p, HWND h, bool in) {
    if (in == (p.focused == h))
        return;
    HWND was = p.focused;
    if (in && was)
        focusMoved(p, was, false);
    p.focused = in ? h : nullptr;
    HWND focus = nullptr;
    {
        std::lock_guard g(user::lock());
        auto w = user::findLocked(h);
        if (!w || !w->queue)
            return;
        focus = w->queue->focus;
    }
    if (focus && focus != h && !IsChild(h, focus))
        focus = nullptr;
    SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(in ? WA_ACTIVE : WA_INACTIVE, 0), (LPARAM)(in ? was : nullptr));
    if (focus)
        SendMessageW(focus, in ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

void onEvent(Presenter& p, xcb_generic_event_t* ev, xcb_generic_event_t* nextMotion) {
    const uint8_t type = ev->response_type & 0x7F;
    auto hwndOf = [&](xcb_window_t id) -> HWND {
        auto it = p.byId.find(id);
        return it == p.byId.end() ? nullptr : it->second;
    };
    if (p.xkbEvent && type == p.xkbEvent) {
        const uint8_t kind = ((const uint8_t*)ev)[1];
        if (kind == XCB_XKB_MAP_NOTIFY || kind == XCB_XKB_NEW_KEYBOARD_NOTIFY)
            loadKeyboard(p);
        return;
    }
    // When the person last acted, for the clipboard taken at their copy.
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
        p.lastTime = ((xcb_key_press_event_t*)ev)->time;
    switch (type) {
    case XCB_SELECTION_REQUEST:
        answerSelection(p, *(xcb_selection_request_event_t*)ev);
        break;
    case XCB_SELECTION_CLEAR: {
        // Another program copied something: the display's clipboard is theirs now.
        auto* e = (xcb_selection_clear_event_t*)ev;
        if (e->selection == p.atom.clipboard) {
            std::lock_guard g(gCopied.lock);
            if (!gCopied.toTake)
                gCopied.owned = false;
        }
        break;
    }
    case XCB_EXPOSE: {
        auto* e = (xcb_expose_event_t*)ev;
        HWND h = hwndOf(e->window);
        if (!h)
            break;
        XWin& xw = p.windows[h];
        sendPicture(p, xw, xw.shown, {RECT{e->x, e->y, e->x + e->width, e->y + e->height}});
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        auto* e = (xcb_client_message_event_t*)ev;
        HWND h = hwndOf(e->window);
        // The window manager's close is the system menu's Close.
        if (h && e->type == p.atom.protocols && e->data.data32[0] == p.atom.deleteWindow)
            PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto* e = (xcb_configure_notify_event_t*)ev;
        HWND h = hwndOf(e->window);
        if (!h)
            break;
        XWin& xw = p.windows[h];
        int x = e->x, y = e->y;
        if (p.windowManager && !(e->response_type & 0x80)) {
            // A framed window's place is its frame's: ask where it lies on the screen.
            auto cookie = p.x.xcb_translate_coordinates(p.c, e->window, p.screen->root, 0, 0);
            if (auto* r = p.x.xcb_translate_coordinates_reply(p.c, cookie, nullptr)) {
                x = r->dst_x;
                y = r->dst_y;
                std::free(r);
            }
        }
        // Below the menu bar lies the window itself.
        RECT now{x, y + xw.bar, x + e->width, y + std::max<int>(e->height, xw.bar)};
        if (std::memcmp(&now, &xw.rect, sizeof now) == 0)
            break;
        // Moved or sized by the person: the window follows, so that points on it mean the same.
        xw.rect = now;
        p.x.cairo_xcb_surface_set_size(xw.surface, e->width, e->height);
        xw.shown = robot::Image{};
        SetWindowPos(h, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        gPoked = true;
        break;
    }
    case XCB_MOTION_NOTIFY: {
        if (nextMotion)
            break; // only the last of a run of moves is played
        auto* e = (xcb_motion_notify_event_t*)ev;
        if (HWND h = hwndOf(e->event)) {
            robot::moveTo(h, POINT{e->event_x, e->event_y - p.windows[h].bar});
            followCursor(p, h);
        }
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        onButton(p, *(xcb_button_press_event_t*)ev, type == XCB_BUTTON_PRESS);
        break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto* e = (xcb_key_press_event_t*)ev;
        HWND h = hwndOf(e->event);
        // A key the server sent to a pop-up already closed (a menu the previous key ended: its X window
        // and grab go at the next pass, later than the next key on a busy machine) is the keyboard's
        // window's now.
        if (!h || !IsWindow(h))
            h = IsWindow(p.foreground) ? p.foreground : GetForegroundWindow();
        if (h)
            onKey(p, h, e->detail, type == XCB_KEY_PRESS, e->state);
        break;
    }
    case XCB_MAPPING_NOTIFY:
        // A key given another symbol (as xdotool does to type what the layout lacks): the layout anew.
        loadKeyboard(p);
        break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        // Focus moves of grabs (an open menu's) and within the window are no activation.
        auto* e = (xcb_focus_in_event_t*)ev;
        HWND h = hwndOf(e->event);
        if (!h || e->mode != XCB_NOTIFY_MODE_NORMAL || e->detail == XCB_NOTIFY_DETAIL_INFERIOR ||
            e->detail == XCB_NOTIFY_DETAIL_POINTER)
            break;
        if (type == XCB_FOCUS_IN && GetForegroundWindow() != h) {
            SetForegroundWindow(h);
            p.foreground = h;
        }
        focusMoved(p, h, type == XCB_FOCUS_IN);
        break;
    }
    default:
        break;
    }
}

uint64_t nowMs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void loop(Presenter& p) {
    uint64_t lastPass = 0;
    bool pending = true;
    uint64_t dueAt = nowMs();
    pollfd fds[2] = {{p.x.xcb_get_file_descriptor(p.c), POLLIN, 0}, {p.wakeFd, POLLIN, 0}};
    while (!gStopping) {
        const uint64_t now = nowMs();
        int timeout = pending ? (int)(dueAt > now ? dueAt - now : 0)
                              : (int)std::max<int64_t>(0, 1000 - (int64_t)(now - lastPass));
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            (void)!read(p.wakeFd, &v, sizeof v);
        }
        std::unique_lock busy(gBusy);
        if (gStopping)
            return;
        // Events in order; of a run of pointer moves only the last is played.
        xcb_generic_event_t* ev = p.x.xcb_poll_for_event(p.c);
        while (ev) {
            xcb_generic_event_t* next = p.x.xcb_poll_for_event(p.c);
            const bool moveFollows = next && (next->response_type & 0x7F) == XCB_MOTION_NOTIFY &&
                                     (ev->response_type & 0x7F) == XCB_MOTION_NOTIFY;
            onEvent(p, ev, moveFollows ? next : nullptr);
            std::free(ev);
            ev = next;
        }
        takeClipboard(p);
        if (p.x.xcb_connection_has_error(p.c)) {
            logLine("display", "the X connection was lost; windows stay off the display");
            gRunning = false;
            return;
        }
        if (gPoked.exchange(false) && !pending) {
            pending = true;
            dueAt = nowMs() + 15; // changes come in bursts: one look after the burst
        }
        const uint64_t t = nowMs();
        if ((pending && t >= dueAt) || t - lastPass >= 1000) {
            pending = false;
            pass(p);
            lastPass = nowMs();
        }
        p.x.xcb_flush(p.c);
    }
}

// Xft.dpi from the text of the resource database ("Xft.dpi:\t144" on a line); 96 without a sound one.
int xftDpi(const std::string& db) {
    for (size_t at = 0; at < db.size();) {
        size_t end = db.find('\n', at);
        if (end == std::string::npos)
            end = db.size();
        const std::string line = db.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0)
            continue;
        const double dpi = std::strtod(line.c_str() + 8, nullptr);
        if (dpi >= 48 && dpi <= 480)
            return (int)(dpi + 0.5);
    }
    return 96;
}

bool open(Presenter& p, std::string& why) {
    if (!loadLibs(p.x, why))
        return false;
    int screenNumber = 0;
    p.c = p.x.xcb_connect(nullptr, &screenNumber);
    if (!p.c || p.x.xcb_connection_has_error(p.c)) {
        why = "cannot connect to the X server";
        return false;
    }
    auto it = p.x.xcb_setup_roots_iterator(p.x.xcb_get_setup(p.c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        p.x.xcb_screen_next(&it);
    p.screen = it.data;
    for (auto d = p.x.xcb_screen_allowed_depths_iterator(p.screen); d.rem && !p.visual;
         p.x.xcb_depth_next(&d))
        for (auto v = p.x.xcb_depth_visuals_iterator(d.data); v.rem; p.x.xcb_visualtype_next(&v))
            if (v.data->visual_id == p.screen->root_visual) {
                p.visual = v.data;
                break;
            }
    if (!p.visual || p.screen->root_depth < 24) {
        why = "the screen is not a true-colour screen of 24 bits or more";
        return false;
    }
    auto& a = p.atom;
    a.protocols = internAtom(p, "WM_PROTOCOLS");
    a.deleteWindow = internAtom(p, "WM_DELETE_WINDOW");
    a.utf8 = internAtom(p, "UTF8_STRING");
    a.netName = internAtom(p, "_NET_WM_NAME");
    a.netPid = internAtom(p, "_NET_WM_PID");
    a.netType = internAtom(p, "_NET_WM_WINDOW_TYPE");
    a.typeNormal = internAtom(p, "_NET_WM_WINDOW_TYPE_NORMAL");
    a.typeDialog = internAtom(p, "_NET_WM_WINDOW_TYPE_DIALOG");
    a.typeTooltip = internAtom(p, "_NET_WM_WINDOW_TYPE_TOOLTIP");
    a.typeMenu = internAtom(p, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    a.netState = internAtom(p, "_NET_WM_STATE");
    a.stateModal = internAtom(p, "_NET_WM_STATE_MODAL");
    a.netActive = internAtom(p, "_NET_ACTIVE_WINDOW");
    a.wmCheck = internAtom(p, "_NET_SUPPORTING_WM_CHECK");
    a.netIcon = internAtom(p, "_NET_WM_ICON");
    a.typeCombo = internAtom(p, "_NET_WM_WINDOW_TYPE_COMBO");
    a.clipboard = internAtom(p, "CLIPBOARD");
    a.targets = internAtom(p, "TARGETS");
    a.text = internAtom(p, "TEXT");
    a.timestamp = internAtom(p, "TIMESTAMP");
    a.transient = XCB_ATOM_WM_TRANSIENT_FOR;
    a.normalHints = XCB_ATOM_WM_NORMAL_HINTS;
    a.wmHints = XCB_ATOM_WM_HINTS;
    a.wmClass = XCB_ATOM_WM_CLASS;
    a.wmName = XCB_ATOM_WM_NAME;
    auto cookie = p.x.xcb_get_property(p.c, 0, p.screen->root, a.wmCheck, XCB_ATOM_WINDOW, 0, 1);
    if (auto* r = p.x.xcb_get_property_reply(p.c, cookie, nullptr)) {
        p.windowManager = p.x.xcb_get_property_value_length(r) > 0;
        std::free(r);
    }
    // Windows are placed on the screen that is there (a dialog centred on it stays on it).
    gdi::setScreenSize(p.screen->width_in_pixels, p.screen->height_in_pixels);
    // The resolution the desktop asks for (Xft.dpi in the resource database, as its toolkits read it);
    // fonts and dialog units follow it.
    auto resources =
        p.x.xcb_get_property(p.c, 0, p.screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1u << 16);
    if (auto* r = p.x.xcb_get_property_reply(p.c, resources, nullptr)) {
        const int dpi = xftDpi(std::string((const char*)p.x.xcb_get_property_value(r),
                                           (size_t)p.x.xcb_get_property_value_length(r)));
        std::free(r);
        if (dpi != gdi::screenDpi()) {
            gdi::setScreenDpi(dpi);
            logLine("display", "the display's resolution is " + std::to_string(dpi) + " dpi");
        }
    }
    // The keyboard as the server has it laid out; without the extension keys are not played.
    if (p.x.xkb_x11_setup_xkb_extension(p.c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &p.xkbEvent,
                                        nullptr)) {
        loadKeyboard(p);
        // Told when the layout changes, as when xdotool gives a spare key the symbol it types.
        const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                               XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                               XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                               XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        p.x.xcb_xkb_select_events_aux(p.c, XCB_XKB_ID_USE_CORE_KBD,
                                      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY,
                                      0, 0, parts, parts, &details);
    }
    if (!p.keys)
        logLine("display", "no keyboard layout from the X server; keys are not played");
    p.selectionWindow = p.x.xcb_generate_id(p.c);
    p.x.xcb_create_window(p.c, 0, p.selectionWindow, p.screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    p.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return p.wakeFd >= 0;
}

// At exit the thread stops where it stands between two events, so that it never composes a picture
// from what the ending process is taking down.
void stopAtExit() {
    gStopping = true;
    if (gRunning)
        (void)gBusy.try_lock_for(std::chrono::milliseconds(500));
}

bool launch() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    std::string setting = machine::setting("DISPLAY_WINDOWS");
    if (equalsNoCase(toUtf16(setting), u"no"))
        return false;
    auto* p = new Presenter;
    std::string why;
    if (!open(*p, why)) {
        std::fprintf(stderr, "%s: windows stay off the display %s: %s\n", program_invocation_short_name,
                     display, why.c_str());
        logLine("display", "windows stay off the display " + std::string(display) + ": " + why);
        return false;
    }
    gP = p;
    gRunning = true;
    std::atexit(stopAtExit);
    std::thread([p] { loop(*p); }).detach();
    logLine("display", "windows are shown on the display " + std::string(display));
    return true;
}

} // namespace

bool start() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = launch(); });
    return started && gRunning;
}

bool running() {
    return gRunning;
}

// On a connection of its own, so that the window's thread asking never waits on the presenter's, which
// may be waiting on it to compose a picture.
bool clipboardText(std::u16string& text) {
    if (!gRunning)
        return false;
    const Libs& x = gP->x;
    xcb_connection_t* c = x.xcb_connect(nullptr, nullptr);
    if (!c || x.xcb_connection_has_error(c)) {
        if (c)
            x.xcb_disconnect(c);
        return false;
    }
    Presenter asker;
    asker.x = x;
    asker.c = c;
    xcb_screen_t* screen = x.xcb_setup_roots_iterator(x.xcb_get_setup(c)).data;
    const xcb_atom_t clipboard = internAtom(asker, "CLIPBOARD"), utf8 = internAtom(asker, "UTF8_STRING"),
                     into = internAtom(asker, "VKR_PASTE");
    xcb_window_t w = x.xcb_generate_id(c);
    x.xcb_create_window(c, 0, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
    x.xcb_convert_selection(c, w, clipboard, utf8, into, XCB_CURRENT_TIME);
    x.xcb_flush(c);
    bool answered = false, got = false;
    const uint64_t end = nowMs() + 2000;
    while (!answered && nowMs() < end) {
        pollfd pfd{x.xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&pfd, 1, 50);
        while (xcb_generic_event_t* ev = x.xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
                answered = true;
                got = ((xcb_selection_notify_event_t*)ev)->property != XCB_ATOM_NONE;
            }
            std::free(ev);
        }
        if (x.xcb_connection_has_error(c))
            break;
    }
    if (got) {
        auto cookie = x.xcb_get_property(c, 1, w, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 22);
        if (auto* r = x.xcb_get_property_reply(c, cookie, nullptr)) {
            got = r->format == 8 && r->type == utf8;
            if (got)
                text = toUtf16(std::string((const char*)x.xcb_get_property_value(r),
                                           (size_t)x.xcb_get_property_value_length(r)));
            std::free(r);
        } else
            got = false;
    }
    x.xcb_disconnect(c);
    return got;
}

void setClipboardText(const std::u16string& text) {
    if (!gRunning)
        return;
    // Lines end as X programs end them.
    std::u16string lf;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            lf += text[i];
    {
        std::lock_guard g(gCopied.lock);
        gCopied.utf8 = toUtf8(lf);
        gCopied.toTake = true;
    }
    poke();
}

bool ownsClipboard() {
    std::lock_guard g(gCopied.lock);
    return gRunning && (gCopied.toTake || gCopied.owned);
}

void poke() {
    if (!gRunning)
        return;
    if (!gPoked.exchange(true)) {
        uint64_t one = 1;
        (void)!write(gP->wakeFd, &one, sizeof one);
    }
}

} // namespace vkr::display
