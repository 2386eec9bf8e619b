/*
 * Answers the print events of one document by turning the printer's settings into a DEVMODE,
 * registry values and started programs. Events that need settings build a fresh object and drop it
 * on return, so what lasts from one event to the next lies outside: in the registry, the spooler's
 * job and the DEVMODE block. That block is allocated at the PRE event of a device context and
 * freed at the POST event that hands it back. Start of document prepares registry values, the step
 * after it reads the job and launches the preview and monitor programs, and end of document resets
 * the values.
 */
#include "document_events.h"

#include "entry_support.h"
#include "monitor_launch.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include <winddiui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr WORD kPreviewProgramKey = 18; // PrePrnI
constexpr DWORD kRawSpoolBit = 0x20;
constexpr int kPpckValueId = 263;
// Masks for TestJobFlags. GetJobPreviewFlags translates them to kJobPreviewBit and
// kJobProgressBit, which have other values, so the two sets must not be mixed.
constexpr int kPrintPreviewMask = 0x80, kProgressMeterMask = 0x40;

CData* settingsFor(HANDLE printer) {
    return CData::Create(nullptr, printer, nullptr, nullptr, 0);
}

// False also when the count cannot be read, which makes AdjustRawSpoolFlag choose raw spooling.
bool isModelPaper(CData& s, int id) {
    int count = 0;
    if (!s.GetPaperSizeCount(&count))
        return false;
    for (int i = 0; i < count; ++i) {
        int paper = 0;
        if (s.GetPaperSizeAt0(WORD(i), &paper) && paper == id)
            return true;
    }
    return false;
}

LONG regSetDword(CData& s, int id, DWORD value) {
    return s.RegSetById(id, &value, sizeof value, 0);
}

// The order matters: GetJobPreviewFlags puts the job's own DEVMODE through the settings, and the
// preview and monitor launches after it work with that same object.
void jobStart(HANDLE printer, CData& s, DWORD jobId) {
    const std::vector<BYTE> info = ReadPrinterInfo(printer, 2);
    WCHAR name[260] = {};
    // Points into `info`, so that block has to live until the name is copied.
    const auto* p2 = info.empty() ? nullptr : reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    SafeStrCopyW(name, 260,
                 p2 && p2->pPrinterName ? p2->pPrinterName : s.GetDevMode()->dmPublic.dmDeviceName);
    DWORD statusFlags = 0, wln = 0;
    GetStatusMonitorSettings(printer, &s, &statusFlags, &wln);
    DWORD jobFlags = 0;
    GetJobPreviewFlags(printer, jobId, &jobFlags, &s);
    if (jobFlags & kJobPreviewBit)
        StartPreviewProgram(printer, name, jobId, &s);
    // A `wln` of 1 outranks the job's progress bit; the bit decides between the other two kinds.
    const int kind = wln == 1                       ? kMonitorJobOff
                     : (jobFlags & kJobProgressBit) ? kMonitorJobProgress
                                                    : kMonitorJobQuiet;
    WCHAR line[260] = {};
    MonitorLaunch launch{};
    const int answer = LaunchMonitorProgram(line, 260, printer, kind, &jobId, &s, &launch);
    // Answer 4 starts the monitor whatever the job says, while 2 and 3 also need the progress bit.
    // With answer 2 and job flags 2 (preview alone) nothing starts, and a parameter file already
    // written is deleted below.
    const bool start = answer == 4 || ((answer == 2 || answer == 3) && (jobFlags & kJobProgressBit));
    if (start) {
        RunProgramShown(line, launch.program);
    } else if (launch.parameterFile[0]) {
        // No program reads this file: it is not left behind.
        DeleteFileW(launch.parameterFile);
    }
}

} // namespace

bool IsNetworkOrWsdPrinter(HANDLE printer, bool* isWsd) {
    int wsd = 0;
    const int answer = IsWsdPortPrinter(printer, &wsd);
    if (isWsd)
        *isWsd = wsd != 0;
    return answer != 0;
}

// A WSD port looks at the preview flag alone. Elsewhere one of several conditions is enough, among
// them a paper id not in the model's list: with a list of 1 and 9, a dmPaperSize of 256 sets the
// bit.
void AdjustRawSpoolFlag(HANDLE, CData* settings, bool isWsd) {
    CData& s = *settings;
    DWORD word = s.GetOptionFlags();
    const bool preview = s.TestJobFlags(kPrintPreviewMask) != 0;
    bool raw;
    if (isWsd) {
        raw = preview;
    } else {
        const DriverDevMode& d = *s.GetDevMode();
        raw = preview || (d.pvWatermarkFlags & 1) || s.GetColorPreset() == 1 || s.GetSettingsOrigin() == 2 ||
              !isModelPaper(s, d.dmPublic.dmPaperSize) || !isModelPaper(s, d.pvOutputPaperSize);
    }
    // Only ever sets the bit: the validation's own RAW choice for network printers stands.
    if (raw)
        word |= kRawSpoolBit;
    s.SetOptionFlags(word);
}

