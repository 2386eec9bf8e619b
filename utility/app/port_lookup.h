// From a queue or port text to the target the manager searches: the queue's port, the first port of a
// list, and the network address behind a standard TCP/IP port.
#pragma once

#include <afxwin.h>

#include <vkr/win/spooler.h>

#include <cstdint>
#include <vector>

// True when the text is not null and holds only digits and dots (also when empty).
bool IsDottedText(LPCWSTR text);
// The text before its first comma, with the warning "MSG_010_01" when it had one (not when quiet).
CString FirstPortOfList(LPCWSTR text);
// The address of the standard TCP/IP port that the port text names; empty when none. A subkey named
// exactly as the port wins over the first one whose name merely contains it.
CString NetworkAddressOfPort(LPCWSTR port);
// A host name as its first IPv4 address; a dotted address, or a name that does not resolve, stays.
CString ResolveHostName(const CString& text);
// The port of the first local queue named so (without regard to case); the port text when none.
CString PortOfQueue(const CString& queue, const CString& portText);
// The local queues with their level-2 information; no entries when the enumeration fails.
struct LocalQueueList {
    std::vector<uint8_t> buffer;
    DWORD count = 0;
    const PRINTER_INFO_2W* begin() const { return reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data()); }
    const PRINTER_INFO_2W* end() const { return begin() + count; }
};
LocalQueueList LocalQueues();
// The target of the command-line start: queue or port text, first port of a list, network address.
CString ResolveTarget(const CString& queue, const CString& portText);
