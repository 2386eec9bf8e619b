/*
 * Finds devices by kind and turns a DeviceRecord into a connected session. OpenDeviceSession works
 * on a copy of the port settings: for types 120 and 130 RelocateDevice first finds the device
 * again, then time-outs are set by kind, the session connects, starts its packet protocol and
 * passes through PrepareDevice. DriveControlSwitch, reached from both RelocateDevice and
 * PrepareDevice, moves a device in mode 0 away from its disc-drive side and waits for the answer.
 * SetPowerUpNotice keeps the window and message numbers as shared state, so it must be called
 * before a switch for the notices to be posted.
 */
#include "device_open.h"

#include "device_session.h"
#include "drive_control.h"
#include "net_discovery.h"
#include "romwriter_session.h"
#include "status_reply.h"

#include <vkr/clock.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

namespace {

std::atomic<HWND> noticeWindow{nullptr};
std::atomic<UINT> noticeStart{0}, noticeEnd{0};

// These id lists are passed on without a length; the 0 closes each one.
constexpr int32_t kMakerVendors[] = {kMakerVendorId, 0};
// How long the printer side may take to show up after a switch.
constexpr uint64_t kPrinterSideMs = 10000;
constexpr int32_t kHidProducts[] = {kProductHid, 0};
constexpr int32_t kPrinterProducts[] = {kProductPrinter, 0};
constexpr int32_t kBothProducts[] = {kProductHid, kProductPrinter, 0};

// RelocateDevice takes '0' as a device still to be switched and skips records where this is NUL,
// which have no firmware id.
char modeDigit(const DeviceRecord& r) {
    return r.firmwareId[0];
}

// The location id is L followed by exactly two characters.
bool oneDeeper(const char* id, const std::string& l) {
    return std::strlen(id) == l.size() + 2 && std::strncmp(id, l.c_str(), l.size()) == 0;
}

// The reverse of oneDeeper: "AB01" gives "AB". An id of two characters or fewer comes back whole.
std::string cutTwo(const char* id) {
    std::string s = id;
    return s.size() > 2 ? s.substr(0, s.size() - 2) : s;
}

// Zeroing first leaves no tail of a longer old id behind a shorter new one; lstrcpynA cuts an id
// that is too long and still terminates it.
void setLocation(PortDescriptor& d, const std::string& id) {
    std::memset(d.locationId, 0, sizeof d.locationId);
    lstrcpynA(d.locationId, id.c_str(), sizeof d.locationId);
}

// The outside drive-control library, bound only while a switch runs.
using drivegate::DriveControl;
using CreateDriveControlFn = int32_t (*)(const char16_t* path, DriveControl** object);
using DeleteDriveControlFn = void (*)(DriveControl* object);

int32_t driveSwitch(const DeviceRecord* drives, int32_t found) {
    HMODULE lib = LoadLibraryW(u"Drivegate10.dll");
    if (!lib)
        return 0;
    auto create = reinterpret_cast<CreateDriveControlFn>(GetProcAddress(lib, "CreateDriveControl"));
    auto remove = reinterpret_cast<DeleteDriveControlFn>(GetProcAddress(lib, "DeleteDriveControl"));
    int32_t ok = create && remove ? 1 : 0;
    // Two rounds run even when fewer drives were found; a missing one is passed as an empty path.
    // The first failure ends the loop, so 1 means that both rounds succeeded.
    for (int32_t drive = 0; ok && drive < 2; ++drive) {
        char path[vkccc::kDevicePathSize] = {};
        if (drive < found)
            vkccc::FindDevicePathByLocationId(&kDiscDriveInterface, drives[drive].port.locationId, path);
        std::u16string wide(path, path + std::strlen(path));
        DriveControl* c = nullptr;
        if (create(wide.c_str(), &c) != 0 || !c) {
            ok = 0;
            break;
        }
        uint32_t state = 0;
        // Switch is called only while the bit of value 4 is clear: state 3 switches, state 4
        // already counts as done. The object is deleted either way, before its library is
        // unloaded.
        if (c->Prepare() != 0 || c->GetState(&state) != 0 || (!(state & 4) && c->Switch(0) != 0))
            ok = 0;
        remove(c);
    }
    FreeLibrary(lib);
    return ok;
}

} // namespace

