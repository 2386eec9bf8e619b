// How a printer queue or a port becomes the IPv4 address a network route talks to.
#pragma once

#include <string>

namespace romwriter {

class CNDXIPAddressResolver {
public:
    virtual ~CNDXIPAddressResolver() = default;
    virtual int Resolve(int kind, const std::string& text) = 0;
    // The resolved address; null while there is none.
    virtual const char* GetAddress() const = 0;
};

class CNDXWinIPAddressResolver : public CNDXIPAddressResolver {
public:
    // kind 0 a queue name, 1 a port name, 2 an address; 1 on success, 0 keeps the old address.
    int Resolve(int kind, const std::string& text) override;
    const char* GetAddress() const override { return address_.empty() ? nullptr : address_.c_str(); }

private:
    std::string address_;
};

// The queue's port name from the spooler's printer key; false when missing.
bool GetPrinterPortName(std::string& text);
// The standard TCP/IP port's address (HostName looked up when it is a name, else IPAddress).
bool GetTcpIpPortAddress(std::string& text);
// Four groups of digits, each at most 255, separated by single dots.
bool IsDottedIPv4(const std::string& text);

} // namespace romwriter
