// The update procedures of the device types, run by the per-printer worker: each returns 0 (go on) or
// the entry's result code.
#pragma once

#include <cstdint>

namespace romwriter {

class CDeviceSession;
class CRomwriterFWUpdate;

int32_t UpdateClass100(CRomwriterFWUpdate& w);
int32_t UpdateLevel1(CRomwriterFWUpdate& w, int32_t level);
int32_t UpdateLevel4(CRomwriterFWUpdate& w);
int32_t UpdateClass103(CRomwriterFWUpdate& w);
int32_t UpdateClass110(CRomwriterFWUpdate& w);
int32_t UpdateClass120(CRomwriterFWUpdate& w);
int32_t UpdateClass130(CRomwriterFWUpdate& w);
int32_t UpdateClass900(CRomwriterFWUpdate& w);

// Loader routines: 1 ready / 0 not (WaitLoaderReady, IsLoaderSideReady); a result code (CheckLoaderStatus).
int32_t WaitLoaderReady(CRomwriterFWUpdate& w, CDeviceSession& s);
int32_t CheckLoaderStatus(CDeviceSession& s);
int32_t IsLoaderSideReady(CDeviceSession& s);

int32_t VerifyUpdate(CRomwriterFWUpdate& w);
int32_t WriteVerificationRecords(CRomwriterFWUpdate& w, CDeviceSession& s);

} // namespace romwriter
