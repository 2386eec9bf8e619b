/*
 * Holds one update session: the constructor unpacks and parses a package, or takes the file as raw
 * data, and the list operations then query or update the devices in the caller's records.
 * UpdateByPortList sends local ports to one worker thread per entry and network ports to the
 * routed engine behind the network seam. An entry's result field carries its error through the
 * operations, and an entry that has already failed is not worked on again. The loader and reader
 * are also registered process-wide, so that EmergencyCleanUp can delete their files from outside
 * the session.
 */
#include "romwriter_session.h"

#include "device_open.h"
#include "device_session.h"
#include "fw_update_worker.h"
#include "package_set.h"
#include "rcx_file.h"
#include "scx_record_file.h"
#include "services.h"
#include "udp_device_packet.h"
#include "upi_onpc.h"
#include "upi_snmp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace romwriter {

namespace {

// Cuts the text to size - 1 bytes and ends it with a zero; the rest of the buffer is not cleared.
void copySessionText(char* out, size_t size, std::string_view s) {
    if (!out || size == 0)
        return;
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

bool isNetwork(const DeviceRecord& e) {
    return e.port.kind == kPortNet;
}

bool keyedType(int32_t t) {
    return t == 100 || t == 102 || t == 103;
}

// -3 nothing succeeded, -4 some failed, 0 all.
int32_t listResult(int32_t succeeded, int32_t failed) {
    if (succeeded == 0)
        return -3;
    return failed ? -4 : 0;
}

int32_t resultsOf(const DeviceRecord* list, int32_t count) {
    int32_t ok = 0, bad = 0;
    for (int32_t i = 0; i < count; ++i)
        (list[i].result == 0 ? ok : bad)++;
    return listResult(ok, bad);
}

// ---- process-wide state

std::atomic<int32_t> comLptBase{0};
std::atomic<DWORD> etherTimeout{3000};
const NetworkSeam* networkSeam = nullptr;

// The emergency lock lives for the rest of the process once made.
struct EmergencyLock {
    // Recursive, so the thread that runs the clean-up can register or unregister again without
    // waiting for itself.
    std::recursive_mutex lock;
    // Both pointers are borrowed. Owners must unregister before they destroy the object, or the
    // clean-up would call into freed memory.
    CEFUtoRCX* loader = nullptr;
    CScxRecordFile* reader = nullptr;
};
EmergencyLock& emergency() {
    static EmergencyLock* e = new EmergencyLock;
    return *e;
}

// Unregistering clears the slot only if it still holds this loader, so the end of an older session
// does not remove a newer session's entry.
void registerLoader(CEFUtoRCX* loader, bool registering) {
    std::lock_guard g(emergency().lock);
    if (registering)
        emergency().loader = loader;
    else if (emergency().loader == loader)
        emergency().loader = nullptr;
}

void registerReader(CScxRecordFile* reader) {
    std::lock_guard g(emergency().lock);
    emergency().reader = reader;
}

// The variable exists for its initializer: the hook is set during static initialization, and the
// comma expression then yields true.
const bool loaderHookSet = (SetEmergencyRegistration(&registerLoader), true);

// The routed update of the process: its session and the caller's index of each target.
struct Routed {
    std::mutex lock;
    CRomwriter* session = nullptr;
    // Maps the engine's target number to the caller's list index, because entries that have
    // already failed are not handed to the engine.
    int32_t indexes[128] = {};
    std::atomic<int32_t> count{0};
};
Routed& routed() {
    static Routed r;
    return r;
}

int64_t NetworkProgressThunk(int64_t index, int64_t code, int64_t progress, int64_t extra) {
    Routed& r = routed();
    CRomwriter* s = r.session;
    int32_t n = r.count;
    // The low 16 bits of the code are the stage, so 0x20000002 reports stage 2. Codes outside the
    // range and indexes beyond the current targets are dropped.
    if (!s || n <= 0 || code < 0x20000000 || code > 0x2000FFFF || index < 0 || index >= n)
        return 0;
    return s->ReportProgress(r.indexes[index], static_cast<int32_t>(code & 0xFFFF), progress, extra);
}

// Removes a folder with the files in it.
void removeFolder(const std::string& folder) {
    // Works on one level: a subfolder is not emptied, and the final RemoveDirectoryW then fails
    // and leaves the folder in place.
    WIN32_FIND_DATAW found;
    const std::u16string pattern = WidePath(folder + "\\*");
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
            if (name == u"." || name == u"..")
                continue;
            const std::u16string file = WidePath(folder) + u"\\" + name;
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(reinterpret_cast<LPCWSTR>(file.c_str()), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(reinterpret_cast<LPCWSTR>(file.c_str()));
        } while (FindNextFileW(h, &found));
        // The search handle keeps the folder in use, so it must be closed before the folder can be
        // removed.
        FindClose(h);
    }
    const std::u16string w = WidePath(folder);
    RemoveDirectoryW(reinterpret_cast<LPCWSTR>(w.c_str()));
}

bool processAlive(DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!p)
        return false;
    // A process handle is signalled once the process has ended; a timeout on a zero wait therefore
    // means that it still runs. A process that cannot be opened counts as gone.
    const bool alive = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    CloseHandle(p);
    return alive;
}

