/*
 * Starts, runs and tears down a hidden window that monitors one printer or port. InitInstance
 * parses the command line, claims a named mapping through DuplProc, fills the frame, starts it
 * with Init and only then creates the window. The mapping carries the window handle, so a later
 * start for the same name can post its request to the running monitor. Run pumps messages until
 * the window is destroyed. ExitInstance releases what was acquired and is needed after a failed
 * InitInstance too, since several of its early returns leave the mapping and the frame in place.
 */
#include "bounded_format.h"
#include "command_param.h"
#include "driver_helper.h"
#include "program_log.h"
#include "program_params.h"
#include "watchloop.h"

#include <strsafe.h>
#include <winspool.h>

#include <cstring>
#include <new>
#include <vector>

CMTApp theApp;

namespace {

LRESULT CALLBACK monitorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* frame = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    // Arrives while CreateWindowExW is still running. Messages sent before it find no frame in the
    // user data, hence the null checks in the other cases. m_window is stored before the event is
    // set, because the monitoring thread waits on that event for the window.
    case WM_CREATE: {
        frame = static_cast<CMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(frame));
        frame->m_window = window;
        SetEvent(frame->m_startEvent);
        return 0;
    }
    case WM_RESUMEMONITOR:
        if (frame)
            frame->OnResumeMon(wParam);
        return 0;
    case WM_TIMER:
        if (frame && wParam == kQuitTimerId)
            frame->m_quitRequest = 1;
        return 0;
    case kQuitTimerControl:
        if (frame)
            frame->OnQuitTimerControl(wParam, lParam);
        return 0;
    case WM_COMMAND:
        // Posted, not sent: WM_CLOSE goes to DefWindowProcW, which destroys the window, and
        // WM_DESTROY then ends Run.
        if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2)
            PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        if (frame)
            frame->DestroyWindow();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Refuses a value that does not fit instead of cutting it: the longest accepted is MAX_PATH - 1
// characters plus the terminator.
bool copyField(WCHAR* out, const CRefString& value) {
    return value.GetLength() < MAX_PATH && SUCCEEDED(StringCchCopyW(out, MAX_PATH, value));
}

bool startsWithNoCase(const WCHAR* text, const WCHAR* start) {
    const int n = lstrlenW(start);
    return lstrlenW(text) >= n &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, n, start, n) == CSTR_EQUAL;
}

} // namespace

// Widened to 64 bits so that 32-bit and 64-bit processes agree on the layout of the mapping.
void CMTApp::PublishWindow(HWND window) {
    if (!m_view)
        return;
    const UINT64 handle = UINT64(UINT_PTR(window));
    std::memcpy(m_view, &handle, sizeof handle);
}

HWND CMTApp::PublishedWindow() const {
    if (!m_view)
        return nullptr;
    UINT64 handle = 0;
    std::memcpy(&handle, m_view, sizeof handle);
    return reinterpret_cast<HWND>(UINT_PTR(handle));
}

// Returns 1 when this start should go on and 0 when it should end. The mapping's name is built
// from the printer, or from the port if there is no printer, so starts naming the same one meet in
// the same mapping.
int CMTApp::DuplProc(const WCHAR* printer, const WCHAR* port, const WCHAR* job, int fatal) {
    const WCHAR* who = printer && *printer ? printer : port;
    if (!who || lstrlenW(who) >= MAX_PATH)
        return 0;
    WCHAR name[MAX_PATH];
    if (FAILED(FormatToBuffer(name, MAX_PATH, u"O_WLNS_%s", who)))
        return 0;
    // A backslash in a kernel object name separates a namespace, so a network printer such as
    // \\srv\q has to become //srv/q to be usable in the name.
    for (WCHAR* p = name; *p; ++p)
        if (*p == u'\\')
            *p = u'/';
    // The full 64-bit window handle: 8 bytes, for every reader.
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(UINT64), name);
    if (!m_mapping) {
        MessageBoxW(nullptr, u"Cannot Create/Open FileMapping.", kMonitorCaption, MB_OK);
        return 0;
    }
    // Read at once, since the calls that follow may overwrite the last error.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(UINT64));
    if (!m_view) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
        MessageBoxW(nullptr, u"Cannot Get point to FileMapping.", kMonitorCaption, MB_OK);
        return 0;
    }
    if (!existed) {
        PublishWindow(nullptr);
        return 1;
    }
    m_duplicate = 1;
    HWND running = PublishedWindow();
    // A handle of 0 may mean that another start has created the mapping but not yet reached
    // PublishWindow, so it gets one more look after a pause.
    if (!running) {
        Sleep(kSecondLookMs);
        running = PublishedWindow();
    }
    if (running) {
        const BOOL posted = PostMessageW(running, WM_RESUMEMONITOR, WPARAM(fatal), 0);
        CProgramLog::DebugLogNumber(u"DuplProc: handed to the running monitor", posted);
        // With a job, this start goes on with m_duplicate set, which InitInstance passes to Init;
        // without one, the hand-over was all it had to do.
        return job && *job ? 1 : 0;
    }
    // Still no window: this start takes over the existing mapping as if it had created it.
    m_duplicate = 0;
    return 1;
}

