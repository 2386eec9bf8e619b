// One printer's update manager: the thread that drives its route object's five steps.
#pragma once

#include "update_engine.h"

namespace romwriter {

class CNDXUpdateGroup;

class CNDXUpdateManager {
public:
    CNDXUpdateManager(CNDXUpdateGroup* group, int32_t index, CNDXWinLocalPrinterInfo* info,
                      const char* const* files, int32_t fileCount, const UpdateSettings* settings);
    virtual CNDXUpdateBase* CreateUpdate() = 0;
    virtual int IsCancelled() const { return cancelled_; }
    virtual int WaitSendGo() = 0;
    virtual int WaitCheckGo() = 0;
    virtual ~CNDXUpdateManager();
    virtual int StartThread();
    virtual int SendGo() = 0;
    virtual int CheckGo() = 0;
    virtual int Cancel();

    void RunUpdateManager();
    CNDXWinLocalPrinterInfo* Info() const { return info_; }
    const char* const* Files() const { return files_; }
    int32_t FileCount() const { return fileCount_; }
    const UpdateSettings* Settings() const { return settings_; }

protected:
    // Waits for and deletes the thread; the derived destructors call it before their events go.
    void joinThread();
    std::atomic<int> cancelled_{0};

private:
    CNDXUpdateGroup* group_;
    int32_t index_;
    CNDXWinLocalPrinterInfo* info_;
    const char* const* files_;
    int32_t fileCount_;
    const UpdateSettings* settings_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

class CNDXWinNoSyncUpdateManager : public CNDXUpdateManager {
public:
    using CNDXUpdateManager::CNDXUpdateManager;
    int WaitSendGo() override { return 1; }
    int WaitCheckGo() override { return 1; }
    int SendGo() override { return 1; }
    int CheckGo() override { return 1; }
};

class CNDXWinUpdateManager : public CNDXUpdateManager {
public:
    using CNDXUpdateManager::CNDXUpdateManager;
    ~CNDXWinUpdateManager() override;
    int WaitSendGo() override;
    int WaitCheckGo() override;
    int StartThread() override;
    int SendGo() override;
    int CheckGo() override;
    int Cancel() override;

private:
    HANDLE send_ = nullptr;
    HANDLE check_ = nullptr;
};

} // namespace romwriter
