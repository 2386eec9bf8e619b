// The network update engine: one group manager thread per run, one thread per group of printers, one
// update manager thread per printer, cooperating through thread messages and events. The route objects
// each update manager drives are made by the concrete classes of one route.
#pragma once

#include "romwriter_session.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

inline constexpr uint32_t NDX_PENDING = kNdxPending;
inline constexpr uint32_t NDX_CANCELLED = 0x00001000u;
inline constexpr uint32_t NDX_INTERNAL_ERROR = 0x0100FFFFu;
inline constexpr uint32_t NDX_BAD_TARGET = 0x01000071u;

struct UpdateSettings {
    int32_t groupSize = 8;
    int32_t window = 64;
    int32_t routeFlagA = 0;
    int32_t routeFlagB = 0;
    int32_t syncModeOff = 0;
    int32_t routeFlagC = 0;
    int32_t routeFlagD = 0;
};

// (printer index, code or phase | 0x20000000, per-mille, total).
using NdxProgressCallback = int64_t (*)(int64_t, int64_t, int64_t, int64_t);

// Thread messages: 1040 + type. The group manager's and the groups' types share numbers.
inline constexpr UINT kNdxMessageBase = 1040;
enum NdxMessageType : int32_t {
    NUM_GROUP_SENT = 1,
    NUM_GROUP_DONE = 2,
    NUM_REPORT = 63,
    NUM_CANCEL = 127,
    NUM_PREPARED = 1,
    NUM_SENT = 2,
    NUM_READY_TO_CHECK = 3,
    NUM_CHECK_AGAIN = 4,
    NUM_FINISHED = 5,
    NUM_FAILED_READ = 255,
};

class CNDXException {
public:
    explicit CNDXException(uint32_t code) : code_(code) {}
    uint32_t Code() const { return code_; }

private:
    uint32_t code_;
};

class CNDXSynchronizer {
public:
    virtual ~CNDXSynchronizer() = default;
    virtual int Lock() = 0;
    virtual void Unlock() = 0;
};

class CNDXDummySynchronizer : public CNDXSynchronizer {
public:
    int Lock() override { return 1; }
    void Unlock() override {}
};

class CNDXWinSynchronizer : public CNDXSynchronizer {
public:
    ~CNDXWinSynchronizer() override;
    int Lock() override;
    void Unlock() override;

private:
    bool initialised_ = false;
    CRITICAL_SECTION section_{};
};

class CNDXUpdateGroupManager;

class CNDXLocalPrinterInfo {
public:
    virtual ~CNDXLocalPrinterInfo() = default;
    virtual const char* GetAddress() const = 0;
    virtual const char* GetPassword() const = 0;
    virtual int ReportCode(uint32_t code) = 0;
    virtual void ReportProgress(int32_t phase, int32_t perMille, int64_t total) = 0;
};

struct PrinterIDAndResultPtr {
    int32_t index;
    uint32_t* result;
};

class CNDXWinLocalPrinterInfo : public CNDXLocalPrinterInfo {
public:
    CNDXWinLocalPrinterInfo(const char* address, const char* password, CNDXUpdateGroupManager* owner);
    const char* GetAddress() const override { return address_.c_str(); }
    const char* GetPassword() const override { return password_; }
    int ReportCode(uint32_t code) override;
    void ReportProgress(int32_t phase, int32_t perMille, int64_t total) override;
    void AddPrinter(int32_t index, uint32_t* result) { printers_.push_back({index, result}); }
    const std::vector<PrinterIDAndResultPtr>& Printers() const { return printers_; }

private:
    std::string address_;
    const char* password_;
    CNDXUpdateGroupManager* owner_;
    std::vector<PrinterIDAndResultPtr> printers_;
};

// What one update manager thread drives through five steps for one printer.
class CNDXUpdateBase {
public:
    virtual ~CNDXUpdateBase() = default;
    virtual int Prepare() = 0;
    virtual int Send() = 0;
    virtual void AfterSend() = 0;
    // 0 done, 1 failed, 2 not yet.
    virtual int Check() = 0;
    virtual void Pause() = 0;
};

// Posts NUM_CANCEL to every running group manager thread; 1 when every post went out.
int CancelAllNetworkUpdates();

// The routes and the concrete classes of each: a group manager makes its route's groups, a group its
// route's update managers, an update manager its route's object.
enum class NdxRoute { PrintServer, PtrSetting, Dorvik, DirectSend };
// The route object of one printer; null when the route cannot make one.
CNDXUpdateBase* MakeRouteObject(NdxRoute route, CNDXWinLocalPrinterInfo* target, const char* const* files,
                                int32_t fileCount, const UpdateSettings& settings);

} // namespace romwriter
