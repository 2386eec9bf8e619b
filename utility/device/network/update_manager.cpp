#include "group_manager.h"

#include <new>

namespace romwriter {

namespace {

DWORD WINAPI updateManagerThread(LPVOID self) {
    static_cast<CNDXUpdateManager*>(self)->RunUpdateManager();
    return 0;
}

} // namespace

CNDXUpdateManager::CNDXUpdateManager(CNDXUpdateGroup* group, int32_t index, CNDXWinLocalPrinterInfo* info,
                                     const char* const* files, int32_t fileCount,
                                     const UpdateSettings* settings)
    : group_(group), index_(index), info_(info), files_(files), fileCount_(fileCount), settings_(settings) {}

CNDXUpdateManager::~CNDXUpdateManager() {
    joinThread();
}

void CNDXUpdateManager::joinThread() {
    if (!thread_)
        return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

int CNDXUpdateManager::Cancel() {
    cancelled_ = 1;
    return 1;
}

int CNDXUpdateManager::StartThread() {
    joinThread();
    thread_ = CreateThread(nullptr, 0, &updateManagerThread, this, CREATE_SUSPENDED, &threadId_);
    if (!thread_)
        return 0;
    if (ResumeThread(thread_) == static_cast<DWORD>(-1)) {
        CloseHandle(thread_);
        thread_ = nullptr;
        return 0;
    }
    return 1;
}

void CNDXUpdateManager::RunUpdateManager() {
    bool prepared = false, sent = false, ready = false;
    std::unique_ptr<CNDXUpdateBase> route;
    try {
        try {
            route.reset(CreateUpdate());
        } catch (const std::bad_alloc&) {
        }
        if (!route)
            throw CNDXException(NDX_INTERNAL_ERROR);
        if (!route->Prepare())
            throw CNDXException(0);
        prepared = true;
        if (!group_->PostPrepared(index_))
            throw CNDXException(NDX_INTERNAL_ERROR);
        if (!WaitSendGo())
            throw CNDXException(NDX_INTERNAL_ERROR);
        if (IsCancelled())
            throw CNDXException(0);
        if (!route->Send())
            throw CNDXException(0);
        sent = true;
        bool posted = group_->PostSent(index_);
        route->AfterSend();
        if (!posted)
            throw CNDXException(NDX_INTERNAL_ERROR);
        for (;;) {
            ready = true;
            if (!group_->PostReadyToCheck(index_) || !WaitCheckGo())
                throw CNDXException(NDX_INTERNAL_ERROR);
            if (route->Check() != 2)
                break;
            if (!group_->PostCheckAgain(index_))
                throw CNDXException(NDX_INTERNAL_ERROR);
            route->Pause();
        }
    } catch (const CNDXException& e) {
        // Zero: the route has reported its failure already, or the run was cancelled.
        if (e.Code())
            info_->ReportCode(e.Code());
    } catch (const std::bad_alloc&) {
        info_->ReportCode(NDX_INTERNAL_ERROR);
    }
    route.reset();
    // The group counts every manager through each stage; one that left early still passes them.
    if (!prepared)
        group_->PostPrepared(index_);
    if (!sent)
        group_->PostSent(index_);
    if (!ready)
        group_->PostReadyToCheck(index_);
    info_->ReportProgress(9, 0, 0);
    group_->PostFinished(index_);
}

CNDXWinUpdateManager::~CNDXWinUpdateManager() {
    joinThread();
    if (send_)
        CloseHandle(send_);
    if (check_)
        CloseHandle(check_);
}

int CNDXWinUpdateManager::StartThread() {
    if (!send_)
        send_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!check_)
        check_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!send_ || !check_)
        return 0;
    return CNDXUpdateManager::StartThread();
}

int CNDXWinUpdateManager::WaitSendGo() {
    return send_ && WaitForSingleObject(send_, INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
}

int CNDXWinUpdateManager::WaitCheckGo() {
    return check_ && WaitForSingleObject(check_, INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
}

int CNDXWinUpdateManager::SendGo() {
    return send_ && SetEvent(send_) ? 1 : 0;
}

int CNDXWinUpdateManager::CheckGo() {
    return check_ && SetEvent(check_) ? 1 : 0;
}

int CNDXWinUpdateManager::Cancel() {
    cancelled_ = 1;
    bool a = !send_ || SetEvent(send_);
    bool b = !check_ || SetEvent(check_);
    return a && b ? 1 : 0;
}

} // namespace romwriter
