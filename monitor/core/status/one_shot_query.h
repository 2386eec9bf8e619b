// The one-shot status query: the printer's current status reply, read once through an instance of the
// bidirectional library of its own (never the process's shared binding), for programs that do not monitor.
#pragma once

#include "bd_api.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstdint>

constexpr int32_t kQueryNoPrinter = -50;
constexpr int32_t kQueryNoHandle = -51;
constexpr int32_t kQueryNoLibrary = -53;
constexpr int32_t kQueryNoEntry = -54;
constexpr int32_t kQueryNoChannel = -55;
constexpr int32_t kQueryNoMemory = -56;
constexpr int32_t kQueryOtherModel = -57;
constexpr int32_t kQueryNoThread = -58;

class CGetPrinterStatus {
public:
    CGetPrinterStatus() = default;
    CGetPrinterStatus(const CGetPrinterStatus&) = delete;
    CGetPrinterStatus& operator=(const CGetPrinterStatus&) = delete;
    ~CGetPrinterStatus();

    // Positive: the reply's size, the block in *reply; else a failure code or the library's result.
    int32_t ProcMain(const WCHAR* printer, HGLOBAL* reply);
    int32_t StartProc(const WCHAR* printer);
    HMODULE LoadBdapi(const WCHAR* printer);
    BOOL SetBdapiFunc();
    // 6 NT 5.0 or later, 5 NT 4.0, 4 NT 3.51, 3 Windows 98, 2 Windows 95 OSR2, 1 Windows 95, 0 other.
    static int CheckOSVersion();
    // 1 with the driver's setup value, 204 when the printer's driver is not known.
    static int GetWlnDrvRegData(const WCHAR* printer, const WCHAR* valueName, CRefString* out);
    int32_t CheckModelID(const WCHAR* printer);
    int32_t SelectChannel(const WCHAR* printer);
    int32_t GetPrnStatus(int32_t handle, HGLOBAL* reply);
    void EndProc(int32_t handle);

    BDInitializeFn m_BDInitialize = nullptr;
    BDInitializeFn m_BDRelease = nullptr;
    BDNameQueryFn m_BDGetAvailableChannel = nullptr;
    BDOpenChannelFn m_BDOpenChannel = nullptr;
    BDHandleFn m_BDCloseChannel = nullptr;
    BDGetStatusFn m_BDGetStatus = nullptr;
    BDNameQueryFn m_BDGetDeviceID = nullptr;
    uint32_t m_channel = 0;
    uint16_t m_mode = 0;
    HMODULE m_module = nullptr;
};

// The channels a query takes, in the order it prefers them; the entry must offer mode bit 0x0004.
inline constexpr uint32_t kQueryChannels[] = {0x00000004, 0x10000005, 0x10010003, 0x10000003, 0x02000001};
inline constexpr uint16_t kQueryChannelMode = 0x0004;

namespace watchcore {

int32_t PrGetPrinterStatus(const char* printer, HGLOBAL* reply);
int32_t PrGetPrinterStatus2(const WCHAR* printer, HGLOBAL* reply, BYTE* genuineFlag);
void PrReleasePrinterStatus(HGLOBAL reply);

} // namespace watchcore