// Acts only when both read values are 0, so time-outs set earlier are kept. The kind and the
// time-outs must therefore be final before this call.
void BoundReads(PortDescriptor& d) {
    if (d.kind == kPortPrn && d.readTotalMultiplier == 0 && d.readTotalConstant == 0)
        d.readTotalConstant = kPrinterPortReadMs;
}

void SetPowerUpNotice(HWND window, UINT start, UINT end) {
    noticeWindow = window;
    noticeStart = window ? start : 0;
    noticeEnd = window ? end : 0;
}

void QueryDevice(int32_t kind, int32_t max, DeviceRecord* records, int32_t* found, const int32_t* products,
                 const int32_t* vendors, const char* filter) {
    // Cleared before the checks, so a null buffer, a max of 0 or less and an unknown kind all
    // report 0 devices.
    if (found)
        *found = 0;
    if (!records || max <= 0 || !found)
        return;
    std::memset(records, 0, sizeof(DeviceRecord) * static_cast<size_t>(max));
    switch (kind) {
    case 0:
    case 1:
        vkccc::QueryComLptDevices(max, records, found, kind);
        break;
    case 2: {
        // Printers fill the front and HID devices the rest: with max 10 and 3 printers, the second
        // search gets 7 slots from index 3.
        int32_t printers = 0, hids = 0;
        vkccc::EnumerateUsbDevices(max, records, &printers, &vkccc::kUsbPrintInterface, 4, products, vendors,
                                   filter);
        if (printers < max)
            vkccc::EnumerateUsbDevices(max - printers, records + printers, &hids,
                                       vkccc::GetHidInterfaceGuid(), 5, products, vendors, filter);
        *found = printers + hids;
        break;
    }
    case 3:
        vkccc::QueryNetworkDevices(max, records, found, 3, EtherTimeoutMs());
        break;
    case 4:
        vkccc::EnumerateUsbDevices(max, records, found, &vkccc::kUsbPrintInterface, 4, products, vendors,
                                   filter);
        break;
    case 5:
        vkccc::EnumerateUsbDevices(max, records, found, vkccc::GetHidInterfaceGuid(), 5, products, vendors,
                                   filter);
        break;
    case 6:
        vkccc::EnumerateUsbDevices(max, records, found, &kDiscDriveInterface, 5, products, vendors, filter);
        break;
    default:
        break;
    }
}

// *count brings the limit in and takes the number out, and records must have room for the limit.
// Finding nothing still returns 0. On -6 the records are untouched and *count is 0.
int32_t FindUsbDevice(const char* locationId, int32_t kind, DeviceRecord* records, int32_t* count) {
    int32_t wanted = count ? *count : 1;
    if (count)
        *count = 0;
    if (wanted < 0)
        return -6;
    // The extra slot reveals a surplus: a limit of 1 searches for 2, and a second hit gives -6
    // instead of an arbitrary choice.
    std::vector<DeviceRecord> found(static_cast<size_t>(wanted) + 1);
    // Dropping the last two characters makes the filter cover the neighbours on the same hub:
    // "AB01" searches with "AB". A null id, or one shorter than 3 or longer than 63 characters,
    // leaves the filter empty.
    std::string filter;
    if (locationId && std::strlen(locationId) < 64)
        filter = cutTwo(locationId).size() + 2 == std::strlen(locationId) ? cutTwo(locationId) : "";
    const int32_t* products = kind == 5 ? kHidProducts : kind == 4 ? kPrinterProducts : nullptr;
    const int32_t* vendors = kind == 6 ? nullptr : kMakerVendors;
    int32_t n = 0;
    QueryDevice(kind, wanted + 1, found.data(), &n, products, vendors, filter.c_str());
    if (n > wanted)
        return -6;
    for (int32_t i = 0; i < n; ++i)
        records[i] = found[static_cast<size_t>(i)];
    if (count)
        *count = n;
    return 0;
}

