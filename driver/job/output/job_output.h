// The job output writer: drains the print object's pending buffer to the caller's callback, the printer
// (unwrapping the packet stream) and numbered spill files, with an optional dump of the printer data.
#pragma once

#include "job_record.h"

#include <windows.h>

#include <cstdint>

uint32_t SetPrintObjectFlag(PrintObject* object, uint32_t flag, int32_t on);
int32_t FlushPending(PrintObject* object);
int32_t WriteOutput(PrintObject* object, const uint8_t* data, uint32_t size, uint32_t* written);
BOOL WritePrinterLocked(CRITICAL_SECTION* lock, HANDLE printer, const void* data, DWORD size, DWORD* written);
int32_t SpillWrite(PrintObject* object, const uint8_t* data, uint32_t size, uint32_t* written);
void DumpWrite(const uint8_t* data, uint32_t size, LogSettings* settings);
void PruneDumpFiles(LogSettings* settings, uint32_t adding);
int32_t EscapeFileName(LPCWSTR text, WCHAR out[260]);

// The packet stream: only packet data reaches write; length words, markers and dropped runs count as
// consumed. Never reads past size; a marker or run cut by the end stops the call. Answers the bytes
// consumed; *failed when write refused.
typedef bool (*PacketWrite)(void* ctx, const uint8_t* data, uint32_t size, uint32_t* written);
size_t UnwrapPackets(uint32_t* packetLeft, bool dropMarked, const uint8_t* data, size_t size,
                     PacketWrite write, void* ctx, bool* failed);

inline constexpr uint32_t kSpillRollover = 0x4000000;
