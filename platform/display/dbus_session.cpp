#include "display/dbus_session.h"

#include "vkr/log.h"

#include <cstdlib>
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
        // A short wait, so that a caller's blocking call gets its turn at the connection soon.
        while (dbus_connection_read_write_dispatch(connection_, 100)) {
        }
        vkr::logLine("display", "session bus: the connection closed");
    }).detach();
    return true;
}

DBusMessage* SessionBus::call(DBusMessage* message, int timeoutMs) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, message, timeoutMs, &error);
    if (!reply) {
        vkr::logLine("display", std::string("session bus: ") + dbus_message_get_member(message) + ": " +
                                    (error.message ? error.message : "no reply"));
        dbus_error_free(&error);
    }
    return reply;
}

void SessionBus::send(DBusMessage* message) {
    dbus_connection_send(connection_, message, nullptr);
    dbus_connection_flush(connection_);
}

void SessionBus::onSignal(const std::string& rule, std::function<void(DBusMessage*)> handler) {
    {
        std::lock_guard g(lock_);
        handlers_.push_back(std::move(handler));
    }
    dbus_bus_add_match(connection_, rule.c_str(), nullptr);
    dbus_connection_flush(connection_);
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