// Type 120 is looked for among the printers and type 130 among the HID devices. A type 120 that
// shows only its loader is switched here once and then waited for.
int32_t RelocateDevice(const CRomwriter& rw, PortDescriptor& d) {
    const int32_t type = rw.DeviceType();
    uint64_t switchedAt = 0;
    for (int run = 0; run < 2; ++run) {
        std::vector<DeviceRecord> all(256);
        int32_t hids = 0, printers = 0;
        QueryDevice(5, 256, all.data(), &hids, kBothProducts, kMakerVendors, nullptr);
        // Printers get what the HID devices left of the 256 slots. With none left, max is 0 and
        // QueryDevice reports no printers.
        QueryDevice(4, 256 - hids, all.data() + hids, &printers, kBothProducts, kMakerVendors, nullptr);
        const DeviceRecord* hid = all.data();
        const DeviceRecord* prn = all.data() + hids;

        if (!d.locationId[0]) {
            // Without a location id the device number counts from 0 through the devices found. The
            // id this yields stays in d, so later rounds search by place and do not count again.
            int32_t n = d.deviceNumber;
            if (type == 120) {
                int32_t loaders = 0;
                for (int32_t i = 0; i < hids; ++i)
                    if (modeDigit(hid[i]) == '0' && loaders++ == n) {
                        std::string id = hid[i].port.locationId;
                        setLocation(d, id.size() > 2 ? cutTwo(id.c_str()) : id);
                        break;
                    }
                // Printers are counted only when there is no loader at all. A number past the last
                // loader fails here instead of naming some printer.
                if (loaders > 0 && !d.locationId[0])
                    return 0;
                if (loaders == 0)
                    for (int32_t i = 0, k = 0; i < printers; ++i)
                        if (modeDigit(prn[i]) && k++ == n) {
                            setLocation(d, modeDigit(prn[i]) == '0' ? cutTwo(prn[i].port.locationId)
                                                                    : std::string(prn[i].port.locationId));
                            break;
                        }
            } else if (type == 130) {
                // A mode '0' device at "AB01" is stored as "AB", and the search one level deeper
                // below finds it again.
                for (int32_t i = 0, k = 0; i < hids; ++i)
                    if (modeDigit(hid[i]) && k++ == n) {
                        setLocation(d, modeDigit(hid[i]) == '0' ? cutTwo(hid[i].port.locationId)
                                                                : std::string(hid[i].port.locationId));
                        break;
                    }
            }
            if (!d.locationId[0])
                return 0;
        }
        const std::string l = d.locationId;
        const DeviceRecord* side = type == 120 ? prn : hid;
        const int32_t sides = type == 120 ? printers : hids;
        const int32_t kind = type == 120 ? kPortPrn : kPortHid;
        // A device exactly at the location wins over one below it. This pass skips mode '0'; the
        // next accepts '0' but skips '2', and moves the location id to the device it finds.
        for (int32_t i = 0; i < sides; ++i)
            if (modeDigit(side[i]) && modeDigit(side[i]) != '0' && l == side[i].port.locationId) {
                d.kind = kind;
                return 1;
            }
        for (int32_t i = 0; i < sides; ++i)
            if (modeDigit(side[i]) && modeDigit(side[i]) != '2' && oneDeeper(side[i].port.locationId, l)) {
                d.kind = kind;
                setLocation(d, side[i].port.locationId);
                return 1;
            }
        // Type 130 is not switched here; PrepareDevice does that on the connected session.
        if (type != 120)
            return 0;
        if (run > 0) {
            // The printer side comes up a moment after the switch answered: look again for a while.
            if (vkr::clock::nowMs() >= switchedAt + kPrinterSideMs)
                return 0;
            vkr::clock::sleepMs(500);
            // The loop's increment makes this 1 again, so the waiting rounds cannot reach the
            // switch a second time. They repeat every 500 ms until 10 seconds after the switch.
            run = 0;
            continue;
        }
        const DeviceRecord* loader = nullptr;
        for (int32_t i = 0; i < hids && !loader; ++i)
            if (modeDigit(hid[i]) == '0' && oneDeeper(hid[i].port.locationId, l))
                loader = &hid[i];
        if (!loader)
            return 0;
        PortDescriptor copy = loader->port;
        copy.syncMode = 1;
        CDeviceSession s;
        int32_t switched = s.Connect(&copy) ? s.DriveControlSwitch() : 0;
        if (!switched)
            return 0;
        switchedAt = vkr::clock::nowMs();
    }
    return 0;
}

