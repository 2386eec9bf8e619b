/*
 * Reads a printer's status once: it loads a bidirectional library, checks the printer's model,
 * opens a channel, reads the reply into a global memory block and unloads the library. ProcMain
 * runs these steps in a fixed order, since each needs what an earlier one left behind: the module,
 * the bound functions, then the channel handle. Once StartProc has succeeded, failure and success
 * alike pass through EndProc. PrGetPrinterStatus does the work on the caller's thread and
 * PrGetPrinterStatus2 on a new thread it waits for; a block either of them hands out is released
 * with PrReleasePrinterStatus.
 */
#include "one_shot_query.h"

#include "c_func_log.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "genuine_check.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const WCHAR* kDriverKeyFormat = u"Software\\Orvex\\WLN3\\Driver\\";

// The library is outside code: whatever it throws ends the call as a fault, never the caller.
template <class Call> int32_t guarded(CFuncLog& log, const char* entry, Call&& call) {
    try {
        return call();
    } catch (...) {
        log.Write(u"Exception Error : %hs\n", entry);
        // Stands in for the library's own result, so callers handle a throw like any other answer.
        return kBdFault;
    }
}

// The name in the ANSI code page; false when it does not convert.
bool toAnsi(const WCHAR* name, std::vector<char>& out) {
    // The length -1 makes the count include the terminating zero: "ABC" needs 4 bytes, and the
    // vector gets 5, the last of which stays 0.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    try {
        out.assign(size_t(bytes) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return WideCharToMultiByte(CP_ACP, 0, name, -1, out.data(), bytes, nullptr, nullptr) > 0;
}

bool endsWithBackslash(const CRefString& text) {
    // The length is tested first, because for an empty text the index length - 1 would lie outside
    // it.
    return text.GetLength() > 0 && text.GetString()[text.GetLength() - 1] == u'\\';
}

} // namespace

// Covers a query that never reached EndProc. EndProc and the failure paths of StartProc set
// m_module to null after freeing it, so the library is not freed twice.
CGetPrinterStatus::~CGetPrinterStatus() {
    if (m_module)
        FreeLibrary(m_module);
}

int CGetPrinterStatus::CheckOSVersion() {
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    if (!GetVersionExW(&os))
        return 0;
    if (os.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (os.dwMajorVersion >= 5)
            return 6;
        if (os.dwMajorVersion == 4)
            return 5;
        return os.dwMajorVersion == 3 && os.dwMinorVersion == 51 ? 4 : 0;
    }
    if (os.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && os.dwMajorVersion == 4) {
        if (os.dwMinorVersion == 10)
            return 3;
        // The releases of Windows 95 differ in the second character of the service pack text: " B"
        // or " C" gives 2, anything else 1.
        if (os.dwMinorVersion == 0)
            return os.szCSDVersion[1] == u'B' || os.szCSDVersion[1] == u'C' ? 2 : 1;
    }
    return 0;
}

int CGetPrinterStatus::GetWlnDrvRegData(const WCHAR* printer, const WCHAR* valueName, CRefString* out) {
    *out = u"";
    WCHAR driver[MAX_PATH] = {};
    if (!printer || !GetPrinterDriverName(printer, driver) || !driver[0])
        return 204;
    CRefString key = CRefString(kDriverKeyFormat) + driver;
    *out = GetPrivateRegString(printer, key, valueName);
    // Tells only that the driver was found. The value itself is not checked, which is why
    // LoadBdapi tests the text for emptiness instead of this result.
    return 1;
}