constexpr char kWorkPrefix[] = "RomwriterWork";

} // namespace

int32_t QueryPrintServerValue(const char* address, uint32_t* value) {
    ConnectionRecordHead target;
    target.kind = 1;
    std::snprintf(target.address, sizeof target.address, "%s", address);
    std::snprintf(target.rawAddress, sizeof target.rawAddress, "%s", address);
    CUPIONPC client;
    uint8_t block[kStatusBlockSize] = {};
    // The order of the chain matters: byte 70 of the block, as it stands after the first request,
    // goes into the second, and the value is read from the same block after that. On any failure
    // *value is left untouched.
    if (client.Open(&target) != 0 || client.QueryCommand00(block, 1) != 0 || udpGet16(block + 10) != 0xE000 ||
        block[68] < '1' || client.QueryCommand05(block, block[70]) != 0)
        return 0;
    *value = udpGet32(block + 14);
    return 1;
}

void SetNetworkSeam(const NetworkSeam* seam) {
    networkSeam = seam;
}
void SetComLptBase(int32_t base) {
    comLptBase = base;
}
int32_t ComLptBase() {
    return comLptBase;
}
void SetEtherTimeout(int32_t seconds) {
    // Kept in milliseconds: 5 gives 5000, while zero or a negative number restores the default of
    // 3000.
    etherTimeout = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 3000;
}
DWORD EtherTimeoutMs() {
    return etherTimeout;
}

void EmergencyCleanUp() {
    EmergencyLock& e = emergency();
    // Held through the whole clean-up, so an owner that wants to unregister and destroy its object
    // waits until the calls below are done.
    std::lock_guard g(e.lock);
    if (e.reader)
        e.reader->DeleteWorkFiles();
    if (e.loader) {
        e.loader->ClearLists();
        e.loader->RemoveWorkFolder();
    }
}

// ---- construction

CRomwriter::CRomwriter(const char* file, int32_t raw) : path_(file ? file : "") {
    // The constructor cannot report an error. When the package does not open or parse, package_
    // stays empty, and later calls answer with -2 or 97.
    InitializeCriticalSection(&partLock_);
    size_t n = path_.size();
    bool rcx = n >= 4 && lstrcmpiA(path_.c_str() + n - 4, ".rcx") == 0;
    // A file without the .rcx extension, in any letter case, is raw even if the caller did not ask
    // for it.
    raw_ = raw == 1 || !rcx ? 1 : 0;
    if (raw_) {
        info_.deviceType = 100;
        info_.interfaceMask = 255;
        return;
    }
    loader_ = std::make_unique<CEFUtoRCX>();
    // Registered before the package is opened, so files unpacked by a run that breaks off midway
    // can still be removed.
    registerLoader(loader_.get(), true);
    if (loader_->OpenPackage(path_.c_str()) != 0 || !loader_->GetResultFileName()) {
        registerLoader(loader_.get(), false);
        loader_.reset();
        return;
    }
    auto package = std::make_unique<CNewRcxFile>(loader_->GetResultFileName());
    if (package->Parse() != 0) {
        // Unregister first, then destroy, so the emergency slot does not point at a deleted
        // loader.
        registerLoader(loader_.get(), false);
        loader_.reset();
        return;
    }
    packageClass_ = loader_->GetResultClass();
    package_ = std::move(package);

    const CNewRcxFile& p = *package_;
    int32_t main = -1;
    auto first = [&](auto pred) {
        for (int32_t i = 0; i < p.GetBlockCount(); ++i)
            if (pred(*p.GetBlockEntry(i)))
                return i;
        return -1;
    };
    // Picks the block whose version represents the package. For a print server this is the first
    // "Firmware" kind, else the first kind other than "Web", and possibly none. Other packages
    // look for the exact name "Firmware", then for an empty kind, and at last take block 0.
    if (packageClass_ == kClassPrintServer) {
        main = first([](const RcxBlockEntry& b) { return lstrcmpiA(b.kind.c_str(), "Firmware") == 0; });
        if (main < 0)
            main = first([](const RcxBlockEntry& b) { return lstrcmpiA(b.kind.c_str(), "Web") != 0; });
    } else {
        main = first([](const RcxBlockEntry& b) { return b.name == "Firmware"; });
        if (main < 0)
            main = first([](const RcxBlockEntry& b) { return b.kind.empty(); });
        if (main < 0 && p.GetBlockCount() > 0)
            main = 0;
    }
    if (main >= 0)
        copySessionText(info_.version, 17, p.GetBlockEntry(main)->version);
    std::string model = p.GetModelNameString();
    if (p.targetKind == 1 && (p.deviceType == 110 || p.deviceType == 111 || p.deviceType == 900))
        model = "PrintServer";
    copySessionText(info_.model, sizeof info_.model, model);
    // A three-letter family fills the four-byte field together with its terminator; any other
    // length leaves the field as it was.
    if (p.family.size() == 3)
        copySessionText(info_.familyCode, sizeof info_.familyCode, p.family);
    // Firmware wins when a package holds both firmware and image blocks; -1 marks a package
    // without blocks.
    if (p.GetBlockCount() == 0)
        info_.contentKind = -1;
    else if (hasBlock("Firmware"))
        info_.contentKind = 0;
    else if (hasBlock("Image"))
        info_.contentKind = 1;
    else
        info_.contentKind = 2;
    info_.deviceType = p.deviceType;
    info_.secondDeviceValue = p.e3;
    info_.targetKind = p.targetKind;
    bool network = p.deviceType == 110 || p.deviceType == 111 || p.deviceType == 900;
    if (network && p.targetKind == 1)
        info_.series = p.series;
    info_.recordCode = p.recordCode;
    // Types 100, 102 and 103 give 15. Type 110 gives 8 for target kind 1 and 12 otherwise, and
    // type 120 gives 4.
    info_.interfaceMask = keyedType(p.deviceType)                      ? 15
                          : network                                    ? (p.targetKind == 1 ? 8 : 12)
                          : p.deviceType == 120 || p.deviceType == 130 ? 4
                                                                       : 255;
    std::string key = p.GetDeviceKeyText();
    if (!key.empty()) {
        // A separate flag, because a key whose value is 0 must be told apart from a missing key.
        keyPresent_ = 1;
        key_ = std::atoi(key.c_str());
    }
}

