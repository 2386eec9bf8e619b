// Tray icons offered to a StatusNotifierItem host on the session bus (KDE, GNOME with its AppIndicator
// extension), where the desktop has one: one item object per icon on the process's connection, known to
// the watcher by its path, with the icon's pixels and tip; the host's activation is the icon's double
// click, its context menu request the right click.
#include "display/dbus_session.h"
#include "display/tray_host.h"

#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/shellapi.h"
#include "vkr/win/user.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace vkr::display {
// Named, so that its helpers never meet the presenter's when the area is compiled as one.
namespace sni {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItem[] = "org.kde.StatusNotifierItem";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

struct Item {
    HWND window = nullptr;
    UINT id = 0;
    std::string path, tip;
    int size = 0;
    std::vector<uint32_t> argb;
};

void appendString(DBusMessageIter* it, const std::string& text) {
    const char* s = text.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
}

// a(iiay): the icon's pixels as ARGB32 in network byte order.
void appendPixmap(DBusMessageIter* it, const Item& item) {
    DBusMessageIter array, record, bytes;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
    if (item.size) {
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &record);
        const int32_t side = item.size;
        dbus_message_iter_append_basic(&record, DBUS_TYPE_INT32, &side);
        dbus_message_iter_append_basic(&record, DBUS_TYPE_INT32, &side);
        std::vector<uint8_t> data;
        data.reserve(item.argb.size() * 4);
        for (uint32_t p : item.argb)
            for (int shift = 24; shift >= 0; shift -= 8)
                data.push_back(uint8_t(p >> shift));
        const uint8_t* first = data.data();
        dbus_message_iter_open_container(&record, DBUS_TYPE_ARRAY, "y", &bytes);
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &first, int(data.size()));
        dbus_message_iter_close_container(&record, &bytes);
        dbus_message_iter_close_container(&array, &record);
    }
    dbus_message_iter_close_container(it, &array);
}

// One property as a variant; false for a name the item does not have.
bool appendProperty(DBusMessageIter* it, const Item& item, const std::string& name) {
    DBusMessageIter v;
    auto text = [&](const std::string& value) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
        appendString(&v, value);
        dbus_message_iter_close_container(it, &v);
    };
    if (name == "Category")
        text("Hardware");
    else if (name == "Id")
        text("vkr-tray-" + std::to_string(item.id));
    else if (name == "Title")
        text(item.tip);
    else if (name == "Status")
        text("Active");
    else if (name == "IconName")
        text("");
    else if (name == "IconPixmap") {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
        appendPixmap(&v, item);
        dbus_message_iter_close_container(it, &v);
    } else if (name == "ToolTip") {
        DBusMessageIter record;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &record);
        appendString(&record, "");
        Item none;
        appendPixmap(&record, none);
        appendString(&record, item.tip);
        appendString(&record, "");
        dbus_message_iter_close_container(&v, &record);
        dbus_message_iter_close_container(it, &v);
    } else if (name == "ItemIsMenu") {
        const dbus_bool_t no = FALSE;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &no);
        dbus_message_iter_close_container(it, &v);
    } else if (name == "WindowId") {
        const int32_t zero = 0;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
        dbus_message_iter_close_container(it, &v);
    } else {
        return false;
    }
    return true;
}

constexpr const char* kPropertyNames[] = {"Category",   "Id",      "Title",      "Status",  "IconName",
                                          "IconPixmap", "ToolTip", "ItemIsMenu", "WindowId"};

class Items {
public:
    static Items& instance() {
        static Items& items = *new Items; // as long as the process: the bus thread calls in
        return items;
    }

    bool hostPresent() {
        std::call_once(checked_, [&] { present_ = askWatcher(); });
        return present_;
    }

