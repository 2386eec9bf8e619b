#include "group_manager.h"

#include <new>

namespace romwriter {

CNDXUpdateGroup::CNDXUpdateGroup(CNDXUpdateGroupManager* manager, int32_t slot,
                                 CNDXWinLocalPrinterInfo* const* infos, int32_t count,
                                 const char* const* files, int32_t fileCount, const UpdateSettings* settings)
    : manager_(manager), slot_(slot), infos_(infos), count_(count), files_(files), fileCount_(fileCount),
      settings_(settings) {}

CNDXUpdateGroup::~CNDXUpdateGroup() {
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    managers_.clear();
}

int CNDXUpdateGroup::post(int32_t type, int32_t index) {
    return PostThreadMessageW(threadId_, kNdxMessageBase + static_cast<UINT>(type),
                              static_cast<WPARAM>(index), 0)
               ? 1
               : 0;
}

int CNDXUpdateGroup::ReadMessage(int32_t& type, int32_t& param) {
    MSG m{};
    if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
        type = NUM_FAILED_READ;
        param = 0;
        return 0;
    }
    type = m.message >= kNdxMessageBase && m.message < kNdxMessageBase + NUM_FAILED_READ
               ? static_cast<int32_t>(m.message - kNdxMessageBase)
               : 0;
    param = static_cast<int32_t>(m.wParam);
    return 1;
}

int CNDXUpdateGroup::Start() {
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    startEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!startEvent_)
        return 0;
    thread_ = CreateThread(nullptr, 0, &threadMain, this, CREATE_SUSPENDED, &threadId_);
    if (!thread_ || ResumeThread(thread_) == static_cast<DWORD>(-1)) {
        CloseHandle(startEvent_);
        startEvent_ = nullptr;
        if (thread_)
            CloseHandle(thread_);
        thread_ = nullptr;
        return 0;
    }
    WaitForSingleObject(startEvent_, INFINITE);
    CloseHandle(startEvent_);
    startEvent_ = nullptr;
    return 1;
}

DWORD WINAPI CNDXUpdateGroup::threadMain(LPVOID self) {
    auto* group = static_cast<CNDXUpdateGroup*>(self);
    MSG peek;
    PeekMessageW(&peek, nullptr, 1024, 1024, PM_NOREMOVE);
    SetEvent(group->startEvent_);
    group->RunGroupLoop();
    return 0;
}

void CNDXUpdateGroup::reportAll(uint32_t code) {
    for (int32_t i = 0; i < count_; ++i)
        infos_[i]->ReportCode(code);
}

void CNDXUpdateGroup::RunGroupLoop() {
    std::vector<bool> queued;
    CNDXSynchronizer* sync = manager_->Synchronizer();
    int32_t started = 0, waiting = 0, sending = 0, checking = 0, finished = 0;
    bool locked = false, failed = false;
    auto live = [&](int32_t i) {
        return i >= 0 && i < count_ ? managers_[static_cast<size_t>(i)].get() : nullptr;
    };
    auto cancelAll = [&] {
        failed = true;
        for (auto& m : managers_)
            if (m)
                m->Cancel();
    };
    auto checkGo = [&](int32_t i) {
        if (CNDXUpdateManager* m = live(i); m && !m->CheckGo())
            cancelAll();
    };
    bool ready = true;
    try {
        queued.assign(static_cast<size_t>(count_), false);
        managers_.clear();
        managers_.resize(static_cast<size_t>(count_));
    } catch (const std::bad_alloc&) {
        ready = false;
    }
    if (ready && !(locked = sync->Lock() != 0))
        ready = false;
    if (!ready) {
        reportAll(NDX_INTERNAL_ERROR);
    } else {
        for (int32_t i = 0; i < count_; ++i) {
            std::unique_ptr<CNDXUpdateManager> m;
            try {
                m.reset(CreateManager(i));
            } catch (const std::bad_alloc&) {
            }
            if (!m || !m->StartThread()) {
                for (int32_t j = i; j < count_; ++j)
                    infos_[j]->ReportCode(NDX_INTERNAL_ERROR);
                break;
            }
            managers_[static_cast<size_t>(i)] = std::move(m);
            ++started;
        }
    }
    waiting = sending = started;
    while (finished < started) {
        int32_t type = 0, index = 0;
        ReadMessage(type, index);
        switch (type) {
        case NUM_PREPARED:
            if (--waiting == 0)
                for (auto& m : managers_)
                    if (m && !failed && !m->SendGo()) {
                        cancelAll();
                        break;
                    }
            continue;
        case NUM_SENT:
            if (--sending == 0) {
                if (locked)
                    sync->Unlock();
                locked = false;
                if (!manager_->PostGroupSent(slot_) && !failed)
                    cancelAll();
            }
            continue;
        case NUM_FAILED_READ:
            if (!failed)
                cancelAll();
            continue;
        case NUM_READY_TO_CHECK:
            ++checking;
            break;
        case NUM_CHECK_AGAIN:
            if (checking > 0)
                --checking;
            break;
        case NUM_FINISHED:
            if (checking > 0)
                --checking;
            if (index >= 0 && index < count_)
                managers_[static_cast<size_t>(index)].reset();
            ++finished;
            break;
        default:
            continue;
        }
        bool mayQueue = type == NUM_READY_TO_CHECK && index >= 0 && index < count_;
        auto grant = [&] {
            if (type == NUM_READY_TO_CHECK)
                checkGo(index);
            for (int32_t i = 0; i < count_ && !failed; ++i)
                if (queued[static_cast<size_t>(i)]) {
                    queued[static_cast<size_t>(i)] = false;
                    checkGo(i);
                }
        };
        if (!locked && finished < started) {
            if (sending == 0 && checking == started - finished) {
                if (!sync->Lock()) {
                    cancelAll();
                } else {
                    locked = true;
                    grant();
                }
            } else if (mayQueue) {
                queued[static_cast<size_t>(index)] = true;
            }
        } else if (locked) {
            if (sending == 0)
                grant();
            else if (mayQueue)
                queued[static_cast<size_t>(index)] = true;
        }
        if (locked && sending == 0 && checking == 0) {
            sync->Unlock();
            locked = false;
        }
    }
    if (failed)
        reportAll(NDX_INTERNAL_ERROR);
    if (locked)
        sync->Unlock();
    if (sending != 0 || started == 0)
        manager_->PostGroupSent(slot_);
    manager_->PostGroupDone(slot_);
}

} // namespace romwriter
