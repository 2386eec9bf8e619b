// A desktop notification service of the test's own (org.freedesktop.Notifications on a session bus): it
// keeps every notice it is given and clicks one when the test asks.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkctltest {

// A method call whose reply the connection's own reading thread takes in: a caller that read the
// connection itself would wait for that thread to let go of it. The reply or null; the caller unrefs it.
inline DBusMessage* callThroughReader(DBusConnection* c, DBusMessage* call, int timeoutMs) {
    struct Waiter {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(c, call, &pending, timeoutMs) || !pending)
        return nullptr;
    auto waiter = std::make_shared<Waiter>();
    dbus_pending_call_set_notify(
        pending,
        [](DBusPendingCall*, void* data) {
            auto& w = **static_cast<std::shared_ptr<Waiter>*>(data);
            std::lock_guard g(w.lock);
            w.done = true;
            w.changed.notify_all();
        },
        new std::shared_ptr<Waiter>(waiter),
        [](void* data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
    {
        std::unique_lock lk(waiter->lock);
        waiter->changed.wait_for(lk, std::chrono::milliseconds(timeoutMs + 1000),
                                 [&] { return waiter->done || dbus_pending_call_get_completed(pending); });
    }
    DBusMessage* reply =
        dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
    dbus_pending_call_unref(pending);
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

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
            while (!stop_ && dbus_connection_read_write_dispatch(connection_, 20)) {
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
        dbus_connection_send(connection_, s, nullptr); // written by the reading thread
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

// A StatusNotifierItem watcher of the test's own, with a host registered: it keeps the items that register
// and asks them as a host does.
class ItemWatcher {
public:
    struct Registered {
        std::string service, path;
    };

    bool start(const std::string& address) {
        dbus_threads_init_default();
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!connection_ || !dbus_bus_register(connection_, nullptr))
            return false;
        if (dbus_bus_request_name(connection_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  nullptr) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        dbus_connection_add_filter(connection_, &ItemWatcher::filter, this, nullptr);
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write_dispatch(connection_, 20)) {
            }
        });
        return true;
    }
    ~ItemWatcher() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    std::vector<Registered> items() {
        std::lock_guard g(lock_);
        return items_;
    }
    // A text property of an item, "" when it does not answer.
    std::string text(const Registered& item, const char* property) {
        DBusMessage* reply = get(item, property);
        std::string out;
        DBusMessageIter it, v;
        if (reply && dbus_message_iter_init(reply, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &v);
            if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&v, &s);
                out = s;
            }
        }
        if (reply)
            dbus_message_unref(reply);
        return out;
    }
    // The first picture of IconPixmap: its width and its ARGB bytes.
    std::vector<uint8_t> pixmap(const Registered& item, int& width) {
        DBusMessage* reply = get(item, "IconPixmap");
        std::vector<uint8_t> out;
        width = 0;
        DBusMessageIter it, v, array, record, bytes;
        if (reply && dbus_message_iter_init(reply, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &v);
            dbus_message_iter_recurse(&v, &array);
            if (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
                dbus_message_iter_recurse(&array, &record);
                dbus_message_iter_get_basic(&record, &width);
                dbus_message_iter_next(&record);
                dbus_message_iter_next(&record);
                dbus_message_iter_recurse(&record, &bytes);
                const uint8_t* data = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&bytes, &data, &n);
                out.assign(data, data + n);
            }
        }
        if (reply)
            dbus_message_unref(reply);
        return out;
    }
    // The host's call of Activate or ContextMenu at a point.
    bool act(const Registered& item, const char* method) {
        DBusMessage* call = dbus_message_new_method_call(item.service.c_str(), item.path.c_str(),
                                                         "org.kde.StatusNotifierItem", method);
        const int32_t x = 700, y = 10;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
        DBusMessage* reply = callThroughReader(connection_, call, 5000);
        dbus_message_unref(call);
        if (reply)
            dbus_message_unref(reply);
        return reply != nullptr;
    }

private:
    DBusMessage* get(const Registered& item, const char* property) {
        DBusMessage* call = dbus_message_new_method_call(item.service.c_str(), item.path.c_str(),
                                                         "org.freedesktop.DBus.Properties", "Get");
        const char* iface = "org.kde.StatusNotifierItem";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
        DBusMessage* reply = callThroughReader(connection_, call, 5000);
        dbus_message_unref(call);
        return reply;
    }
    static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void* self) {
        auto* watcher = static_cast<ItemWatcher*>(self);
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem")) {
            const char* what = "";
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_INVALID);
            std::string service = dbus_message_get_sender(m), path = what;
            if (path.empty() || path[0] != '/') { // a bus name, its item at the usual path
                service = path;
                path = "/StatusNotifierItem";
            }
            {
                std::lock_guard g(watcher->lock_);
                watcher->items_.push_back({service, path});
            }
            reply = dbus_message_new_method_return(m);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            reply = dbus_message_new_method_return(m);
            DBusMessageIter it, v;
            const dbus_bool_t yes = TRUE;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &yes);
            dbus_message_iter_close_container(&it, &v);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Registered> items_;
};

} // namespace vkctltest
