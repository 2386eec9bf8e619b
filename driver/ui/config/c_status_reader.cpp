#include "c_status_reader.h"

#include "entry/debug_hook.h"
#include "safe_string.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kIdTime = 101;
constexpr int kIdStatus = 102;
constexpr int kIdFlag = 113;
constexpr DWORD kStoredReplySize = 256;

constexpr DWORD kProgramNameOffset = 8;
constexpr DWORD kGenerationOffset = 48;
constexpr DWORD kLibraryNameOffset = 60;

using GetInfoFn = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);
using GetStatus2Fn = LONG (*)(LPCWSTR, BYTE**, BYTE*);
using ReleaseStatusFn = void (*)(BYTE*);
using GetStatusFn = LONG (*)(LPCSTR, BYTE**);

void copyName(WCHAR* dst, const WCHAR* src) {
    dst[0] = 0;
    if (src)
        SafeStrNCopyW(dst, 260, src, 259);
}

std::u16string decimal(size_t n) {
    std::u16string out;
    do {
        out.insert(out.begin(), char16_t(u'0' + n % 10));
        n /= 10;
    } while (n);
    return out;
}

// A switch with its value in double quotes; the counted form when the value holds a quote or a line
// end, so that the value can neither end early nor start further switches or lines.
void appendSwitch(std::u16string& out, const char16_t* name, const std::u16string& value) {
    out += name;
    if (value.find_first_of(u"\"\r\n") != std::u16string::npos)
        out += decimal(value.size());
    out += u" \"";
    out += value;
    out += u"\"";
}

// The block's size when it is a global memory block; 0 when it is none.
SIZE_T globalBlockSize(const BYTE* block) {
    HGLOBAL handle = GlobalHandle(block);
    return handle ? GlobalSize(handle) : 0;
}

} // namespace

std::u16string BuildStatusHelperParams(const WCHAR* printerName, const WCHAR* driverName) {
    const std::u16string printer = printerName ? printerName : u"";
    const std::u16string key =
        u"SOFTWARE\\Orvex\\PRINTER\\" + std::u16string(driverName ? driverName : u"") + u"\\" + printer;
    std::u16string text = u"/BSR ";
    appendSwitch(text, u"/P", printer);
    text += u" ";
    appendSwitch(text, u"/RP", key);
    return text;
}

CStatusReader::CStatusReader(const WCHAR* driver, const WCHAR* printer, const StatusLayout* layout,
                             HANDLE printerHandle) {
    printerName[0] = driverName[0] = driverFolder[0] = 0;
    if (!driver || !printer)
        return;
    copyName(driverName, driver);
    copyName(printerName, printer);
    flnx.Attach(printerName, driverName, printerHandle);
    reg.Attach(printerName, driverName, printerHandle);
    attached = true;
    SetLayout(layout);
    if (!flnx.GetDriverFolder(driverFolder))
        driverFolder[0] = 0;
}

CStatusReader::~CStatusReader() = default;

LONG CStatusReader::GetRequestState() {
    if (!attached)
        return -1;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (reg.GetById(kIdFlag, &value, &size, 0) != ERROR_SUCCESS || size != sizeof value)
        return -1;
    return LONG(value);
}

void CStatusReader::setRequestState(DWORD state) {
    if (attached)
        reg.SetById(kIdFlag, &state, sizeof state, 0);
}

WORD CStatusReader::Refresh() {
    const LONG state = GetRequestState();
    if (state != -1 && IsReplyFresh()) {
        if (state == 2) {
            ReadStatusReply();
            return 0;
        }
        if (state != 1)
            return 1;
    }
    return LaunchStatusHelper() ? 1 : 2;
}

int CStatusReader::IsReplyFresh() {
    if (!attached)
        return 0;
    WORD stored[8] = {};
    DWORD size = sizeof stored;
    if (reg.GetById(kIdTime, stored, &size, 0) != ERROR_SUCCESS || size != sizeof stored)
        return 0;
    WCHAR library[260];
    const int info = GetStatusLibraryInfo(6, library);
    if (info != 3 && info != 4)
        return 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (stored[0] != now.wYear || stored[1] != now.wMonth || stored[3] != now.wDay)
        return 0;
    const WORD hour = stored[4], minute = stored[5];
    if (now.wHour == hour)
        return WORD(now.wMinute - minute) < 3;
    if (now.wHour == hour + 1)
        return WORD(now.wMinute + 60 - minute) < 3;
    return 0;
}

LONG CStatusReader::ReadStatusReply() {
    if (!attached)
        return -1;
    // The stored reply has a fixed room; a larger value is refused rather than read in part.
    if (!SetReply(nullptr, LONG(kStoredReplySize)))
        return -1;
    DWORD size = kStoredReplySize;
    const LONG err = reg.GetById(kIdStatus, reply_.get(), &size, 0);
    if (err != ERROR_SUCCESS || size > kStoredReplySize) {
        std::memset(reply_.get(), 0, kStoredReplySize + 1);
        replyLength_ = 0;
        return -1;
    }
    replyLength_ = LONG(size);
    return ParseReply();
}

