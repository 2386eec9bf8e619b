// Romwriter's exports: thin C entry points over the firmware session; nothing thrown crosses them.
#include "device_open.h"
#include "device_session.h"
#include "discovery.h"
#include "filter_driver.h"
#include "printer_port.h"
#include "restore_app.h"
#include "romwriter.h"
#include "romwriter_session.h"
#include "routed_update.h"
#include "services.h"

#include <winsock.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

using namespace romwriter;

namespace {

// The session reaches the network engine through its seam, set once the library is loaded.
const bool networkEngineInstalled = (SetNetworkSeam(&NetworkEngineSeam()), true);

// Runs f and turns anything it throws into the failure value, because a C caller cannot take a C++
// exception. The value differs by export: -1 unless given, 1 for RCCSendFileDirect, -201 for
// RCCSetBRLControlService and 0 for the others that name one.
template <typename F> int guarded(F f, int failure = -1) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// Reads the version resource of the module this code sits in. Gives 1 on success, or 0 with
// *version untouched; version must not be null.
int readProgramVersion(int* version) {
    HMODULE self = nullptr;
    // The function's own address picks the module, so this works in a DLL as well as in a program.
    // The reference count stays unchanged, so there is no handle to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&readProgramVersion), &self))
        return 0;
    WCHAR path[MAX_PATH] = {};
    if (!GetModuleFileNameW(self, path, MAX_PATH))
        return 0;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return 0;
    std::vector<uint8_t> data(size);
    // VerQueryValueW makes info point into data, so info is good only while the vector lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
        !VerQueryValueW(data.data(), u"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info)
        return 0;
    auto part = [](DWORD v) { return static_cast<uint32_t>(v & 0xFF); };
    *version = static_cast<int>(
        part(HIWORD(info->dwFileVersionMS)) << 24 | part(LOWORD(info->dwFileVersionMS)) << 16 |
        part(HIWORD(info->dwFileVersionLS)) << 8 | part(LOWORD(info->dwFileVersionLS)));
    return 1;
}

} // namespace

extern "C" {

void RCCVKCCCAPIAttach(void) {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    VKCCC_Attach();
}

// Undoes RCCVKCCCAPIAttach in reverse order and returns WSACleanup's result, 0 on success. Winsock
// counts its start-ups, so each attach needs one detach.
int RCCVKCCCAPIDetach(void) {
    VKCCC_Detach();
    return WSACleanup();
}

int RCCGetProgramVersion(int* version) {
    return guarded(
        [&] {
            // Does not wait: when the lock is taken the answer is 0 at once, the same as for a
            // null pointer or a failed read.
            std::unique_lock lock(LibraryLock(), std::try_to_lock);
            if (!lock.owns_lock() || !version)
                return 0;
            return readProgramVersion(version);
        },
        0);
}

void RCCSetCOMLPTBaseValue(int base) {
    SetComLptBase(base);
}

void RCCSetEtherTimeOutValue(int seconds) {
    SetEtherTimeout(seconds);
}

void RCCRegisterPWRInitializingMessage(HWND window, UINT start, UINT end) {
    SetPowerUpNotice(window, start, end);
}

// The clean-up has to come first, because ExitProcess does not return.
void RCCEmergencyQuit(void) {
    EmergencyCleanUp();
    ExitProcess(static_cast<UINT>(-1));
}

// The result is 0 on every path, so a caller tells failure by *session being null, which is also
// what a throwing constructor leaves. The session is given back through RCCTerminate.
int RCCInitialize(const char* packageFile, RomwriterSession** session) {
    if (!session)
        return 0;
    *session = nullptr;
    try {
        *session = new CRomwriter(packageFile, 0);
    } catch (...) {
        *session = nullptr;
    }
    return 0;
}

// A null session is allowed, since deleting null does nothing.
int RCCTerminate(RomwriterSession* session) {
    delete session;
    return 0;
}

int RCCSetProgressCallback(RomwriterSession* session, RomwriterProgressCallback callback) {
    if (!session)
        return -1;
    session->SetProgressCallback(callback);
    return 0;
}

int RCCGetFileInfo(RomwriterSession* session, PackageInfoRecord* info) {
    return session ? session->GetInfo(info) : -1;
}

const char* RCCGetFilePath(RomwriterSession* session) {
    return session ? session->FilePath() : nullptr;
}

void RCCQueryDevice(int kind, int max, DeviceRecord* records, int* found, const int* productIds,
                    const int* vendorIds, const char* locationFilter) {
    // The lambda returns 0 only because guarded needs an int. The export itself has no result;
    // callers read *found, which QueryDevice zeroes before it searches.
    guarded([&] {
        QueryDevice(kind, max, records, found, productIds, vendorIds, locationFilter);
        return 0;
    });
}

int RCCDeviceOpen(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->OpenDevices(list, count); }) : -1;
}