CRomwriter::~CRomwriter() {
    // Takes partLock_, so it has to run before the critical section is deleted.
    clearParts();
    DeleteCriticalSection(&partLock_);
    package_.reset();
    if (loader_) {
        // Taken off the emergency slot before its lists and folder go, so the clean-up cannot work
        // on the same loader at the same time.
        registerLoader(loader_.get(), false);
        loader_->ClearLists();
        loader_->RemoveWorkFolder();
    }
}

bool CRomwriter::hasBlock(const char* contentKind) const {
    if (!package_)
        return false;
    for (int32_t i = 0; i < package_->GetBlockCount(); ++i)
        if (lstrcmpiA(package_->GetBlockEntry(i)->kind.c_str(), contentKind) == 0)
            return true;
    return false;
}

bool CRomwriter::needsKeyMissing() const {
    // Raw files need no key. For packages of the keyed types a missing key stops queries and
    // updates with 21.
    return !raw_ && keyedType(info_.deviceType) && !keyPresent_;
}

int32_t CRomwriter::GetInfo(PackageInfoRecord* out) const {
    if (!raw_ && !package_)
        return -2;
    if (out)
        *out = info_;
    return 0;
}

int64_t CRomwriter::ReportProgress(int32_t index, int32_t stage, int64_t progress, int64_t extra) {
    // Progress is cut to 16 bits. The two halves of the preparation share one scale of 0 to 1000:
    // 900 of the list half is shown as 450, and 400 of the printer half as 700.
    uint16_t p = static_cast<uint16_t>(progress);
    int64_t value = p;
    if (stage == kStagePrepareList) {
        stage = kStagePreparation;
        value = p / 2;
    } else if (stage == kStagePreparePrinter) {
        stage = kStagePreparation;
        value = 500 + p / 2;
    }
    if (!callback_)
        return stage;
    return callback_(index, stage, value, extra);
}

// ---- list operations

CDeviceSession* CRomwriter::sessionFor(DeviceRecord& entry, bool& temporary) {
    temporary = false;
    // An already opened session stays with its entry. For a new one temporary is set and the
    // caller must delete it; the result may be null.
    if (entry.session)
        return static_cast<CDeviceSession*>(entry.session);
    temporary = true;
    return OpenDeviceSession(&entry);
}

int32_t CRomwriter::OpenDevices(DeviceRecord* list, int32_t count) {
    if (count <= 0)
        return -3;
    int32_t ok = 0, bad = 0;
    for (int32_t i = 0; i < count; ++i) {
        DeviceRecord& e = list[i];
        if (e.result != 0) {
            ++bad;
            continue;
        }
        if (e.session) {
            // Opens are counted, so each successful open of an entry needs its own close before
            // the session is deleted.
            ++e.openCount;
            ++ok;
        } else if (isNetwork(e)) {
            // Network entries count as opened without a session; the queries reach them by
            // address.
            ++ok;
        } else if (CDeviceSession* s = OpenDeviceSession(&e)) {
            e.session = s;
            e.openCount = 1;
            ++ok;
        } else {
            e.result = 98;
            ++bad;
        }
    }
    return listResult(ok, bad);
}

int32_t CRomwriter::CloseDevices(DeviceRecord* list, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        DeviceRecord& e = list[i];
        if (!e.session)
            continue;
        // The test sees the count before the decrement: 2 drops to 1 and keeps the session, 1
        // deletes it.
        if (e.openCount-- <= 1) {
            delete static_cast<CDeviceSession*>(e.session);
            e.session = nullptr;
            e.openCount = 0;
        }
    }
    return 0;
}

