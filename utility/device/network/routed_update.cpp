#include "routed_update.h"

#include "address_resolver.h"
#include "group_manager.h"
#include "package_set.h"
#include "services.h"
#include "upi_onpc.h"
#include "upi_snmp.h"

#include <iphlpapi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace romwriter {

namespace {

constexpr uint32_t kRoutedNoPath = 0xFFFF0070u;
constexpr uint32_t kRoutedTooMany = 0xFFFF0071u;
constexpr uint32_t kRoutedBadFlags = 0xFFFF0072u;
constexpr uint32_t kRoutedBusy = 0xFFFF0080u;
constexpr uint32_t kRoutedUnknownClass = 0xFFFF0003u;
constexpr uint32_t kRoutedNoManager = 0xFFFFFFFFu;
constexpr int32_t kMaxTargets = 128;
constexpr size_t kQueryText = 17;

constexpr uint32_t kKnownFlags =
    0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x100000 | 0x200000 | 0x400000;
constexpr uint32_t kExtraFlags = 0x1000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;

std::atomic<NdxProgressCallback> progressHook{nullptr};

std::unique_ptr<CNDXUpdateGroupManager> makeManager(NdxRoute route, bool noSync, UpdateTarget* targets,
                                                    int32_t count, const char* const* files,
                                                    int32_t fileCount, const UpdateSettings* settings) {
    auto make = [&]<class M>() {
        return std::unique_ptr<CNDXUpdateGroupManager>(
            new M(targets, count, files, fileCount, settings, &ForwardUpdateProgress));
    };
    switch (route) {
    case NdxRoute::PrintServer:
        return noSync ? make.operator()<CNDXWinNoSyncPrintServerUpdateGroupManager>()
                      : make.operator()<CNDXWinPrintServerUpdateGroupManager>();
    case NdxRoute::PtrSetting:
        return noSync ? make.operator()<CNDXWinNoSyncPtrSettingUpdateGroupManager>()
                      : make.operator()<CNDXWinPtrSettingUpdateGroupManager>();
    case NdxRoute::Dorvik:
        return noSync ? make.operator()<CNDXWinNoSyncDORVIKUpdateGroupManager>()
                      : make.operator()<CNDXWinDORVIKUpdateGroupManager>();
    case NdxRoute::DirectSend:
        return make.operator()<CNDXWinNoSyncDirectSendUpdateGroupManager>();
    }
    return nullptr;
}

void clearOut(char* out) {
    std::memset(out, 0, kQueryText);
}

// At most 16 characters of the text.
void cutInto(char* out, const char* text) {
    size_t n = strnlen(text, kQueryText - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

ConnectionRecordHead connectionTo(const char* address) {
    ConnectionRecordHead r;
    r.kind = 1;
    std::snprintf(r.address, sizeof r.address, "%s", address);
    std::snprintf(r.rawAddress, sizeof r.rawAddress, "%s", address);
    return r;
}

bool resolve(int32_t kind, const char* address, ConnectionRecordHead& head) {
    CNDXWinIPAddressResolver resolver;
    if (!resolver.Resolve(kind, address) || !resolver.GetAddress())
        return false;
    head = connectionTo(resolver.GetAddress());
    return true;
}

int32_t seamModelName(int32_t kind, const char* address, char* out, size_t size) {
    char text[kQueryText];
    int32_t r = ReadNetworkModelName(kind, address, text);
    if (out && size)
        std::snprintf(out, size, "%s", text);
    return r;
}

int32_t seamFirmwareVersion(int32_t kind, const char* address, char* out, size_t size) {
    char text[kQueryText];
    int32_t r = ReadNetworkFirmwareVersion(kind, address, text);
    if (out && size)
        std::snprintf(out, size, "%s", text);
    return r;
}

void seamCancel() {
    CancelAllNetworkUpdates();
}

void seamHook(int64_t (*hook)(int64_t, int64_t, int64_t, int64_t)) {
    SetRoutedProgressHook(hook);
}

constexpr NetworkSeam kSeam = {&RunRoutedUpdate, &seamFirmwareVersion, &seamModelName, &seamHook, &seamCancel};

} // namespace

const NetworkSeam& NetworkEngineSeam() {
    return kSeam;
}

void SetRoutedProgressHook(NdxProgressCallback hook) {
    progressHook = hook;
}

// The engine's progress reports already carry 0x20000000 in their phase (the printer info adds it);
// status codes pass as they are, so that a success never reads as a phase-0 report.
int64_t ForwardUpdateProgress(int64_t index, int64_t code, int64_t progress, int64_t total) {
    NdxProgressCallback hook = progressHook;
    return hook ? hook(index, code, progress, total) : 0;
}

void NotifyAllTargets(NdxProgressCallback callback, int32_t count, uint32_t code) {
    if (!callback)
        return;
    for (int32_t i = 0; i < count; ++i)
        callback(i, code, 0, 0);
}

bool MakeUpdateSettings(uint32_t flags, UpdateSettings* settings, bool acceptExtraBits) {
    if (!settings)
        return false;
    UpdateSettings s;
    s.groupSize = flags & 0x4 ? 4 : flags & 0x2 ? 2 : flags & 0x1 ? 1 : 8;
    if (s.groupSize > 4 && HasSlowEthernet())
        s.groupSize = 4;
    s.window = flags & 0x40 ? 32 : flags & 0x20 ? 16 : flags & 0x10 ? 8 : 64;
    s.routeFlagA = flags & 0x100 ? 1 : 0;
    s.routeFlagB = flags & 0x200 ? 1 : 0;
    s.syncModeOff = flags & 0x100000 ? 1 : 0;
    s.routeFlagC = flags & 0x200000 ? 1 : 0;
    s.routeFlagD = flags & 0x400000 ? 1 : 0;
    *settings = s;
    const uint32_t known = kKnownFlags | (acceptExtraBits ? kExtraFlags : 0);
    return (flags & ~known) == 0;
}

int32_t HasSlowEthernet() {
    HMODULE library = LoadLibraryW(u"IPHlpApi.dll");
    if (!library)
        return 0;
    int32_t slow = 0;
    auto getIfTable =
        reinterpret_cast<DWORD (*)(PMIB_IFTABLE, PULONG, BOOL)>(GetProcAddress(library, "GetIfTable"));
    ULONG size = 0;
    if (getIfTable && getIfTable(nullptr, &size, FALSE) == ERROR_INSUFFICIENT_BUFFER &&
        size >= sizeof(DWORD)) {
        std::vector<uint8_t> buffer(size);
        auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
        if (getIfTable(table, &size, FALSE) == NO_ERROR) {
            size_t rows = (size - offsetof(MIB_IFTABLE, table)) / sizeof(MIB_IFROW);
            for (DWORD i = 0; i < table->dwNumEntries && i < rows; ++i) {
                MIB_IFROW row;
                std::memcpy(&row, buffer.data() + offsetof(MIB_IFTABLE, table) + i * sizeof(MIB_IFROW),
                            sizeof row);
                if (row.dwType == IF_TYPE_ETHERNET_CSMACD && row.dwSpeed <= 10000000)
                    slow = 1;
            }
        }
    }
    FreeLibrary(library);
    return slow;
}

int32_t ReadNetworkModelName(int32_t k, const char* address, char* out) {
    if (!out)
        return 0;
    clearOut(out);
    std::unique_lock lock(LibraryLock(), std::try_to_lock);
    if (!lock.owns_lock() || !address)
        return 0;
    if (k >= 16 && k <= 31)
        return 1;
    if (!((k >= 0 && k <= 15) || (k >= 32 && k <= 47) || (k >= 64 && k <= 79)))
        return 0;
    ConnectionRecordHead head;
    CUPIONPC client;
    if (resolve(k & 15, address, head) && client.Open(&head, 1) == 0 &&
        client.GetModelName(out, kQueryText) == 0)
        return 1;
    clearOut(out);
    return 0;
}

int32_t ReadNetworkFirmwareVersion(int32_t k, const char* address, char* out) {
    if (!out)
        return 0;
    clearOut(out);
    std::unique_lock lock(LibraryLock(), std::try_to_lock);
    if (!lock.owns_lock() || !address || k < 0 || k > 79)
        return 0;
    ConnectionRecordHead head;
    if (!resolve(k & 15, address, head))
        return 0;
    int32_t ok = 0;
    if (k <= 15) {
        CUPISNMP snmp;
        ConnectionRecord record;
        if (snmp.Open(&head) == 0 && snmp.WalkPrinterTable(&record, 3) == 0 && record.components) {
            // The first component that names a version.
            for (const DeviceComponent* c = record.components; c->name[0]; ++c)
                if (c->version[0]) {
                    cutInto(out, c->version);
                    ok = 1;
                    break;
                }
        }
    } else if (k <= 31) {
        CUPIONPC client;
        char text[8] = {};
        if (client.Open(&head) == 0 && client.SendQueryQ(text, 3) == 0) {
            cutInto(out, text);
            ok = 1;
        }
    } else if (k <= 47 || k >= 64) {
        CUPISNMP snmp;
        char text[260] = {};
        if (snmp.Open(&head) == 0 &&
            (k <= 47 ? snmp.QueryVersionInfo00(text, 3) : snmp.QueryVersionInfo03(text, 3)) == 0) {
            cutInto(out, text);
            ok = 1;
        }
    }
    if (!ok)
        clearOut(out);
    return ok;
}

int32_t RunRoutedUpdate(const char* packagePath, UpdateTarget* targets, int32_t count, uint32_t flags,
                        int32_t raw) {
    if (!targets || count <= 0)
        return 0;
    const bool writeResults = targets[0].size == static_cast<int32_t>(sizeof(UpdateTarget));
    auto refuse = [&](uint32_t code) {
        if (writeResults)
            for (int32_t i = 0; i < count; ++i)
                targets[i].result = code;
        NotifyAllTargets(&ForwardUpdateProgress, count, code);
        return 0;
    };
    std::unique_lock lock(LibraryLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return refuse(kRoutedBusy);
    if (!packagePath)
        return refuse(kRoutedNoPath);
    if (count > kMaxTargets)
        return refuse(kRoutedTooMany);
    UpdateSettings settings;
    if (!MakeUpdateSettings(flags, &settings, false))
        return refuse(kRoutedBadFlags);

    std::unique_ptr<CEFUtoRCX> loader;
    std::vector<const char*> files;
    NdxRoute route = NdxRoute::DirectSend;
    if (raw) {
        files.push_back(packagePath);
    } else {
        loader = std::make_unique<CEFUtoRCX>();
        if (int32_t e = loader->OpenPackage(packagePath); e != 0)
            return refuse(0xFFFF0000u + static_cast<uint32_t>(e & 0xFFFF));
        switch (loader->GetResultClass()) {
        case 1:
            route = NdxRoute::PrintServer;
            break;
        case 3:
            if (!settings.routeFlagB)
                return refuse(kRoutedBadFlags);
            route = NdxRoute::Dorvik;
            break;
        case 2:
        case 4:
            route = NdxRoute::Dorvik;
            break;
        case 5:
            route = NdxRoute::PtrSetting;
            break;
        default:
            return refuse(kRoutedUnknownClass);
        }
        for (const auto& name : loader->GetResultFileNames())
            files.push_back(name.c_str());
    }
    std::unique_ptr<CNDXUpdateGroupManager> manager;
    try {
        manager = makeManager(route, raw || settings.syncModeOff, targets, count, files.data(),
                              static_cast<int32_t>(files.size()), &settings);
    } catch (...) {
        manager.reset();
    }
    if (!manager)
        return refuse(kRoutedNoManager);
    int32_t result = manager->Run();
    manager.reset();
    return result;
}

} // namespace romwriter
