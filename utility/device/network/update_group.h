// A group of printers: its thread starts their update managers and says when they may send and check.
#pragma once

#include "update_manager.h"

namespace romwriter {

class CNDXUpdateGroup {
public:
    CNDXUpdateGroup(CNDXUpdateGroupManager* manager, int32_t slot, CNDXWinLocalPrinterInfo* const* infos,
                    int32_t count, const char* const* files, int32_t fileCount,
                    const UpdateSettings* settings);
    virtual CNDXUpdateManager* CreateManager(int32_t index) = 0;
    virtual int ReadMessage(int32_t& type, int32_t& param);
    virtual ~CNDXUpdateGroup();
    virtual int Start();
    virtual int PostPrepared(int32_t index) { return post(NUM_PREPARED, index); }
    virtual int PostSent(int32_t index) { return post(NUM_SENT, index); }
    virtual int PostReadyToCheck(int32_t index) { return post(NUM_READY_TO_CHECK, index); }
    virtual int PostCheckAgain(int32_t index) { return post(NUM_CHECK_AGAIN, index); }
    virtual int PostFinished(int32_t index) { return post(NUM_FINISHED, index); }

    int32_t Count() const { return count_; }
    int32_t Slot() const { return slot_; }
    CNDXWinLocalPrinterInfo* Entry(int32_t i) const { return infos_[i]; }
    const char* const* Files() const { return files_; }
    int32_t FileCount() const { return fileCount_; }
    const UpdateSettings* Settings() const { return settings_; }

protected:
    int post(int32_t type, int32_t index);

private:
    static DWORD WINAPI threadMain(LPVOID self);
    void RunGroupLoop();
    void reportAll(uint32_t code);

    CNDXUpdateGroupManager* manager_;
    int32_t slot_;
    CNDXWinLocalPrinterInfo* const* infos_;
    int32_t count_;
    const char* const* files_;
    int32_t fileCount_;
    const UpdateSettings* settings_;
    std::vector<std::unique_ptr<CNDXUpdateManager>> managers_;
    HANDLE startEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

class CNDXWinNoSyncUpdateGroup : public CNDXUpdateGroup {
public:
    using CNDXUpdateGroup::CNDXUpdateGroup;
    int PostPrepared(int32_t) override { return 1; }
    int PostReadyToCheck(int32_t) override { return 1; }
    int PostCheckAgain(int32_t) override { return 1; }
};

class CNDXWinUpdateGroup : public CNDXUpdateGroup {
public:
    using CNDXUpdateGroup::CNDXUpdateGroup;
};

} // namespace romwriter