// Returns 1 for the printer's port and 0 for file output. The port buffer must hold MAX_PATH
// characters, because a match overwrites it with the printer's own spelling. An empty printer
// name, or a printer that cannot be opened or queried, gives 1 and leaves the port as it was.
int CMTApp::ChkFilePort(WCHAR* printer, WCHAR* port) {
    if (!printer || !port || startsWithNoCase(port, u"FILE:"))
        return 0;
    if (!printer[0])
        return 1;
    HANDLE handle = nullptr;
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(printer, &handle, &use) || !handle)
        return 1;
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !GetPrinterW(handle, 2, buffer.data(), needed, &needed)) {
        ClosePrinter(handle);
        return 1;
    }
    // Points into the buffer, which therefore has to outlive each use of it below.
    const WCHAR* own = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pPortName;
    if (!own)
        own = u"";
    auto takeOwn = [&] { return SUCCEEDED(StringCchCopyW(port, MAX_PATH, own)) ? 1 : 0; };
    WCHAR entry[MAX_PATH] = {};
    GetProfileStringW(u"PrinterPorts", printer, u"", entry, MAX_PATH);
    // Tokens as a comma split gives them: empty ones are skipped.
    const WCHAR* tokens[2] = {};
    int found = 0;
    // Splits the entry in place: "winspool,LPT9:" gives "winspool" and "LPT9:".
    for (WCHAR* p = entry; *p && found < 2;) {
        while (*p == u',')
            ++p;
        if (!*p)
            break;
        tokens[found++] = p;
        while (*p && *p != u',')
            ++p;
        if (*p)
            *p++ = 0;
    }
    const WCHAR *first = tokens[0], *second = tokens[1];
    const int portLength = lstrlenW(port), ownLength = lstrlenW(own);
    int result;
    // The first matching case decides. An entry with a single token means file output even if the
    // port equals the printer's. A port like "Ne01:" is replaced by the printer's own. The last
    // comparison accepts a missing colon: "LPT1" has 4 characters against 5 in "LPT1:", matches on
    // those 4 and becomes "LPT1:".
    if (first && !second)
        result = 0;
    else if (second && lstrcmpiW(port, second) == 0)
        result = takeOwn();
    else if (startsWithNoCase(port, u"Ne") && portLength > 0 && port[portLength - 1] == u':')
        result = takeOwn();
    else if (lstrcmpiW(port, own) == 0)
        result = takeOwn();
    else if (ownLength == 0 || own[ownLength - 1] != u':')
        result = 0;
    else if (portLength == ownLength - 1 && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, port,
                                                           portLength, own, portLength) == CSTR_EQUAL)
        result = takeOwn();
    else
        result = 0;
    ClosePrinter(handle);
    return result;
}

