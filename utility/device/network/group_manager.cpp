#include "group_manager.h"

#include "address_resolver.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <new>

namespace romwriter {

namespace {

std::atomic<int32_t> failingGroupPost{0};

// The thread ids of every running group manager, for the caller's cancel.
std::vector<DWORD>& GroupManagerThreadList() {
    static auto* list = new std::vector<DWORD>;
    return *list;
}
CNDXWinSynchronizer& GroupManagerListLock() {
    // Made once, before any thread can race for its first Lock.
    static CNDXWinSynchronizer* lock = [] {
        auto* s = new CNDXWinSynchronizer;
        s->Lock();
        s->Unlock();
        return s;
    }();
    return *lock;
}

constexpr size_t kPasswordLimit = 20;

} // namespace

void SetNdxGroupPostFailure(int32_t type) {
    failingGroupPost = type;
}

int CancelAllNetworkUpdates() {
    CNDXWinSynchronizer& lock = GroupManagerListLock();
    lock.Lock();
    int all = 1;
    for (DWORD id : GroupManagerThreadList())
        if (!PostThreadMessageW(id, kNdxMessageBase + NUM_CANCEL, 0, 0))
            all = 0;
    lock.Unlock();
    return all;
}

CNDXUpdateGroupManager::CNDXUpdateGroupManager(UpdateTarget* targets, int32_t count, const char* const* files,
                                               int32_t fileCount, const UpdateSettings* settings,
                                               NdxProgressCallback progress)
    : targets_(targets), count_(count), files_(files), fileCount_(fileCount), settings_(settings),
      progress_(progress) {}

CNDXUpdateGroupManager::~CNDXUpdateGroupManager() {
    slots_.clear();
    infoPointers_.clear();
    infos_.clear();
}

int32_t CNDXUpdateGroupManager::SlotCount() const {
    int32_t size = std::max(settings_->groupSize, 1);
    return std::max((size + settings_->window - 1) / size, 1);
}

void CNDXUpdateGroupManager::ReportStatus(int32_t index, uint32_t code) {
    if (progress_)
        progress_(index, code, 0, 0);
}

int CNDXUpdateGroupManager::post(int32_t type, WPARAM first, LPARAM second) {
    if ((type == NUM_GROUP_SENT || type == NUM_GROUP_DONE) && failingGroupPost == type)
        return 0;
    return PostThreadMessageW(threadId_, kNdxMessageBase + static_cast<UINT>(type), first, second) ? 1 : 0;
}

int CNDXUpdateGroupManager::ReadMessage(int32_t& type, WPARAM& first, LPARAM& second) {
    MSG m{};
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
        type = NUM_FAILED_READ;
        first = 0;
        second = 0;
        return 0;
    }
    // Anything that is not one of the engine's messages reads as type 0, which nobody acts on.
    type = m.message >= kNdxMessageBase && m.message < kNdxMessageBase + NUM_FAILED_READ
               ? static_cast<int32_t>(m.message - kNdxMessageBase)
               : 0;
    first = m.wParam;
    second = m.lParam;
    return 1;
}

void CNDXUpdateGroupManager::setAndReport(uint32_t code, bool onlyPending) {
    for (int32_t i = 0; i < count_; ++i) {
        if (onlyPending && targets_[i].result != NDX_PENDING)
            continue;
        targets_[i].result = code;
        ReportStatus(i, code);
    }
}

int CNDXUpdateGroupManager::Prepare() {
    infoPointers_.clear();
    infos_.clear();
    try {
        std::map<std::string, int32_t> seen;
        for (int32_t i = 0; i < count_; ++i) {
            UpdateTarget& t = targets_[i];
            CNDXWinIPAddressResolver resolver;
            const char* password = t.password ? t.password : "";
            bool good = std::char_traits<char>::length(password) <= kPasswordLimit && t.address &&
                        resolver.Resolve(t.addressKind, t.address) && resolver.GetAddress() &&
                        !seen.count(resolver.GetAddress());
            if (!good) {
                t.result = NDX_BAD_TARGET;
                ReportStatus(i, NDX_BAD_TARGET);
                continue;
            }
            auto info = std::make_unique<CNDXWinLocalPrinterInfo>(resolver.GetAddress(), t.password, this);
            info->AddPrinter(i, &t.result);
            seen.emplace(resolver.GetAddress(), static_cast<int32_t>(infos_.size()));
            infoPointers_.push_back(info.get());
            infos_.push_back(std::move(info));
        }
    } catch (const std::bad_alloc&) {
        infoPointers_.clear();
        infos_.clear();
        setAndReport(NDX_INTERNAL_ERROR, false);
        return 0;
    }
    return infos_.empty() ? 0 : 1;
}

