/*
 * Turns the caller's choice of printer into the selected record, and prints files to that
 * selection through the spooler. A local choice leads from a port name through the print queues
 * and the registry to a USB location, or takes the location from a device path, and is then
 * matched against the devices Romwriter reports. A network choice is stored as given, without
 * contacting the printer. SearchPort clears the search state and runs the search before it
 * returns, CheckPort reads that state, and SendPrnFile needs a selection made earlier. The lock
 * guards the search state, not the selected record.
 */
#include "manager_device.h"

#include "bdapi_access.h"
#include "discovery.h"
#include "vkccc.h"

#include <winsock2.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace calibrixmgr {

namespace {

constexpr int kQueryMax = 128;
// One byte stays free for the closing zero: names are copied into a cleared field without their
// own.
constexpr size_t kAddressChars = sizeof(PortDescriptor::name) - 1;
constexpr size_t kTargetChars = std::size(SnmpTargetRecord{}.address) - 1;
constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char16_t kTcpPortsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

// Empty text returns early because the conversion call rejects a length of zero. The room is two
// bytes for each character; text that needs more fails to convert and comes back empty.
std::string ansi(const std::u16string& wide) {
    if (wide.empty())
        return {};
    std::string out(wide.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::u16string wide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The local queues, level 2; empty when there are none.
std::vector<uint8_t> localQueues(DWORD& count) {
    // The first call only asks for the size. The names in the entries point into the returned
    // buffer, so it must outlive them. If the queues grow between the two calls, the second fails
    // and the result counts as no queues.
    DWORD needed = 0;
    count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<uint8_t> buffer(needed);
    if (!needed || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
        count = 0;
    return buffer;
}

// A REG_SZ value of an opened key; empty when missing.
std::u16string stringValue(HKEY key, const char16_t* name) {
    WCHAR text[512] = {};
    // The last character of the zeroed buffer is withheld from the call, so a value stored without
    // its zero still ends properly. A value too long for the rest is treated as missing.
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::u16string(text);
}

// The result may be a list of ports separated by commas; the caller cuts it.
std::u16string queuePort(const std::u16string& queue) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrintersKey + queue).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::u16string port = stringValue(key, u"Port");
    RegCloseKey(key);
    return port;
}

bool HasBdapiLibrary(const std::string& printer) {
    return !vkccc::FindBdapiLibraryPath(printer.c_str()).IsEmpty();
}

// The driver name travels along so that the search can tell a printer of another model from no
// printer at all.
struct QueueFound {
    std::string locationId, queue, driver;
};

// The queue on `port` whose printer has a USB location and a library; empty when none.
QueueFound FindPrinterByPort(const std::u16string& port) {
    DWORD count = 0;
    std::vector<uint8_t> buffer = localQueues(count);
    auto* queues = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const PRINTER_INFO_2W& q = queues[i];
        if (!q.pPrinterName || !*q.pPrinterName || !q.pPortName || !*q.pPortName)
            continue;
        const std::u16string ports(q.pPortName);
        const size_t comma = ports.find(u',');
        // A queue matches by its whole port text or by the first port of its list: "USB001,LPT1:"
        // matches "USB001" but not "LPT1:".
        if (ports != port && (comma == std::u16string::npos || ports.substr(0, comma) != port))
            continue;
        std::u16string registered = queuePort(q.pPrinterName);
        if (registered.empty())
            continue;
        // A port list leads to its first port's device.
        registered = registered.substr(0, registered.find(u','));
        char path[vkccc::kDevicePathSize] = {}, instance[vkccc::kDevicePathSize] = {}, location[64] = {};
        // The chain runs from port to device path, instance and location. A break at one step
        // moves on to the next queue, since several queues can share the port.
        if (vkccc::FindUsbPrintPortPath(ansi(registered).c_str(), path) != 1 ||
            !vkccc::DevicePathToInstanceId(path, instance, sizeof instance))
            continue;
        vkccc::GetUsbLocationId(instance, location);
        if (!location[0])
            continue;
        const std::string name = ansi(q.pPrinterName);
        if (!HasBdapiLibrary(name))
            continue;
        return {location, name, q.pDriverName ? ansi(q.pDriverName) : std::string()};
    }
    return {};
}

// Text before the "\\?\" prefix is dropped. The result is empty without that prefix or when the
// path does not convert.
std::string DevicePathToLocationId(const std::u16string& devicePath) {
    const size_t at = devicePath.find(u"\\\\?\\");
    if (at == std::u16string::npos)
        return {};
    char instance[vkccc::kDevicePathSize] = {}, location[64] = {};
    if (!vkccc::DevicePathToInstanceId(ansi(devicePath.substr(at)).c_str(), instance, sizeof instance))
        return {};
    vkccc::GetUsbLocationId(instance, location);
    return location;
}

// Tests the form alone: four groups of one to three digits. "10.0.0" fails for having two dots,
// "10..0.1" at the second dot, where no digit has been counted. The empty branch is intended, as
// its condition has already counted the digit.
bool dottedIpv4(const std::string& text) {
    int parts = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (!digits)
                return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && ++digits <= 3) {
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

// Folds the letters a to z only; other characters must be identical.
bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::string ResolvePortAddress(const std::u16string& port) {
    HKEY ports = nullptr;
    // An empty port is refused first because the search for contained text further down would
    // match every name with it.
    if (port.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpPortsKey, 0, KEY_READ, &ports) != ERROR_SUCCESS)
        return {};
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        DWORD chars = 256;
        if (RegEnumKeyExW(ports, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    // Both texts are cleared before the subkey is opened, so one that does not open cannot pass on
    // the values of the subkey read before it.
    auto values = [&](const std::u16string& name, std::u16string& ip, std::u16string& host) {
        HKEY k = nullptr;
        ip.clear();
        host.clear();
        if (RegOpenKeyExW(ports, name.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return;
        ip = stringValue(k, u"IPAddress");
        host = stringValue(k, u"HostName");
        RegCloseKey(k);
    };
    std::u16string result, ip, host;
    // The port's own subkey first: a longer port name that contains this one is another printer.
    for (const auto& name : names)
        if (equalNoCase(name, port)) {
            values(name, ip, host);
            // The address is preferred to the host name. A subkey with neither leaves the result
            // empty, and the wider search below still runs.
            result = !ip.empty() ? ip : host;
            if (!result.empty())
                break;
        }
    for (size_t i = 0; result.empty() && i < names.size(); ++i) {
        values(names[i], ip, host);
        if (names[i].find(port) != std::u16string::npos) {
            if (!ip.empty())
                result = ip;
            else if (!host.empty())
                result = host;
        } else if (host.find(port) != std::u16string::npos) {
            result = names[i];
        }
    }
    RegCloseKey(ports);
    std::string address = ansi(result);
    if (!address.empty() && !dottedIpv4(address)) {
        // The lookup needs Winsock already started in the process. Only the first IPv4 address is
        // used; when the lookup fails, the host name itself is returned, so the result is not
        // always a dotted address.
        if (hostent* h = gethostbyname(address.c_str()); h && h->h_addrtype == AF_INET && h->h_addr_list[0]) {
            const auto* b = reinterpret_cast<const uint8_t*>(h->h_addr_list[0]);
            char text[16];
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
            address = text;
        }
    }
    return address;
}

void ManagerDevice::SetSearching(bool on) {
    EnterCriticalSection(&lock_);
    state_.searching = on ? 1 : 0;
    LeaveCriticalSection(&lock_);
}

// Sizes are checked first, then the state is cleared, then the search runs on the calling thread,
// so its outcome is final on return. An unknown kind clears the state but keeps the earlier
// selection.
int ManagerDevice::SearchPort(const char16_t* target, const char16_t* devicePath, int kind) {
    // A name that does not fit its field is refused whole, before the earlier selection is touched.
    if (kind == kSearchLocal && settings_.driverName.size() > kAddressChars)
        return kMgrBadValue;
    // The port is resolved here just to measure the queue name and resolved again by the search. A
    // port without a printer gives an empty name, passes, and is reported by the search instead.
    if (kind == kSearchLocal && target && !(devicePath && *devicePath) &&
        FindPrinterByPort(target).queue.size() > kAddressChars)
        return kMgrBadValue;
    // Two limits apply: the characters must fit the SNMP record and the ANSI bytes the shorter
    // name field. SearchNetworkPrinter copies without checking and relies on this test.
    if (kind == kSearchNetwork && target &&
        (std::char_traits<char16_t>::length(target) > kTargetChars || ansi(target).size() > kAddressChars))
        return kMgrBadValue;
    EnterCriticalSection(&lock_);
    state_ = SearchState{};
    if (kind == kSearchLocal || kind == kSearchNetwork)
        state_.kind = kind;
    LeaveCriticalSection(&lock_);
    if (kind == kSearchLocal)
        return SearchPrinterPorts(target, devicePath);
    if (kind == kSearchNetwork)
        return SearchNetworkPrinter(target);
    return kMgrBadValue;
}

// Copies the state under one hold of the lock and judges the copy. The kind is compared first
// because the flags describe the latest search only: after a local search, asking about the
// network gives kMgrCheckOtherKind whatever was found.
int ManagerDevice::CheckPort(int kind) {
    EnterCriticalSection(&lock_);
    const SearchState s = state_;
    LeaveCriticalSection(&lock_);
    if (kind != s.kind)
        return kMgrCheckOtherKind;
    if (s.searching)
        return kMgrCheckSearching;
    if (s.found && s.otherModel)
        return kMgrCheckOtherModel;
    return s.found ? static_cast<int>(kMgrOk) : kMgrCheckNotFound;
}

int ManagerDevice::SearchPrinterPorts(const char16_t* target, const char16_t* devicePath) {
    const int productIds[] = {static_cast<int>(settings_.productId), 0};
    const int vendorIds[] = {romwriter::kMakerVendorId, 0};
    const std::string& driver = settings_.driverName;
    SetSearching(true);
    // The old selection goes before any check, so a failed search leaves no device selected and
    // SendPrnFile then answers kMgrNoDevice.
    selected_.reset();
    // Failures after this point return through here; otherwise CheckPort would go on reporting a
    // running search.
    auto fail = [&](int result) {
        SetSearching(false);
        return result;
    };
    if (!romwriter_ || !romwriter_->queryDevice)
        return fail(kMgrRomwriterIncomplete);
    if (!target)
        return fail(kMgrNoSuchPrinter);
    // A device path that is not empty decides alone; the target must then still be non-null, but
    // its text is not used.
    const bool byPath = devicePath && *devicePath;
    QueueFound queue;
    if (!byPath) {
        queue = FindPrinterByPort(target);
        if (queue.locationId.empty() || queue.queue.empty())
            return fail(kMgrNoSuchPrinter);
        if (queue.queue.size() > kAddressChars)
            return fail(kMgrBadValue); // renamed since the check above
        // The names must be identical. The printer counts as found but of another model, and no
        // record is selected. The three flags change under one hold of the lock, so CheckPort
        // cannot see the printer as found without the model mark.
        if (queue.driver != driver) {
            EnterCriticalSection(&lock_);
            state_.found = 1;
            state_.otherModel = 1;
            state_.searching = 0;
            LeaveCriticalSection(&lock_);
            return kMgrOtherDriver;
        }
    } else {
        queue.locationId = DevicePathToLocationId(devicePath);
        if (queue.locationId.empty())
            return fail(kMgrNoSuchPrinter);
    }
    std::vector<DeviceRecord> records(kQueryMax);
    std::memset(records.data(), 0, records.size() * sizeof(DeviceRecord));
    int found = 0;
    romwriter_->queryDevice(vkccc::kRecordUsbPrint, kQueryMax, records.data(), &found, productIds, vendorIds, nullptr);
    // The loop is bounded by the array as well as by the reported count.
    for (int i = 0; i < found && i < kQueryMax; ++i) {
        const DeviceRecord& r = records[static_cast<size_t>(i)];
        // The comparison stops at the field's size, so a location that fills the field needs no
        // closing zero.
        if (strncmp(r.port.locationId, queue.locationId.c_str(), sizeof r.port.locationId) != 0)
            continue;
        auto record = std::make_unique<DeviceRecord>(r);
        PortDescriptor& d = record->port;
        std::memset(d.name, 0, sizeof d.name);
        // A queue found by port is known to have a library, so its name is used with the BDAPI
        // kind. A device path brings no queue name: the driver name takes its place if a library
        // is found for it, otherwise the kind is kPortPrn and the name stays empty.
        if (!byPath) {
            std::memcpy(d.name, queue.queue.data(), queue.queue.size());
            d.kind = kPortBdapi;
        } else if (HasBdapiLibrary(driver)) {
            std::memcpy(d.name, driver.data(), driver.size());
            d.kind = kPortBdapi;
        } else {
            d.kind = kPortPrn;
        }
        d.syncMode = 1;
        d.readTotalMultiplier = 0;
        d.readTotalConstant = 0;
        d.writeTotalMultiplier = 0;
        d.writeTotalConstant = kSelectedWriteTimeoutMs;
        // The record is in place before the state says found.
        selected_ = std::move(record);
        EnterCriticalSection(&lock_);
        state_.found = 1;
        state_.searching = 0;
        LeaveCriticalSection(&lock_);
        return kMgrOk;
    }
    return fail(kMgrNoSuchPrinter);
}

// Success means that the address was stored, not that a printer answered. The caller must have
// checked the length. A null address still drops the earlier selection and SNMP target.
int ManagerDevice::SearchNetworkPrinter(const char16_t* address) {
    searchObject_.reset();
    selected_.reset();
    snmpTarget_.reset();
    if (!address)
        return kMgrNoSuchPrinter;
    searchObject_ = std::make_unique<CSearchUIB>();
    selected_ = std::make_unique<DeviceRecord>();
    snmpTarget_ = std::make_unique<SnmpTargetRecord>();
    std::memset(selected_.get(), 0, sizeof(DeviceRecord));
    std::memset(snmpTarget_.get(), 0, sizeof(SnmpTargetRecord));
    const size_t n = std::char_traits<char16_t>::length(address);
    // The closing zero is not copied; the cleared record supplies it.
    std::memcpy(snmpTarget_->address, address, n * sizeof(char16_t));
    std::memcpy(snmpTarget_->address2, address, n * sizeof(char16_t));
    selected_->port.kind = kPortNet;
    selected_->port.addressKind = 2;
    const std::string text = ansi(address);
    std::memcpy(selected_->port.name, text.data(), text.size());
    EnterCriticalSection(&lock_);
    state_.found = 1;
    LeaveCriticalSection(&lock_);
    return kMgrOk;
}

// Finds a local queue for the selected printer and sends the file through it as one raw job.
// kMgrOk tells that the spooler took the job, not that it was printed.
int ManagerDevice::SendPrnFile(const char16_t* path) {
    if (!path)
        return kMgrBadValue;
    if (!selected_)
        return kMgrNoDevice;
    const std::u16string target = wide(std::string(selected_->port.name, strnlen(selected_->port.name, sizeof selected_->port.name)));
    const bool network = selected_->port.kind == kPortNet;
    std::u16string queueName;
    DWORD count = 0;
    std::vector<uint8_t> buffer = localQueues(count);
    auto* queues = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count && queueName.empty(); ++i) {
        const PRINTER_INFO_2W& q = queues[i];
        if (!q.pPrinterName)
            continue;
        // A queue matches by name or, for a network selection, by the address its port resolves
        // to. Resolving reads the registry and may look up a host name for each queue, so it is
        // left out for local printers. The first match wins.
        if (target == q.pPrinterName ||
            (network && q.pPortName && !target.empty() && wide(ResolvePortAddress(q.pPortName)) == target))
            queueName = q.pPrinterName;
    }
    if (queueName.empty())
        return kMgrNoSuchPrinter;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(queueName.data(), &printer, nullptr))
        return kMgrChannelClosed;
    DOC_INFO_1W doc{};
    doc.pDocName = const_cast<LPWSTR>(u"CalibrixJob");
    // RAW passes the bytes on without the driver rendering them.
    doc.pDatatype = const_cast<LPWSTR>(u"RAW");
    if (!StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc))) {
        ClosePrinter(printer);
        return kMgrJobFailed;
    }
    bool ok = StartPagePrinter(printer);
    std::vector<uint8_t> data;
    if (ok) {
        // The file is opened after the job has started, so a missing file also takes the abort
        // path below.
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ok = f != INVALID_HANDLE_VALUE;
        if (ok) {
            const DWORD size = GetFileSize(f, nullptr);
            DWORD got = 0;
            data.resize(size == INVALID_FILE_SIZE ? 0 : size);
            // An empty file, an unknown size or a short read fails the job.
            ok = !data.empty() && ReadFile(f, data.data(), size, &got, nullptr) && got == size;
            CloseHandle(f);
        }
    }
    DWORD written = 0;
    ok = ok && WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written);
    if (!ok) {
        // A job that failed is taken out again: the printer gets no half or empty job.
        AbortPrinter(printer);
        ClosePrinter(printer);
        return kMgrJobFailed;
    }
    ok = EndPagePrinter(printer) && EndDocPrinter(printer);
    ClosePrinter(printer);
    return ok ? static_cast<int>(kMgrOk) : kMgrJobFailed;
}

} // namespace calibrixmgr
