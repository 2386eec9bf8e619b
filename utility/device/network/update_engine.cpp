#include "group_manager.h"
#include "route_direct_send.h"
#include "route_dorvik.h"
#include "route_print_server.h"
#include "route_ptr_setting.h"

namespace romwriter {

CNDXWinSynchronizer::~CNDXWinSynchronizer() {
    if (initialised_)
        DeleteCriticalSection(&section_);
}

int CNDXWinSynchronizer::Lock() {
    // Lock and Unlock come from one group thread at a time, and the first Lock of a manager's
    // synchronizer comes before any other group exists.
    if (!initialised_) {
        InitializeCriticalSection(&section_);
        initialised_ = true;
    }
    EnterCriticalSection(&section_);
    return 1;
}

void CNDXWinSynchronizer::Unlock() {
    if (initialised_)
        LeaveCriticalSection(&section_);
}

CNDXWinLocalPrinterInfo::CNDXWinLocalPrinterInfo(const char* address, const char* password,
                                                 CNDXUpdateGroupManager* owner)
    : address_(address ? address : ""), password_(password), owner_(owner) {}

int CNDXWinLocalPrinterInfo::ReportCode(uint32_t code) {
    int all = 1;
    for (const auto& p : printers_) {
        *p.result = code;
        if (!owner_->PostReport(p.index, code))
            all = 0;
    }
    return all;
}

void CNDXWinLocalPrinterInfo::ReportProgress(int32_t phase, int32_t perMille, int64_t total) {
    NdxProgressCallback progress = owner_->Progress();
    if (!progress)
        return;
    for (const auto& p : printers_)
        if ((*p.result & 0xFFFF) == 0)
            progress(p.index, static_cast<uint32_t>(phase) | 0x20000000u, static_cast<uint16_t>(perMille),
                     total);
}

namespace {

using RouteObjectMaker = CNDXUpdateBase* (*)(CNDXWinLocalPrinterInfo*, const char* const*, int32_t,
                                             const UpdateSettings&);
// By route, in the order of NdxRoute; a route without one ends its printers with the engine's failure.
constexpr RouteObjectMaker kRouteObjectMakers[] = {&MakePrintServerRoute, &MakePtrSettingRoute, &MakeDorvikRoute,
                                                    &MakeDirectSendRoute};

} // namespace

CNDXUpdateBase* MakeRouteObject(NdxRoute route, CNDXWinLocalPrinterInfo* target, const char* const* files,
                                int32_t fileCount, const UpdateSettings& settings) {
    auto i = static_cast<size_t>(route);
    if (i >= std::size(kRouteObjectMakers) || !kRouteObjectMakers[i])
        return nullptr;
    return kRouteObjectMakers[i](target, files, fileCount, settings);
}

} // namespace romwriter