int32_t CRomwriter::QueryVersionAndName(DeviceRecord* list, int32_t count, int32_t what) {
    for (int32_t i = 0; i < count; ++i) {
        // In what, bit 1 asks for the version and bit 2 for the name. The fields are cleared
        // before any check, so a refused or failed query leaves no old text behind.
        if (what & 1) {
            list[i].firmwareIdPart[0] = 0;
            std::memset(list[i].rawFirmwareVersion, 0, sizeof list[i].rawFirmwareVersion);
        }
        if (what & 2)
            list[i].modelName[0] = 0;
    }
    if (!raw_ && !package_)
        return 97;
    if (needsKeyMissing())
        return 21;
    // Type 900 gets no version query. A request for the version alone returns the results as they
    // stand; a combined request goes on with the name.
    if (!raw_ && (what & 1) && info_.deviceType == 900) {
        if (what == 1)
            return resultsOf(list, count);
        what &= ~1;
    }
    if (count <= 0)
        return -3;
    bool image = hasBlock("Image");
    int32_t ok = 0, bad = 0;
    for (int32_t i = 0; i < count; ++i) {
        DeviceRecord& e = list[i];
        if (e.result != 0) {
            ++bad;
            continue;
        }
        if (isNetwork(e)) {
            // The low part is the address kind, the high part the content. Address kind 2 gives
            // 0x22 for an image package of type 110, 0x42 for one of type 111, and 0x12 for
            // firmware with target kind 1.
            int32_t kind = e.port.addressKind == 1 || e.port.addressKind == 2 ? e.port.addressKind : 0;
            if (!raw_) {
                if (image)
                    kind += info_.deviceType == 110 ? 0x20 : 0x40;
                else if (hasBlock("Firmware") && info_.targetKind == 1)
                    kind += 0x10;
            }
            if ((what & 1) && networkSeam && networkSeam->readFirmwareVersion)
                networkSeam->readFirmwareVersion(kind, e.port.name, e.firmwareIdPart,
                                                 sizeof e.firmwareIdPart);
            if (what & 2) {
                if (raw_ || info_.targetKind != 1) {
                    if (networkSeam && networkSeam->readModelName)
                        networkSeam->readModelName(kind, e.port.name, e.modelName, sizeof e.modelName);
                } else {
                    // A print-server package: the name stands when the device answers request 5.
                    e.result = 21;
                    uint32_t value = 0;
                    if (QueryPrintServerValue(e.port.name, &value)) {
                        e.serverValue = value;
                        copySessionText(e.modelName, sizeof e.modelName, "PrintServer");
                        e.result = 0;
                    }
                }
            }
        } else {
            bool temporary = false;
            CDeviceSession* s = sessionFor(e, temporary);
            if (!s) {
                // An entry that does not open is left out of both counts, so callers must look at
                // its own result as well.
                e.result = 98;
                continue;
            }
            if (what & 1) {
                char v[64] = {};
                if (!raw_ && image)
                    s->ReadImageVersion(info_.deviceType, v, sizeof v);
                else
                    s->ReadFirmwareVersion(info_.deviceType, v, sizeof v);
                if (v[0])
                    copySessionText(e.rawFirmwareVersion, sizeof e.rawFirmwareVersion, v);
                std::string text = v;
                if (text.empty()) {
                    // nothing read: result 40 below
                } else if (info_.deviceType == 102 || info_.deviceType == 103) {
                    // Cuts the word that starts with the family code out of the answer: with
                    // family "RVX", "00 RVX0123 Z" gives "RVX0123". Without a following blank the
                    // rest of the text is taken, and without the code eight zeros stand in, which
                    // keeps the entry from failing with 40.
                    size_t at = info_.familyCode[0] ? text.find(info_.familyCode) : std::string::npos;
                    text = at == std::string::npos ? "00000000" : text.substr(at, text.find(' ', at) - at);
                } else if (text.size() > 8) {
                    text.resize(8);
                }
                copySessionText(e.firmwareIdPart, sizeof e.firmwareIdPart, text);
            }
            if (what & 2)
                s->ReadModelName(info_.deviceType, e.modelName, sizeof e.modelName);
            if (temporary)
                delete s;
        }
        if (e.result != 0) {
            ++bad;
            continue;
        }
        // With both bits set an entry may be counted twice. That does no harm, since listResult
        // looks only at whether a count is zero.
        if (what & 1) {
            if (!e.firmwareIdPart[0]) {
                e.result = 40;
                ++bad;
            } else {
                ++ok;
            }
        }
        // The check of result keeps an entry that has just failed on its version from being
        // counted as failed again for its name.
        if ((what & 2) && e.result == 0) {
            if (!e.modelName[0]) {
                e.result = 21;
                ++bad;
            } else {
                ++ok;
            }
        }
    }
    return listResult(ok, bad);
}

// The per-entry queries of local devices: entries already failed count as failed, network entries are
// skipped, a device that does not open gets 98 and counts neither way. ask gives 1 for a success.
template <typename Ask> int32_t CRomwriter::forLocalEntries(DeviceRecord* list, int32_t count, Ask ask) {
    if (!package_)
        return 97;
    if (keyedType(info_.deviceType) && !keyPresent_)
        return 21;
    if (count <= 0)
        return -3;
    int32_t ok = 0, bad = 0;
    for (int32_t i = 0; i < count; ++i) {
        DeviceRecord& e = list[i];
        if (e.result != 0) {
            ++bad;
            continue;
        }
        if (isNetwork(e))
            continue;
        // The first call passes no session, so ask can settle an entry without opening the device.
        // A negative answer means that it needs one.
        int32_t answer = ask(e, nullptr);
        if (answer < 0) {
            bool temporary = false;
            CDeviceSession* s = sessionFor(e, temporary);
            if (!s) {
                e.result = 98;
                continue;
            }
            answer = ask(e, s);
            if (temporary)
                delete s;
        }
        (answer ? ok : bad)++;
    }
    return listResult(ok, bad);
}

