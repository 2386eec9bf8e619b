// The process's one connection to the desktop session's bus, with a thread that reads it; for the
// notification area's notices and icons.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vkr::display {

class SessionBus {
public:
    // None without DBUS_SESSION_BUS_ADDRESS or when the bus does not answer.
    static SessionBus* instance();

    // The reply of a method call, or null (its own error logged); the caller unrefs it.
    DBusMessage* call(DBusMessage* message, int timeoutMs);
    void send(DBusMessage* message);
    // Every signal that matches the rule goes to the handler, on the bus's thread.
    void onSignal(const std::string& rule, std::function<void(DBusMessage*)> handler);
    DBusConnection* connection() const { return connection_; }

private:
    SessionBus() = default;
    bool open();
    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* self);

    DBusConnection* connection_ = nullptr;
    std::mutex lock_;
    std::vector<std::function<void(DBusMessage*)>> handlers_;
};

} // namespace vkr::display
