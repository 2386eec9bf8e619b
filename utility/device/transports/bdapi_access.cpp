/*
 * Finds, loads and calls the bidirectional library that a printer queue's driver names, and writes
 * RAW jobs through the spooler. One module handle, one use count and one table of function
 * pointers serve the whole process, all guarded by one critical section. CCtrlPrinter sits on top:
 * Initialize takes a use of the library, Send picks and opens a channel, Receive reads the answer
 * and closes it, and Terminate gives the use back. GetStatus opens and closes a channel of its
 * own. WriteRawJob needs none of this and works without the library.
 */
#include "bdapi_access.h"

#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace vkccc {

namespace {

using FnInit = int32_t (*)();
using FnNames = int32_t (*)(int32_t, const char*, BYTE*, int32_t*);
using FnOpen = int32_t (*)(int32_t, const char*, uint32_t);
using FnHandle = int32_t (*)(int32_t);
using FnStatus = int32_t (*)(int32_t, BYTE*, int32_t*);
using FnSend = int32_t (*)(int32_t, const BYTE*, int32_t);
using FnReceive = int32_t (*)(int32_t, BYTE*, int32_t*, uint32_t);

// The nine functions in binding order.
struct Bound {
    // The order of these members must match kBoundNames, because the looked-up addresses are
    // copied over the whole struct at once.
    FnInit initialize;
    FnInit release;
    FnNames getAvailableChannel;
    FnOpen openChannel;
    FnHandle closeChannel;
    FnReceive receive;
    FnSend send;
    FnStatus getStatus;
    FnNames getDeviceId;
};
constexpr const char* kBoundNames[] = {"BDInitialize",  "BDRelease", "BDGetAvailableChannel",
                                       "BDOpenChannel", "BDCloseChannel", "BDReceive",
                                       "BDSend",        "BDGetStatus",    "BDGetDeviceID"};
// Catches a function added to only one of the two lists; it cannot catch a different order.
static_assert(sizeof(Bound) == sizeof(kBoundNames) / sizeof(kBoundNames[0]) * sizeof(void*));

HMODULE module = nullptr;
// Successful acquisitions not yet given back; the library stays loaded while this is above zero.
int32_t uses = 0;
// All pointers are null while no library is bound, and the wrappers test their own pointer to
// answer kBdNotBound or kBdNotBoundReceive.
Bound fn{};

// Holds the library lock for a scope, so that each early return of the wrappers releases it.
class Locked {
public:
    Locked() { EnterCriticalSection(BdapiLibraryLock()); }
    ~Locked() { LeaveCriticalSection(BdapiLibraryLock()); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The extra zeroed byte keeps a text reply terminated even when it fills the size the library
// asked for.
uint8_t* allocate(int32_t size) {
    return static_cast<uint8_t*>(HeapAllocZeroed(static_cast<SIZE_T>(size) + 1));
}

// ---- which library ----

bool OpenPrinterByName(const char* queue, HANDLE* printer) {
    if (OpenPrinterA(const_cast<char*>(queue), printer, nullptr))
        return true;
    // Second attempt with the wide call. The length of -1 makes the count include the terminator,
    // and a name that is not valid in the ANSI code page fails instead of being altered.
    int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, queue, -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::vector<WCHAR> wide(static_cast<size_t>(n), 0);
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, queue, -1, wide.data(), n) <= 0)
        return false;
    return OpenPrinterW(wide.data(), printer, nullptr) != FALSE;
}

// Keeps the last backslash, so a file name can be appended directly: "C:\\d\\x.dll" gives
// "C:\\d\\". A path without one gives an empty string.
TString folderOf(const char* path) {
    TString p(path ? path : "");
    int64_t cut = p.ReverseFind('\\');
    return cut < 0 ? TString() : p.Left(cut + 1);
}

// A library named by the driver's registry entry or data file is taken only as a bare file name: a
// value with a folder or a drive in it would load any file.
bool bareFileName(const char* name) {
    return name[0] && !std::strpbrk(name, "\\/:") && !std::strstr(name, "..");
}

bool fileExists(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

TString driverFolder(const char* driver) {
    DWORD needed = 0, returned = 0;
    // The first call only asks for the buffer size; it is expected to fail, so its result is not
    // looked at.
    EnumPrinterDriversA(nullptr, nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0)
        return {};
    std::vector<BYTE> buffer(needed, 0);
    if (!EnumPrinterDriversA(nullptr, nullptr, 2, buffer.data(), needed, &needed, &returned))
        return {};
    auto* infos = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
        if (infos[i].pName && std::strcmp(infos[i].pName, driver) == 0)
            return folderOf(infos[i].pDriverPath);
    return {};
}

// Under the lock.
void giveBack() {
    // The library's own release has to run before FreeLibrary, while its code is still mapped. The
    // pointer is null when binding stopped halfway.
    if (fn.release)
        fn.release();
    if (module)
        FreeLibrary(module);
    module = nullptr;
    fn = Bound{};
}

bool LoadBdApiLibrary(const char* queue) {
    if (module)
        return true;
    TString path = ResolveBdApiLibraryPath(queue);
    if (path.IsEmpty())
        return false;
    module = LoadLibraryA(path.GetBuffer());
    if (!module)
        return false;
    void* slots[9] = {};
    // All nine functions are required. The table is filled only after the last one is found, so a
    // failure here leaves it empty and the caller's giveBack unloads the module.
    for (int i = 0; i < 9; ++i) {
        slots[i] = reinterpret_cast<void*>(GetProcAddress(module, kBoundNames[i]));
        if (!slots[i])
            return false;
    }
    std::memcpy(&fn, slots, sizeof fn);
    return true;
}

bool AcquireBdApi(const char* queue) {
    Locked l;
    // While a library is in use the queue is not looked at: later users share the one loaded for
    // the first.
    if (uses > 0 && module) {
        ++uses;
        return true;
    }
    if (!LoadBdApiLibrary(queue) || fn.initialize() < 0) {
        giveBack();
        return false;
    }
    ++uses;
    return true;
}

void ReleaseBdApi() {
    if (uses <= 0 && !module)
        return;
    Locked l;
    if (uses > 0)
        --uses;
    // The last user unloads: with two printers initialized, the first Terminate takes the count
    // from 2 to 1 and the library stays.
    if (uses == 0)
        giveBack();
}

// ---- the wrappers ----

// The library's two calls: the size with no buffer (-4 asks for one), then size + 1 zeroed bytes.
template <class Call, class Succeeded>
int32_t twoCalls(Call call, uint8_t** out, int32_t* size, Succeeded succeeded) {
    int32_t n = 0;
    int32_t r = call(static_cast<BYTE*>(nullptr), &n);
    // Any other answer means there is nothing to fetch or an error; it goes back unchanged, and
    // `out` and `size` are not touched.
    if (r != kBdNeedBuffer || n < 0)
        return r;
    uint8_t* buffer = allocate(n);
    if (!buffer)
        return r;
    r = call(buffer, &n);
    // The library's calls report success differently, so each wrapper brings its own test. Only on
    // success does the buffer pass to the caller; otherwise it is freed here.
    if (succeeded(r)) {
        *out = buffer;
        *size = n;
    } else {
        HeapFreeIfAny(buffer);
    }
    return r;
}

int32_t BdApiGetAvailableChannels(const char* queue, uint8_t** list, int32_t* count) {
    if (!queue || !list || !count)
        return kBdBadArgument;
    Locked l;
    if (!fn.getAvailableChannel)
        return kBdNotBound;
    int32_t size = 0;
    int32_t r = twoCalls([&](BYTE* b, int32_t* n) { return fn.getAvailableChannel(1, queue, b, n); }, list, &size,
                         [](int32_t v) { return v > 0; });
    // The library returns the number of entries as its result; the byte size is needed only for
    // the buffer.
    if (r > 0)
        *count = r;
    return r;
}

int32_t BdApiOpenChannel(const char* queue, int32_t type, int32_t* handle) {
    if (!queue || type == 0 || !handle)
        return kBdBadArgument;
    Locked l;
    if (!fn.openChannel)
        return kBdNotBound;
    int32_t r = fn.openChannel(1, queue, static_cast<uint32_t>(type));
    // The positive result is itself the handle, so `handle` stays as the caller set it when
    // opening fails.
    if (r > 0)
        *handle = r;
    return r;
}

int32_t BdApiCloseChannel(int32_t handle) {
    // A handle that was never opened counts as closed, and the library's own result is dropped:
    // closing reports 1 in each case.
    if (handle <= 0)
        return 1;
    Locked l;
    if (fn.closeChannel)
        fn.closeChannel(handle);
    return 1;
}

int32_t BdApiGetStatus(int32_t handle, uint8_t** out, int32_t* length) {
    if (!out || !length)
        return kBdBadArgument;
    if (handle <= 0)
        return kBdNoOpenChannel;
    Locked l;
    if (!fn.getStatus)
        return kBdNotBound;
    return twoCalls([&](BYTE* b, int32_t* n) { return fn.getStatus(handle, b, n); }, out, length,
                    [](int32_t v) { return v >= 0; });
}

int32_t BdApiSend(int32_t handle, const void* data, int32_t length) {
    if (!data || length == 0)
        return kBdBadArgument;
    if (handle <= 0)
        return kBdNoOpenChannel;
    Locked l;
    if (!fn.send)
        return kBdNotBound;
    return fn.send(handle, static_cast<const BYTE*>(data), length);
}

int32_t BdApiReceive(int32_t handle, int32_t timeout, uint8_t** out, int32_t* length) {
    if (handle <= 0 || !out || !length)
        return kBdBadArgument;
    Locked l;
    if (!fn.receive)
        return kBdNotBoundReceive;
    // The lock is held during the whole wait, so calls from other threads queue up behind a
    // receive for as long as its time-out runs.
    return twoCalls([&](BYTE* b, int32_t* n) { return fn.receive(handle, b, n, static_cast<uint32_t>(timeout)); },
                    out, length, [](int32_t v) { return v > 0; });
}

int32_t BdApiGetDeviceID(const char* queue, uint8_t** out, int32_t* length) {
    if (!queue || !out || !length)
        return kBdBadArgument;
    Locked l;
    if (!fn.getDeviceId)
        return kBdNotBoundReceive;
    return twoCalls([&](BYTE* b, int32_t* n) { return fn.getDeviceId(1, queue, b, n); }, out, length,
                    [](int32_t v) { return v == 0; });
}

} // namespace

TString ResolveBdApiLibraryPath(const char* queue) {
    if (!queue)
        return {};
    HANDLE printer = nullptr;
    if (!OpenPrinterByName(queue, &printer))
        return {};
    TString driver, dataFile;
    DWORD needed = 0;
    // Asks for the size first, as the driver record has strings of varying length behind it.
    GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed) {
        std::vector<BYTE> buffer(needed, 0);
        if (GetPrinterDriverA(printer, nullptr, 2, buffer.data(), needed, &needed)) {
            auto* info = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data());
            driver.Assign(info->pName ? info->pName : "");
            // A data file with a backslash is taken as a full path; a bare name is looked for in
            // the folder of the driver file.
            if (info->pDataFile && std::strchr(info->pDataFile, '\\')) {
                dataFile.Assign(info->pDataFile);
            } else if (info->pDataFile && info->pDataFile[0]) {
                dataFile = folderOf(info->pDriverPath);
                dataFile.Append(info->pDataFile);
            }
        }
    }
    ClosePrinter(printer);

    // The registry value has priority; the driver's data file is read only if that leaves the name
    // empty. Zero filling keeps the copied name terminated.
    char name[129] = {};
    if (!driver.IsEmpty()) {
        TString keyName;
        keyName.Format("%s\\%s", "Software\\Orvex\\WLN3\\Driver", driver.GetBuffer());
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.GetBuffer(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char value[33] = {};
            // One byte less than the buffer, so that a value stored without a terminator still
            // ends in a zero.
            DWORD size = 32, type = 0;
            if (RegQueryValueExA(key, "BDAPI32", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ)
                std::memcpy(name, value, std::strlen(value));
            RegCloseKey(key);
        }
    }
    if (!name[0] && !dataFile.IsEmpty()) {
        GetPrivateProfileStringA("User Mode Printer Driver Information", "BDAPII", "", name, 128,
                                 dataFile.GetBuffer());
        if (!name[0])
            GetPrivateProfileStringA("Utility", "BDAPINAME", "", name, 128, dataFile.GetBuffer());
    }
    if (!name[0] || !bareFileName(name))
        return {};
    TString folder;
    // These three names are looked for in the system directory, any other name in the folder of
    // the installed driver.
    if (strcasecmp(name, "BDAPI.DLL") == 0 || strcasecmp(name, "BDAPI2.DLL") == 0 ||
        strcasecmp(name, "BDAPI3.DLL") == 0) {
        char system[MAX_PATH] = {};
        if (GetSystemDirectoryA(system, sizeof system))
            folder.Assign(system);
    } else if (!driver.IsEmpty()) {
        folder = driverFolder(driver.GetBuffer());
    }
    if (folder.IsEmpty())
        return {};
    if (folder.GetAt(folder.GetLength() - 1) != '\\')
        folder.Append("\\");
    folder.Append(name);
    // The path is returned only if it names an existing file, so callers can take an empty string
    // as "no library".
    return fileExists(folder.GetBuffer()) ? folder : TString();
}

