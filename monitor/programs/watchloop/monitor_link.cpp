/*
 * Polls the printer through four functions taken from a status library and merges each answer into
 * stored state. Bind fills the function pointers, OpenChannel checks the model and opens the
 * channel, and GetStatus does one poll. Bind must succeed before OpenChannel, which calls its
 * pointers unchecked; GetStatus treats an unset poll function as a result of -1.
 */
#include "program_log.h"
#include "watchloop.h"

bool IsReadyStatus(int simple) {
    for (const ReadyRange& range : kReadyStatuses)
        if (simple >= range.first && simple <= range.last)
            return true;
    return false;
}

bool IsNt5OrLater() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 4;
}

CMonitorLink::CMonitorLink(const WCHAR* model) : m_model(model) {}

CMonitorLink::~CMonitorLink() = default;

BOOL CMonitorLink::Bind(HMODULE library, const char** missing) {
    struct Export {
        const char* name;
        void** to;
    };
    const Export exports[] = {{"PrGetStatus", reinterpret_cast<void**>(&m_getStatus)},
                              {"PrCheckModelID", reinterpret_cast<void**>(&m_checkModelId)},
                              {"PrGetChannel", reinterpret_cast<void**>(&m_getChannel)},
                              {"PrChkFatalErr", reinterpret_cast<void**>(&m_chkFatalErr)}};
    // Stops at the first name not found: pointers before it stay set and m_bound is not touched. A
    // null library fails at "PrGetStatus".
    for (const Export& e : exports) {
        *e.to = library ? reinterpret_cast<void*>(GetProcAddress(library, e.name)) : nullptr;
        if (!*e.to) {
            *missing = e.name;
            return FALSE;
        }
    }
    m_bound = 1;
    return TRUE;
}

int CMonitorLink::OpenChannel(int enableGetStatusErr) {
    m_statusValid = 0;
    m_channelOpen = 0;
    const int model = m_checkModelId();
    CProgramLog::DebugLogNumber(u"PrCheckModelID", model);
    if (model == 2) {
        m_comStatus = 3;
        m_modelMismatch = 1;
        return 0;
    }
    if (model == 0) {
        // No device ID: the channel stays closed and is tried again at the next period.
        m_comStatus = 0;
        // The next OpenChannel tests for this 11: unless a poll has changed it, m_errorReport is
        // not switched on then.
        m_simpleStatus = 11;
        return 1;
    }
    if (enableGetStatusErr == 1 && model > 0 && m_simpleStatus != 11)
        m_errorReport = 1;
    const int channel = m_getChannel(&m_channel);
    CProgramLog::DebugLogNumber(u"PrGetChannel", channel);
    if (channel != 0)
        return 0;
    m_channelOpen = 1;
    m_statusValid = 1;
    return 1;
}

int CMonitorLink::GetStatus(int* popup, int fatal) {
    // The library writes straight into these members, so the old values are kept for the rollback
    // on result 0.
    const int previousReal = m_realStatus, previousSimple = m_simpleStatus, previousPopup = *popup;
    m_previousPrintState = m_printState;
    int sound = 0;
    const int result =
        m_getStatus ? m_getStatus(m_errorReport, popup, &sound, &m_printState, &m_realStatus, &m_simpleStatus)
                    : -1;
    WCHAR line[160];
    wsprintfW(line, u"PrGetStatus %d: popup %d sound %d print %d real %d simple %d", result, *popup, sound,
              m_printState, m_realStatus, m_simpleStatus);
    CProgramLog::DebugLogText(line);
    // A print state of 0 keeps the last one, whatever the result: 2 followed by 0 stays 2.
    if (m_printState == 0)
        m_printState = m_previousPrintState;
    if (result < 0) {
        // -1 still counts as a valid status; -2 or lower does not.
        m_statusValid = result == -1;
    } else if (result > 0) {
        m_statusValid = 1;
        if (fatal == 1)
            *popup = m_chkFatalErr && m_chkFatalErr(m_realStatus) ? 1 : 0;
    } else {
        m_realStatus = previousReal;
        m_simpleStatus = previousSimple;
        *popup = previousPopup;
        m_statusValid = 1;
    }
    return result;
}