int CNDXUpdateGroupManager::StartGroup(int32_t slot, int32_t first) {
    int32_t count = std::min(std::max(settings_->groupSize, 1), DistinctCount() - first);
    if (count <= 0)
        return 1;
    std::unique_ptr<CNDXUpdateGroup> group;
    try {
        group.reset(CreateGroup(slot, infoPointers_.data() + first, count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!group || !group->Start())
        return 0;
    slots_[static_cast<size_t>(slot)] = std::move(group);
    return 1;
}

DWORD WINAPI CNDXUpdateGroupManager::threadMain(LPVOID self) {
    static_cast<CNDXUpdateGroupManager*>(self)->RunGroupManagerLoop();
    return 0;
}

void CNDXUpdateGroupManager::RunGroupManagerLoop() {
    MSG peek;
    PeekMessageW(&peek, nullptr, 1024, 1024, PM_NOREMOVE);
    for (int32_t i = 0; i < count_; ++i)
        targets_[i].result = NDX_PENDING;
    try {
        slots_.clear();
        slots_.resize(static_cast<size_t>(SlotCount()));
        infos_.reserve(static_cast<size_t>(count_));
        infoPointers_.reserve(static_cast<size_t>(count_));
    } catch (const std::bad_alloc&) {
        setAndReport(NDX_INTERNAL_ERROR, false);
        return;
    }
    if (!Prepare())
        return;
    if (!StartGroup(0, 0)) {
        setAndReport(NDX_INTERNAL_ERROR, false);
        return;
    }
    const int32_t distinct = DistinctCount();
    const int32_t slotCount = static_cast<int32_t>(slots_.size());
    int32_t next = slots_[0]->Count();
    int32_t done = 0;
    bool chain = true, cancelled = false, failed = false;
    // Slots whose group has said it sent; a group whose post of that was lost still lets the next start
    // when it ends.
    std::vector<bool> sent(slots_.size(), false);
    auto startFailed = [&] {
        done += distinct - next;
        failed = true;
    };
    auto onGroupSent = [&](int32_t s) {
        sent[static_cast<size_t>(s)] = true;
        int32_t empty = -1;
        for (int32_t i = s + 1; i < slotCount && empty < 0; ++i)
            if (!slots_[static_cast<size_t>(i)])
                empty = i;
        for (int32_t i = 0; i < s && empty < 0; ++i)
            if (!slots_[static_cast<size_t>(i)])
                empty = i;
        if (!cancelled && !failed && next < distinct && empty >= 0) {
            if (StartGroup(empty, next)) {
                next += slots_[static_cast<size_t>(empty)]->Count();
                sent[static_cast<size_t>(empty)] = false;
            } else {
                startFailed();
            }
        } else {
            chain = false;
        }
    };
    while (done < distinct) {
        int32_t type = 0;
        WPARAM first = 0;
        LPARAM second = 0;
        ReadMessage(type, first, second);
        auto s = static_cast<int32_t>(first);
        bool validSlot = s >= 0 && s < slotCount && slots_[static_cast<size_t>(s)];
        switch (type) {
        case NUM_GROUP_SENT:
            if (validSlot)
                onGroupSent(s);
            break;
        case NUM_GROUP_DONE:
            if (!validSlot)
                break;
            if (!sent[static_cast<size_t>(s)])
                onGroupSent(s);
            done += slots_[static_cast<size_t>(s)]->Count();
            slots_[static_cast<size_t>(s)].reset();
            if (!cancelled && !failed && next < distinct && !chain) {
                if (StartGroup(s, next)) {
                    next += slots_[static_cast<size_t>(s)]->Count();
                    sent[static_cast<size_t>(s)] = false;
                    chain = true;
                } else {
                    startFailed();
                }
            }
            break;
        case NUM_REPORT:
            ReportStatus(static_cast<int32_t>(first), static_cast<uint32_t>(second));
            break;
        case NUM_CANCEL:
            if (!cancelled && !failed)
                done += distinct - next;
            cancelled = true;
            break;
        case NUM_FAILED_READ:
            if (!cancelled && !failed)
                done += distinct - next;
            failed = true;
            break;
        default:
            break;
        }
    }
    if (failed)
        setAndReport(NDX_INTERNAL_ERROR, true);
    else if (cancelled)
        setAndReport(NDX_CANCELLED, true);
}

int CNDXUpdateGroupManager::Run() {
    CNDXWinSynchronizer& lock = GroupManagerListLock();
    std::vector<DWORD>& list = GroupManagerThreadList();
    lock.Lock();
    try {
        list.push_back(0);
    } catch (const std::bad_alloc&) {
        lock.Unlock();
        return 0;
    }
    HANDLE thread = CreateThread(nullptr, 0, &threadMain, this, CREATE_SUSPENDED, &threadId_);
    if (!thread) {
        list.pop_back();
        lock.Unlock();
        return 0;
    }
    list.back() = threadId_;
    lock.Unlock();
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    lock.Lock();
    if (auto it = std::find(list.begin(), list.end(), threadId_); it != list.end())
        list.erase(it);
    lock.Unlock();
    CloseHandle(thread);
    for (int32_t i = 0; i < count_; ++i)
        if (targets_[i].result != 0)
            return 0;
    return 1;
}

} // namespace romwriter
