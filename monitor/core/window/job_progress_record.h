// The record of the job the progress meter follows, as the status window and its views read it.
#pragma once

#include <windows.h>

#include <cstddef>

struct JobProgressRecord {
    DWORD windowsJobId;
    DWORD option;
    WCHAR documentName[64];
    WORD propertyCodes[3];
    WCHAR paperSource[64];
    WCHAR mediaType[64];
    WCHAR paperSize[64];
    DWORD jobStatus;
    DWORD sheets[2];
    DWORD progress[2]; // current and total
    DWORD auxiliaryValid;
    DWORD auxiliaryValue;
    BYTE hostInfo[34]; // byte 0 is the length of what follows
    DWORD hostInfoResult;
};
static_assert(offsetof(JobProgressRecord, windowsJobId) == 0 && offsetof(JobProgressRecord, option) == 4);
static_assert(offsetof(JobProgressRecord, documentName) == 8 && offsetof(JobProgressRecord, propertyCodes) == 136);
static_assert(offsetof(JobProgressRecord, paperSource) == 142 && offsetof(JobProgressRecord, mediaType) == 270);
static_assert(offsetof(JobProgressRecord, paperSize) == 398 && offsetof(JobProgressRecord, jobStatus) == 528);
static_assert(offsetof(JobProgressRecord, sheets) == 532 && offsetof(JobProgressRecord, progress) == 540);
static_assert(offsetof(JobProgressRecord, auxiliaryValid) == 548 && offsetof(JobProgressRecord, auxiliaryValue) == 552);
static_assert(offsetof(JobProgressRecord, hostInfo) == 556 && offsetof(JobProgressRecord, hostInfoResult) == 592);
static_assert(sizeof(JobProgressRecord) == 596);
