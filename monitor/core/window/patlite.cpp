/*
 * Carries lamp requests from the window to a worker thread through m_requests, and the outcomes
 * back through m_results, each list under its own critical section. Initialize has to find the
 * control function and StartThread has to set m_run before PostRequest queues anything. The worker
 * calls the library with no lock held, stores the result and then posts WM_PATLITE_RESULT, after
 * which TakeResult can fetch it. StopThread joins the worker before it empties both lists.
 */
#include "patlite.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_setup_script.h"
#include "driver_lookup.h"

namespace {

constexpr int kLampNotAnswering = -17;

} // namespace

CPatlite::CPatlite() {
    InitializeCriticalSection(&m_requestLock);
    InitializeCriticalSection(&m_resultLock);
}

CPatlite::~CPatlite() {
    // The worker uses the library and both locks, so it has to end before they are released.
    StopThread();
    if (m_library)
        FreeLibrary(m_library);
    DeleteCriticalSection(&m_requestLock);
    DeleteCriticalSection(&m_resultLock);
}

int CPatlite::Initialize() {
    if (m_library)
        return 1;
    CFuncLog log(u"CPatlite::Initialize");
    const CBaseInfo& context = BaseInfo();
    const CRefString name = GetSetupFileValue(context.m_printerName, context.m_modelId, u"PATLITE");
    if (name.IsEmpty())
        return 0;
    WCHAR install[MAX_PATH + 1] = {};
    // Without an install folder the bare name goes to LoadLibraryW, which then applies its own
    // search order.
    CRefString file = name;
    if (GetInstallPath(install, context.m_driverName, context.m_modelId, context.m_printerName) && install[0])
        file = CRefString(install) + name;
    log.Write(u"PatliteFileName = %s", file.GetString());
    m_library = LoadLibraryW(file);
    if (!m_library)
        return 0;
    m_control = reinterpret_cast<PrPatliteControlProc>(GetProcAddress(m_library, "PrPatliteControl"));
    return m_control ? 1 : 0;
}

void CPatlite::PostRequest(BYTE state) {
    // Requests made while the worker is not running are dropped, not kept for a later start.
    if (!m_control || !m_run)
        return;
    EnterCriticalSection(&m_requestLock);
    PatliteRequest request;
    request.state = state;
    m_requests.AddTail(request);
    LeaveCriticalSection(&m_requestLock);
}

BOOL CPatlite::StartThread(HWND replyWindow, DWORD pollMs) {
    StopThread();
    m_replyWindow = replyWindow;
    m_pollMs = pollMs;
    // Set before the thread exists, because the worker's loop ends as soon as it reads 0. A failed
    // creation sets it back, so PostRequest goes on dropping requests.
    m_run = 1;
    m_thread = CreateThread(nullptr, 0, &CPatlite::ThreadMain, this, 0, nullptr);
    if (!m_thread)
        m_run = 0;
    return m_thread != nullptr;
}

void CPatlite::StopThread() {
    m_run = 0;
    if (m_thread) {
        // The wait has no limit: it lasts until a control call in progress and the following sleep
        // are over.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    EnterCriticalSection(&m_requestLock);
    m_requests.RemoveAll();
    LeaveCriticalSection(&m_requestLock);
    EnterCriticalSection(&m_resultLock);
    m_results.RemoveAll();
    LeaveCriticalSection(&m_resultLock);
}

BOOL CPatlite::TakeResult(PatliteRequest& out) {
    EnterCriticalSection(&m_resultLock);
    const PatliteRequest* head = m_results.GetHead();
    if (head) {
        out = *head;
        m_results.RemoveHead();
    }
    LeaveCriticalSection(&m_resultLock);
    // The entry is already removed, so head may only be compared with null here, not read.
    return head != nullptr;
}

int CPatlite::ResultCount() {
    EnterCriticalSection(&m_resultLock);
    const int n = m_results.GetCount();
    LeaveCriticalSection(&m_resultLock);
    return n;
}

DWORD WINAPI CPatlite::ThreadMain(LPVOID self) {
    static_cast<CPatlite*>(self)->PatBlockingThreadMain();
    return 0;
}

void CPatlite::PatBlockingThreadMain() {
    CFuncLog log(u"CPatCmdChnl::PatBlockingThreadMain");
    Sleep(500);
    while (m_run) {
        EnterCriticalSection(&m_requestLock);
        // Only the state is copied; the entry stays at the head during the slow call. PostRequest
        // adds at the tail, so the later RemoveHead takes out this same entry.
        const PatliteRequest* head = m_requests.GetHead();
        const bool found = head != nullptr;
        const BYTE state = found ? head->state : 255;
        LeaveCriticalSection(&m_requestLock);
        if (found) {
            log.Write(u"send request is found !!");
            log.Write(u"Request = %d", int(state));
            if (!m_run)
                break;
            const CBaseInfo& context = BaseInfo();
            const int result = m_control ? m_control(context.m_printerName, context.m_driverName,
                                                     context.m_portName, context.m_modelId, state)
                                         : kLampNotAnswering;
            log.Write(u"Result = %d", result);
            PatliteRequest answer;
            answer.state = state;
            answer.result = result;
            EnterCriticalSection(&m_resultLock);
            m_results.AddTail(answer);
            LeaveCriticalSection(&m_resultLock);
            if (!m_run)
                break;
            // Posted only after the result is in the list, so the window finds it there when the
            // message arrives.
            if (m_replyWindow)
                PostMessageW(m_replyWindow, WM_PATLITE_RESULT, state, result);
            EnterCriticalSection(&m_requestLock);
            m_requests.RemoveHead();
            LeaveCriticalSection(&m_requestLock);
        }
        Sleep(m_pollMs);
    }
    log.Write(u"Exit CPatCmdChnl::PatBlockingThreadMain");
}