int CStatusReader::askStatusModule(WORD request, DWORD nameOffset, WCHAR* pathOut) {
    if (!attached || !pathOut)
        return -1;
    pathOut[0] = 0;
    WCHAR modulePath[260] = {};
    if (!flnx.GetStatusInfoModuleName(modulePath, 260) || !modulePath[0])
        return -1;
    HMODULE module = LoadLibraryW(modulePath);
    if (!module)
        return -1;
    auto getInfo = reinterpret_cast<GetInfoFn>(GetProcAddress(module, "WLX_GetInfoW"));
    if (!getInfo) {
        FreeLibrary(module);
        return -1;
    }
    UiCoreMutex lock = {};
    WaitUiCoreMutex(&lock, printerName);
    DWORD size = 0;
    getInfo(printerName, driverName, request, nullptr, 0, &size);
    std::vector<BYTE> answer;
    LONG r = -1;
    if (size > 0 && size < (1u << 20)) {
        answer.assign(size, 0);
        DWORD needed = size;
        r = getInfo(printerName, driverName, request, answer.data(), size, &needed);
    }
    ReleaseUiCoreMutex(&lock);
    FreeLibrary(module);

    if (r == -1)
        return -1;
    if (r == 0)
        return 1;
    // The answer's addresses are used only when they lie inside the answer and their name ends there.
    if (answer.size() < kGenerationOffset + 4 || answer.size() < nameOffset + 8)
        return -1;
    UINT64 address = 0;
    std::memcpy(&address, answer.data() + nameOffset, sizeof address);
    const UINT_PTR begin = reinterpret_cast<UINT_PTR>(answer.data());
    const UINT_PTR end = begin + answer.size();
    if (address < begin || address >= end || (address - begin) % sizeof(WCHAR) != 0)
        return -1;
    std::u16string name;
    bool terminated = false;
    for (UINT_PTR at = UINT_PTR(address); at + sizeof(WCHAR) <= end; at += sizeof(WCHAR)) {
        WCHAR c;
        std::memcpy(&c, answer.data() + (at - begin), sizeof c);
        if (c == 0) {
            terminated = true;
            break;
        }
        name += c;
    }
    if (!terminated)
        return -1;
    SafeStrCopyW(pathOut, 260, driverFolder);
    if (SafeStrCatW(pathOut, 260, name.c_str()) < 0)
        DebugHook();
    if (r == 2)
        return 2;
    DWORD generation = 0;
    std::memcpy(&generation, answer.data() + kGenerationOffset, sizeof generation);
    return generation == 1 ? 3 : 4;
}

int CStatusReader::GetStatusLibraryInfo(int which, WCHAR* pathOut) {
    return askStatusModule(3, which == 2 ? kProgramNameOffset : kLibraryNameOffset, pathOut);
}

int CStatusReader::GetMonitorProgramInfo(WCHAR* pathOut) {
    return askStatusModule(4, kProgramNameOffset, pathOut);
}

int CStatusReader::WriteHelperParamFile(const WCHAR* tempFolder, WCHAR* fileNameOut) {
    if (!GetTempFileNameW(tempFolder, u"oxi", 0, fileNameOut))
        return 0;
    const std::u16string text = BuildStatusHelperParams(printerName, driverName);
    HANDLE file =
        CreateFileW(fileNameOut, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(fileNameOut);
        return 0;
    }
    const DWORD bytes = DWORD(text.size() * sizeof(WCHAR));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), bytes, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes) {
        DeleteFileW(fileNameOut);
        return 0;
    }
    return 1;
}

int CStatusReader::launch(WORD request) {
    if (!attached)
        return 0;
    setRequestState(0);
    WCHAR temp[260] = {};
    WCHAR paramFile[260] = {};
    WCHAR program[260] = {};
    bool fileWritten = false;
    bool started = false;
    const DWORD tempLength = GetTempPathW(260, temp);
    if (tempLength > 0 && tempLength < 260 && WriteHelperParamFile(temp, paramFile)) {
        fileWritten = true;
        const int info = request == 4 ? GetMonitorProgramInfo(program) : GetStatusLibraryInfo(2, program);
        const std::u16string command = std::u16string(u" /FU \"") + paramFile + u"\"";
        if ((info == 3 || info == 4) && command.size() < 260) {
            WCHAR commandLine[260] = {};
            SafeStrCopyW(commandLine, 260, command.c_str());
            STARTUPINFOW startup = {};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
            PROCESS_INFORMATION process = {};
            if (CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process)) {
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
                started = true;
            }
        }
    }
    if (started)
        return 1;
    // Nobody will read the parameter file now.
    if (fileWritten)
        DeleteFileW(paramFile);
    setRequestState(1);
    return 0;
}

int CStatusReader::LaunchStatusHelper() {
    return launch(4);
}

int CStatusReader::LaunchStatusHelperA() {
    return launch(3);
}