CCtrlPrinter::~CCtrlPrinter() = default;

int32_t CCtrlPrinter::CheckBdApiLibrary(const char* queue) { return ResolveBdApiLibraryPath(queue).IsEmpty() ? 0 : 1; }

void CCtrlPrinter::FreeBuffer(uint8_t** buffer) {
    if (!buffer)
        return;
    HeapFreeIfAny(*buffer);
    *buffer = nullptr;
}

int32_t CCtrlPrinter::Initialize() {
    return AcquireBdApi(printer_.GetBuffer()) ? 1 : 0;
}

void CCtrlPrinter::Terminate() {
    ReleaseBdApi();
}

// Back to the state before a send; the channel must already be closed, since its handle is lost
// here.
void CCtrlPrinter::Forget() {
    channel_ = -1;
    sentType_ = -1;
    chosen_ = BdChannelEntry{};
}

void CCtrlPrinter::CloseChannel() {
    if (channel_ > 0)
        BdApiCloseChannel(channel_);
    channel_ = -1;
}

// Closes a channel left from an earlier send, then takes the first entry of the wanted type that
// is marked available. Returns 1, or an error code with no channel open.
int32_t CCtrlPrinter::ChooseChannel(int32_t channelType) {
    CloseChannel();
    uint8_t* id = nullptr;
    int32_t idLength = 0;
    // The id is read and dropped, and its result has no influence on the choice.
    BdApiGetDeviceID(printer_.GetBuffer(), &id, &idLength);
    FreeBuffer(&id);
    uint8_t* list = nullptr;
    int32_t count = 0;
    int32_t r = BdApiGetAvailableChannels(printer_.GetBuffer(), &list, &count);
    if (r <= 0 || count <= 0) {
        FreeBuffer(&list);
        return r > 0 ? kBdNoChannel : r;
    }
    chosen_ = BdChannelEntry{};
    bool found = false;
    for (int32_t i = 0; i < count && !found; ++i) {
        BdChannelEntry e;
        // The list is a plain byte buffer of 8-byte entries, so each is copied out rather than
        // read through a cast pointer.
        std::memcpy(&e, list + static_cast<size_t>(i) * sizeof e, sizeof e);
        if (e.type == channelType && e.available != 0) {
            chosen_ = e;
            found = true;
        }
    }
    FreeBuffer(&list);
    return found ? 1 : kBdNoChannel;
}

