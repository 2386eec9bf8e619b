// Standard TCP/IP ports and the registry views of the spooler's queues and ports.
#include "registry/spooler_views.h"
#include "spooler_internal.h"
#include "vkr/tcp_ports.h"
#include "vkr/unicode.h"

#include <arpa/inet.h>

using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace vkr::spooler {

namespace {

// Accepts 1 to 64 ASCII letters, digits, dots, hyphens and underscores, so a name with a space or
// a colon, such as "FILE:", is refused. addStandardTcpPort holds host names to the same rule.
bool portNameChars(std::u16string_view s) {
    if (s.empty() || s.size() > 64)
        return false;
    for (char16_t c : s)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-' || c == u'_'))
            return false;
    return true;
}

bool dottedAddress(std::u16string_view s) {
    if (s.empty() || s.size() > 15)
        return false;
    in_addr a{};
    return inet_pton(AF_INET, toUtf8(s).c_str(), &a) == 1;
}

// The SELECT's column order must match the field order of StandardTcpPort, which is filled by
// position here and in findTcpPort.
std::vector<StandardTcpPort> loadTcpPorts(Database& db) {
    Statement s(db.handle(), "SELECT name, host_name, ip_address, port_number FROM sp_tcp_ports ORDER BY fold");
    std::vector<StandardTcpPort> out;
    while (s.step())
        out.push_back({s.wide(0), s.wide(1), s.wide(2), static_cast<DWORD>(s.integer(3))});
    return out;
}

} // namespace

std::optional<StandardTcpPort> findTcpPort(Database& db, std::u16string_view name) {
    Statement s(db.handle(), "SELECT name, host_name, ip_address, port_number FROM sp_tcp_ports WHERE fold=?");
    s.bind(1, systemdb::fold(name));
    if (!s.step())
        return std::nullopt;
    return StandardTcpPort{s.wide(0), s.wide(1), s.wide(2), static_cast<DWORD>(s.integer(3))};
}

// Rebuilds both views from the tables as this transaction sees them, so callers must change their
// rows first.
void refreshRegistryViews(Database& db) {
    std::vector<registry::ViewKey> printers, ports;
    for (const PrinterRow& p : allPrinters(db)) {
        // The view has room for one port, so a queue with several shows its first. The empty check
        // keeps front() off an empty list.
        auto list = splitPorts(p.ports);
        printers.push_back({p.name,
                            {registry::textValue(u"Port", list.empty() ? std::u16string() : list.front()),
                             registry::textValue(u"Printer Driver", p.driver)}});
    }
    // Protocol is the constant 1 here and in the INSERT of addStandardTcpPort; the stored column
    // is not read back, so the two must change together.
    for (const StandardTcpPort& t : loadTcpPorts(db))
        ports.push_back({t.name,
                         {registry::textValue(u"HostName", t.hostName), registry::textValue(u"IPAddress", t.ipAddress),
                          registry::dwordValue(u"PortNumber", t.portNumber), registry::dwordValue(u"Protocol", 1)}});
    registry::writeSpoolerViews(db, printers, ports);
}

DWORD addStandardTcpPort(const StandardTcpPort& port) {
    // Exactly one of host name and address must be given: both empty compares true with true, both
    // set false with false, and either is refused.
    if (!portNameChars(port.name) || port.hostName.empty() == port.ipAddress.empty() || port.portNumber == 0 ||
        port.portNumber > 65535)
        return ERROR_INVALID_PARAMETER;
    if (!port.hostName.empty() && !portNameChars(port.hostName))
        return ERROR_INVALID_PARAMETER;
    if (!port.ipAddress.empty() && !dottedAddress(port.ipAddress))
        return ERROR_INVALID_PARAMETER;
    // A name that reads as one of the spooler's own port forms would mean that form instead.
    if (validPortName(port.name))
        return ERROR_INVALID_PARAMETER;
    return guardStatus([&] {
        // Declared outside the transaction because the lambda's return leaves only the transaction
        // body, not this call.
        DWORD rc = ERROR_SUCCESS;
        systemdb::transaction(true, [&](Database& db) {
            // Checks sp_ports, where the port's name is also entered below, by folded name.
            Statement taken(db.handle(), "SELECT 1 FROM sp_ports WHERE fold=?");
            taken.bind(1, systemdb::fold(port.name));
            if (taken.step()) {
                rc = ERROR_ALREADY_EXISTS;
                return;
            }
            taken.reset();
            Statement s(db.handle(), "INSERT INTO sp_tcp_ports(name, fold, host_name, ip_address, port_number, "
                                     "protocol) VALUES(?,?,?,?,?,1)");
            s.bind(1, port.name).bind(2, systemdb::fold(port.name)).bind(3, port.hostName).bind(4, port.ipAddress);
            s.bind(5, static_cast<int64_t>(port.portNumber)).run();
            // The port needs a row in each table under the same fold; one transaction keeps either
            // from being stored alone.
            Statement p(db.handle(), "INSERT INTO sp_ports(name, fold, description) VALUES(?,?,?)");
            p.bind(1, port.name).bind(2, systemdb::fold(port.name)).bind(3, std::string_view("Standard TCP/IP Port"));
            p.run();
            // Comes after both inserts so that the views include the new port.
            refreshRegistryViews(db);
        });
        return rc;
    });
}

// The status from guardStatus is dropped, so after a database failure the caller gets an empty
// list, the same as when no ports exist.
std::vector<StandardTcpPort> standardTcpPorts() {
    std::vector<StandardTcpPort> out;
    guardStatus([&] {
        systemdb::transaction(false, [&](Database& db) { out = loadTcpPorts(db); });
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    return out;
}

} // namespace vkr::spooler
