/*
 * Runs a printer monitoring session around one process-wide buffer. PrMonitoringStart fills the
 * shared printer information and creates the buffer, PrGetChannel stores an open channel with its
 * mode and handle in it, PrGetStatus polls that handle and turns the reply, or the failure to get
 * one, into status numbers and notices, and PrMonitoringEnd closes the handle and drops the
 * buffer. Functions that work on the session return early when the buffer is null, so the start
 * has to come first. The two registry functions at the end need no buffer, but they pass new
 * values to the same shared printer information.
 */
#include "monitoring_exports.h"

#include "base_info.h"
#include "bd_api.h"
#include "c_func_log.h"
#include "driver_lookup.h"
#include "c_setup_script.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "status_info.h"
#include "target_values.h"

#include <memory>
#include <new>

namespace {

// Owned here alone: GetMonitorBuffer hands out a bare pointer that is dead once PrMonitoringEnd
// has run.
std::unique_ptr<MonitorBuffer> g_buffer;

constexpr uint16_t kNetworkMode = 0x8000;
constexpr UINT kPeriodStringId = 1340;

bool exportsEmpty(const WCHAR* s) { return !s || !*s; }

// The decimal number a text begins with; -1 when it has none or it is 0.
int LeadingPeriod(const WCHAR* text) {
    int64_t value = 0;
    bool digits = false;
    // Neither a sign nor a leading space is skipped: "30s" gives 30, while " 30" stops at once and
    // gives -1, as a null text does.
    for (; text && *text >= u'0' && *text <= u'9'; ++text) {
        digits = true;
        // Once the limit is reached, further digits are consumed without being added. The 64-bit
        // value has room for the last step: 2147483646 followed by a 9 becomes 21474836469, which
        // the return clamps to 2147483647.
        if (value < INT32_MAX)
            value = value * 10 + (*text - u'0');
    }
    if (!digits || value == 0)
        return -1;
    return value > INT32_MAX ? INT32_MAX : int(value);
}

// The printer as the library names it: the printer name, else the port of a network printer.
int NameKind(const CBaseInfo& info) { return info.m_printerName.IsEmpty() ? 0 : 1; }
// Must be taken from the same info as NameKind: both test the printer name, so kind 1 goes with a
// printer name and kind 0 with a port.
const WCHAR* Name(const CBaseInfo& info) {
    return info.m_printerName.IsEmpty() ? info.m_portName.GetString() : info.m_printerName.GetString();
}

// Status 16, 21, 22 or 59 forced on the printer, its notice decided; the simple status goes out.
int ForcedStatus(CStatusInfo& decoder, int forced, int* simple, BOOL* popup, BOOL* sound) {
    const CBaseInfo& info = BaseInfo();
    // No reply bytes are passed, only the forced number. The caller has already checked g_buffer,
    // which is used here without a test.
    std::unique_ptr<CPrinterStatus> status(
        decoder.CreateStatusObject(g_buffer->channel, nullptr, 0, forced, 0, 0));
    if (!status)
        return -1;
    const int simpleNo = status->SimpleStatus();
    if (simple)
        *simple = simpleNo;
    status.reset();
    int s = 0, p = 0;
    // The notice is looked up by the simple number here, while PrGetStatus uses the notice number
    // of a decoded reply. Sound comes before popup in the argument list.
    CheckNotifySettings(info.m_printerName, info.m_portName, simpleNo, &s, &p);
    if (sound)
        *sound = s;
    if (popup)
        *popup = p;
    return 1;
}

} // namespace

MonitorBuffer* GetMonitorBuffer() { return g_buffer.get(); }

