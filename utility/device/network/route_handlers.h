// The route handlers: the package a route sends, the printer's route record and the protocol work the
// routes share (the common preparation, the package's check commands, the wait after a send and the
// check deadline).
#pragma once

#include "package_list.h"
#include "ps_info.h"
#include "request_runners.h"
#include "update_engine.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace romwriter {

// A long send's progress, passed on to the route's target.
class TargetProgress : public CProgressTarget {
public:
    explicit TargetProgress(CNDXLocalPrinterInfo* target) : target_(target) {}
    void ReportProgress(int32_t phase, int32_t value, int32_t total) override {
        if (target_)
            target_->ReportProgress(phase, value, total);
    }

private:
    CNDXLocalPrinterInfo* target_;
};

// The package part of a handler: the loaded package and its lists.
class CNDXUpdateAppRCXFile {
public:
    virtual ~CNDXUpdateAppRCXFile() = default;

protected:
    CUpiUpdateFile update_;
};

class CNDXUpdateAppComm : public CNDXUpdateAppBase, public CNDXUpdateAppRCXFile {
public:
    CNDXUpdateAppComm(CNDXLocalPrinterInfo* target, const char* const* files, int32_t count, int32_t flagA,
                      int32_t flagB);
    // Slots after the three of the base, in order.
    virtual int32_t CheckModel(ConnectionRecord* connection, const uint8_t* statusBlock, const uint8_t* reply5,
                               _PS_INFO* info, uint32_t* webLevel) = 0;
    virtual void Reserved5() {}
    virtual int32_t Prepare() = 0;
    virtual int32_t LoadFiles();
    virtual int32_t Reserved8() { return 0; }
    virtual int32_t Check() = 0;

    int32_t CommonPrepare();
    int32_t VerifyPackageCommands();
    void WaitAfterSend();
    // Starts the check deadline on first use; true while it has not passed.
    bool BeforeDeadline();
    // Phase 6 for the time the check has used of its time-out.
    void ReportCheckProgress();

    const CNewRcxFile* Package() const { return update_.package(); }
    // The package's first block of one of the kinds (case-insensitive); -1 when none.
    int32_t FindBlock(std::initializer_list<const char*> kinds) const;
    // An image package: one of its blocks is of kind "Image".
    bool IsImagePackage() const { return FindBlock({"Image"}) >= 0; }

protected:
    // Creates a fresh record for the target's address, content flags from the package.
    void NewRecord();
    // Whether `version` is some device component's version (case-insensitive), `skip` characters in.
    bool DeviceHasVersion(const std::string& version, size_t skip) const;
    uint32_t ContentFlags() const;
    // The model check of the routes without print server: the package's model list, unless flag D.
    int32_t CheckModelName(const ConnectionRecord* connection, _PS_INFO* info, int32_t flagD) const;
    // Sends the package's first "Firmware" or "Image" block to the raw port; the result is stored.
    // 3 for a package without such block; else 0.
    int32_t SendRawBlock();

    CNDXLocalPrinterInfo* target_;
    std::vector<std::string> names_;
    int32_t flagA_, flagB_;
    uint16_t sendResult_ = 0;
    bool sendAcknowledged_ = false; // the printer closed the raw connection after the block
    int64_t checkDeadline_ = 0; // seconds since 1970; 0 not started
    int64_t checkTimeout_ = 0;
    uint16_t firmwareVersion_ = 0;
    char level_ = 'D';
    uint32_t capabilities_ = 3;
    char macKey_[16] = {};
    int32_t scramble_ = 0;
    int32_t a6_ = 0, a7_ = 0, a8_ = 0;
};

// Seconds since 1970 on the process's clock.
int64_t NowSeconds();
// Texts equal regardless of letter case.
bool EqualNoCase(std::string_view a, std::string_view b);

} // namespace romwriter

#include "route_base.h"

#include <memory>

namespace romwriter {

// A route object owning its handler: steps 3 to 5 as the raw-port routes take them.
class CNDXUpdateHandlerRoute : public CNDXUpdateRoute {
public:
    CNDXUpdateHandlerRoute(CNDXLocalPrinterInfo* target, CNDXUpdateAppComm* handler)
        : CNDXUpdateRoute(target), handler_(handler) {}
    void AfterSend() override {
        if (handler_)
            handler_->WaitAfterSend();
    }
    int Check() override;
    void Pause() override { Sleep(500); }

protected:
    // Reports progress and loads the package files: false after reporting a failure.
    bool Load(int32_t before, int32_t after);
    // The raw-port routes' step 1 up to a prepared printer (progress 300): false after a failure.
    bool LoadAndPrepare();

    std::unique_ptr<CNDXUpdateAppComm> handler_;
};

} // namespace romwriter
