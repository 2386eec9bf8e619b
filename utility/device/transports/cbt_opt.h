// The front of the IEEE 1284.4 layer that a transport holds: one CCBTCtrl, every call under one lock;
// without a CCBTCtrl every call answers 0.
#pragma once

#include "cbt_ctrl.h"

namespace vkccc {

class CCBTOpt {
public:
    CCBTOpt();
    virtual ~CCBTOpt();
    CCBTOpt(const CCBTOpt&) = delete;
    CCBTOpt& operator=(const CCBTOpt&) = delete;

    int32_t SetD4Param(const D4Param* p);
    int32_t D4Initialize(HANDLE port);
    int32_t SendReceiveControlChannel(const void* data, int32_t length, void* reply, int32_t capacity,
                                      int32_t* replyLength);
    int32_t SendDataChannel(const void* data, int32_t length, int32_t* written);
    int32_t SendRecieveDataChannel(const void* data, int32_t length, int32_t* written, void* reply,
                                   int32_t capacity, int32_t* replyLength);
    int32_t D4Termination();
    int16_t GetLastError();
    void ClearError();
    void SetProgressFunction(D4ProgressFunction f, void* user);

private:
    template <class F> auto Locked(F f, decltype(f()) none) -> decltype(f());
    CCBTCtrl* ctrl_ = nullptr;
    CRITICAL_SECTION lock_;
};

} // namespace vkccc