HMODULE CGetPrinterStatus::LoadBdapi(const WCHAR* printer) {
    CFuncLog log(u"CGetPrinterStatus::LoadBdapi");
    CRefString name;
    GetWlnDrvRegData(printer, u"BDAPI32", &name);
    if (name.IsEmpty())
        name = u"BDAPI.DLL";
    const int platform = CheckOSVersion();
    // Zeroed so that a failed driver lookup passes an empty name on to the version setting.
    WCHAR driver[MAX_PATH] = {};
    GetPrinterDriverName(printer, driver);
    const int version = GetBdApiVersionSetting(driver, printer);
    // The install folder is used only on platform 6, and then either for a version setting above 3
    // or, when the setting is 0, for the name BDAPI4.DLL in any case. With setting 4, name
    // BDAPI.DLL and folder C:\Drv the path is C:\Drv\BDAPI.DLL; otherwise the bare name is left to
    // the system's search order.
    const bool installed = version != 0 ? platform == 6 && version > 3
                                        : platform == 6 && lstrcmpiW(name, u"BDAPI4.DLL") == 0;
    CRefString path = name;
    if (installed) {
        GetWlnDrvRegData(printer, u"InstallPath", &path);
        if (!endsWithBackslash(path))
            path += u"\\";
        path += name;
    }
    log.Write(u"BDAPI = %s\n", path.GetString());
    return LoadLibraryW(path);
}

BOOL CGetPrinterStatus::SetBdapiFunc() {
    auto bind = [&](auto& entry, const char* name) {
        // The cast takes its type from the member, so the member's declaration alone fixes the
        // signature. The pointers are valid only while m_module is loaded.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(m_module, name));
        return entry != nullptr;
    };
    bool all = bind(m_BDInitialize, "BDInitialize");
    // The lookup stands to the left of && so that it runs even after an earlier one failed; the
    // other way round, the remaining members would stay unset.
    all = bind(m_BDRelease, "BDRelease") && all;
    all = bind(m_BDGetAvailableChannel, "BDGetAvailableChannel") && all;
    all = bind(m_BDOpenChannel, "BDOpenChannel") && all;
    all = bind(m_BDCloseChannel, "BDCloseChannel") && all;
    all = bind(m_BDGetStatus, "BDGetStatus") && all;
    all = bind(m_BDGetDeviceID, "BDGetDeviceID") && all;
    return all;
}

int32_t CGetPrinterStatus::StartProc(const WCHAR* printer) {
    CFuncLog log(u"CGetPrinterStatus::StartProc");
    m_module = LoadBdapi(printer);
    if (!m_module)
        return kQueryNoLibrary;
    if (!SetBdapiFunc()) {
        // BDInitialize has not run yet, so the module is freed without a BDRelease.
        FreeLibrary(m_module);
        m_module = nullptr;
        return kQueryNoEntry;
    }
    const int32_t result = guarded(log, "BDInitialize", [&] { return m_BDInitialize(); });
    // ProcMain returns without EndProc when the start fails, so the module has to be let go here.
    if (result < 0) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    return result;
}

