// Balloon notices of the notification area as the desktop's notifications (org.freedesktop.Notifications
// on the session bus): title, text and the kind's icon; a click on the notice is the balloon's click,
// its closing the balloon's time-out, as the owner's callback message tells them.
#include "display/dbus_session.h"
#include "display/tray_host.h"

#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/shellapi.h"
#include "vkr/win/user.h"

#include <map>
#include <mutex>

namespace vkr::display {
// Named, so that its helpers never meet the presenter's when the area is compiled as one.
namespace notices {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

struct Owner {
    HWND window = nullptr;
    UINT id = 0;
};

class Notices {
public:
    static Notices& instance() {
        static Notices& n = *new Notices; // as long as the process: the bus thread may call in
        return n;
    }

    void show(const TrayNotice& notice) {
        SessionBus* bus = SessionBus::instance();
        if (!bus)
            return;
        watch(*bus);
        uint32_t replaces = 0;
        {
            std::lock_guard g(lock_);
            if (auto it = current_.find({notice.window, notice.id}); it != current_.end())
                replaces = it->second;
        }
        if (notice.text.empty()) {
            if (replaces)
                close(*bus, replaces);
            return;
        }
        DBusMessage* call = dbus_message_new_method_call(kService, kPath, kService, "Notify");
        const std::string app = programName(), title = toUtf8(notice.title), text = toUtf8(notice.text);
        const char* kind = "";
        switch (notice.infoFlags & 0xF) {
        case NIIF_INFO:
            kind = "dialog-information";
            break;
        case NIIF_WARNING:
            kind = "dialog-warning";
            break;
        case NIIF_ERROR:
            kind = "dialog-error";
            break;
        }
        const char *appText = app.c_str(), *titleText = title.c_str(), *bodyText = text.c_str();
        const int32_t expire = -1; // the server's own time
        DBusMessageIter args, array, dict, entry, variant;
        dbus_message_iter_init_append(call, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appText);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &kind);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &titleText);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &array);
        const char *action = "default", *label = "Open";
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &action);
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &label);
        dbus_message_iter_close_container(&args, &array);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* urgencyKey = "urgency";
        const uint8_t urgency = (notice.infoFlags & 0xF) == NIIF_ERROR ? 2 : 1;
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &urgencyKey);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "y", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BYTE, &urgency);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&dict, &entry);
        dbus_message_iter_close_container(&args, &dict);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
        DBusMessage* reply = bus->call(call, 5000);
        dbus_message_unref(call);
        uint32_t shown = 0;
        if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &shown, DBUS_TYPE_INVALID) ||
            !shown) {
            vkr::logLine("display",
                         "notice \"" + title + "\": the desktop's notification service did not take it");
            if (reply)
                dbus_message_unref(reply);
            return;
        }
        dbus_message_unref(reply);
        {
            std::lock_guard g(lock_);
            if (replaces)
                owners_.erase(replaces);
            owners_[shown] = {notice.window, notice.id};
            current_[{notice.window, notice.id}] = shown;
        }
        vkr::logLine("display", "notice " + std::to_string(shown) + " \"" + title + "\": " + text);
        user::postTrayEvent(notice.window, notice.id, NIN_BALLOONSHOW, 0, 0);
    }

private:
    static std::string programName() {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::u16string name(path);
        name = name.substr(name.find_last_of(u"\\/") + 1);
        if (name.size() > 4 && (name.ends_with(u".exe") || name.ends_with(u".EXE")))
            name.resize(name.size() - 4);
        return toUtf8(name);
    }

    void close(SessionBus& bus, uint32_t id) {
        DBusMessage* call = dbus_message_new_method_call(kService, kPath, kService, "CloseNotification");
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        bus.send(call);
        dbus_message_unref(call);
    }

    void watch(SessionBus& bus) {
        std::call_once(watching_, [&] {
            bus.onSignal("type='signal',interface='org.freedesktop.Notifications'",
                         [this](DBusMessage* m) { signal(m); });
        });
    }

    // On the bus's thread.
    void signal(DBusMessage* m) {
        uint32_t id = 0;
        UINT event = 0;
        if (dbus_message_is_signal(m, kService, "ActionInvoked")) {
            const char* key = nullptr;
            if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key,
                                       DBUS_TYPE_INVALID))
                return;
            event = NIN_BALLOONUSERCLICK;
        } else if (dbus_message_is_signal(m, kService, "NotificationClosed")) {
            uint32_t reason = 0;
            if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason,
                                       DBUS_TYPE_INVALID))
                return;
            // Closed by its owner's own call: the owner knows.
            event = reason == 3 ? 0 : reason == 1 ? NIN_BALLOONTIMEOUT : NIN_BALLOONHIDE;
        } else {
            return;
        }
        Owner owner;
        {
            std::lock_guard g(lock_);
            auto it = owners_.find(id);
            if (it == owners_.end())
                return;
            owner = it->second;
            if (event != NIN_BALLOONUSERCLICK) {
                owners_.erase(it);
                current_.erase({owner.window, owner.id});
            }
        }
        if (event)
            user::postTrayEvent(owner.window, owner.id, event, 0, 0);
    }

    std::mutex lock_;
    std::once_flag watching_;
    std::map<uint32_t, Owner> owners_;
    std::map<std::pair<HWND, UINT>, uint32_t> current_;
};

} // namespace
} // namespace notices

using namespace notices;

void trayNoticeShown(const TrayNotice& notice) {
    Notices::instance().show(notice);
}

} // namespace vkr::display
