// A maintenance job: the printer's RAW spooler job that carries one expanded command template, and the
// sending entries the flows call.
#pragma once

#include "ut_context.h"

#include <windows.h>

// The items of an alignment dialog's check boxes: item k is the k-th; an absent item counts as selected.
struct UtSelectionItem {
    SHORT selected; // 1 = selected
    SHORT present;  // 0 = no such item
};
struct UtSelectionList {
    SHORT count;
    UtSelectionItem items[15];
};

// What a caller gives an expansion beyond the template.
struct UtTemplateExtras {
    const UtSelectionList* list = nullptr;
    WORD keyValue = 0;
    UINT rawResource = 0;
    BYTE byteValue = 0;
    BYTE parameters[15] = {};
    WORD currentItem = 1;
};

class CSpoolerJob {
public:
    explicit CSpoolerJob(CUtContext* context) : context_(context) {}
    ~CSpoolerJob() { EndJob(); }
    CSpoolerJob(const CSpoolerJob&) = delete;
    CSpoolerJob& operator=(const CSpoolerJob&) = delete;

    enum : WORD { kDone = 0, kFailed = 4 };

    WORD StartJob(const WCHAR* documentName);
    // In chunks of at most 5120 bytes; a failed or short chunk ends the job.
    WORD Write(const BYTE* bytes, DWORD length);
    WORD EndJob();
    HANDLE Printer() const { return printer_; }
    DWORD JobId() const { return jobId_; }
    CUtContext* Context() const { return context_; }
    // A write of this job failed (the job was ended there), or the port did not take it.
    bool Failed() const { return failed_; }

    static WORD SendMaintenanceCommand(CUtContext* context, int kind);
    static WORD SendCommandTemplate(CUtContext* context, UINT templateId);
    static WORD SendCommandTemplateForList(CUtContext* context, const UtSelectionList* list, UINT templateId);
    static WORD SendCommandTemplateForListKeyed(CUtContext* context, const UtSelectionList* list, WORD key,
                                                UINT templateId);
    static WORD SendCommandTemplateWithByte(CUtContext* context, BYTE value, UINT rawResource, UINT templateId);
    static WORD SendCommandTemplateForItem(CUtContext* context, int item, UINT templateId);
    // Parameter byte i is field fields[i] of string stringIds[i] when the first string exists, else the
    // low byte of fields[i] + 1; 0 to 15 parameters.
    static WORD SendCommandTemplateWithValues(CUtContext* context, const UINT* stringIds, int count,
                                              const WORD* fields, UINT templateId);
    // The whole send: template looked up first (missing: 4 and no job), job, expansion, end; 4 when a
    // write failed on the way or the port did not take the job.
    static WORD Send(CUtContext* context, UINT templateId, const UtTemplateExtras& extras);

private:
    CUtContext* context_;
    HANDLE printer_ = nullptr;
    DWORD jobId_ = 0;
    bool failed_ = false;
};
