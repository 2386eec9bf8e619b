/*
 * Sends expanded command templates to the printer as RAW spooler jobs. The static entries differ
 * only in the UtTemplateExtras they fill in; they all end in Send, which checks the template,
 * starts a job, lets CCommandTemplate expand into it and ends it. A non-null printer_ marks an
 * open job, and failed_ survives EndJob so that Send can still ask for the outcome.
 */
#include "spooler_job.h"

#include "command_template.h"
#include "ut_string.h"

#include <winspool.h>

#include <vector>

namespace {

constexpr DWORD kChunk = 5120;

// The templates of the maintenance commands by kind.
constexpr struct {
    int kind;
    UINT templateId;
} kMaintenanceTemplates[] = {{1, 1800}, {30, 1801}, {2, 1802}, {15, 1900}, {10, 7050}, {20, 10512}};

bool templateExists(CUtContext* c, UINT id) {
    // A null module must not reach FindResourceW, which would then search the executable of the
    // process instead.
    HMODULE m = c ? c->resourceModule : nullptr;
    HRSRC found = m ? FindResourceW(m, MAKEINTRESOURCEW(id), RT_RCDATA) : nullptr;
    HGLOBAL loaded = found ? LoadResource(m, found) : nullptr;
    return loaded && LockResource(loaded);
}

} // namespace

WORD CSpoolerJob::StartJob(const WCHAR* documentName) {
    if (!context_)
        return kFailed;
    // Comes before the flag is cleared, because ending a leftover job can set failed_, which would
    // then count against the new job.
    EndJob();
    failed_ = false;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(const_cast<LPWSTR>(context_->Path(CUtContext::kPrinter)), &printer_, &defaults)) {
        printer_ = nullptr;
        return kFailed;
    }
    // The null output file sends the job to the printer's own port, and RAW keeps the spooler from
    // rendering the bytes.
    DOC_INFO_1W doc{const_cast<LPWSTR>(documentName), nullptr, const_cast<LPWSTR>(u"RAW")};
    jobId_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
    // EndJob also closes the handle of a job that did not start; a jobId_ of 0 makes it skip the
    // status query.
    if (jobId_ == 0 || !StartPagePrinter(printer_)) {
        EndJob();
        return kFailed;
    }
    return kDone;
}

WORD CSpoolerJob::Write(const BYTE* bytes, DWORD length) {
    if (!context_)
        return kFailed;
    if (length == 0)
        return kDone;
    if (!printer_)
        return kFailed;
    // A write of 12000 bytes goes out as 5120, 5120 and 1760.
    for (DWORD done = 0; done < length;) {
        const DWORD chunk = length - done < kChunk ? length - done : kChunk;
        DWORD written = 0;
        if (!WritePrinter(printer_, const_cast<BYTE*>(bytes + done), chunk, &written) || written != chunk) {
            failed_ = true;
            // Leaves printer_ null, so later writes of the same expansion fail at once instead of
            // continuing a broken command stream.
            EndJob();
            return kFailed;
        }
        done += chunk;
    }
    return kDone;
}

// Returns kDone even when the port failed, which shows only in Failed(). Without an open job it
// does nothing, so the destructor can call it after an explicit end.
WORD CSpoolerJob::EndJob() {
    if (!context_)
        return kFailed;
    if (printer_) {
        EndPagePrinter(printer_);
        // The spooler takes the document and sends it to the port; a port that failed leaves the job
        // behind in error, which a maintenance command must not report as sent.
        if (EndDocPrinter(printer_) && jobId_) {
            DWORD needed = 0;
            // Asks for the size first, since the strings of JOB_INFO_1W follow the structure in
            // the same block. If the job can no longer be queried, needed stays 0 and failed_ is
            // left as it was.
            GetJobW(printer_, jobId_, 1, nullptr, 0, &needed);
            std::vector<BYTE> block(needed);
            if (needed >= sizeof(JOB_INFO_1W) && GetJobW(printer_, jobId_, 1, block.data(), needed, &needed) &&
                (reinterpret_cast<const JOB_INFO_1W*>(block.data())->Status & JOB_STATUS_ERROR))
                failed_ = true;
        }
        // Closed last because the job query above still needs the handle.
        ClosePrinter(printer_);
        printer_ = nullptr;
    }
    return kDone;
}