int32_t CCtrlPrinter::Send(const void* data, int32_t length, int32_t channelType) {
    int32_t r = ChooseChannel(channelType);
    if (r != 1)
        return r;
    int32_t handle = 0;
    r = BdApiOpenChannel(printer_.GetBuffer(), channelType, &handle);
    if (handle <= 0)
        return r;
    // The channel stays open after the send, because Receive reads the answer from it. If the send
    // fails, the next ChooseChannel or CloseChannel closes it.
    channel_ = handle;
    r = BdApiSend(channel_, data, length);
    if (r >= 0)
        sentType_ = channelType;
    return r;
}

int32_t CCtrlPrinter::Receive(uint8_t** buffer, int32_t* length) {
    if (!buffer || !length)
        return kBdBadArgument;
    if (channel_ <= 0)
        return kBdNoOpenChannel;
    int32_t r =
        chosen_.available != 0 ? BdApiReceive(channel_, receiveTimeout_, buffer, length) : kBdNoChannel;
    // The channel is closed whatever the result, so one send allows one receive; a second one gets
    // kBdNoOpenChannel. The buffer belongs to the caller, who returns it with FreeBuffer.
    CloseChannel();
    Forget();
    return r;
}

// Needs no earlier Send, and ends one that is pending: choosing a channel closes the open one, so
// an answer not yet received can no longer be read.
int32_t CCtrlPrinter::GetStatus(uint8_t** buffer, int32_t* length, int32_t channelType) {
    int32_t r = ChooseChannel(channelType);
    if (r != 1)
        return r;
    int32_t handle = 0;
    r = BdApiOpenChannel(printer_.GetBuffer(), channelType, &handle);
    if (handle <= 0)
        return r;
    channel_ = handle;
    r = BdApiGetStatus(channel_, buffer, length);
    CloseChannel();
    Forget();
    return r;
}