// Returns true on every path. When the job cannot be read, the flags stay at progress without
// preview; when it can, both bits come from the settings, so both masks set give 2 | 1 = 3.
bool GetJobPreviewFlags(HANDLE printer, DWORD jobId, DWORD* flags, CData* settings) {
    *flags = kJobProgressBit;
    DWORD needed = 0;
    // Sizing call: it is expected to fail and leave the byte count in `needed`.
    GetJobW(printer, jobId, 2, nullptr, 0, &needed);
    if (needed == 0)
        return true;
    std::vector<BYTE> block(needed);
    if (!GetJobW(printer, jobId, 2, block.data(), needed, &needed))
        return true;
    const auto* job = reinterpret_cast<const JOB_INFO_2W*>(block.data());
    // Has to precede the flag tests below, which read the settings. A job without a DEVMODE is
    // judged by the settings as they stand.
    if (job->pDevMode)
        settings->ValidateDevMode(job->pDevMode, printer);
    *flags = (settings->TestJobFlags(kPrintPreviewMask) ? kJobPreviewBit : 0) |
             (settings->TestJobFlags(kProgressMeterMask) ? kJobProgressBit : 0);
    return true;
}

// `line` must hold kPreviewLineChars characters and `program` 260. For job 17 the text is the
// program path, " ORVEXPPEXESMNAME17,", the driver's data file, a comma, the printer name and
// ",2,1". `program` may already be filled when the answer is false.
bool BuildPreviewCommandLine(HANDLE printer, const WCHAR* printerName, DWORD jobId, CData* settings,
                             WCHAR* line, WCHAR* program) {
    const std::vector<BYTE> driver = ReadDriverInfo(printer, 2);
    if (driver.empty() || !settings->GetModuleMapPath(kPreviewProgramKey, program, 260))
        return false;
    const auto* d2 = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data());
    if (!d2->pDataFile)
        return false;
    // Folder and file of the program, one blank, the token with the job id, then the fields.
    std::u16string text = program;
    text += u" ORVEXPPEXESMNAME";
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", unsigned(jobId));
    for (const char* p = digits; *p; ++p)
        text += char16_t(*p);
    text += u",";
    text += d2->pDataFile;
    text += u",";
    text += printerName;
    text += u",2,1";
    // A line that does not fit is not cut into a different command: it is not started.
    if (text.size() >= kPreviewLineChars) {
        // The terminator needs a place too, so 519 characters is the longest line that passes.
        DebugHook();
        return false;
    }
    std::memcpy(line, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

// The name is checked first because it becomes part of a command line.
bool StartPreviewProgram(HANDLE printer, const WCHAR* printerName, DWORD jobId, CData* settings) {
    if (!IsSafePrinterName(printerName))
        return false;
    // CreateProcessW may write into the command line it is given, so this is a writable buffer and
    // not a constant string.
    std::vector<WCHAR> line(kPreviewLineChars, 0);
    WCHAR program[260] = {};
    if (!BuildPreviewCommandLine(printer, printerName, jobId, settings, line.data(), program))
        return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag wShowWindow is ignored and SW_HIDE has no effect.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &info))
        return false;
    // Closing the handles does not end the program; it only gives up this process's references.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // Blocks the caller, so the monitor step in jobStart begins a second later.
    Sleep(1000);
    return true;
}

// Value 125 is kept equal to the current temp folder. Values 103 and 186 are written only when
// they cannot be read, so an existing setting survives.
void PrepareDocumentRegistryValues(HANDLE, CData* settings) {
    WCHAR temp[260] = {};
    const DWORD n = GetTempPathW(260, temp);
    // For a buffer that is too small GetTempPathW returns the size it needs, so 260 or more means
    // `temp` holds no usable path.
    if (n == 0 || n >= 260)
        return;
    // Bytes with the terminator: a path of 5 characters gives 12.
    const DWORD bytes = DWORD((SafeStrLenW(temp, 260) + 1) * sizeof(WCHAR));
    WCHAR current[260] = {};
    DWORD size = sizeof current;
    if (settings->RegGetById(125, current, &size, 0) != 0 || !SafeStrEqualW(current, temp, 260))
        settings->RegSetById(125, temp, bytes, 0);
    // The size is passed by address and may have been changed by the read before, so it is set
    // again for each read.
    size = sizeof current;
    if (settings->RegGetById(103, current, &size, 0) != 0)
        settings->RegSetById(103, temp, bytes, 0);
    DWORD flag = 0;
    size = sizeof flag;
    if (settings->RegGetById(186, &flag, &size, 0) != 0)
        regSetDword(*settings, 186, 0);
}