int RCCDeviceClose(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->CloseDevices(list, count); }) : -1;
}

// The last argument picks what is read: 1 the version, 2 the name and 3 both, as in the next two
// exports.
int RCCGetDeviceFirmwareVersion(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->QueryVersionAndName(list, count, 1); }) : -1;
}

int RCCGetDeviceName(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->QueryVersionAndName(list, count, 2); }) : -1;
}

int RCCGetDeviceFirmwareVersionAndName(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->QueryVersionAndName(list, count, 3); }) : -1;
}

int RCCGetSIDMPrinterRevision(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->ReadRevisions(list, count); }) : -1;
}

int RCCGetPrinterBordID(RomwriterSession* session, DeviceRecord* list, int count) {
    return session ? guarded([&] { return session->ReadBoardIds(list, count); }) : -1;
}

char* RCCGetSerialNumber(RomwriterSession* session, DeviceRecord* entry) {
    if (!session)
        return nullptr;
    // guarded returns an int and cannot carry a pointer, hence the separate try block.
    try {
        return session->ReadSerialNumber(entry);
    } catch (...) {
        return nullptr;
    }
}

int RCCFirmwareUpdate(RomwriterSession* session, DeviceRecord* list, int count, int flags) {
    return session ? guarded([&] { return session->UpdateByPortList(list, count, flags); }) : -1;
}

int RCCFirmwareUpdateCancel(RomwriterSession* session) {
    return session ? session->Cancel() : -1;
}

// Sends one file through a session that lives only for this call. 1 can mean that the session
// could not be made, by a failed allocation or a throwing constructor. A throw during the update
// gives -1 instead, since RCCFirmwareUpdate catches it before the outer guard.
int RCCSendFileDirect(const char* file, DeviceRecord* list, int count, RomwriterProgressCallback callback) {
    return guarded(
        [&] {
            std::unique_ptr<CRomwriter> s(new (std::nothrow) CRomwriter(file, 1));
            if (!s)
                return 1;
            s->SetProgressCallback(callback);
            return RCCFirmwareUpdate(s.get(), list, count, 0);
        },
        1);
}

int RCCPrinterNameToCommFile(const char* printerName, PortDescriptor* out) {
    return guarded([&] { return PrinterNameToCommFile(printerName, out); }, 0);
}

int RCCLocationID2Symbolic(const char* locationId, char* devicePath, int* portIndex) {
    return guarded([&] { return vkccc::LocationIdToSymbolicLink(locationId, devicePath, portIndex); }, 0);
}

// locationId must have room for kLocationIdSize bytes, because that size is passed on without
// asking the caller.
int RCCSymbolic2LocationID(const char* devicePath, int portIndex, char* locationId) {
    return guarded(
        [&] {
            return vkccc::SymbolicLinkToLocationId(devicePath, portIndex, locationId,
                                                   static_cast<int32_t>(vkccc::kLocationIdSize));
        },
        0);
}

int RCCSetPrintSpoolerService(int stop) {
    return guarded([&] { return SetPrintSpoolerService(stop); }, 0);
}

int RCCSetBRLControlService(int stop) {
    return guarded([&] { return SetBRLControlService(stop); }, -201);
}

int RCCSetRestoreAppUtil(int stop, int* state) {
    return guarded([&] { return SetRestoreAppUtil(stop, state); }, 0);
}

int RCCSetFilterDriver(int on) {
    return guarded([&] { return SetFilterDriver(on); }, 0);
}

} // extern "C"