int32_t CRomwriter::ReadRevisions(DeviceRecord* list, int32_t count) {
    return forLocalEntries(list, count, [](DeviceRecord& e, CDeviceSession* s) {
        if (!s)
            return -1;
        char v[64] = {};
        // A revision that cannot be read becomes 0 and still counts as a success. ReadBoardIds
        // relies on this value, so the revisions have to be read first.
        e.revision = s->ReadRccVersion(v, sizeof v) == 1 ? static_cast<int16_t>(std::atoi(v)) : 0;
        return 1;
    });
}

int32_t CRomwriter::ReadBoardIds(DeviceRecord* list, int32_t count) {
    return forLocalEntries(list, count, [](DeviceRecord& e, CDeviceSession* s) {
        if (!s)
            return e.revision == 0 ? 1 : -1; // nothing to ask a printer without a revision
        char id[65] = {};
        if (s->ReadBoardId(id, sizeof id) == 1 && id[0]) {
            copySessionText(e.boardId, sizeof e.boardId, id);
            return 1;
        }
        e.result = 22;
        return 0;
    });
}

char* CRomwriter::ReadSerialNumber(DeviceRecord* entry) {
    if (!entry || !package_ || (info_.deviceType != 110 && info_.deviceType != 111) ||
        info_.targetKind == 1 || entry->result != 0)
        return nullptr;
    // Room for ten characters and the terminator; longer texts from the network are cut.
    char text[11] = {};
    if (isNetwork(*entry)) {
        ConnectionRecordHead target;
        target.kind = 1;
        std::snprintf(target.address, sizeof target.address, "%s", entry->port.name);
        std::snprintf(target.rawAddress, sizeof target.rawAddress, "%s", entry->port.name);
        CUPISNMP client;
        if (client.Open(&target) != 0)
            return nullptr;
        // Takes over the returned array, so it is freed on each way out.
        std::unique_ptr<char[]> got(client.GetFixedOidText());
        if (!got)
            return nullptr;
        copySessionText(text, sizeof text, got.get());
    } else {
        // The descriptor as it is, but synchronous: the printer port's receive thread would hold the
        // port while the packet protocol starts, and the two wait for each other.
        PortDescriptor d = entry->port;
        d.syncMode = 1;
        BoundReads(d);
        CDeviceSession s;
        if (!s.Connect(&d) || s.QueryPacketSupport() != 1)
            return nullptr;
        s.D4Initialize();
        if (s.ReadSerialNumber(text, sizeof text) != 1)
            return nullptr;
    }
    // The text stays with the session, which frees it at its end.
    auto owned = std::make_unique<char[]>(sizeof text);
    std::memcpy(owned.get(), text, sizeof text);
    // The vector owns the arrays through pointers, so growing it does not move texts returned
    // earlier. Each successful call adds another one.
    serials_.push_back(std::move(owned));
    return serials_.back().get();
}

// ---- the update

int32_t CRomwriter::UpdateByPortList(DeviceRecord* list, int32_t count, int32_t flags) {
    if (!raw_ && !package_)
        return -2;
    if (count <= 0 || !list)
        return -3;
    // One bit per port family, so a single comparison shows whether the list is of one kind.
    enum { kCom = 1, kLpt = 2, kUsb = 4, kNet = 8, kOther = 16 };
    int32_t kinds = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t& k = list[i].port.kind;
        // k refers to the caller's record, so for a raw file the changed port kind stays in the
        // list after the call.
        if (raw_ && k == kPortUsb)
            k = kPortPrn;
        kinds |= k == kPortCom                                                        ? kCom
                 : k == kPortLpt                                                      ? kLpt
                 : k == kPortUsb || k == kPortPrn || k == kPortHid || k == kPortBdapi ? kUsb
                 : k == kPortNet                                                      ? kNet
                                                                                      : kOther;
    }
    updateRunning_ = 1;
    // Serial and parallel ports take one entry at a time, while the USB family takes any number.
    // Two serial entries therefore end below with result 3 and -3.
    if (((kinds == kCom || kinds == kLpt) && count <= 1) || kinds == kUsb) {
        RunDeviceUpdates(list, count, flags, raw_);
    } else if (kinds == kNet) {
        // One routed update a process: a second one is refused before it touches the running one's state.
        std::unique_lock only(LibraryLock(), std::try_to_lock);
        if (!only.owns_lock()) {
            for (int32_t i = 0; i < count; ++i)
                if (list[i].result == 0)
                    list[i].result = 128;
            updateRunning_ = 0;
            return resultsOf(list, count);
        }
        {
            std::lock_guard g(routed().lock);
            routed().session = this;
        }
        if (networkSeam && networkSeam->setProgressHook)
            networkSeam->setProgressHook(&NetworkProgressThunk);
        RunRoutedUpdates(list, count, flags, raw_);
        // The hook is removed before the session pointer is cleared, in the reverse order of the
        // setup.
        if (networkSeam && networkSeam->setProgressHook)
            networkSeam->setProgressHook(nullptr);
        std::lock_guard g(routed().lock);
        routed().session = nullptr;
    } else {
        // Mixed kinds, several serial or parallel entries, or kinds no flow serves: nothing is sent, and
        // the entries say so instead of reading as done.
        for (int32_t i = 0; i < count; ++i)
            if (list[i].result == 0)
                list[i].result = 3;
        updateRunning_ = 0;
        return -3;
    }
    updateRunning_ = 0;
    return resultsOf(list, count);
}

