// The monitoring exports behind Watchcore's entry points: what the background monitor calls to start
// monitoring a printer, open its status channel, read and judge its status every period and end.
#pragma once

#include "c_base_object.h"

#include <windows.h>

#include <cstdint>

// One per process, between the start and the end of monitoring.
class MonitorBuffer : public CBaseObject {
public:
    uint32_t channel = 0;
    uint16_t mode = 0; // bit 15: a network channel
    int32_t handle = 0;
};

// The process's buffer; null outside monitoring.
MonitorBuffer* GetMonitorBuffer();

namespace watchcore {

int PrMonitoringStart(HWND window, const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                      const WCHAR* profilePath, const WCHAR* resourcePath, const void* jobBlock, DWORD jobBlockSize);
int PrGetChannel(uint32_t* channel);
int PrGetStatus(int iEnableGetStatusErr, BOOL* pbPopup, BOOL* pbSoundPlay, int* bPrinting, int* pnRealStatusNo,
                int* pnSimpleStatusNo);
int PrMonitoringEnd();
int PrGetTimerValue(uint32_t channel, BOOL* network);
int PrCheckModelID();
BOOL PrChkFatalErr(int realStatus);
int PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                         const WCHAR* profilePath);
int PrReleaseRegistry(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId);

} // namespace watchcore