LONG CStatusReader::QueryStatusModule() {
    usesStatus2 = 0;
    genuineFlag = 0;
    WCHAR path[260];
    const int info = GetStatusLibraryInfo(6, path);
    if (info != 3 && info != 4)
        return 0;
    HMODULE library = LoadLibraryW(path);
    if (!library)
        return 0;
    auto getStatus2 = reinterpret_cast<GetStatus2Fn>(GetProcAddress(library, "PrGetPrinterStatus2"));
    auto release = reinterpret_cast<ReleaseStatusFn>(GetProcAddress(library, "PrReleasePrinterStatus"));
    auto getStatus = reinterpret_cast<GetStatusFn>(GetProcAddress(library, "PrGetPrinterStatus"));
    if (getStatus2 && release)
        usesStatus2 = 1;
    else if (!getStatus) {
        FreeLibrary(library);
        return 0;
    }
    BYTE* reply = nullptr;
    LONG r;
    if (usesStatus2) {
        r = getStatus2(printerName, &reply, &genuineFlag);
    } else {
        char* ansiName = WideToAnsiAlloc(printerName);
        r = ansiName ? getStatus(ansiName, &reply) : 0;
        if (ansiName)
            GlobalFree(ansiName);
    }
    auto releaseReply = [&]() {
        if (!reply)
            return;
        if (usesStatus2)
            release(reply);
        else
            GlobalFree(reply);
    };
    // A reply block smaller than the size answered is not read past its end.
    if (r <= 0 || !reply || globalBlockSize(reply) < SIZE_T(r)) {
        releaseReply();
        FreeLibrary(library);
        return 0;
    }
    const bool copied = SetReply(reply, r);
    releaseReply();
    FreeLibrary(library);
    if (!copied)
        return 0;
    ParseReply();
    return r;
}

DWORD CStatusReader::GetErrorFlags() const {
    if (!stPresent)
        return kStatusFlagNoStatus;
    DWORD flags = 0;
    if (wrCodes) {
        for (int i = 1; i <= wrCodes[0]; ++i) {
            if (wrCodes[i] >= 0x10 && wrCodes[i] <= 0x19)
                flags |= 1u << (wrCodes[i] - 0x10);
        }
    }
    if (iqLevels) {
        const int slots = iqLevels[0] < 10 ? iqLevels[0] : 10;
        for (int i = 1; i <= slots; ++i) {
            if (stValue == 0 && erValue == 5 && iqLevels[i] == 0)
                flags |= 1u << (10 + i - 1);
            if (iqLevels[i] == 255)
                flags |= 1u << (20 + i - 1);
        }
    }
    return flags;
}

int CStatusReader::IsError(DWORD flags) {
    return (flags == kStatusFlagNoStatus || (flags & 0x3FFFFFFFu)) ? 1 : 0;
}

namespace {

int countedToEight(const DWORD present, const std::unique_ptr<BYTE[]>& list, BYTE* dst) {
    if (!dst)
        return 0;
    std::memset(dst, 0, 8);
    if (!present)
        return 0;
    if (!list)
        return 1;
    const int count = list[0] < 7 ? list[0] : 7;
    dst[0] = BYTE(count);
    std::memcpy(dst + 1, list.get() + 1, size_t(count));
    return 1;
}

} // namespace

int CStatusReader::GetInkSlotCodes(BYTE* dst) const {
    return countedToEight(record21Present, record21List, dst);
}

int CStatusReader::GetInkColorCodes(BYTE* dst) const {
    return countedToEight(record27Present, record27List, dst);
}

void CStatusReader::GetPrinterIdRecord(PrinterIdRecord* record) const {
    if (!record)
        return;
    const StatusLayout* layout = Layout();
    if (aiPresent == 1 && aiIds && layout) {
        record->filled = 1;
        record->inkSlots = layout->inkSlots;
        const DWORD c = layout->inkSlots < 10 ? layout->inkSlots : 10;
        const DWORD have = aiIds[0];
        for (DWORD i = 0; i < c; ++i) {
            if (i + 1 <= have)
                record->row1[i] = aiIds[i + 1];
            if (layout->idRows > 1 && layout->inkSlots + i + 1 <= have)
                record->row2[i] = aiIds[layout->inkSlots + i + 1];
        }
    } else {
        record->filled = 0;
    }
    if (cdLast != 0) {
        record->cdPresent = 1;
        record->cdValue = cdLast;
    } else {
        record->cdPresent = record->cdValue = 0;
    }
    if (ppFirst != 255)
        record->ppPresent1 = record->ppPresent2 = 1;
}

int CStatusReader::FindReplyField15(BYTE* dst, DWORD* size) const {
    LONG d = 0;
    const LONG at = FindBinaryRecord(15, &d);
    if (at < 0)
        return 0;
    if (dst)
        std::memcpy(dst, Reply() + bodyOffset_ + at, size_t(d) + 2);
    if (size)
        *size = DWORD(d + 2);
    return 1;
}