BOOL CMTApp::InitInstance() {
    CCommandParam param;
    param.m_argument = m_commandLine;
    CProgramLog::DebugLogText2(u"CommandLine", m_commandLine);
    param.Parse();
    FillDriverPort(param);
    FillModelID(param);
    if (IsNt5OrLater() && (param.m_driver.IsEmpty() || OpenDriverHelper(2, param.m_driver) != 1))
        return FALSE;
    CProgramLog::DebugLogText2(u"Printer", param.m_printer);
    CProgramLog::DebugLogText2(u"Port", param.m_port);
    CProgramLog::DebugLogText2(u"Driver", param.m_driver);
    CProgramLog::DebugLogText2(u"ModelID", param.m_model);
    CProgramLog::DebugLogText2(u"JobID", param.m_job);
    CProgramLog::DebugLogText2(u"OXM", param.m_oxm);
    CProgramLog::DebugLogNumber(u"Remove", param.m_r);
    CProgramLog::DebugLogNumber(u"FatalError", param.m_fe);
    // Emptying the job makes DuplProc end a fatal-error start once it has handed over to a running
    // monitor.
    if (param.m_fe) {
        param.m_job = u"";
        param.m_oxm = u"";
    }
    if (param.m_printer.IsEmpty() && param.m_port.IsEmpty())
        return FALSE;
    if (!DuplProc(param.m_printer, param.m_port, param.m_job, param.m_fe))
        return FALSE;
    m_frame = new (std::nothrow) CMainFrame;
    if (!m_frame) {
        MessageBoxW(nullptr, u"Cannot allocate memory.", kMonitorCaption, MB_OK);
        return FALSE;
    }
    CMainFrame& frame = *m_frame;
    if (!copyField(frame.m_model, param.m_model) || !copyField(frame.m_printer, param.m_printer) ||
        !copyField(frame.m_port, param.m_port) || !copyField(frame.m_driver, param.m_driver) ||
        !copyField(frame.m_job, param.m_job) || !copyField(frame.m_oxm, param.m_oxm))
        return FALSE;
    frame.m_remove = param.m_r;
    frame.m_fatal = param.m_fe;
    WCHAR line[7 * MAX_PATH];
    StringCchPrintfW(line, std::size(line),
                     u"Frame: \"%s\" \"%s\" \"%s\" \"%s\" R %d J \"%s\" OXM \"%s\" FE %d", frame.m_model,
                     frame.m_printer, frame.m_port, frame.m_driver, frame.m_remove, frame.m_job, frame.m_oxm,
                     frame.m_fatal);
    CProgramLog::DebugLogText(line);
    // One character that is not a digit replaces the whole ID: "12a" becomes "0". An empty job
    // stays empty.
    for (const WCHAR* c = frame.m_job; *c; ++c)
        if (*c < u'0' || *c > u'9') {
            StringCchCopyW(frame.m_job, MAX_PATH, u"0");
            break;
        }
    // May rewrite frame.m_port, so it runs before Init.
    if (ChkFilePort(frame.m_printer, frame.m_port) == 0)
        m_fileOutput = 1;
    if (!frame.Init(m_duplicate))
        return FALSE;
    if (param.m_fe && !param.m_bsr && !frame.m_fatalNoticeOn)
        return FALSE;
    HWND window = frame.CreateMainWindow();
    if (!window) {
        // The monitoring thread waits for the window: release it to end at once.
        frame.m_endFlag = 1;
        SetEvent(frame.m_startEvent);
        // The thread uses the frame, so it must have ended before ExitInstance deletes it.
        WaitForSingleObject(frame.m_thread, INFINITE);
        CloseHandle(frame.m_thread);
        frame.m_thread = nullptr;
        CProgramLog::DebugLogText(u"InitInstance: the window could not be created");
        return FALSE;
    }
    // Published only once the window exists, so another start reads either 0 or a handle it can
    // post to.
    PublishWindow(window);
    ShowWindow(window, SW_HIDE);
    return TRUE;
}

HWND CMainFrame::CreateMainWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = monitorProc;
    cls.hInstance = theApp.m_instance;
    cls.lpszClassName = kMonitorWindowClass;
    // Fails if the class is already registered in this process, which the caller sees as a window
    // that could not be created.
    if (!RegisterClassW(&cls))
        return nullptr;
    return CreateWindowExW(0, kMonitorWindowClass, kMonitorWindowTitle, WS_MINIMIZE | WS_OVERLAPPEDWINDOW, 0,
                           0, 100, 100, nullptr, nullptr, theApp.m_instance, this);
}

int CMTApp::Run() {
    MSG message;
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void CMTApp::ExitInstance() {
    if (IsDriverHelperOpen())
        CloseDriverHelper();
    // Closing the last handle to the mapping removes its name, so the next start finds none and
    // begins afresh.
    if (m_view)
        UnmapViewOfFile(m_view);
    m_view = nullptr;
    if (m_mapping)
        CloseHandle(m_mapping);
    m_mapping = nullptr;
    if (m_frame) {
        if (m_frame->m_statusLibrary)
            FreeLibrary(m_frame->m_statusLibrary);
        if (m_frame->m_resources)
            FreeLibrary(m_frame->m_resources);
        if (m_frame->m_wake)
            CloseHandle(m_frame->m_wake);
        delete m_frame;
        m_frame = nullptr;
    }
}
