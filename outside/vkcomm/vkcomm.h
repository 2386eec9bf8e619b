// The outside communication library VKComm as its callers bind it: the 43 names in the order the host
// binds them, and the calls whose arguments the host relies on. The others take nothing the host passes.
#pragma once

#include <cstdint>

// Called with a status code whenever the printer's status changes, on a thread of the library.
using VKC_STATUS_PROC = int32_t (*)(int32_t status, void* context);

using PFN_VKC_Void = int32_t (*)();
using PFN_VKC_Open = int32_t (*)(int32_t mode);
using PFN_VKC_RegisterStatusProc = int32_t (*)(VKC_STATUS_PROC proc, void* context);

#define VKCOMM_ENTRIES(X)                                                                                    \
    X(EnumPort)                                                                                              \
    X(AddPort) X(RemovePort) X(SetPort) X(GetPort) X(PortSetting) X(Open) X(Close) X(Read) X(Write)          \
        X(GetStatus) X(Initialize) X(Purge) X(Reset) X(RegisterStatusProc) X(UnregisterStatusProc)           \
            X(CommunicationTest) X(EnumDevPort) X(Backup) X(Restore) X(FileCheck) X(SetDisableOffOffline)    \
                X(SetResponseACK) X(GetDeviceName) X(GetPortName) X(SetFlowCtrlForced) X(Terminate)          \
                    X(GetSerialNumber) X(GetAccessVersion) X(FindPort) X(RegisterDeviceStateCallback)        \
                        X(UnregisterDeviceStateCallback) X(RecoverySending) X(ReopenPort) X(GetFirmVersion)  \
                            X(SetModelType) X(IsWatermarkSupported) X(IsARPSupported) X(SetPortConnector)    \
                                X(IsSupported) X(IsPortConnectorEnabled) X(RegisterBatStatusProc)            \
                                    X(UnregisterBatStatusProc)

inline constexpr int kVkcommEntryCount = 43;