namespace watchcore {

int PrMonitoringStart(HWND window, const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                      const WCHAR* profilePath, const WCHAR* resourcePath, const void* jobBlock, DWORD jobBlockSize) {
    CFuncLog log(u"PrMonitoringStart");
    log.Write(u"hWnd = %p, printer = %s\n", static_cast<void*>(window), printer ? printer : u"");
    CBaseInfo& info = BaseInfo();
    // Done before the job check because the print-to-file wait needs the names; the result is
    // judged only further down.
    const int state = info.SetPrinterInformation(printer, driver, port, modelId, profilePath, resourcePath, nullptr);
    // The block is read no further than the size the caller gave: a header claiming more is no job.
    DWORD job = 0;
    if (jobBlock && IsPrintingPortFile(jobBlock, jobBlockSize, &job)) {
        log.Write(u"print to file, job = %u\n", job);
        // This path ends without a buffer, so the return value 1 tells the caller that no session
        // has begun.
        WaitForPrintingCompletion(info.m_printerName, info.m_portName, job);
        return 1;
    }
    CBdApi api;
    CBdApiBase& base = *api.m_base;
    if (!base.m_enabled)
        return 1;
    // Kept until PrMonitoringEnd, so that the library stays loaded between the calls.
    ++base.m_useCount;
    if (state < 0)
        return 1;
    // A repeated start keeps the existing buffer with its channel and handle, and reports success.
    if (g_buffer)
        return 0;
    g_buffer.reset(new (std::nothrow) MonitorBuffer);
    return g_buffer ? 0 : 1;
}

int PrGetChannel(uint32_t* channel) {
    CFuncLog log(u"PrGetChannel");
    if (channel)
        *channel = 0;
    const CBaseInfo& info = BaseInfo();
    if (!g_buffer || info.IsEnablePrnInfo() < 0)
        return 1;
    CBdApiChannel api(NameKind(info), Name(info), 0, 3);
    if (!api.m_base->m_enabled || !api.m_name)
        return 1;
    uint32_t chosen = 0;
    // A channel number of 0 ends the enumeration. The first channel that SelectChannel accepts
    // wins, so the order of the enumeration is the order of preference.
    for (int i = 0; const uint32_t number = CBdApiChannel::EnumStatusChannel(i); ++i)
        if (api.SelectChannel(number, 4) == 1) {
            chosen = number;
            break;
        }
    if (!chosen)
        return 1;
    // Written before the channel is opened, so the caller learns the chosen number even when the
    // open fails; g_buffer changes only after a successful open.
    if (channel)
        *channel = chosen;
    // A mode of 0 means that none is known, and PrGetTimerValue then looks it up itself if it is
    // given a channel.
    const uint16_t mode = api.m_selected ? uint16_t(api.m_selectedMode) : 0;
    const int handle = api.m_base->BDOpenChannel(NameKind(info), Name(info), chosen);
    log.Write(u"channel = 0x%08X, mode = 0x%04X, handle = %d\n", chosen, mode, handle);
    if (handle <= 0)
        return 1;
    g_buffer->channel = chosen;
    g_buffer->mode = mode;
    g_buffer->handle = handle;
    return 0;
}

// Returns 0 when the library has nothing to report, -1 when it answers -17, memory runs out or no
// forced status can be built, and 1 otherwise, including calls that find no session.
int PrGetStatus(int iEnableGetStatusErr, BOOL* pbPopup, BOOL* pbSoundPlay, int* bPrinting, int* pnRealStatusNo,
                int* pnSimpleStatusNo) {
    CFuncLog log(u"PrGetStatus");
    const CBaseInfo& info = BaseInfo();
    if (!g_buffer || info.IsEnablePrnInfo() < 0)
        return 1;
    CBdApi api;
    if (!api.m_base->m_enabled)
        return 1;
    for (BOOL* out : {pbPopup, pbSoundPlay})
        if (out)
            *out = FALSE;
    // pnSimpleStatusNo is left out of the clearing and keeps the caller's value on the paths that
    // return 0 or -1.
    for (int* out : {bPrinting, pnRealStatusNo})
        if (out)
            *out = 0;
    CStatusInfo decoder;
    decoder.Initialize(info.m_profilePath);
    const bool haveChannel = g_buffer->channel != 0 && g_buffer->handle > 0;

    // 1 is a decoded status, 0 no news, -1 a failure that becomes a forced status, and -2 a
    // failure returned as -1. It stays -1 when there is no channel or when the reply cannot be
    // decoded.
    int code = -1;
    std::unique_ptr<CPrinterStatus> status;
    if (haveChannel) {
        int32_t size = 0;
        // Asks for the size only: with no buffer given, kBdNoBuffer is the answer that leads on to
        // the allocation and the second call.
        int answer = api.BDGetStatus(g_buffer->handle, nullptr, &size);
        std::unique_ptr<BYTE[]> reply;
        if (answer == 0 || (answer == kBdNoBuffer && size <= 0))
            code = 0;
        else if (answer == -17)
            code = -2;
        else if (answer < 0 && answer != kBdNoBuffer)
            code = -1;
        else if (!(reply.reset(new (std::nothrow) BYTE[size_t(size)]), reply))
            code = -2;
        else if ((answer = api.BDGetStatus(g_buffer->handle, reply.get(), &size)) == 0)
            code = 0;
        else if (answer == -17)
            code = -2;
        else if (answer < 0)
            code = -1;
        else {
            status.reset(decoder.CreateStatusObject(g_buffer->channel, reply.get(), DWORD(size), 0, 0, 0));
            // 21 and 22 are also the numbers forced for a failed read. A reply that decodes to one
            // of them is dropped, so code stays -1 and the branch below decides afresh.
            if (status && (status->RealStatus() == 21 || status->RealStatus() == 22))
                status.reset();
            if (status) {
                code = 1;
                WriteStatusToRegistry(info.m_printerName, info.m_portName, reply.get(), DWORD(size), g_buffer->channel);
                WriteComStatus(info.m_printerName, info.m_portName, 1);
            }
        }
        log.Write(u"BDGetStatus = %d, size = %d, code = %d\n", answer, size, code);
    }

    if (code == 0)
        return 0;
    if (code == -2)
        return -1;
    // With a channel, the outcome is also recorded as communication status 5, 4 or 0. Without one,
    // only the offline case is written and the stored value is otherwise left alone.
    if (code == -1) {
        int forced;
        if (haveChannel) {
            if (CStatusInfo::CheckPrinterOffline(info.m_printerName)) {
                forced = 59;
                WriteComStatus(info.m_printerName, info.m_portName, 5);
            } else if (iEnableGetStatusErr > 0) {
                forced = 22;
                WriteComStatus(info.m_printerName, info.m_portName, 4);
            } else {
                forced = 21;
                WriteComStatus(info.m_printerName, info.m_portName, 0);
            }
        } else if (ReadComStatus(info.m_printerName, info.m_portName) == 3) {
            // The stored 3 is tested before the offline check and not overwritten here, so later
            // polls without a channel keep giving 16.
            forced = 16;
        } else if (CStatusInfo::CheckPrinterOffline(info.m_printerName)) {
            forced = 59;
            WriteComStatus(info.m_printerName, info.m_portName, 5);
        } else {
            forced = iEnableGetStatusErr > 0 ? 22 : 21;
        }
        log.Write(u"forced status = %d\n", forced);
        return ForcedStatus(decoder, forced, pnSimpleStatusNo, pbPopup, pbSoundPlay);
    }

    // Only code 1 gets this far, so status is not null.
    const int real = status->RealStatus();
    const int simple = status->SimpleStatus();
    const int notice = status->NoticeNumber();
    // Three values despite the BOOL-like name of the output: 0 without a valid record, 2 when the
    // status byte is 3, otherwise 1.
    const int printing = !status->m_valid ? 0 : status->m_record.statusByte == 3 ? 2 : 1;
    status.reset();
    if (pnRealStatusNo)
        *pnRealStatusNo = real;
    if (pnSimpleStatusNo)
        *pnSimpleStatusNo = simple;
    if (bPrinting)
        *bPrinting = printing;
    ModelProfile& profile = GetModelProfile();
    log.Write(u"real = %d, simple = %d, notice = %d, printing = %d, last = %d\n", real, simple, notice, printing,
              profile.lastRealStatus);
    // The same ink-low warning while idle is not announced again.
    if (printing == 1 && simple == 13 && real == profile.lastRealStatus)
        return 1;
    // Reached only past the test above, so a different decoded status in between makes the same
    // warning count as new. A forced status returns earlier and does not change this memory.
    profile.lastRealStatus = real;
    int sound = 0, popup = 0;
    CheckNotifySettings(info.m_printerName, info.m_portName, notice, &sound, &popup);
    if (pbSoundPlay)
        *pbSoundPlay = sound;
    if (pbPopup)
        *pbPopup = popup;
    return 1;
}

int PrMonitoringEnd() {
    CFuncLog log(u"PrMonitoringEnd");
    CBdApi api;
    CBdApiBase& base = *api.m_base;
    if (!base.m_enabled)
        return 1;
    // The start's extra use; this call's own is given back when it returns.
    if (base.m_useCount > 1)
        --base.m_useCount;
    if (g_buffer && g_buffer->handle > 0)
        api.BDCloseChannel(g_buffer->handle);
    g_buffer.reset();
    return 0;
}

int PrGetTimerValue(uint32_t channel, BOOL* network) {
    CFuncLog log(u"PrGetTimerValue");
    const CBaseInfo& info = BaseInfo();
    if (info.IsEnablePrnInfo() < 0 || !g_buffer)
        return -1;
    uint32_t mode = g_buffer->mode;
    bool chosenHere = false;
    // The buffer holds no mode, so the given channel is selected just to read one; g_buffer is not
    // updated.
    if (channel != 0 && mode == 0) {
        CBdApiChannel api(1, info.m_printerName, 0, 3);
        if (!api.m_base->m_enabled || api.SelectChannel(channel, 4) != 1)
            return -1;
        mode = api.m_selectedMode;
        chosenHere = true;
    }
    const bool isNetwork = (mode & kNetworkMode) != 0;
    if (network)
        *network = isNetwork ? TRUE : FALSE;
    const CRefString text = GetPrivateRegString(info.m_printerName, info.m_driverKey,
                                                isNetwork ? u"NetworkMonitoringTimer" : u"LocalMonitoringTimer");
    int period;
    // A registry text decides alone: if it holds no usable number the result is -1, and the
    // resource string is not tried.
    if (!text.IsEmpty()) {
        period = LeadingPeriod(text);
    } else {
        // Loaded as a data file because only a string is read; the text is copied into value
        // before the module is freed.
        HMODULE module = info.m_resDllPath.IsEmpty()
                             ? nullptr
                             : LoadLibraryExW(info.m_resDllPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module)
            return -1;
        WCHAR value[32] = {};
        period = LoadStringW(module, kPeriodStringId, value, 32) > 0 ? LeadingPeriod(value) : -1;
        FreeLibrary(module);
        // Only a network period from the resource, with the mode found in this call, is tripled: 5
        // becomes 15. Comparing with INT32_MAX / 3 first keeps the product in range, so a period
        // above 715827882 becomes INT32_MAX.
        if (period > 0 && chosenHere && isNetwork)
            period = period > INT32_MAX / 3 ? INT32_MAX : period * 3;
    }
    log.Write(u"channel = 0x%08X, mode = 0x%04X, period = %d\n", channel, mode, period);
    return period;
}

int PrCheckModelID() {
    CFuncLog log(u"PrCheckModelID");
    const CBaseInfo& info = BaseInfo();
    if (!g_buffer || info.IsEnablePrnInfo() < 0)
        return 0;
    CBdApi api;
    if (!api.m_base->m_enabled)
        return 0;
    const CRefString model = DeviceIdModel(api.GetDeviceID(NameKind(info), Name(info)));
    if (model.IsEmpty())
        return 0;
    // 1 is the same model, 2 another, and 0 above means it could not be told. Case is ignored,
    // unlike in the one-shot query.
    return CompareStringOrdinal(model, -1, info.m_modelId, -1, TRUE) == CSTR_EQUAL ? 1 : 2;
}

BOOL PrChkFatalErr(int realStatus) { return IsFatalError(realStatus); }

int PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                         const WCHAR* profilePath) {
    CFuncLog log(u"PrSetRegDefaultValue");
    WCHAR found[MAX_PATH] = {};
    // A path from the caller wins; the lookup needs a model ID. profilePath may point into found
    // afterwards, so found has to live until the last use.
    if (exportsEmpty(profilePath) && !exportsEmpty(modelId) &&
        GetModelProfilePath(found, MAX_PATH, driver, modelId, printer))
        profilePath = found;
    if (BaseInfo().SetPrinterInformation(printer, driver, port, modelId, profilePath, nullptr, nullptr) < 0)
        return 1;
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) != 0)
        return 1;
    return SetRegDefaultValue(exportsEmpty(profilePath) ? u"" : profilePath, modelId, key);
}

int PrReleaseRegistry(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    CFuncLog log(u"PrReleaseRegistry");
    return BaseInfo().SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr) < 0 ? 1 : 0;
}

} // namespace watchcore
