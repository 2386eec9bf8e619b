// A desktop notification service of the test's own (org.freedesktop.Notifications on a session bus): it
// keeps every notice it is given and clicks one when the test asks.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkctltest {

class NoticeServer {
public:
    struct Notice {
        uint32_t id;
        std::string app, icon, summary, body;
    };

    bool start(const std::string& address) {
        dbus_threads_init_default();
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!connection_ || !dbus_bus_register(connection_, nullptr))
            return false;
        if (dbus_bus_request_name(connection_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  nullptr) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        dbus_connection_add_filter(connection_, &NoticeServer::filter, this, nullptr);
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write_dispatch(connection_, 50)) {
            }
        });
        return true;
    }
    ~NoticeServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

    std::vector<Notice> notices() {
        std::lock_guard g(lock_);
        return notices_;
    }
    // The person clicks the notice.
    void click(uint32_t id) {
        DBusMessage* s = dbus_message_new_signal("/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "ActionInvoked");
        const char* key = "default";
        dbus_message_append_args(s, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, s, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(s);
    }

private:
    static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void* self) {
        auto* server = static_cast<NoticeServer*>(self);
        if (!dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char *app = "", *icon = "", *summary = "", *body = "";
        uint32_t replaces = 0;
        DBusMessage* reply = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &app, DBUS_TYPE_UINT32, &replaces,
                                  DBUS_TYPE_STRING, &icon, DBUS_TYPE_STRING, &summary, DBUS_TYPE_STRING,
                                  &body, DBUS_TYPE_INVALID)) {
            std::lock_guard g(server->lock_);
            const uint32_t id = replaces ? replaces : ++server->last_;
            server->notices_.push_back({id, app, icon, summary, body});
            reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        } else {
            reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "Notify takes susss...");
        }
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Notice> notices_;
    uint32_t last_ = 0;
};

} // namespace vkctltest