// A missing template is looked up before any job starts, so that it sends nothing and reports the
// failure; a write that failed halfway is reported too.
WORD CSpoolerJob::Send(CUtContext* context, UINT templateId, const UtTemplateExtras& extras) {
    if (!context || !templateExists(context, templateId))
        return kFailed;
    CUtResString title;
    if (const UINT id = context->GetTitleStringId())
        title.LoadString(context->languageModule, id);
    CSpoolerJob job(context);
    if (job.StartJob(title.Get()) != kDone)
        return kFailed;
    HMODULE m = context->resourceModule;
    HRSRC found = FindResourceW(m, MAKEINTRESOURCEW(templateId), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(m, found) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (data) {
        CCommandTemplate expansion(*context, job, extras);
        expansion.Expand(data, SizeofResource(m, found));
    }
    const WORD ended = job.EndJob();
    // Failed() has to be asked first: after a failed write the job is already closed and EndJob
    // reports kDone.
    return job.Failed() ? WORD(kFailed) : ended;
}

// A kind that is not in the table fails without starting a job; kind 15, for example, sends
// template 1900.
WORD CSpoolerJob::SendMaintenanceCommand(CUtContext* context, int kind) {
    for (const auto& t : kMaintenanceTemplates)
        if (t.kind == kind)
            return SendCommandTemplate(context, t.templateId);
    return kFailed;
}

WORD CSpoolerJob::SendCommandTemplate(CUtContext* context, UINT templateId) {
    return Send(context, templateId, UtTemplateExtras{});
}

WORD CSpoolerJob::SendCommandTemplateForList(CUtContext* context, const UtSelectionList* list, UINT templateId) {
    UtTemplateExtras extras;
    // Only the pointer is kept, so the list must stay valid until Send returns.
    extras.list = list;
    return Send(context, templateId, extras);
}

WORD CSpoolerJob::SendCommandTemplateForListKeyed(CUtContext* context, const UtSelectionList* list, WORD key,
                                                  UINT templateId) {
    UtTemplateExtras extras;
    extras.list = list;
    extras.keyValue = key;
    return Send(context, templateId, extras);
}

WORD CSpoolerJob::SendCommandTemplateWithByte(CUtContext* context, BYTE value, UINT rawResource, UINT templateId) {
    UtTemplateExtras extras;
    extras.byteValue = value;
    extras.rawResource = rawResource;
    return Send(context, templateId, extras);
}

WORD CSpoolerJob::SendCommandTemplateForItem(CUtContext* context, int item, UINT templateId) {
    UtTemplateExtras extras;
    // Items count from 0 here but from 1 in the expansion: item 4 becomes 5. Anything outside 0 to
    // 14 leaves the default of 1.
    if (item >= 0 && item < 15)
        extras.currentItem = WORD(item + 1);
    return Send(context, templateId, extras);
}

WORD CSpoolerJob::SendCommandTemplateWithValues(CUtContext* context, const UINT* stringIds, int count,
                                                const WORD* fields, UINT templateId) {
    // The limit of 15 is the size of extras.parameters.
    if (!stringIds || count < 0 || count > 15 || (count > 0 && !fields))
        return kFailed;
    UtTemplateExtras extras;
    CUtResString first;
    // The first string alone decides for all parameters. Testing count first keeps stringIds[0]
    // from being read when there are none.
    const bool fromStrings = context && context->resourceModule && count > 0 &&
                             first.LoadString(context->resourceModule, stringIds[0]) > 0;
    for (int i = 0; i < count; ++i) {
        if (fromStrings) {
            CUtResString s;
            s.LoadString(context->resourceModule, stringIds[i]);
            extras.parameters[i] = s.GetHexByte(fields[i]);
        } else {
            extras.parameters[i] = BYTE(fields[i] + 1);
        }
    }
    return Send(context, templateId, extras);
}