// The caller owns the session returned; null means failure. The entry's port settings stay as they
// were, but its result becomes 105 when the printer is not ready.
CDeviceSession* CRomwriter::OpenDeviceSession(DeviceRecord* entry) {
    if (!entry)
        return nullptr;
    PortDescriptor d = entry->port;
    const int32_t type = DeviceType();
    if ((type == 120 || type == 130) && !RelocateDevice(*this, d))
        return nullptr;
    if (d.kind == kPortUsb)
        d.kind = type == 130 ? kPortHid : kPortPrn;
    switch (d.kind) {
    case kPortCom:
        d.syncMode = 1;
        // Turns the caller's numbering into the port's: with a base of 1, number 3 becomes 2.
        d.comIndex -= ComLptBase();
        // Reads return at once with what has come: the replies are waited for byte by byte above the
        // port. A per-byte multiplier of MAXDWORD with no constant would block the port for good.
        d.readTotalMultiplier = 0;
        d.readTotalConstant = 0;
        d.writeTotalMultiplier = 0;
        d.writeTotalConstant = 2000;
        break;
    case kPortLpt:
        d.syncMode = 1;
        d.lptIndex -= ComLptBase();
        d.readTotalMultiplier = 0;
        d.readTotalConstant = 500;
        d.writeTotalMultiplier = 0;
        d.writeTotalConstant = 2000;
        break;
    case kPortNet:
        return nullptr;
    case kPortPrn:
    case kPortHid:
    case kPortBdapi:
        d.syncMode = 1;
        d.readTotalMultiplier = d.readTotalConstant = d.writeTotalMultiplier = 0;
        d.writeTotalConstant = 2000;
        // Has to follow the zeroing above, since it gives a printer port its 50 ms only when both
        // read values are 0.
        BoundReads(d);
        break;
    default:
        break;
    }
    auto s = std::make_unique<CDeviceSession>();
    if (!s->Connect(&d))
        return nullptr;
    if (HasKey())
        s->SetKey(static_cast<uint16_t>(Key()));
    s->DrainInput();
    int32_t packet = s->QueryPacketSupport();
    // A record that already carries a result skips this block. Otherwise types 100, 102, 103 and 0
    // must be ready before packet mode starts, other types with packet support go to D4Initialize
    // without that test, and a device without packet support only has to be ready.
    if (entry->result == 0) {
        if (packet == 1) {
            if (type == 100 || type == 102 || type == 103 || type == 0) {
                if (!s->IsPrinterReady()) {
                    entry->result = 105;
                    return nullptr;
                }
                s->EnterPacketMode();
            } else {
                s->D4Initialize();
            }
        } else if (!s->IsPrinterReady()) {
            entry->result = 105;
            return nullptr;
        }
    }
    if (!PrepareDevice(s.get()))
        return nullptr;
    return s.release();
}

// Gives 1 when the device needs nothing more. Type 130 switches on its own session; type 120 in
// mode 0 is switched through a second session to the HID device on the same hub.
int32_t CRomwriter::PrepareDevice(CDeviceSession* s) {
    const int32_t type = DeviceType();
    if (type == 130)
        return s->DriveControlSwitch();
    if (type != 120)
        return 1;
    char model[64], version[64], file[64];
    int32_t mode = 0, selector = 0;
    if (!s->ReadDeviceIdFields(sizeof model, model, &mode, &selector, version, sizeof version, file,
                               sizeof file))
        return 0;
    if (mode != 0)
        return 1;
    char location[64] = {};
    if (!s->GetLocationId(location, sizeof location) || !location[0])
        return 0;
    DeviceRecord hid{};
    // The null count sets the limit to one, so two HID devices on the hub give -6 and the open
    // fails.
    if (FindUsbDevice(location, 5, &hid, nullptr) != 0)
        return 0;
    hid.port.syncMode = 1;
    CDeviceSession side;
    // The switch runs on the side session and not on s, so the poll callback and its value have to
    // be handed over.
    side.SetPollCallback(s->pollCallback(), s->pollValue());
    if (!side.Connect(&hid.port))
        return 0;
    return side.DriveControlSwitch();
}

