// Standard TCP/IP ports and the registry views of the spooler: what the settings utility reads to turn a
// queue into an address, and that nobody writes there but the spooler.
#include "spool_fixture.h"
#include "vkr/tcp_ports.h"
#include "vkr/win/registry.h"

#include <cstring>

using namespace spooltest;

namespace {

// Both paths end in a backslash because open() appends the key's name directly.
const char* kPrinters = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
const char* kPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// Returns a marker in angle brackets when the value is absent or is not a string. An absent value
// thus differs from an empty one, which matters for the HostName that must exist and be empty.
std::string text(HKEY key, const char* name) {
    char buf[256] = {};
    DWORD type = 0, size = sizeof buf;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) != ERROR_SUCCESS)
        return "<missing>";
    return type == REG_SZ ? std::string(buf) : "<type " + std::to_string(type) + ">";
}

// Checks the call and the type with EXPECT, so a missing value is reported here and the caller
// then compares 0.
DWORD number(HKEY key, const char* name) {
    DWORD v = 0, type = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_DWORD});
    return v;
}

// Returns null on failure so that a test can also assert that a key does not exist. A key that was
// opened is the caller's to close.
HKEY open(const char* view, const char* name, REGSAM sam = KEY_READ) {
    std::string path = view;
    path += name;
    HKEY k = nullptr;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &k) == ERROR_SUCCESS ? k : nullptr;
}

} // namespace

TEST_F(Spooler, StandardTcpPortsAreCheckedWhenAdded) {
    using vkr::spooler::StandardTcpPort;
    // Each port is given as name, host name, address and port number. Exactly one of the host name
    // and the address must be filled in.
    struct Case {
        StandardTcpPort port;
        DWORD result;
    } cases[] = {
        {{u"IP_192.0.2.10", u"", u"192.0.2.10", 9100}, ERROR_SUCCESS},
        {{u"ip_192.0.2.10", u"", u"192.0.2.11", 9100}, ERROR_ALREADY_EXISTS},
        {{u"FILE:", u"", u"192.0.2.11", 9100}, ERROR_INVALID_PARAMETER},
        {{u"LPT1:", u"", u"192.0.2.11", 9100}, ERROR_INVALID_PARAMETER},
        {{u"Both", u"printer-b", u"192.0.2.11", 9100}, ERROR_INVALID_PARAMETER},
        {{u"Neither", u"", u"", 9100}, ERROR_INVALID_PARAMETER},
        {{u"BadAddress", u"", u"192.0.2.300", 9100}, ERROR_INVALID_PARAMETER},
        {{u"BadHost", u"printer b", u"", 9100}, ERROR_INVALID_PARAMETER},
        {{u"NoPort", u"printer-b", u"", 0}, ERROR_INVALID_PARAMETER},
        {{u"TCP:printer-b", u"printer-b", u"", 9100}, ERROR_INVALID_PARAMETER},
        {{u"Back\\slash", u"printer-b", u"", 9100}, ERROR_INVALID_PARAMETER},
        {{u"PrinterB", u"printer-b", u"", 9101}, ERROR_SUCCESS},
    };
    // The rows run in order against the same spooler: the second is refused because the first has
    // already taken its name in another case.
    for (const auto& c : cases)
        EXPECT_EQ(vkr::spooler::addStandardTcpPort(c.port), c.result) << vkr::toUtf8(c.port.name);
    auto ports = vkr::spooler::standardTcpPorts();
    // Two of the twelve rows succeed, so a refused port that had been stored anyway would show up
    // in this count.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, u"IP_192.0.2.10");
    EXPECT_EQ(ports[1].portNumber, 9101u);
}

