#include "display/dbus_session.h"

#include "vkr/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vkr::display {

SessionBus* SessionBus::instance() {
    static SessionBus* bus = [] {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            return static_cast<SessionBus*>(nullptr);
        auto* b = new SessionBus; // as long as the process, as its thread
        if (!b->open()) {
            delete b;
            return static_cast<SessionBus*>(nullptr);
        }
        return b;
    }();
    return bus;
}

bool SessionBus::open() {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection_) {
        vkr::logLine("display",
                     std::string("session bus: ") + (error.message ? error.message : "no connection"));
        dbus_error_free(&error);
        return false;
    }
    // The program goes on when the session ends.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    dbus_connection_add_filter(connection_, &SessionBus::filter, this, nullptr);
    std::thread([this] {
        // A short wait, so that what others queued goes out soon.
        while (dbus_connection_read_write_dispatch(connection_, 20)) {
        }
        vkr::logLine("display", "session bus: the connection closed");
    }).detach();
    return true;
}

namespace {

struct Waiter {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

void replied(DBusPendingCall*, void* data) {
    auto& waiter = **static_cast<std::shared_ptr<Waiter>*>(data);
    std::lock_guard g(waiter.lock);
    waiter.done = true;
    waiter.changed.notify_all();
}

} // namespace

// The bus's thread reads the reply: a caller that read the connection itself would wait for that thread to
// let go of it, which it seldom does.
DBusMessage* SessionBus::call(DBusMessage* message, int timeoutMs) {
    DBusPendingCall* pending = nullptr;
    const std::string member = dbus_message_get_member(message) ? dbus_message_get_member(message) : "?";
    if (!dbus_connection_send_with_reply(connection_, message, &pending, timeoutMs) || !pending) {
        vkr::logLine("display", "session bus: " + member + ": not sent");
        return nullptr;
    }
    auto waiter = std::make_shared<Waiter>();
    dbus_pending_call_set_notify(pending, &replied, new std::shared_ptr<Waiter>(waiter),
                                 [](void* data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
    {
        std::unique_lock lk(waiter->lock);
        if (dbus_pending_call_get_completed(pending))
            waiter->done = true;
        waiter->changed.wait_for(lk, std::chrono::milliseconds(timeoutMs + 1000),
                                 [&] { return waiter->done; });
    }
    DBusMessage* reply =
        dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
    if (!dbus_pending_call_get_completed(pending))
        dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError error;
        dbus_error_init(&error);
        dbus_set_error_from_message(&error, reply);
        vkr::logLine("display", "session bus: " + member + ": " + (error.message ? error.message : "failed"));
        dbus_error_free(&error);
        dbus_message_unref(reply);
        return nullptr;
    }
    if (!reply)
        vkr::logLine("display", "session bus: " + member + ": no reply");
    return reply;
}

void SessionBus::send(DBusMessage* message) {
    dbus_connection_send(connection_, message, nullptr); // written by the bus's thread
}

void SessionBus::onSignal(const std::string& rule, std::function<void(DBusMessage*)> handler) {
    {
        std::lock_guard g(lock_);
        handlers_.push_back(std::move(handler));
    }
    dbus_bus_add_match(connection_, rule.c_str(), nullptr); // without an error: sent, not waited for
}

DBusHandlerResult SessionBus::filter(DBusConnection*, DBusMessage* message, void* self) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    auto* bus = static_cast<SessionBus*>(self);
    std::vector<std::function<void(DBusMessage*)>> handlers;
    {
        std::lock_guard g(bus->lock_);
        handlers = bus->handlers_;
    }
    for (auto& h : handlers)
        h(message);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

} // namespace vkr::display