int32_t CCtrlPrinter::GetDeviceID(uint8_t** buffer, int32_t* length) {
    return BdApiGetDeviceID(printer_.GetBuffer(), buffer, length);
}

int32_t CCtrlPrinter::SetProgressFunction(VKCCCProgressFunction function, intptr_t value) {
    progress_ = function;
    progressValue_ = value;
    return 0;
}

// Returns 1 only when the spooler took all the bytes, else 0. Each failure closes what was opened
// so far in reverse order: page, document, printer.
int32_t CCtrlPrinter::WriteRawJob(const void* data, int32_t length, const char* queue) {
    const char* name = queue ? queue : printer_.GetBuffer();
    if (length < 0 || (length > 0 && !data))
        return 0;
    HANDLE printer = nullptr;
    if (!OpenPrinterA(const_cast<char*>(name), &printer, nullptr))
        return 0;
    TString docName;
    docName.Format("%s data", name);
    DOC_INFO_1A doc{};
    doc.pDocName = const_cast<char*>(docName.GetBuffer());
    doc.pOutputFile = nullptr;
    doc.pDatatype = const_cast<char*>("RAW");
    if (!StartDocPrinterA(printer, 1, reinterpret_cast<BYTE*>(&doc))) {
        ClosePrinter(printer);
        return 0;
    }
    if (!StartPagePrinter(printer)) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return 0;
    }
    if (progress_)
        progress_(0, progressValue_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t sent = 0, reported = 0;
    while (sent < length) {
        // Pieces of at most 1024 bytes let progress be reported in thousandths: 2500 bytes go out
        // as 1024, 1024 and 452 and report 409, 819 and 1000. A length of 0 skips the loop and so
        // the division.
        DWORD piece = static_cast<DWORD>(length - sent < 1024 ? length - sent : 1024);
        DWORD written = 0;
        if (!WritePrinter(printer, const_cast<uint8_t*>(bytes + sent), piece, &written)) {
            EndPagePrinter(printer);
            EndDocPrinter(printer);
            ClosePrinter(printer);
            return 0;
        }
        // The position moves by the bytes offered, while `reported` counts those accepted. A short
        // write is not repeated, but it makes the final comparison fail.
        sent += piece;
        reported += written;
        if (progress_)
            progress_(static_cast<int32_t>(sent * 1000 / length), progressValue_);
    }
    if (!EndPagePrinter(printer)) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return 0;
    }
    if (!EndDocPrinter(printer)) {
        ClosePrinter(printer);
        return 0;
    }
    ClosePrinter(printer);
    return reported == length ? 1 : 0;
}

namespace testing {
int32_t BdApiUseCount() { return uses; }
bool BdApiLoaded() { return module != nullptr; }
} // namespace testing

} // namespace vkccc
