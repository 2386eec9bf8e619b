// The job-progress interface: the progress library of this computer, called by ordinal, or for a
// printer shared from another computer whose jobs despool as EMF, the same calls made to the progress
// service of that computer over RPC.
#pragma once

#include "c_base_object.h"

#include <rpc.h>
#include <vkr/rpc.h>
#include <windows.h>

#include <cstdint>

using ProgressHandle = uintptr_t;

// The remote interface and its procedure numbers.
inline constexpr vkr::rpc::Interface kProgressInterface{
    {0x749286b0, 0xbbf4, 0x11d2, {0xb3, 0xc8, 0x00, 0x90, 0xcc, 0x00, 0x30, 0x31}}, 1, 0};
enum ProgressProcedure : uint32_t {
    kProcLoad = 1,
    kProcFree = 2,
    kProcOpen = 6,
    kProcClose = 7,
    kProcTest = 8,
    kProcGetCurrentJob = 11,
    kProcTestJob = 12,
    kProcSetJobInfo = 13,
    kProcGetJobInfo = 15,
    kProcStartProgress = 16,
    kProcEndProgress = 17,
};
// The library's ordinals.
enum ProgressOrdinal : WORD {
    kOrdClose = 4,
    kOrdTest = 5,
    kOrdOpen = 53,
    kOrdGetCurrentJob = 102,
    kOrdTestJob = 103,
    kOrdSetJobInfo = 200,
    kOrdGetJobInfo = 202,
    kOrdStartProgress = 300,
    kOrdEndProgress = 301,
};
inline constexpr char kProgressDummyData[] = "OXMA_DUMMY_DATA"; // sent without its terminator
inline constexpr const WCHAR* kProgressDefaultPipe = u"ORVEX_PM_RPCV2_01";

// The data size a remote set of a job-info code carries; 0: the dummy block instead.
int RemoteJobInfoSize(DWORD code);

class CProgressRpcBinding : public CBaseObject {
public:
    ~CProgressRpcBinding() override;
    RPC_BINDING_HANDLE m_binding = nullptr;
};

class CProgressIf {
public:
    CProgressIf() = default;
    CProgressIf(const CProgressIf&) = delete;
    CProgressIf& operator=(const CProgressIf&) = delete;
    ~CProgressIf();

    ProgressHandle Load(const WCHAR* library, const WCHAR* printer, DWORD jobId, const WCHAR* service);
    int Free(ProgressHandle handle);
    ProgressHandle Open(const WCHAR* printer, const WCHAR* port, DWORD level, DWORD* jobId);
    int Close(ProgressHandle handle);
    int Test(ProgressHandle handle);
    DWORD GetCurrentJob(ProgressHandle handle);
    int TestJob(ProgressHandle handle, DWORD job);
    int SetJobInfo(ProgressHandle handle, DWORD job, DWORD code, const void* data);
    int GetJobInfo(ProgressHandle handle, DWORD job, DWORD code, void* buffer, DWORD size, DWORD* returned);
    int StartProgress(ProgressHandle handle, DWORD job);
    int EndProgress(ProgressHandle handle, DWORD job);

    // The remote half of Load: binds to the server and loads the library there; its handle or 0.
    ProgressHandle LoadRemote(const WCHAR* server, const WCHAR* library, const WCHAR* printer, const WCHAR* service);
    // 1 bound; the RPC status stays the thread's last error.
    int Bind(const WCHAR* server, const WCHAR* pipe);
    void FreeBinding();

    CProgressRpcBinding* m_bindingHolder = nullptr;
    ProgressHandle m_handle = 0; // the library module, or the service's answer to its load
    ProgressHandle m_open = 0;
    int m_mode = -1; // 0 library, 1 service; anything else answers nothing
    vkr::rpc::ContextHandle m_context;

private:
    FARPROC Ordinal(WORD ordinal) const;
    // A remote call answering its last 32-bit result; 0 when the call failed.
    template <class Fill, class Take> uint32_t Remote(uint32_t procedure, Fill&& fill, Take&& take);
    uint32_t Remote(uint32_t procedure);
    uint32_t RemoteJob(uint32_t procedure, DWORD job);
};
