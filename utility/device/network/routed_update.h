// The entry through which a firmware session hands its network printers to the update engine, the
// engine's settings from the caller's flags, and the two network queries of the session's entries.
#pragma once

#include "update_engine.h"

#include <cstdint>

namespace romwriter {

// Every routed code goes into the results only when the first target says it is 32 bytes long.
int32_t RunRoutedUpdate(const char* packagePath, UpdateTarget* targets, int32_t count, uint32_t flags,
                        int32_t raw);
void NotifyAllTargets(NdxProgressCallback callback, int32_t count, uint32_t code);
// True only when every set bit of `flags` was known; the five extra bits only with `acceptExtraBits`.
bool MakeUpdateSettings(uint32_t flags, UpdateSettings* settings, bool acceptExtraBits);
// 1 when an Ethernet interface runs at 10 Mbit/s or less.
int32_t HasSlowEthernet();
// 1 and the text (17 bytes), or 0 and an empty text.
int32_t ReadNetworkModelName(int32_t queryKind, const char* address, char* out);
int32_t ReadNetworkFirmwareVersion(int32_t queryKind, const char* address, char* out);

// The process-wide hook the session installs around a routed update; the engine's reports go to it.
void SetRoutedProgressHook(NdxProgressCallback hook);
int64_t ForwardUpdateProgress(int64_t index, int64_t code, int64_t progress, int64_t total);

// The session's hold on the engine.
const NetworkSeam& NetworkEngineSeam();

} // namespace romwriter