// 1 means that no switch was needed or that the device answered with success; 0 stands alike for
// failure, abort and time-out.
int32_t CDeviceSession::DriveControlSwitch() {
    if (transport_ < 0 || kind() != kPortHid)
        return 0;
    char model[64], version[64], file[64];
    int32_t mode = 0, selector = 0;
    if (!ReadDeviceIdFields(sizeof model, model, &mode, &selector, version, sizeof version, file,
                            sizeof file) ||
        polledAbort())
        return 0;
    if (mode != 0)
        return 1;
    uint32_t value = 0;
    uint16_t value2 = 0;
    uint8_t flags = 0;
    if (!ReadHidState(&value, &value2, &flags))
        return 0;
    if (!(flags & 0x10))
        return 1;
    char location[64] = {};
    GetLocationId(location, sizeof location);
    DeviceRecord drives[2] = {};
    // The limit going in: a third drive on the hub makes the search fail with -6.
    int32_t found = 2;
    if (FindUsbDevice(location, 6, drives, &found) != 0)
        return 0;
    if (!driveSwitch(drives, found) || polledAbort())
        return 0;
    static constexpr uint8_t kReports[3][9] = {{0x01, 0x28, 0x32, 0x02, 0x00, 0xE0, 0x00, 0x00},
                                               {0x01, 0x28, 0x41, 0x03, 0x00, 0x30, 0x30, 0x30, 0x00},
                                               {0x01, 0x28, 0x32, 0x02, 0x00, 0xE1, 0x00, 0x00}};
    static constexpr int32_t kLengths[3] = {8, 9, 8};
    // Rows shorter than nine bytes are filled up with zeros, so kLengths tells how much to send.
    // Each report must be written whole before the next; a short write ends the switch.
    for (int i = 0; i < 3; ++i) {
        int32_t written = 0;
        if (VKCCC_WriteReport(transport_, 0, 1, kReports[i], kLengths[i], &written) <= 0 ||
            written != kLengths[i])
            return 0;
    }
    // Read once, so both notices go to the same window even if SetPowerUpNotice is called
    // meanwhile.
    HWND window = noticeWindow;
    uint64_t started = 0;
    if (window) {
        auto* block = static_cast<PowerUpNoticeBlock*>(std::calloc(1, sizeof(PowerUpNoticeBlock)));
        // Static because the posted message may be handled after this function has returned, and
        // the block points to it.
        static int32_t status;
        status = 0;
        if (block) {
            lstrcpynA(block->modelName, model, sizeof block->modelName);
            block->status = &status;
            // Once posted, the block belongs to the receiver; it is freed here only when the post
            // fails.
            if (!PostMessageW(window, noticeStart, 0, reinterpret_cast<LPARAM>(block)))
                std::free(block);
        }
        started = vkr::clock::nowMs();
    }
    int32_t result = 0;
    const uint64_t deadline = vkr::clock::deadlineAfter(300000);
    for (;;) {
        uint8_t report[128] = {};
        int32_t n = 0;
        int32_t r = VKCCC_ReadReport(transport_, 1, report, sizeof report, &n);
        if (r < 0)
            break;
        // Only a report of this shape ends the wait with an answer, where '0' in byte 3 means
        // success. Other reports are passed over until the deadline of 300000 ms, five minutes. At
        // least five bytes are needed because byte 4 is tested.
        if (r == 1 && n > 4 && report[0] == 0x01 && report[1] == 'A' && report[2] == '0' && report[4] == 0) {
            result = report[3] == '0' ? 1 : 0;
            break;
        }
        if (polledAbort() || vkr::clock::nowMs() >= deadline)
            break;
        vkr::clock::sleepMs(50);
    }
    if (window) {
        // Keeps at least two seconds between the notices, in steps of 500 ms: an answer after 300
        // ms sleeps four times and ends at about 2300. The end notice follows a failed or aborted
        // wait too.
        while (vkr::clock::nowMs() - started < 2000)
            vkr::clock::sleepMs(500);
        PostMessageW(window, noticeEnd, 0, 0);
    }
    return result;
}

} // namespace romwriter
