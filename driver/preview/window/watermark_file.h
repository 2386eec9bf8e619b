// The driver's watermark data file as the preview reads and rewrites it: an 18-byte header (predefined
// and user record counts at bytes 6 and 10, the most user records at byte 14), then the records.
#pragma once

#include "watermark/watermark_record.h"

#include <cstdint>
#include <vector>

inline constexpr size_t kWatermarkFileHeader = 18;
// The record count a file may hold (the dialogs count records in 16 bits).
inline constexpr uint32_t kMaxWatermarkRecords = 32767;

// The file's records and its most user records; false, with nothing read, when the file cannot be read
// or its counts do not fit it.
bool ReadWatermarkFile(const WCHAR* path, std::vector<WatermarkRecord>& list, int32_t* maxUser);
// Replaces the file's records with the list, its header kept; only while the file still counts as many
// records as the list, and by a whole new file, so that a crash or a change made meanwhile by the
// driver's own dialogs never leaves a mixed file.
bool WriteWatermarkFile(const WCHAR* path, const std::vector<WatermarkRecord>& list);