int32_t CGetPrinterStatus::CheckModelID(const WCHAR* printer) {
    CFuncLog log(u"CGetPrinterStatus::CheckModelID");
    CRefString target;
    GetWlnDrvRegData(printer, u"ModelID", &target);
    std::vector<char> name;
    if (!toAnsi(printer, name))
        return kQueryNoMemory;
    int32_t size = 0;
    int32_t result = guarded(log, "BDGetDeviceID", [&] { return m_BDGetDeviceID(1, name.data(), nullptr, &size); });
    // kBdNoBuffer is the expected answer to a size query. Any other is passed up unchanged, and
    // ProcMain stops only if it is negative.
    if (result != kBdNoBuffer)
        return result;
    if (size <= 0)
        return kBdNoBuffer;
    std::vector<char> id;
    try {
        // The extra zero byte terminates the device ID, which is read as a C string below.
        id.assign(size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        return kQueryNoMemory;
    }
    result = guarded(log, "BDGetDeviceID",
                     [&] { return m_BDGetDeviceID(1, name.data(), reinterpret_cast<BYTE*>(id.data()), &size); });
    if (result < 0)
        return result;
    // The model is compared with case here: this loader serves other programs with their own rule.
    const std::string text(id.data());
    std::string model;
    // The model lies between "MDL:" and the next semicolon. In "MFG:A;MDL:X1;CLS:B;" the tag is at
    // 6 and the semicolon at 12, so 12 - 6 - 4 = 2 characters, "X1", are taken. Without a closing
    // semicolon the model stays empty.
    const size_t at = text.find("MDL:");
    if (at != std::string::npos) {
        const size_t end = text.find(';', at + 4);
        if (end != std::string::npos)
            model = text.substr(at + 4, end - at - 4);
    }
    std::vector<char> wanted;
    if (!toAnsi(target, wanted))
        return kQueryNoMemory;
    log.Write(u"MDL = %hs, ModelID = %s\n", model.c_str(), target.GetString());
    return model == wanted.data() ? 1 : kQueryOtherModel;
}

int32_t CGetPrinterStatus::SelectChannel(const WCHAR* printer) {
    CFuncLog log(u"CGetPrinterStatus::SelectChannel");
    std::vector<char> name;
    if (!toAnsi(printer, name))
        return kQueryNoMemory;
    int32_t size = 0;
    int32_t result =
        guarded(log, "BDGetAvailableChannel", [&] { return m_BDGetAvailableChannel(1, name.data(), nullptr, &size); });
    if (result != kBdNoBuffer)
        return result;
    std::vector<BYTE> list;
    try {
        // A negative size is taken as 0, since converted to size_t it would become a huge
        // allocation.
        list.assign(size_t(size > 0 ? size : 0) + 1, 0);
    } catch (const std::bad_alloc&) {
        return kQueryNoMemory;
    }
    const int32_t count = guarded(log, "BDGetAvailableChannel",
                                  [&] { return m_BDGetAvailableChannel(1, name.data(), list.data(), &size); });
    if (count <= 0)
        return count;
    // The library's count is limited to the whole entries that fit in the reported size: with a
    // count of 5 and room for 3, only 3 are read.
    const size_t entries = std::min(size_t(count), size_t(size > 0 ? size : 0) / sizeof(BdChannelEntry));
    // The outer loop runs over the preferences, so their order decides and not the library's:
    // 0x10000005 is opened even if 0x10000003 is listed before it.
    for (uint32_t wanted : kQueryChannels)
        for (size_t i = 0; i < entries; ++i) {
            BdChannelEntry entry;
            // Copied out because an entry's place in a byte vector need not be aligned for the
            // structure.
            std::memcpy(&entry, list.data() + i * sizeof entry, sizeof entry);
            if (entry.channel != wanted || !(entry.mode & kQueryChannelMode))
                continue;
            m_channel = entry.channel;
            m_mode = entry.mode;
            // The first match is final: if it does not open, the result is returned and no further
            // channel is tried.
            return guarded(log, "BDOpenChannel", [&] { return m_BDOpenChannel(1, name.data(), wanted); });
        }
    return kQueryNoChannel;
}

int32_t CGetPrinterStatus::GetPrnStatus(int32_t handle, HGLOBAL* reply) {
    CFuncLog log(u"CGetPrinterStatus::GetPrnStatus");
    int32_t size = 0;
    int32_t result = guarded(log, "BDGetStatus", [&] { return m_BDGetStatus(handle, nullptr, &size); });
    // Nothing has been allocated yet, and *reply is left untouched.
    if (result != kBdNoBuffer)
        return result;
    // Fixed and zeroed: the handle is the block's address, and the byte after the reply stays 0.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(size > 0 ? size : 0) + 1);
    if (!block)
        return kQueryNoMemory;
    *reply = block;
    // The block already belongs to the caller here, whatever this second read returns.
    return guarded(log, "BDGetStatus", [&] { return m_BDGetStatus(handle, static_cast<BYTE*>(block), &size); });
}

void CGetPrinterStatus::EndProc(int32_t handle) {
    CFuncLog log(u"CGetPrinterStatus::EndProc");
    // The order matters: the channel is closed before the library is released, and the module is
    // freed last because the functions called here live in it. ProcMain passes 0 when no channel
    // was opened.
    if (handle > 0 && m_BDCloseChannel)
        guarded(log, "BDCloseChannel", [&] { return m_BDCloseChannel(handle); });
    if (m_BDRelease)
        guarded(log, "BDRelease", [&] { return m_BDRelease(); });
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
}

int32_t CGetPrinterStatus::ProcMain(const WCHAR* printer, HGLOBAL* reply) {
    CFuncLog log(u"CGetPrinterStatus::ProcMain");
    if (!printer || !*printer)
        return kQueryNoPrinter;
    if (!reply)
        return kQueryNoHandle;
    int32_t result = StartProc(printer);
    if (result < 0)
        return result;
    result = CheckModelID(printer);
    if (result < 0) {
        EndProc(0);
        return result;
    }
    const int32_t handle = SelectChannel(printer);
    if (handle <= 0) {
        EndProc(0);
        return handle;
    }
    result = GetPrnStatus(handle, reply);
    EndProc(handle);
    log.Write(u"Result = %d\n", result);
    return result;
}

namespace watchcore {

namespace {

// Lives on the stack of PrGetPrinterStatus2, which waits without a time limit, so the worker's
// pointer to it stays valid. result is read only after the thread has ended.
struct QueryArguments {
    std::u16string printer;
    HGLOBAL* reply;
    BYTE* genuineFlag;
    int32_t result;
};

DWORD WINAPI QueryWorker(LPVOID parameter) {
    auto* arguments = static_cast<QueryArguments*>(parameter);
    CGetPrinterStatus query;
    arguments->result = query.ProcMain(arguments->printer.c_str(), arguments->reply);
    // The cartridge check is optional, and it runs whatever the status query returned.
    if (!arguments->genuineFlag)
        return 0;
    // The check without a user interface, in its two calls: the size, then the detail record.
    *arguments->genuineFlag = 0;
    GenuineCheckResult verdict{};
    DWORD size = 0;
    // The size query succeeds by failing with CSIC_ERR_BUFFSIZE; any other answer leaves the flag
    // at 0.
    if (CCheckGenuineCartridge::ProcMain(arguments->printer.c_str(), &verdict, nullptr, &size, 0) != CSIC_ERR_BUFFSIZE ||
        size == 0)
        return 0;
    std::vector<BYTE> detail(size);
    // The flag ends as 2 when the check completes with iLogoError 0, as 1 when it completes with
    // another value, and as 0 when it does not complete.
    if (CCheckGenuineCartridge::ProcMain(arguments->printer.c_str(), &verdict,
                                         reinterpret_cast<GenuineCheckDetail*>(detail.data()), &size, 0) == 0)
        *arguments->genuineFlag = verdict.iLogoError == 0 ? 2 : 1;
    return 0;
}

} // namespace

int32_t PrGetPrinterStatus(const char* printer, HGLOBAL* reply) {
    CFuncLog log(u"PrGetPrinterStatus");
    if (!printer || !*printer)
        return kQueryNoPrinter;
    const int chars = MultiByteToWideChar(CP_ACP, 0, printer, -1, nullptr, 0);
    // A name that cannot be converted is reported with the same code as a lack of memory.
    if (chars <= 0)
        return kQueryNoMemory;
    std::u16string wide(size_t(chars), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, printer, -1, wide.data(), chars) <= 0)
        return kQueryNoMemory;
    CGetPrinterStatus query;
    return query.ProcMain(wide.c_str(), reply);
}

int32_t PrGetPrinterStatus2(const WCHAR* printer, HGLOBAL* reply, BYTE* genuineFlag) {
    CFuncLog log(u"PrGetPrinterStatus2");
    // A null printer becomes an empty name, which ProcMain answers with kQueryNoPrinter.
    QueryArguments arguments{printer ? printer : u"", reply, genuineFlag, 0};
    HANDLE thread = CreateThread(nullptr, 0, QueryWorker, &arguments, 0, nullptr);
    if (!thread)
        return kQueryNoThread;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return arguments.result;
}

void PrReleasePrinterStatus(HGLOBAL reply) {
    // GlobalFree returns null on success, so a non-null result is the failure that gets logged. A
    // null reply is accepted and ignored.
    if (reply && GlobalFree(reply))
        CFuncLog(u"PrReleasePrinterStatus").Write(u"Error : Buffer Free");
}

} // namespace watchcore