int32_t CRomwriter::RunDeviceUpdates(DeviceRecord* list, int32_t count, int32_t flags, int32_t raw) {
    clearParts();
    workerCount_ = 0;
    workers_ = nullptr;
    // The steps 0, 100, 500, 900 and 1000 of this function reach the caller as 0, 50, 250, 450 and
    // 500; the upper half belongs to the printer's own preparation.
    for (int32_t i = 0; i < count; ++i)
        if (list[i].result == 0)
            ReportProgress(i, kStagePrepareList, 0, 0);
    // The image and its parts are written in the run's own folder, which goes after the reader has
    // deleted its files, however the list ends.
    CWorkFolder work;
    // Must stay declared after work: locals are destroyed in reverse order, so the reader goes
    // before its folder.
    auto reader = std::make_unique<CScxRecordFile>();
    reader_ = reader.get();
    registerReader(reader_);

    std::unique_ptr<CBSFile> data;
    bool imageWritten = false;
    // Fills in just the entries without an error, so an earlier and more exact code survives.
    auto failAll = [&](int32_t code) {
        for (int32_t i = 0; i < count; ++i)
            if (list[i].result == 0)
                list[i].result = code;
    };
    int32_t ok = 0, bad = 0;
    if (raw) {
        // A raw file is sent from its own path. imagePath_ stays empty, so the part file methods
        // return null for it.
        data = std::make_unique<CBSFile>(path_);
    } else if (keyedType(info_.deviceType) && !keyPresent_) {
        failAll(21);
    } else {
        for (int32_t i = 0; i < count; ++i)
            if (list[i].result == 0)
                ReportProgress(i, kStagePrepareList, 100, 0);
        char image[MAX_PATH] = {};
        if (!loader_ || !loader_->GetResultFileName() || work.path().empty() ||
            !ExtractFirmwareImage(loader_->GetResultFileName(), image, header_, work.path())) {
            failAll(97);
        } else {
            imagePath_ = image;
            imageWritten = true;
            for (int32_t i = 0; i < count; ++i)
                if (list[i].result == 0)
                    ReportProgress(i, kStagePrepareList, 500, 0);
            data = std::make_unique<CBSFile>(imagePath_);
        }
    }
    if (data) {
        for (int32_t i = 0; i < count; ++i)
            if (list[i].result == 0)
                ReportProgress(i, kStagePrepareList, 900, 0);
        std::vector<std::unique_ptr<CRomwriterFWUpdate>> made(static_cast<size_t>(count));
        // Has the same indexes as the list, with null for skipped entries; made owns the workers,
        // and this array is what Cancel walks.
        std::vector<CRomwriterFWUpdate*> array(static_cast<size_t>(count), nullptr);
        for (int32_t i = 0; i < count; ++i) {
            if (list[i].result != 0)
                continue;
            auto w = std::make_unique<CRomwriterFWUpdate>();
            w->session = this;
            w->index = i;
            // Each worker gets its own copy of the record, so the threads do not write into the
            // caller's list; the copies return after the wait.
            w->record = list[i];
            w->flags = flags;
            w->key = key_;
            // Shared by all workers, so it must outlive the last thread.
            w->data = data.get();
            w->raw = raw;
            // Created suspended, so no worker runs before the array is published and the list's
            // part of the preparation has been reported.
            w->thread = CreateThread(nullptr, 0, &UpdateWorkerThread, w.get(), CREATE_SUSPENDED, &w->threadId);
            if (!w->thread)
                w->record.result = 65535;
            array[static_cast<size_t>(i)] = w.get();
            made[static_cast<size_t>(i)] = std::move(w);
        }
        // The count is set before the pointer, and below the pointer is cleared before the count,
        // because Cancel tests the pointer first.
        workerCount_ = count;
        workers_ = array.data();
        for (int32_t i = 0; i < count; ++i)
            if (list[i].result == 0)
                ReportProgress(i, kStagePrepareList, 1000, 0);
        for (auto& w : made)
            if (w && w->thread)
                ResumeThread(w->thread);
        for (auto& w : made)
            if (w && w->thread)
                WaitForSingleObject(w->thread, INFINITE);
        for (int32_t i = 0; i < count; ++i) {
            // Also brings back 65535 for a worker whose thread could not be created. Skipped
            // entries keep their old error and count as failed.
            if (made[static_cast<size_t>(i)])
                list[i] = made[static_cast<size_t>(i)]->record;
            (list[i].result == 0 ? ok : bad)++;
        }
        workers_ = nullptr;
        workerCount_ = 0;
        // Let go of the image before the file itself is deleted below.
        data.reset();
    }
    // The part files were made with a pointer to the reader, so they have to go while it still
    // exists.
    clearParts();
    if (imageWritten) {
        std::u16string w = WidePath(imagePath_);
        SetFileAttributesW(reinterpret_cast<LPCWSTR>(w.c_str()), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(reinterpret_cast<LPCWSTR>(w.c_str()));
    }
    imagePath_.clear();
    for (int32_t i = 0; i < count; ++i)
        if (list[i].result == 0)
            ReportProgress(i, kStageListEnded, 0, 0);
    // The reader dies with this function, so both borrowed pointers are cleared first.
    registerReader(nullptr);
    reader_ = nullptr;
    return listResult(ok, bad);
}

int32_t CRomwriter::RunRoutedUpdates(DeviceRecord* list, int32_t count, int32_t flags, int32_t raw) {
    Routed& r = routed();
    std::vector<UpdateTarget> targets;
    std::vector<int32_t> indexes;
    // Builds the targets and their list indexes side by side. If entry 0 has failed and 1 and 2
    // have not, the indexes are {1, 2}, and a report on target 0 reaches the caller as entry 1.
    for (int32_t i = 0; i < count && i < 128; ++i) {
        if (list[i].result != 0)
            continue;
        const auto& e = list[i];
        int32_t ak = e.port.addressKind;
        targets.push_back({32, ak == 0 || ak == 1 || ak == 2 ? ak : 2, e.port.name, e.password, 0, 0});
        indexes.push_back(i);
    }
    for (size_t i = 0; i < indexes.size(); ++i)
        r.indexes[i] = indexes[i];
    // Set after the table is filled; as long as it is 0 the progress thunk ignores all reports.
    r.count = static_cast<int32_t>(indexes.size());
    // Bit 0x02 of the caller's flags suppresses 0x200, the other bits add. Flags 0x10 with type
    // 100 give 0x600300.
    uint32_t engineFlags = 0x100;
    if (!(flags & 0x02))
        engineFlags |= 0x200;
    if (keyedType(info_.deviceType))
        engineFlags |= 0x200000;
    if (flags & 0x10)
        engineFlags |= 0x400000;
    // Marked before the call, so a target that was not reported on, or a missing engine, shows up
    // as 65535 and not as success.
    for (auto& t : targets)
        t.result = kNdxPending;
    if (!targets.empty() && networkSeam && networkSeam->runRoutedUpdate)
        networkSeam->runRoutedUpdate(path_.c_str(), targets.data(), static_cast<int32_t>(targets.size()),
                                     engineFlags, raw);
    int32_t ok = 0, bad = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        // A target the engine never reported on did not succeed.
        uint32_t res = targets[i].result == kNdxPending ? 65535 : targets[i].result & 0xFFFF;
        list[indexes[i]].result = static_cast<int32_t>(res);
        (res == 0 ? ok : bad)++;
    }
    r.count = 0;
    return listResult(ok, bad);
}