void DeleteVirtualizedAuditFile() {
    WCHAR cache[260] = {}, common[260] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, cache) != S_OK ||
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) != S_OK)
        return;
    std::u16string path = cache;
    path += u"\\virtualized\\";
    std::u16string rest = common;
    // Drops the drive colon so the folder can be nested below the cache: "C:\ProgramData" becomes
    // "C\ProgramData".
    if (rest.size() >= 2 && rest[1] == u':')
        rest.erase(1, 1);
    path += rest;
    path += u"\\Orvex\\PRINTER\\OXAUDF01.AUD";
    if (path.size() >= 260)
        return;
    DeleteFileW(path.c_str());
}

void ResetDocumentRegistryValues(HANDLE printer) {
    SettingsScope settings(settingsFor(printer));
    if (!settings)
        return;
    CData& s = *settings.get();
    BYTE status[20] = {};
    DWORD size = sizeof status;
    BYTE probe[20] = {};
    // Clears the status only where the value can be read; it is not created here.
    if (s.RegGetById(112, probe, &size, 0) == 0)
        s.RegSetById(112, status, sizeof status, 0);
    if (s.TestHeaderFlagsC(4))
        regSetDword(s, 131, 0);
    struct Row {
        int id;
        DWORD mask;
    };
    static constexpr Row kMinusOne[] = {{128, 0x2}, {129, 0x1002100}, {130, 0x1000}, {162, 0x80000}};
    for (const Row& r : kMinusOne)
        if (s.TestHeaderFlagsB(r.mask))
            regSetDword(s, r.id, DWORD(-1));
    DWORD value = 0;
    size = sizeof value;
    if (s.RegGetById(kPpckValueId, &value, &size, 0) != 0)
        regSetDword(s, kPpckValueId, 0);
}

// The caller is outside C++, so exceptions are turned into DOCUMENTEVENT_FAILURE here.
extern "C" VKR_API int DrvDocumentEvent(HANDLE printer, HDC, int event, ULONG, PVOID input, ULONG,
                                        PVOID output) {
    try {
        switch (event) {
        case DOCUMENTEVENT_CREATEDCPRE:
        case DOCUMENTEVENT_RESETDCPRE: {
            const DEVMODEW* devMode = nullptr;
            // The two events wrap the DEVMODE differently: one passes a structure with a `pdm`
            // field, the other a pointer to the DEVMODE pointer.
            if (event == DOCUMENTEVENT_CREATEDCPRE) {
                if (input)
                    devMode = static_cast<const DOCEVENT_CREATEDCPRE*>(input)->pdm;
            } else if (input) {
                devMode = *static_cast<DEVMODEW* const*>(input);
            }
            SettingsScope settings(settingsFor(printer));
            if (!settings)
                return DOCUMENTEVENT_FAILURE;
            // GMEM_FIXED makes the handle itself the address, so it can be handed out as a DEVMODE
            // pointer and later passed to GlobalFree.
            HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kDevModeSize);
            if (!block)
                return DOCUMENTEVENT_FAILURE;
            if (devMode)
                settings->ValidateDevMode(devMode, printer);
            // Runs after the validation, whose result it reads, and before the copy, which must
            // contain the adjusted flag.
            bool wsd = false;
            if (printer && IsNetworkOrWsdPrinter(printer, &wsd))
                AdjustRawSpoolFlag(printer, settings.get(), wsd);
            std::memcpy(block, settings->GetDevMode(), kDevModeSize);
            // Ownership passes to the caller until the POST event. Without `output` nobody could
            // return the block, so it is freed at once.
            if (output)
                *static_cast<DEVMODEW**>(output) = static_cast<DEVMODEW*>(block);
            else
                GlobalFree(block);
            return DOCUMENTEVENT_SUCCESS;
        }
        case DOCUMENTEVENT_CREATEDCPOST:
        case DOCUMENTEVENT_RESETDCPOST:
            if (input && *static_cast<void**>(input))
                GlobalFree(*static_cast<void**>(input));
            return DOCUMENTEVENT_SUCCESS;
        case DOCUMENTEVENT_STARTDOC: {
            SettingsScope settings(settingsFor(printer));
            if (!settings)
                return DOCUMENTEVENT_UNSUPPORTED;
            PrepareDocumentRegistryValues(printer, settings.get());
            DeleteVirtualizedAuditFile();
            return DOCUMENTEVENT_SUCCESS;
        }
        case DOCUMENTEVENT_ENDDOC:
            ResetDocumentRegistryValues(printer);
            return DOCUMENTEVENT_SUCCESS;
        case DOCUMENTEVENT_STARTDOCPOST: {
            SettingsScope settings(settingsFor(printer));
            if (!settings)
                return DOCUMENTEVENT_UNSUPPORTED;
            const DWORD jobId = input ? *static_cast<const DWORD*>(input) : 0;
            jobStart(printer, *settings.get(), jobId);
            return DOCUMENTEVENT_SUCCESS;
        }
        default:
            return DOCUMENTEVENT_UNSUPPORTED;
        }
    } catch (...) {
        return DOCUMENTEVENT_FAILURE;
    }
}
