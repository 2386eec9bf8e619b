/*
 * Reads a printer's status on a worker thread and reports the outcome. StartStatusThread creates
 * the thread and ThreadBody hands it to the virtual BdStatusThreadMain, which opens a channel if
 * none is open, reads, and passes the result to Report. m_running is the shared stop signal:
 * EndStatusThread clears it and the worker tests it between steps, so a call or sleep in progress
 * finishes first. The looping variant chooses its source anew each cycle, the registry while a
 * named file mapping exists and the printer otherwise.
 */
#include "stat_channel.h"

#include "c_func_log.h"
#include "channel_pause.h"
#include "c_registry_key.h"
#include "monitoring_target.h"
#include "target_values.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Listed in order of trial. No entry may be 0, because EnumChannel's 0 ends the search.
constexpr uint32_t kOneShotChannels[] = {0x00000004, 0x10000005, 0x10010003};
// The looping worker counts its waits in sleeps of this length and tests m_running after each one,
// so a stop need not sit out a whole poll interval.
constexpr DWORD kCycleSleep = 1000;
constexpr DWORD kFirstSleep = 500;

bool Empty(const CRefString& s) { return s.IsEmpty(); }

} // namespace

CBdStatChannel::CBdStatChannel(int kind, const WCHAR* name) : CBdApiChannel(kind, name, 0, 3) {}

CBdStatChannel::~CBdStatChannel() { EndStatusThread(1); }

DWORD WINAPI CBdStatChannel::ThreadBody(LPVOID self) {
    auto* channel = static_cast<CBdStatChannel*>(self);
    // A virtual call, so a derived channel's own loop runs here on the worker.
    channel->BdStatusThreadMain();
    // A worker that ended by itself leaves the channel idle, so that the next start runs another read.
    channel->m_running = 0;
    return 0;
}

int CBdStatChannel::StartStatusThread(HWND window, StatChannelCallback callback, void* user) {
    CFuncLog log(u"CBdStatChannel::StartStatusThread");
    if (m_running)
        return 0;
    // A worker that ended by itself has cleared m_running but left its handle in m_thread. This
    // joins it and closes the handle before a new one is stored.
    EndStatusThread(1);
    // These are plain fields that the worker reads without a lock, so they are written while no
    // worker exists.
    m_callback = callback;
    m_user = user;
    m_window = window;
    // Set before the worker runs: a worker that ends at once must not find it raised afterwards.
    m_running = 1;
    m_thread = CreateThread(nullptr, 0, ThreadBody, this, 0, nullptr);
    if (!m_thread) {
        // Without this the channel would count as running and refuse the next start.
        m_running = 0;
        return 0;
    }
    return 1;
}

void CBdStatChannel::EndStatusThread(int wait) {
    CFuncLog log(u"CBdStatChannel::EndStatusThread");
    m_window = nullptr;
    m_running = 0;
    // Must not be reached with wait 1 from the worker itself, the callback included, since the
    // thread would wait for its own end. With another value the handle stays in m_thread, and the
    // next start or the destructor joins it.
    if (wait == 1 && m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    log.Write(u"Exit CBdStatChannel::EndStatusThread\n");
}

int CBdStatChannel::GetPrinterStatus() {
    if (m_openChannel < 0)
        return -1;
    int32_t size = 0;
    // The first call passes no buffer and asks only for the size. kBdNoBuffer is the expected
    // answer to it and so the one negative value that goes on to the read.
    int answer = BDGetStatus(m_openChannel, nullptr, &size);
    if (answer == 0 || (answer < 0 && answer != kBdNoBuffer))
        return answer;
    if (size <= 0)
        return 0;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size_t(size)]);
    if (!buffer)
        return -2;
    answer = BDGetStatus(m_openChannel, buffer.get(), &size);
    if (answer <= 0)
        return answer;
    // The kept reply is replaced only after a successful read, so a failed one leaves the earlier
    // reply in place. Pointers taken from Reply() end with this line.
    m_reply = std::move(buffer);
    m_replySize = size;
    return 1;
}

uint32_t CBdStatChannel::EnumChannel(int index) {
    return index >= 0 && index < int(std::size(kOneShotChannels)) ? kOneShotChannels[index] : 0;
}

int CBdStatChannel::OpenStatusChannel() {
    CFuncLog log(u"CBdStatChannel::OpenStatusChannel");
    int selected = 0;
    for (int i = 0; const uint32_t number = EnumChannel(i); ++i) {
        // Any nonzero answer ends the search, but only 1 leads to opening. Another value, or a
        // list that runs out, gives -1.
        selected = SelectChannel(number, 4);
        if (selected != 0)
            break;
    }
    log.Write(u"SelChannelNo. = %#x\n", m_selectedChannel);
    if (selected != 1)
        return -1;
    return OpenChannel() > 0 ? 1 : 0;
}