    void set(const TrayIconState& state) {
        SessionBus* bus = SessionBus::instance();
        if (!bus)
            return;
        if (state.hidden) {
            remove(state.window, state.id);
            return;
        }
        std::vector<uint32_t> pixels;
        std::string identity;
        const int size = trayIconPixels(state.icon, identity, pixels);
        std::string path;
        bool created = false;
        {
            std::lock_guard g(lock_);
            Item& item = items_[{state.window, state.id}];
            created = item.path.empty();
            if (created)
                item.path = "/org/vkr/tray/item" + std::to_string(++made_);
            item.window = state.window;
            item.id = state.id;
            item.tip = toUtf8(state.tip);
            item.argb = std::move(pixels);
            item.size = item.argb.empty() ? 0 : size;
            path = item.path;
            byPath_[path] = {state.window, state.id};
        }
        if (created) {
            static const DBusObjectPathVTable vtable{nullptr, &Items::message, nullptr,
                                                     nullptr, nullptr,         nullptr};
            dbus_connection_register_object_path(bus->connection(), path.c_str(), &vtable, this);
            DBusMessage* call =
                dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
            const char* p = path.c_str();
            dbus_message_append_args(call, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
            if (DBusMessage* reply = bus->call(call, 5000))
                dbus_message_unref(reply);
            dbus_message_unref(call);
            vkr::logLine("display",
                         "status notifier item " + path + " \"" + toUtf8(state.tip) + "\" registered");
            return;
        }
        for (const char* change : {"NewIcon", "NewTitle", "NewToolTip"}) {
            DBusMessage* s = dbus_message_new_signal(path.c_str(), kItem, change);
            bus->send(s);
            dbus_message_unref(s);
        }
    }

    void remove(HWND window, UINT id) {
        SessionBus* bus = SessionBus::instance();
        std::string path;
        {
            std::lock_guard g(lock_);
            auto it = items_.find({window, id});
            if (it == items_.end())
                return;
            path = it->second.path;
            byPath_.erase(path);
            items_.erase(it);
        }
        // Gone from the bus, the watcher drops it.
        if (bus)
            dbus_connection_unregister_object_path(bus->connection(), path.c_str());
    }

private:
    bool askWatcher() {
        SessionBus* bus = SessionBus::instance();
        if (!bus)
            return false;
        DBusMessage* call = dbus_message_new_method_call(kWatcher, kWatcherPath, kProperties, "Get");
        const char *iface = kWatcher, *name = "IsStatusNotifierHostRegistered";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusMessage* reply = bus->call(call, 5000);
        dbus_message_unref(call);
        dbus_bool_t registered = FALSE;
        DBusMessageIter it, v;
        if (reply && dbus_message_iter_init(reply, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &v);
            if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_BOOLEAN)
                dbus_message_iter_get_basic(&v, &registered);
        }
        if (reply)
            dbus_message_unref(reply);
        vkr::logLine("display", std::string("status notifier host ") + (registered ? "present" : "absent"));
        return registered;
    }

    // On the bus's thread.
    static DBusHandlerResult message(DBusConnection* c, DBusMessage* m, void* self) {
        auto* items = static_cast<Items*>(self);
        Item item;
        {
            std::lock_guard g(items->lock_);
            auto at = items->byPath_.find(dbus_message_get_path(m) ? dbus_message_get_path(m) : "");
            if (at == items->byPath_.end())
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            item = items->items_[at->second];
        }
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, kProperties, "Get")) {
            const char *iface = "", *name = "";
            DBusMessageIter it;
            reply = dbus_message_new_method_return(m);
            dbus_message_iter_init_append(reply, &it);
            if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                                       DBUS_TYPE_INVALID) ||
                !appendProperty(&it, item, name)) {
                dbus_message_unref(reply);
                reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, name);
            }
        } else if (dbus_message_is_method_call(m, kProperties, "GetAll")) {
            reply = dbus_message_new_method_return(m);
            DBusMessageIter it, dict, entry;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
            for (const char* name : kPropertyNames) {
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                appendString(&entry, name);
                appendProperty(&entry, item, name);
                dbus_message_iter_close_container(&dict, &entry);
            }
            dbus_message_iter_close_container(&it, &dict);
        } else if (dbus_message_has_interface(m, kItem)) {
            int32_t x = 0, y = 0;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
            std::vector<UINT> events;
            if (dbus_message_is_method_call(m, kItem, "Activate"))
                events = {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
            else if (dbus_message_is_method_call(m, kItem, "ContextMenu"))
                events = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU};
            else if (dbus_message_is_method_call(m, kItem, "SecondaryActivate"))
                events = {WM_MBUTTONDOWN, WM_MBUTTONUP};
            for (UINT e : events)
                user::postTrayEvent(item.window, item.id, e, x, y);
            reply = dbus_message_new_method_return(m);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    std::once_flag checked_;
    bool present_ = false;
    std::mutex lock_;
    unsigned made_ = 0;
    std::map<std::pair<HWND, UINT>, Item> items_;
    std::map<std::string, std::pair<HWND, UINT>> byPath_;
};

} // namespace
} // namespace sni

using namespace sni;

bool statusNotifierHostPresent() {
    return SessionBus::instance() && Items::instance().hostPresent();
}

void statusNotifierSet(const TrayIconState& icon) {
    Items::instance().set(icon);
}

void statusNotifierDeleted(HWND window, UINT id) {
    if (SessionBus::instance())
        Items::instance().remove(window, id);
}

} // namespace vkr::display