int32_t CRomwriter::Cancel() {
    if (!updateRunning_)
        return 0;
    if (CRomwriterFWUpdate** w = workers_) {
        for (int32_t i = 0; i < workerCount_; ++i)
            if (w[i])
                w[i]->cancelled = 1;
    } else if (networkSeam && networkSeam->cancelAll) {
        networkSeam->cancelAll();
    }
    return 0;
}

// ---- the run's work folder

CWorkFolder::CWorkFolder() {
    char temp[MAX_PATH] = {};
    if (!GetTempPathA(sizeof temp, temp))
        return;
    std::string base = temp;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    // What a killed run left: folders of processes that are gone.
    WIN32_FIND_DATAW found;
    const std::u16string pattern = WidePath(base + kWorkPrefix + "*");
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &found);
    if (h != INVALID_HANDLE_VALUE) {
        // Collected first and removed after the search is closed, so the folder is not changed
        // while it is being listed.
        std::vector<std::string> stale;
        do {
            std::string name;
            for (const WCHAR* c = found.cFileName; *c; ++c)
                name += static_cast<char>(*c < 0x80 ? *c : '?');
            // Skips the 13 letters of the prefix and stops at the dash, so "RomwriterWork1234-0"
            // gives process 1234. A name without digits gives 0 and is left alone.
            unsigned long pid = std::strtoul(name.c_str() + sizeof kWorkPrefix - 1, nullptr, 10);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && pid && pid != GetCurrentProcessId() &&
                !processAlive(static_cast<DWORD>(pid)))
                stale.push_back(base + name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        for (const auto& f : stale)
            removeFolder(f);
    }
    // Counts across the process, so runs of several sessions get different names.
    static std::atomic<unsigned> runs{0};
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%s%s%lu-%u", base.c_str(), kWorkPrefix,
                      static_cast<unsigned long>(GetCurrentProcessId()), runs++);
        const std::u16string w = WidePath(name);
        // Creation fails for a folder that exists, so a run does not share one; the next number is
        // tried instead. If no name works, path_ stays empty and a package update ends with 97.
        if (CreateDirectoryW(reinterpret_cast<LPCWSTR>(w.c_str()), nullptr))
            path_ = name;
    }
}

CWorkFolder::~CWorkFolder() {
    if (!path_.empty())
        removeFolder(path_);
}

// ---- part files

