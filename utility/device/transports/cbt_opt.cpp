/*
 * Serialises the calls that a transport makes into one CCBTCtrl. Each forwarder hands Locked a
 * lambda that runs the matching call, so the lock and the case of a missing controller are handled
 * in one place. The controller is made in the constructor and freed in the destructor, so no call
 * may still be running when the object goes.
 */
#include "cbt_opt.h"

#include <new>

namespace vkccc {

CCBTOpt::CCBTOpt() {
    InitializeCriticalSection(&lock_);
    ctrl_ = new (std::nothrow) CCBTCtrl;
}

CCBTOpt::~CCBTOpt() {
    delete ctrl_;
    DeleteCriticalSection(&lock_);
}

// The pointer changes only in the constructor and destructor, so it is tested before the lock is
// taken. The lock is released by a plain call after f, so f must return normally.
template <class F> auto CCBTOpt::Locked(F f, decltype(f()) none) -> decltype(f()) {
    if (!ctrl_)
        return none;
    EnterCriticalSection(&lock_);
    auto r = f();
    LeaveCriticalSection(&lock_);
    return r;
}

int32_t CCBTOpt::SetD4Param(const D4Param* p) {
    return Locked([&] { return ctrl_->SetD4Param(p); }, 0);
}
int32_t CCBTOpt::D4Initialize(HANDLE port) {
    return Locked([&] { return ctrl_->D4Initialize(port); }, 0);
}
int32_t CCBTOpt::SendReceiveControlChannel(const void* data, int32_t length, void* reply, int32_t capacity,
                                           int32_t* replyLength) {
    return Locked([&] { return ctrl_->SendReceiveControlChannel(data, length, reply, capacity, replyLength); }, 0);
}
int32_t CCBTOpt::SendDataChannel(const void* data, int32_t length, int32_t* written) {
    return Locked([&] { return ctrl_->SendDataChannel(data, length, written); }, 0);
}
int32_t CCBTOpt::SendRecieveDataChannel(const void* data, int32_t length, int32_t* written, void* reply,
                                        int32_t capacity, int32_t* replyLength) {
    return Locked([&] { return ctrl_->SendRecieveDataChannel(data, length, written, reply, capacity, replyLength); },
                  0);
}
int32_t CCBTOpt::D4Termination() {
    return Locked([&] { return ctrl_->D4Termination(); }, 0);
}
int16_t CCBTOpt::GetLastError() {
    return Locked([&] { return ctrl_->GetLastError(); }, static_cast<int16_t>(0));
}
void CCBTOpt::ClearError() {
    Locked(
        [&] {
            // Locked stores what f returns, so a void call needs a value to hand back.
            ctrl_->ClearError();
            return 0;
        },
        0);
}
void CCBTOpt::SetProgressFunction(D4ProgressFunction f, void* user) {
    Locked(
        [&] {
            ctrl_->SetProgressFunction(f, user);
            return 0;
        },
        0);
}

} // namespace vkccc