void CBdStatChannel::Report(UINT message, WPARAM wParam, bool windowOnly) {
    // The handle is loaded once, so it cannot turn null between the test and the post. Posting
    // does not wait for the window's thread, which may itself be waiting in EndStatusThread.
    if (HWND window = m_window)
        PostMessageW(window, message, wParam, 0);
    else if (m_callback && !windowOnly)
        m_callback(m_user, message, wParam, 0);
}

void CBdStatChannel::BdStatusThreadMain() {
    CFuncLog log(u"CBdStatChannel::BdStatusThreadMain");
    Sleep(ChannelPauseMs(kFirstSleep));
    // A channel left open by an earlier start is used again.
    if (m_running && m_openChannel < 0) {
        const int opened = OpenStatusChannel();
        if (opened <= 0) {
            // Widening through intptr_t keeps the sign, so a receiver that casts wParam back to a
            // signed type gets -1 again.
            Report(WM_RESULT_BDSTCHANNEL, WPARAM(intptr_t(opened)));
            return;
        }
    }
    int result = 0;
    if (m_running)
        result = GetPrinterStatus();
    // A stop that arrives during the read suppresses the report.
    if (m_running) {
        Report(WM_RESULT_BDSTATUS, WPARAM(intptr_t(result)));
        log.Write(u"CBdStatChannel::Status loop end\n");
    }
}

// The worker must be joined here already: once the base destructor runs, the strings and overrides
// that the loop uses are gone.
CDetailBdStatus::~CDetailBdStatus() { EndStatusThread(1); }

int CDetailBdStatus::Initialize(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, const WCHAR* name) {
    CFuncLog log(u"CDetailBdStatus::Initialize");
    // The worker reads these strings without a lock, so they may not change while it runs.
    if (m_running)
        return 0;
    m_printerName = printer ? printer : u"";
    m_portName = port ? port : u"";
    m_modelId = modelId ? modelId : u"";
    // Kernel object names cannot hold '\' past their prefix, and a network queue's name begins with two.
    CRefString mapName = CRefString(u"O_WLNS_") + (name ? name : u"");
    WCHAR* text = mapName.GetBuffer(mapName.GetLength());
    // For example, \\host\queue becomes O_WLNS_//host/queue. The length stays the same, so the
    // edit can be made in place.
    for (WCHAR* c = text; *c; ++c)
        if (*c == u'\\')
            *c = u'/';
    mapName.ReleaseBuffer();
    m_mapName = mapName;
    log.Write(u"MonitorMapFile = %s\n", m_mapName.GetString());
    return 1;
}

uint32_t CDetailBdStatus::EnumChannel(int index) { return CBdApiChannel::EnumStatusChannel(index); }

// m_printing is set at the head of each cycle of the loop, so the source can change from one cycle
// to the next.
int CDetailBdStatus::GetPrinterStatus() { return m_printing ? StatusFromRegistry() : StatusFromPrinter(); }

// Checks only that the target's key holds status data. The bytes are freed again and m_reply is
// not touched, so a 1 does not mean that Reply() has anything new.
int CDetailBdStatus::StatusFromRegistry() {
    CFuncLog log(u"CDetailBdStatus::GetPrinterStatus from Registry");
    const bool local = !Empty(m_printerName);
    WCHAR key[kTargetPathSize] = {};
    if (FindMonitoringTargetKey(local ? m_printerName.GetString() : m_portName.GetString(), local ? 0 : 1, key,
                                kTargetPathSize) != 0)
        return -1;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
    if (!target.IsOpen() || target.QueryStatusSize() == 0)
        return -1;
    BYTE* data = target.QueryStatusData();
    if (!data)
        return -1;
    std::free(data);
    return 1;
}

int CDetailBdStatus::StatusFromPrinter() {
    CFuncLog log(u"CDetailBdStatus::GetPrinterStatus from BDGetStatus");
    int32_t size = 0;
    int answer = BDGetStatus(m_openChannel, nullptr, &size);
    if (answer == 0)
        return 0;
    if (answer == -17)
        return -2;
    if (answer < 0 && answer != kBdNoBuffer)
        return -1;
    if (size <= 0)
        return 0;
    // One zeroed byte more than the reported size, so the reply is followed by a zero. The size
    // passed on does not count it.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size_t(size) + 1]());
    if (!buffer)
        return -2;
    answer = BDGetStatus(m_openChannel, buffer.get(), &size);
    if (answer == 0)
        return 0;
    if (answer < 0)
        return -1;
    int network = 0;
    WCHAR key[kTargetPathSize] = {};
    // The reply goes to the registry and not into m_reply. Without a monitoring target there is
    // nowhere to put it, which counts as no data.
    if (GetMonitoringTarget(m_printerName, m_portName, m_modelId, &network, key, kTargetPathSize, nullptr) != 0)
        return 0;
    WriteStatusToRegistry(m_printerName, m_portName, buffer.get(), DWORD(size), m_selected ? m_selectedChannel : 0);
    return 1;
}