void CRomwriter::clearParts() {
    EnterCriticalSection(&partLock_);
    part1_.reset();
    part2_.reset();
    part1Size_ = 0;
    LeaveCriticalSection(&partLock_);
}

// The reader writes the part file from the image once; the workers share it.
CBSTFile* CRomwriter::cachedPart(std::unique_ptr<CBSTFile>& part,
                                 int32_t (CScxRecordFile::*write)(const std::string&),
                                 const std::string& (CScxRecordFile::*name)() const) {
    // Held while the file is written, so the first worker writes and the others wait for the
    // finished part. A failed write stores nothing, and the next call tries again.
    EnterCriticalSection(&partLock_);
    CBSTFile* f = nullptr;
    if (reader_ && !imagePath_.empty()) {
        if (!part && (reader_->*write)(imagePath_) == 0)
            part = std::make_unique<CBSTFile>((reader_->*name)(), reader_);
        f = part.get();
    }
    LeaveCriticalSection(&partLock_);
    return f;
}

CBSTFile* CRomwriter::GetPart1File() {
    return cachedPart(part1_, &CScxRecordFile::WritePacketFile, &CScxRecordFile::Part1Path);
}

CBSTFile* CRomwriter::GetPartForSize(int32_t size) {
    EnterCriticalSection(&partLock_);
    CBSTFile* f = nullptr;
    if (reader_ && !imagePath_.empty()) {
        if (part1_) {
            // Just the last size is remembered: asking for sizes A, B and A again calls
            // AddRecordSet for the last one too. A part made by GetPart1File has size 0 here, so
            // the first real size is added to it.
            if (size == part1Size_ || reader_->AddRecordSet(size) == 0) {
                part1Size_ = size;
                f = part1_.get();
            }
        } else if (reader_->PrepareRecordSet(imagePath_.c_str(), size) == 0) {
            part1_ = std::make_unique<CBSTFile>(reader_->Part1Path(), reader_);
            part1Size_ = size;
            f = part1_.get();
        }
    }
    LeaveCriticalSection(&partLock_);
    return f;
}

CBSTFile* CRomwriter::GetPart2File() {
    return cachedPart(part2_, &CScxRecordFile::WriteBinaryRecordFile, &CScxRecordFile::Part2Path);
}

// ---- the firmware image

int32_t ExtractFirmwareImage(const char* packagePath, char* imagePath, std::string& header,
                             const std::string& folder) {
    header.clear();
    std::vector<uint8_t> d;
    int32_t code = 0;
    if (!packagePath || !ReadWholeFile(packagePath, d, code))
        return 0;
    std::string_view all(reinterpret_cast<const char*>(d.data()), d.size());
    size_t ff = all.find('\x0C');
    if (ff == std::string_view::npos)
        return 0;
    // The image starts after the first form feed and runs up to the data header found below;
    // without either of them nothing is written.
    std::string_view text = all.substr(ff + 1);
    size_t s0 = text.find("S0");
    auto hex = [](char c) -> int {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    if (s0 != std::string_view::npos && s0 + 4 <= text.size() && hex(text[s0 + 2]) >= 0 &&
        hex(text[s0 + 3]) >= 0) {
        // The count includes two address bytes and one checksum byte, so n - 3 bytes are text and
        // they start eight characters into the record. "S0060000484452" has count 6 and gives the
        // three letters "HDR".
        int n = hex(text[s0 + 2]) * 16 + hex(text[s0 + 3]);
        // The pairs are read only as far as the record's text reaches.
        for (int i = 0; n >= 4 && i < n - 3 && header.size() < 252; ++i) {
            size_t at = s0 + 8 + static_cast<size_t>(i) * 2;
            if (at + 1 >= text.size() || hex(text[at]) < 0 || hex(text[at + 1]) < 0)
                break;
            header.push_back(static_cast<char>(hex(text[at]) * 16 + hex(text[at + 1])));
        }
    }
    static constexpr std::string_view kDataHeader = "Tamlo Orvex OrvexNet Data";
    size_t end = text.find(kDataHeader);
    if (end == std::string_view::npos)
        return 0;
    // The image lies beside the package, its extension replaced whatever its letter case.
    std::string path = packagePath;
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("\\/");
    // A dot before the last separator belongs to a folder: "C:\v1.2\pack" has no extension and is
    // refused.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    path = path.substr(0, dot) + ".rcc";
    // Keeps the file name and swaps the folder: "C:\in\pack.rcx" with folder "D:\w" becomes
    // "D:\w\pack.rcc".
    if (!folder.empty())
        path = folder + "\\" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The caller's buffer holds MAX_PATH bytes with the terminator; a longer path would be cut and
    // name another file.
    if (path.size() >= MAX_PATH)
        return 0;
    std::u16string w = WidePath(path);
    HANDLE f = CreateFileW(reinterpret_cast<LPCWSTR>(w.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    DWORD wrote = 0;
    // A short write counts as a failure. The file is opened without sharing, so it must be closed
    // before the partial image can be deleted.
    BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(end), &wrote, nullptr) && wrote == end;
    CloseHandle(f);
    if (!ok) {
        DeleteFileW(reinterpret_cast<LPCWSTR>(w.c_str()));
        return 0;
    }
    copySessionText(imagePath, MAX_PATH, path);
    return 1;
}

} // namespace romwriter
