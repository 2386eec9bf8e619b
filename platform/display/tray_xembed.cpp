// Tray icons in the X display's system tray (the freedesktop System Tray protocol over XEmbed): one small
// window per icon, docked with the tray manager that owns _NET_SYSTEM_TRAY_S<screen>, drawn from the
// icon's pixels over the tray's own background, its tip as the window's name and as a tool tip, its
// clicks sent to the icon's owner. A connection and event thread of its own, so that it works beside
// whatever else the process shows.
#include "display/tray_host.h"

#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/shellapi.h"
#include "vkr/win/user.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace vkr::display {
// Named, so that its helpers never meet the presenter's when the area is compiled as one.
namespace xembed {
namespace {

constexpr uint32_t kDockRequest = 0; // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t kXembedMapped = 1;
constexpr int kDefaultSize = 22;
constexpr auto kTipDelay = std::chrono::milliseconds(600);
constexpr xcb_timestamp_t kDoubleClickMs = 500; // the system's default double-click time

struct Icon {
    HWND window = nullptr;
    UINT id = 0;
    UINT version = 0;
    xcb_window_t xwin = 0;
    xcb_gcontext_t gc = 0;
    int width = kDefaultSize, height = kDefaultSize;
    int size = 0; // of the pixels
    std::vector<uint32_t> argb;
    std::u16string tip;
    bool docked = false;
    xcb_timestamp_t lastLeftPress = 0;
};

class XTray {
public:
    static XTray* instance() {
        static XTray* tray = [] {
            const char* display = std::getenv("DISPLAY");
            if (!display || !*display)
                return static_cast<XTray*>(nullptr);
            auto* t = new XTray; // lives as long as the process, as its thread does
            if (!t->open()) {
                delete t;
                return static_cast<XTray*>(nullptr);
            }
            return t;
        }();
        return tray;
    }

    void set(const TrayIconState& state) {
        if (state.hidden) {
            remove(state.window, state.id);
            return;
        }
        std::vector<uint32_t> pixels;
        std::string identity;
        const int size = trayIconPixels(state.icon, identity, pixels);
        std::lock_guard g(lock_);
        Icon& icon = icons_[{state.window, state.id}];
        const bool created = !icon.xwin;
        icon.window = state.window;
        icon.id = state.id;
        icon.version = state.version;
        icon.argb = std::move(pixels);
        icon.size = icon.argb.empty() ? 0 : size;
        icon.tip = state.tip;
        if (created)
            createWindow(icon);
        setName(icon);
        if (!icon.docked)
            dock(icon);
        drawLocked(icon);
        xcb_flush(c_);
    }