TEST_F(Spooler, RegistryViewsAnswerFromTheSpoolersTablesAndRefuseWrites) {
    ASSERT_EQ(vkr::spooler::addStandardTcpPort({u"IP_192.0.2.10", u"", u"192.0.2.10", 9100}), DWORD{ERROR_SUCCESS});
    ASSERT_EQ(vkr::spooler::addStandardTcpPort({u"PrinterB", u"printer-b", u"", 9101}), DWORD{ERROR_SUCCESS});
    // Gives the queue two ports, with a space after the comma, so the view has to cut the list
    // correctly to show the first one.
    HANDLE net = addPrinter(u"Net Queue", u"IP_192.0.2.10, FILE:");
    ASSERT_NE(net, nullptr) << GetLastError();

    HKEY queue = open(kPrinters, "Net Queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(text(queue, "Port"), "IP_192.0.2.10") << "the queue's first port";
    EXPECT_EQ(text(queue, "Printer Driver"), "VK-R2200");
    RegCloseKey(queue);
    HKEY fileQueue = open(kPrinters, "VK-R2200 Test");
    ASSERT_NE(fileQueue, nullptr);
    // The full path is expected after FILE:, just as the fixture passed it to AddPrinterW.
    EXPECT_EQ(text(fileQueue, "Port"), "FILE:" + output.string());
    RegCloseKey(fileQueue);

    HKEY byAddress = open(kPorts, "IP_192.0.2.10");
    ASSERT_NE(byAddress, nullptr);
    // The value must be present and empty, since text() would return "<missing>" if it were not
    // there.
    EXPECT_EQ(text(byAddress, "HostName"), "");
    EXPECT_EQ(text(byAddress, "IPAddress"), "192.0.2.10");
    EXPECT_EQ(number(byAddress, "PortNumber"), 9100u);
    EXPECT_EQ(number(byAddress, "Protocol"), 1u);
    RegCloseKey(byAddress);
    HKEY byName = open(kPorts, "PrinterB");
    ASSERT_NE(byName, nullptr);
    // The counterpart of the port above: this one was added with a host name and no address.
    EXPECT_EQ(text(byName, "HostName"), "printer-b");
    EXPECT_EQ(number(byName, "PortNumber"), 9101u);

    // Nobody but the spooler writes there: not a value, not a key, not a deletion from above.
    HKEY writable = open(kPrinters, "Net Queue", KEY_ALL_ACCESS);
    // Opening with full access succeeds. It is the individual writes through the key that are
    // refused.
    ASSERT_NE(writable, nullptr);
    // A complete UTF-16 string, "X" with its terminator in 4 bytes, so the refusals below cannot
    // be put down to malformed data.
    const BYTE data[] = {'X', 0, 0, 0};
    EXPECT_EQ(RegSetValueExW(writable, u"Port", 0, REG_SZ, data, sizeof data), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(writable, u"Port"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(writable, u"Extra", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(writable, u"Extra", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND) << "nothing was made";
    // Tries from the root by full path, so the refusal does not depend on going through a key that
    // was opened in the view.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Forged",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    // The key named here is the parent of both views, so the protection has to be noticed from
    // above as well. The next call, with a null subkey, aims at the contents of the queue's own
    // key.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(writable, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(byName, u"HostName", 0, REG_SZ, data, sizeof data), ERROR_ACCESS_DENIED);
    RegCloseKey(byName);
    RegCloseKey(writable);
    // Beside the views the registry is as writable as ever.
    HKEY print = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Other", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &print, nullptr),
              ERROR_SUCCESS);
    // The same data that was refused in the views is accepted here, which confirms that the
    // location was the reason.
    EXPECT_EQ(RegSetValueExW(print, u"Value", 0, REG_SZ, data, sizeof data), ERROR_SUCCESS);
    RegCloseKey(print);

    // The views follow the spooler: a renamed port list, a deleted queue.
    PRINTER_INFO_2W* info = nullptr;
    // Read through the net handle and written back with another port, so the other settings of the
    // queue stay as they were.
    auto buf = twoCall([&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterW(net, 2, b, n, need); });
    info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    std::u16string ports = u"PrinterB";
    // Points at a local string, which has to live until SetPrinterW returns.
    info->pPortName = ports.data();
    info->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterW(net, 2, reinterpret_cast<LPBYTE>(info), 0)) << GetLastError();
    // Opened afresh, and the new port must be there with nothing having written to the registry
    // directly.
    queue = open(kPrinters, "Net Queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(text(queue, "Port"), "PrinterB");
    RegCloseKey(queue);
    ASSERT_TRUE(DeletePrinter(net));
    // Deleting the printer does not close the handle, so that is done separately.
    ClosePrinter(net);
    EXPECT_EQ(open(kPrinters, "Net Queue"), nullptr);
}
