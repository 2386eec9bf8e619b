// The group manager of one run: its thread resolves the printers, starts groups in a bounded number of
// slots, relays status codes and decides the results.
#pragma once

#include "update_group.h"

namespace romwriter {

class CNDXUpdateGroupManager {
public:
    CNDXUpdateGroupManager(UpdateTarget* targets, int32_t count, const char* const* files, int32_t fileCount,
                           const UpdateSettings* settings, NdxProgressCallback progress);
    virtual CNDXUpdateGroup* CreateGroup(int32_t slot, CNDXWinLocalPrinterInfo* const* first,
                                         int32_t count) = 0;
    virtual int Prepare();
    virtual int ReadMessage(int32_t& type, WPARAM& first, LPARAM& second);
    virtual void ReportStatus(int32_t index, uint32_t code);
    virtual ~CNDXUpdateGroupManager();
    virtual int Run();
    virtual int PostGroupSent(int32_t slot) { return post(NUM_GROUP_SENT, slot, 0); }
    virtual int PostGroupDone(int32_t slot) { return post(NUM_GROUP_DONE, slot, 0); }
    virtual int PostReport(int32_t index, uint32_t code) { return post(NUM_REPORT, index, code); }
    virtual CNDXSynchronizer* Synchronizer() = 0;

    NdxProgressCallback Progress() const { return progress_; }
    const UpdateSettings* Settings() const { return settings_; }
    const char* const* Files() const { return files_; }
    int32_t FileCount() const { return fileCount_; }
    DWORD ThreadId() const { return threadId_; }
    int32_t DistinctCount() const { return static_cast<int32_t>(infos_.size()); }
    int32_t SlotCount() const;

private:
    static DWORD WINAPI threadMain(LPVOID self);
    void RunGroupManagerLoop();
    int StartGroup(int32_t slot, int32_t first);
    int post(int32_t type, WPARAM first, LPARAM second);
    void setAndReport(uint32_t code, bool onlyPending);

    UpdateTarget* targets_;
    int32_t count_;
    const char* const* files_;
    int32_t fileCount_;
    const UpdateSettings* settings_;
    NdxProgressCallback progress_;
    std::vector<std::unique_ptr<CNDXWinLocalPrinterInfo>> infos_;
    std::vector<CNDXWinLocalPrinterInfo*> infoPointers_;
    std::vector<std::unique_ptr<CNDXUpdateGroup>> slots_;
    DWORD threadId_ = 0;
};

class CNDXWinNoSyncUpdateGroupManager : public CNDXUpdateGroupManager {
public:
    using CNDXUpdateGroupManager::CNDXUpdateGroupManager;
    CNDXSynchronizer* Synchronizer() override { return &sync_; }

private:
    CNDXDummySynchronizer sync_;
};

class CNDXWinUpdateGroupManager : public CNDXUpdateGroupManager {
public:
    using CNDXUpdateGroupManager::CNDXUpdateGroupManager;
    CNDXSynchronizer* Synchronizer() override { return &sync_; }

private:
    CNDXWinSynchronizer sync_;
};

// The concrete classes of each route: they differ from their generic parents only in the factory of the
// next level.
template <NdxRoute R, class Base> class CNDXRouteUpdateManager : public Base {
public:
    using Base::Base;
    CNDXUpdateBase* CreateUpdate() override {
        return MakeRouteObject(R, this->Info(), this->Files(), this->FileCount(), *this->Settings());
    }
};

template <class Base, class Manager> class CNDXRouteUpdateGroup : public Base {
public:
    using Base::Base;
    CNDXUpdateManager* CreateManager(int32_t index) override {
        return new Manager(this, index, this->Entry(index), this->Files(), this->FileCount(),
                           this->Settings());
    }
};

template <class Base, class Group> class CNDXRouteUpdateGroupManager : public Base {
public:
    using Base::Base;
    CNDXUpdateGroup* CreateGroup(int32_t slot, CNDXWinLocalPrinterInfo* const* first,
                                 int32_t count) override {
        return new Group(this, slot, first, count, this->Files(), this->FileCount(), this->Settings());
    }
};

#define VKR_NDX_ROUTE_CLASSES(Name, Route)                                                                   \
    using CNDXWin##Name##UpdateManager = CNDXRouteUpdateManager<NdxRoute::Route, CNDXWinUpdateManager>;      \
    using CNDXWinNoSync##Name##UpdateManager =                                                               \
        CNDXRouteUpdateManager<NdxRoute::Route, CNDXWinNoSyncUpdateManager>;                                 \
    using CNDXWin##Name##UpdateGroup =                                                                       \
        CNDXRouteUpdateGroup<CNDXWinUpdateGroup, CNDXWin##Name##UpdateManager>;                              \
    using CNDXWinNoSync##Name##UpdateGroup =                                                                 \
        CNDXRouteUpdateGroup<CNDXWinNoSyncUpdateGroup, CNDXWinNoSync##Name##UpdateManager>;                  \
    using CNDXWin##Name##UpdateGroupManager =                                                                \
        CNDXRouteUpdateGroupManager<CNDXWinUpdateGroupManager, CNDXWin##Name##UpdateGroup>;                  \
    using CNDXWinNoSync##Name##UpdateGroupManager =                                                          \
        CNDXRouteUpdateGroupManager<CNDXWinNoSyncUpdateGroupManager, CNDXWinNoSync##Name##UpdateGroup>;
VKR_NDX_ROUTE_CLASSES(PrintServer, PrintServer)
VKR_NDX_ROUTE_CLASSES(PtrSetting, PtrSetting)
VKR_NDX_ROUTE_CLASSES(DORVIK, Dorvik)
#undef VKR_NDX_ROUTE_CLASSES
// DirectSend has no synchronised form.
using CNDXWinNoSyncDirectSendUpdateManager =
    CNDXRouteUpdateManager<NdxRoute::DirectSend, CNDXWinNoSyncUpdateManager>;
using CNDXWinNoSyncDirectSendUpdateGroup =
    CNDXRouteUpdateGroup<CNDXWinNoSyncUpdateGroup, CNDXWinNoSyncDirectSendUpdateManager>;
using CNDXWinNoSyncDirectSendUpdateGroupManager =
    CNDXRouteUpdateGroupManager<CNDXWinNoSyncUpdateGroupManager, CNDXWinNoSyncDirectSendUpdateGroup>;

// Test hook: a group's posts of this message type to its group manager fail (0: none).
void SetNdxGroupPostFailure(int32_t type);

} // namespace romwriter