    void remove(HWND window, UINT id) {
        std::lock_guard g(lock_);
        auto it = icons_.find({window, id});
        if (it == icons_.end())
            return;
        if (tipFor_ == it->second.xwin)
            hideTipLocked();
        xcb_free_gc(c_, it->second.gc);
        xcb_destroy_window(c_, it->second.xwin);
        byWindow_.erase(it->second.xwin);
        icons_.erase(it);
        xcb_flush(c_);
    }

private:
    bool open() {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (!c_ || xcb_connection_has_error(c_)) {
            vkr::logLine("display", "tray: no connection to the X display");
            if (c_)
                xcb_disconnect(c_);
            c_ = nullptr;
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        screen_ = it.data;
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c_)); f.rem;
             xcb_format_next(&f))
            if (f.data->depth == screen_->root_depth)
                bitsPerPixel_ = f.data->bits_per_pixel;
        selection_ = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        manager_ = atom("MANAGER");
        xembedInfo_ = atom("_XEMBED_INFO");
        netWmName_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
        findSpaceKey();
        // A tray manager that starts later announces itself on the root window.
        const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &rootEvents);
        xcb_flush(c_);
        std::thread([this] { loop(); }).detach();
        return true;
    }

    void findSpaceKey() {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!map)
            return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int perKey = map->keysyms_per_keycode;
        for (int k = 0; k < count && perKey > 0 && !spaceKey_; ++k)
            if (syms[k * perKey] == 0x20) // XK_space
                spaceKey_ = xcb_keycode_t(setup->min_keycode + k);
        std::free(map);
    }

    xcb_atom_t atom(const std::string& name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    xcb_window_t managerWindow() {
        auto* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        const xcb_window_t owner = r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        if (owner != XCB_WINDOW_NONE && owner != watchedManager_) {
            // Its end is seen, so that the icons wait for the next one.
            const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c_, owner, XCB_CW_EVENT_MASK, &events);
            watchedManager_ = owner;
        }
        return owner;
    }

    void createWindow(Icon& icon) {
        icon.xwin = xcb_generate_id(c_);
        const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                       XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                       XCB_EVENT_MASK_LEAVE_WINDOW};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, icon.xwin, screen_->root, 0, 0, kDefaultSize,
                          kDefaultSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
        icon.gc = xcb_generate_id(c_);
        xcb_create_gc(c_, icon.gc, icon.xwin, 0, nullptr);
        const uint32_t info[] = {0, kXembedMapped};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, icon.xwin, xembedInfo_, xembedInfo_, 32, 2, info);
        // The size the tray gives the icon: its socket asks the window's size hints.
        uint32_t hints[18] = {};
        hints[0] = 16 | 256; // PMinSize, PBaseSize
        hints[5] = hints[6] = hints[15] = hints[16] = kDefaultSize;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, icon.xwin, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        static const char kClass[] = "vkr-tray\0VKR-Tray";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, icon.xwin, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof kClass, kClass);
        byWindow_[icon.xwin] = {icon.window, icon.id};
    }

    void setName(const Icon& icon) {
        const std::string name = toUtf8(icon.tip);
        for (xcb_atom_t property : {xcb_atom_t(XCB_ATOM_WM_NAME), netWmName_})
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, icon.xwin, property,
                                property == netWmName_ ? utf8_ : xcb_atom_t(XCB_ATOM_STRING), 8,
                                uint32_t(name.size()), name.data());
    }

    void dock(Icon& icon) {
        const xcb_window_t manager = managerWindow();
        if (manager == XCB_WINDOW_NONE)
            return; // docked when a tray manager announces itself
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = manager;
        ev.type = opcode_;
        ev.data.data32[0] = XCB_CURRENT_TIME;
        ev.data.data32[1] = kDockRequest;
        ev.data.data32[2] = icon.xwin;
        xcb_send_event(c_, 0, manager, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        icon.docked = true;
        vkr::logLine("display", "tray: icon \"" + toUtf8(icon.tip) + "\" docked");
    }

    // The tray's background (the window is cleared to its parent's), the icon blended over it at the
    // largest whole multiple of its size that fits, in the middle.
    void drawLocked(const Icon& icon) {
        if (bitsPerPixel_ != 32 || icon.width <= 0 || icon.height <= 0)
            return;
        xcb_clear_area(c_, 0, icon.xwin, 0, 0, 0, 0);
        if (!icon.size)
            return;
        const auto w = uint16_t(icon.width), h = uint16_t(icon.height);
        auto* image = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, icon.xwin, 0, 0, w, h, ~0u), nullptr);
        if (!image)
            return; // not viewable yet: its Expose comes
        if (xcb_get_image_data_length(image) < int(w) * h * 4) {
            std::free(image);
            return;
        }
        std::vector<uint32_t> pixels(size_t(w) * h);
        std::memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
        std::free(image);
        // Whole multiples of a small icon stay sharp; a larger one is brought down to the window.
        const int room = std::min(int(w), int(h));
        const int drawn = icon.size <= room ? icon.size * (room / icon.size) : room;
        const int left = (w - drawn) / 2, top = (h - drawn) / 2;
        for (int y = std::max(0, top); y < std::min(int(h), top + drawn); ++y)
            for (int x = std::max(0, left); x < std::min(int(w), left + drawn); ++x) {
                const uint32_t s = icon.argb[size_t((y - top) * icon.size / drawn) * icon.size +
                                             size_t((x - left) * icon.size / drawn)];
                const uint32_t a = s >> 24;
                uint32_t& d = pixels[size_t(y) * w + x];
                uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    out |= (((s >> shift & 0xFF) * a + (d >> shift & 0xFF) * (255 - a) + 127) / 255) << shift;
                d = out | (d & 0xFF000000u);
            }
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, icon.xwin, icon.gc, w, h, 0, 0, 0, screen_->root_depth,
                      uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
    }

    // The tip in a small window of its own beside the pointer, as the shell shows it while the pointer
    // rests on the icon.
    void showTipLocked(xcb_window_t over, int rootX, int rootY) {
        auto it = byWindow_.find(over);
        if (it == byWindow_.end())
            return;
        const Icon& icon = icons_[it->second];
        if (icon.tip.empty())
            return;
        hideTipLocked();
        // The text in the server's fixed font: the tip is one short line.
        if (!font_) {
            font_ = xcb_generate_id(c_);
            static const char kFont[] = "fixed";
            xcb_open_font(c_, font_, sizeof kFont - 1, kFont);
        }
        std::string text = toUtf8(icon.tip);
        std::string latin;
        for (char16_t ch : icon.tip)
            latin += ch < 0x100 ? char(ch) : '?';
        const int width = int(latin.size()) * 6 + 8, height = 18;
        tip_ = xcb_generate_id(c_);
        const uint32_t values[] = {0xFFFFE1, 0x000000, 1};
        const int x = std::clamp(rootX + 8, 0, std::max(0, int(screen_->width_in_pixels) - width - 2));
        const int y =
            rootY + 16 + height < screen_->height_in_pixels ? rootY + 16 : std::max(0, rootY - height - 8);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, tip_, screen_->root, int16_t(x), int16_t(y),
                          uint16_t(width), height, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        for (xcb_atom_t property : {xcb_atom_t(XCB_ATOM_WM_NAME), netWmName_})
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, tip_, property,
                                property == netWmName_ ? utf8_ : xcb_atom_t(XCB_ATOM_STRING), 8,
                                uint32_t(text.size()), text.data());
        tipText_ = latin;
        tipFor_ = over;
        const uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
        xcb_change_window_attributes(c_, tip_, XCB_CW_EVENT_MASK, &exposure);
        xcb_map_window(c_, tip_);
    }

    void drawTipLocked() {
        if (!tip_)
            return;
        xcb_gcontext_t gc = xcb_generate_id(c_);
        const uint32_t values[] = {0x000000, 0xFFFFE1, font_};
        xcb_create_gc(c_, gc, tip_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
        xcb_image_text_8(c_, uint8_t(std::min<size_t>(tipText_.size(), 255)), tip_, gc, 4, 13,
                         tipText_.c_str());
        xcb_free_gc(c_, gc);
    }

    void hideTipLocked() {
        if (tip_)
            xcb_destroy_window(c_, tip_);
        tip_ = 0;
        tipFor_ = 0;
    }

    struct Event {
        HWND window;
        UINT id;
        UINT message;
        int x, y;
        unsigned held = 0;
    };

    // The keys held at a click: Ctrl and Shift from the event, the space bar from the keyboard's state.
    unsigned heldKeys(uint16_t state) {
        unsigned held = 0;
        if (state & XCB_MOD_MASK_CONTROL)
            held |= user::kTrayHeldControl;
        if (state & XCB_MOD_MASK_SHIFT)
            held |= user::kTrayHeldShift;
        if (spaceKey_) {
            auto* keys = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
            if (keys && (keys->keys[spaceKey_ / 8] >> (spaceKey_ % 8) & 1))
                held |= user::kTrayHeldSpace;
            std::free(keys);
        }
        return held;
    }

    void mouse(xcb_window_t xwin, int detail, bool press, xcb_timestamp_t time, int x, int y, unsigned held,
               std::vector<Event>& out) {
        auto it = byWindow_.find(xwin);
        if (it == byWindow_.end())
            return;
        Icon& icon = icons_[it->second];
        const bool v4 = icon.version >= NOTIFYICON_VERSION_4;
        auto add = [&](UINT message) { out.push_back({icon.window, icon.id, message, x, y, held}); };
        if (detail == 1) {
            if (press) {
                const bool twice = icon.lastLeftPress && time - icon.lastLeftPress <= kDoubleClickMs;
                add(twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
                icon.lastLeftPress = twice ? 0 : time;
            } else {
                add(WM_LBUTTONUP);
                if (v4)
                    add(NIN_SELECT);
            }
        } else if (detail == 3) {
            add(press ? WM_RBUTTONDOWN : WM_RBUTTONUP);
            if (!press && v4)
                add(WM_CONTEXTMENU);
        } else if (detail == 2) {
            add(press ? WM_MBUTTONDOWN : WM_MBUTTONUP);
        }
    }

    void loop() {
        const int fd = xcb_get_file_descriptor(c_);
        auto tipDue = std::chrono::steady_clock::time_point::max();
        xcb_window_t hovered = 0;
        int hoverX = 0, hoverY = 0;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            int wait = -1;
            if (tipDue != std::chrono::steady_clock::time_point::max())
                wait = int(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(tipDue - now).count()));
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, wait);
            if (xcb_connection_has_error(c_)) {
                vkr::logLine("display", "tray: the X display went away");
                return;
            }
            std::vector<Event> events;
            {
                std::lock_guard g(lock_);
                if (std::chrono::steady_clock::now() >= tipDue) {
                    tipDue = std::chrono::steady_clock::time_point::max();
                    showTipLocked(hovered, hoverX, hoverY);
                }
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    switch (e->response_type & 0x7F) {
                    case XCB_EXPOSE: {
                        auto* ex = reinterpret_cast<xcb_expose_event_t*>(e);
                        if (ex->count == 0 && ex->window == tip_)
                            drawTipLocked();
                        else if (ex->count == 0)
                            if (auto it = byWindow_.find(ex->window); it != byWindow_.end())
                                drawLocked(icons_[it->second]);
                        break;
                    }
                    case XCB_CONFIGURE_NOTIFY: {
                        auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                        if (auto it = byWindow_.find(ce->window); it != byWindow_.end()) {
                            Icon& icon = icons_[it->second];
                            icon.width = ce->width;
                            icon.height = ce->height;
                        }
                        break;
                    }
                    case XCB_REPARENT_NOTIFY: {
                        // Given back to the root: the tray has gone; the icon waits for the next one.
                        auto* re = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
                        if (auto it = byWindow_.find(re->window);
                            it != byWindow_.end() && re->parent == screen_->root) {
                            xcb_unmap_window(c_, re->window);
                            icons_[it->second].docked = false;
                        }
                        break;
                    }
                    case XCB_DESTROY_NOTIFY:
                        if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == watchedManager_)
                            watchedManager_ = 0;
                        break;
                    case XCB_CLIENT_MESSAGE: {
                        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(e);
                        if (cm->type == manager_ && cm->data.data32[1] == selection_)
                            for (auto& [key, icon] : icons_) {
                                icon.docked = false;
                                dock(icon);
                            }
                        break;
                    }
                    case XCB_BUTTON_PRESS:
                    case XCB_BUTTON_RELEASE: {
                        auto* be = reinterpret_cast<xcb_button_press_event_t*>(e);
                        hideTipLocked();
                        tipDue = std::chrono::steady_clock::time_point::max();
                        mouse(be->event, be->detail, (e->response_type & 0x7F) == XCB_BUTTON_PRESS, be->time,
                              be->root_x, be->root_y, heldKeys(be->state), events);
                        break;
                    }
                    case XCB_MOTION_NOTIFY: {
                        auto* me = reinterpret_cast<xcb_motion_notify_event_t*>(e);
                        if (auto it = byWindow_.find(me->event); it != byWindow_.end())
                            events.push_back(
                                {it->second.first, it->second.second, WM_MOUSEMOVE, me->root_x, me->root_y});
                        hovered = me->event;
                        hoverX = me->root_x;
                        hoverY = me->root_y;
                        if (!tip_)
                            tipDue = std::chrono::steady_clock::now() + kTipDelay;
                        break;
                    }
                    case XCB_ENTER_NOTIFY: {
                        auto* ee = reinterpret_cast<xcb_enter_notify_event_t*>(e);
                        hovered = ee->event;
                        hoverX = ee->root_x;
                        hoverY = ee->root_y;
                        tipDue = std::chrono::steady_clock::now() + kTipDelay;
                        break;
                    }
                    case XCB_LEAVE_NOTIFY:
                        hideTipLocked();
                        hovered = 0;
                        tipDue = std::chrono::steady_clock::time_point::max();
                        break;
                    }
                    std::free(e);
                }
                xcb_flush(c_);
            }
            for (const Event& ev : events)
                user::postTrayEvent(ev.window, ev.id, ev.message, ev.x, ev.y, ev.held);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int bitsPerPixel_ = 0;
    xcb_keycode_t spaceKey_ = 0;
    xcb_atom_t selection_ = 0, opcode_ = 0, manager_ = 0, xembedInfo_ = 0, netWmName_ = 0, utf8_ = 0;
    xcb_window_t watchedManager_ = 0;
    xcb_window_t tip_ = 0, tipFor_ = 0;
    xcb_font_t font_ = 0;
    std::string tipText_;
    std::mutex lock_;
    std::map<std::pair<HWND, UINT>, Icon> icons_;
    std::map<xcb_window_t, std::pair<HWND, UINT>> byWindow_;
};

} // namespace
} // namespace xembed

int trayIconPixels(HICON icon, std::string& identity, std::vector<uint32_t>& pixels) {
    int w = 0, h = 0;
    const int size = icon && gdi::iconIdentity(icon, identity, w, h) ? std::clamp(w, 1, 256) : 0;
    if (size && !gdi::iconPixels(icon, size, pixels))
        pixels.clear();
    return size;
}

using namespace xembed;

void trayIconSet(const TrayIconState& icon) {
    if (statusNotifierHostPresent()) {
        statusNotifierSet(icon);
        return;
    }
    if (XTray* tray = XTray::instance())
        tray->set(icon);
}

void trayIconDeleted(HWND window, UINT id) {
    statusNotifierDeleted(window, id);
    if (XTray* tray = XTray::instance())
        tray->remove(window, id);
}

} // namespace vkr::display