int CDetailBdStatus::CheckModelIDFromBDAPI() {
    const bool local = !Empty(m_printerName);
    const CRefString model = DeviceIdModel(GetDeviceID(local ? 1 : 0, local ? m_printerName : m_portName));
    if (model.IsEmpty())
        return -1;
    // An ordinal comparison that ignores case, so the user's locale cannot change the outcome.
    return CompareStringOrdinal(model, -1, m_modelId, -1, TRUE) == CSTR_EQUAL ? 1 : -2;
}

int CDetailBdStatus::ReadComStatus() {
    // The scope operator is needed, as the plain name would call this method again. Values without
    // a case give 0, on which the loop opens the channel but skips the read.
    switch (::ReadComStatus(m_printerName, m_portName)) {
    case 0: return -1;
    case 1: return 1;
    case 3: return -2;
    case 4: return -3;
    case 5: return -4;
    default: return 0;
    }
}

void CDetailBdStatus::BdStatusThreadMain() {
    CFuncLog log(u"CDetailBdStatus::BdStatusThreadMain");
    Sleep(ChannelPauseMs(kFirstSleep));
    log.Write(u"Status loop start\n");
    // Both start at 0, so the first pass runs a cycle at once.
    int counter = 0, waitCount = 0;
    bool modelConfirmed = false;
    while (m_running) {
        if (counter >= waitCount) {
            log.Write(u"Status loop head\n");
            // Only the existence of the mapping matters. The handle is closed straight away, since
            // an open one would keep the mapping alive after its owner had gone and printing would
            // seem never to end.
            HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, m_mapName);
            if (mapping)
                CloseHandle(mapping);
            m_printing = mapping ? 1 : 0;
            log.Write(u"Printing = %s\n", m_printing ? u"TRUE" : u"FALSE");
            int result = 1;
            if (m_printing) {
                result = ReadComStatus();
                if (result == 1) {
                    WriteComStatus(m_printerName, m_portName, 2);
                    modelConfirmed = true;
                }
            } else if (!modelConfirmed) {
                result = CheckModelIDFromBDAPI();
                // Once the model has matched, later cycles skip the device ID query and keep the
                // initial result of 1, which leads straight to the status read.
                modelConfirmed = result == 1;
            }
            if (!m_running)
                break;
            if (result < 0) {
                log.Write(u"Error deviceID process\n");
                Report(WM_RESULT_BDDEVICEID, WPARAM(intptr_t(result)), true);
            } else {
                const int opened = m_openChannel > 0 ? 1 : OpenStatusChannel();
                if (m_openChannel > 0) {
                    if (result == 1) {
                        result = GetPrinterStatus();
                        log.Write(u"Before PostMessage(WM_RESULT_BDSTATUS), iResult = %d\n", result);
                        Report(WM_RESULT_BDSTATUS, WPARAM(intptr_t(result)), true);
                        log.Write(u"After PostMessage(WM_RESULT_BDSTATUS), iResult = %d\n", result);
                    }
                } else {
                    if (opened < 0) {
                        log.Write(u"Error:GetChannel(), Result : %d\n", -1);
                        result = -1;
                    }
                    log.Write(u"Error status channel process\n");
                    Report(WM_RESULT_BDSTCHANNEL, WPARAM(intptr_t(result)), true);
                }
            }
            // The wait is chosen afresh after each cycle: one sleep while printing, otherwise
            // m_normalPoll, or m_slowPoll for an open channel whose mode has 0x8000. With the
            // defaults that is 5 or 30 sleeps.
            if (m_printing)
                waitCount = 1;
            else if (m_openChannel <= 0)
                waitCount = m_normalPoll;
            else if (m_selectedMode & 0x8000)
                waitCount = m_slowPoll;
            else
                waitCount = m_normalPoll;
            counter = 0;
        }
        Sleep(ChannelPauseMs(kCycleSleep));
        ++counter;
    }
    log.Write(u"Exit CDetailBdStatus::BdStatusThreadMain\n");
}
