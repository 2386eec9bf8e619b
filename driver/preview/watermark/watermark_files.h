// The files a watermark record names: creating and naming WBF and SWB files, the thumbnail file and
// its check, the bitmap's file stamp, record defaults, and the thin file wrappers of the watermark code.
#pragma once

#include "watermark_record.h"

namespace watermark {

inline constexpr size_t kPathUnits = 260;

int CreateSharedFile(const WCHAR* path);
// `out` holds kPathUnits units. Answers 1 with the created file's name, 0 when no free name was found.
int MakeUniqueFileName(WCHAR* out, const WCHAR* prefix, const WCHAR* extension, const WCHAR* folder);
void FolderOfPath(const WCHAR* path, WCHAR* folder);
HANDLE OpenExistingFile(const WCHAR* path, int mode);
// `out` holds kPathUnits units; 0 when the name does not fit.
int ThumbnailName(const WCHAR* sourcePath, const WCHAR* folder, WCHAR* out);
int ThumbnailExists(const WCHAR* sourcePath, const WCHAR* folder);
int WriteThumbnailFile(DWORD bitmapBytes, const void* packedBitmap, WCHAR* path, int fresh,
                       const WCHAR* folder);
DWORD CheckThumbnail(const WatermarkRecord* records, int index, int count);
int RecordFileStamp(WatermarkRecord* record, const WCHAR* path);
void InitTextRecordDefaults(WatermarkRecord* records, int index);
void InitBitmapRecordDefaults(WatermarkRecord* records, int index);

HANDLE OpenNewFile(const WCHAR* name);
void CloseFileIfOpen(HANDLE handle);
DWORD ReadFileBytes(HANDLE handle, void* buffer, DWORD count);
DWORD WriteFileBytes(HANDLE handle, const void* buffer, DWORD count);
int FileIsReadable(const WCHAR* name);
DWORD SeekFile(HANDLE handle, DWORD method, LONG distance, LONG* highPart);
DWORD FileSizeOf(HANDLE handle);
int RemoveFile(const WCHAR* name);
// Whether `path` names a file the system made (".SWB" or ".WBF") directly inside `folder`.
bool IsWatermarkFile(const WCHAR* path, const WCHAR* folder);
// Deletes a thumbnail or WBF that a record names, but only one of the watermark folder: records come
// from a shared file, so any other path is left alone (and logged). 1 when a file was deleted.
int RemoveWatermarkFile(const WCHAR* path, const WCHAR* folder);

// Bounded copy of a text field that may lack its terminator; `dest` gets `units` units, terminated.
void CopyField(WCHAR* dest, size_t units, const WCHAR* src, size_t srcUnits);
size_t FieldLength(const WCHAR* s, size_t units);

} // namespace watermark
