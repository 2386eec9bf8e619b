/*
 * Registers a chosen BMP with the printer in two stages that share one CRegisteredImage. The file
 * dialog loads and checks the image; the wait dialog then releases its worker thread, which prints
 * the image into a temporary file, waits for the spooler, converts the file to a package and sends
 * it. The worker stores the outcome before it sends kMsgVoidDone, and OnUser27 closes the dialog
 * in answer. The dialog's own result does not tell success from failure, so UtVoidImageResult has
 * to be asked for that.
 */
#include "aid_void_dialog.h"

#include "message_dialog.h"
#include "prn_to_rcx_module.h"
#include "rcc_module.h"
#include "ut_system.h"

#include <commdlg.h>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kMsgVoidDone = WM_USER + 27;
constexpr DWORD kDespoolPollMs = 250;

// Shared by all wait dialogs and written from the worker thread as well as from DoModal, so it
// holds just the latest outcome. It starts as 5, before anything has run.
volatile LONG registrationResult = 5;

bool exists(const WCHAR* path) {
    return path[0] && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
void remove(const WCHAR* path) {
    if (exists(path))
        DeleteFileW(path);
}

// The two temporary names from the temporary folder and the machine's clock.
bool temporaryNames(CImagePrintJob& job) {
    std::vector<WCHAR> folder(MAX_PATH + 1);
    DWORD length = GetTempPathW(DWORD(folder.size()), folder.data());
    if (length >= folder.size()) {
        folder.resize(length + 1);
        length = GetTempPathW(DWORD(folder.size()), folder.data());
    }
    if (!length || length >= folder.size())
        return false;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    CUtResString prn, rcx;
    const WCHAR* const formats[] = {u"%simage%04d%02d%02d%02d%02d%02d%03d.prn", u"%simage%04d%02d%02d%02d%02d%02d%03d.rcx"};
    CUtResString* names[] = {&prn, &rcx};
    WCHAR* targets[] = {job.printFile, job.packageFile};
    for (int i = 0; i < 2; ++i) {
        names[i]->Format(formats[i], folder.data(), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                         t.wMilliseconds);
        // Both targets hold MAX_PATH (260) characters, so 259 plus the terminator is the longest
        // name that fits; a longer one fails rather than being cut.
        const int n = names[i]->GetLength();
        if (n <= 0 || n >= MAX_PATH)
            return false;
        std::memcpy(targets[i], names[i]->Get(), sizeof(WCHAR) * size_t(n + 1));
    }
    return true;
}

// The paused or offline printer takes no registration; one that cannot be opened is not held back here.
bool printerRefuses(const WCHAR* printer) {
    CUtPrinterHandle handle;
    HANDLE h = nullptr;
    if (!handle.Open(printer, &h) || !h)
        return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    if (!needed)
        return false;
    std::vector<BYTE> info(needed);
    if (!GetPrinterW(h, 2, info.data(), needed, &needed))
        return false;
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    return (p->Status & PRINTER_STATUS_PAUSED) || (p->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
}

} // namespace

int UtVoidImageResult() {
    return int(registrationResult);
}

// --- dialog 419 ---

BOOL CImageFileDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!image || !Start(w, 0, 1157, 1186))
        return FALSE;
    const int ids[] = {525, 526};
    const UINT texts[] = {10311, 10312};
    if (!Texts(ids, texts, 2))
        return FALSE;
    ShowControl(813);
    ShowControl(814, 10313);
    BringForward();
    return TRUE;
}

// Drops the loaded image and shows the reason, but leaves dialog 419 open with its path field as
// it was, so the user can correct the choice.
void CImageFileDialog::refuse(UINT message) {
    image->Clear();
    CUtMessageDialog d;
    UtMessageDescriptor m;
    m.kind = 5, m.templateId = 296, m.messageId = WORD(message);
    if (d.Setup(context, m))
        d.DoModalDescriptor(context, window);
}

void CImageFileDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == 814) {
        if (ChooseVoidImageFile(*image, w, *context))
            SetDlgItemTextW(w, 813, image->Path());
    } else if (id == IDOK) {
        // The path comes from the edit field, not from the browse button's result, so a typed path
        // works as well. Load must come before the check, which reads the loaded bytes;
        // CheckVoidImage returns 0 for a usable image and otherwise the id of the message to show.
        WCHAR path[MAX_PATH + 1] = {};
        GetDlgItemTextW(w, 813, path, MAX_PATH + 1);
        image->SetPath(path);
        if (!image->Load())
            return refuse(10323);
        if (const UINT message = CheckVoidImage(image->Bytes(), image->Size(), nullptr))
            return refuse(message);
        EndDialogHidden(w, IDOK);
    } else if (id == IDCANCEL) {
        EndDialogHidden(w, IDCANCEL);
    } else if (id == 399) {
        EndDialogHidden(w, 399);
    }
}

int ChooseVoidImageFile(CRegisteredImage& image, HWND owner, CUtContext& context) {
    WCHAR path[MAX_PATH] = {}, name[MAX_PATH] = {}, documents[MAX_PATH] = {};
    CUtResString title;
    title.LoadString(context.languageModule, 10320);
    OPENFILENAMEW o{};
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.lpstrFilter = u"BMP Files(*.bmp)\0*.bmp\0";
    o.lpstrFile = path;
    o.nMaxFile = MAX_PATH;
    o.lpstrFileTitle = name;
    o.nMaxFileTitle = MAX_PATH;
    if (GetSpecialFolderPath(owner, documents, CSIDL_PERSONAL))
        o.lpstrInitialDir = documents;
    o.lpstrTitle = title.Get();
    o.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    o.lpstrDefExt = u"bmp";
    // The old path is dropped before the dialog opens, so after a cancel the image has no path;
    // the field in dialog 419 still shows the old one, and OK reads it from there.
    image.SetPath(nullptr);
    if (!GetOpenFileNameW(&o))
        return 0;
    image.SetPath(path);
    return 1;
}

// --- printing ---

int PrintRegisteredImage(CImagePrintJob& job, CRegisteredImage& image, DWORD* jobId) {
    if (!job.dialog || !job.context || !image.Load())
        return 0;
    VoidImageBits bits;
    if (CheckVoidImage(image.Bytes(), image.Size(), &bits) != 0)
        return 0;
    const WCHAR* printer = job.context->Path(CUtContext::kPrinter);
    // A paused or offline printer would keep the job in its queue, and the worker would wait for
    // it until the time limit.
    if (!printer || printerRefuses(printer))
        return 0;
    CUtString holder;
    const DEVMODEW* mode = ReadStoredDevMode(holder, job.context->Path(CUtContext::kDriver));
    if (!mode || !job.printFile[0])
        return 0;
    HDC dc = CreateDCW(nullptr, printer, nullptr, mode);
    if (!dc)
        return 0;
    WCHAR title[129] = {};
    GetWindowTextW(job.dialog, title, 129);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = title;
    doc.lpszOutput = job.printFile;
    // StartDocW returns the job id, which waitForDespool looks for in the queue; a result of 0 or
    // less is passed on as id 0, which means there is no job to wait for.
    const int started = StartDocW(dc, &doc);
    if (jobId)
        *jobId = started > 0 ? DWORD(started) : 0;
    StartPage(dc);
    // Source and target sizes are equal, so each image pixel becomes one device pixel; just the
    // left edge depends on the printer's horizontal resolution.
    const int x = VoidImageLeftEdge(bits.width, GetDeviceCaps(dc, LOGPIXELSX));
    StretchDIBits(dc, x, 0, bits.width, bits.height, 0, 0, bits.width, bits.height, bits.bits, bits.info,
                  DIB_RGB_COLORS, SRCCOPY);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    return 1;
}

// --- dialog 421 ---

INT_PTR CAidVoidDialog::DoModal(CUtContext* c, HWND owner, UINT templateId) {
    if (!image)
        return 2;
    // A wait dialog that cannot start reports the image as not registered, not an earlier outcome.
    registrationResult = 5;
    return CUtWorkerDialog::DoModal(c, owner, templateId);
}

BOOL CAidVoidDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    ShowControl(525, 10317);
    SendDlgItemMessageW(w, 525, EM_SETSEL, WPARAM(-1), 0);
    SetFocus(nullptr);
    ModifyStyle(WS_SYSMENU, 0);
    BringForward();
    // Setting the event comes last because it releases WorkerMain, which uses this window for the
    // document title and for its closing message.
    SetEvent(workerEvent);
    return TRUE;
}

void CAidVoidDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    // Cancel is ignored: the registration cannot be broken off half-way.
    if (id == IDOK)
        EndDialogHidden(w, IDOK);
    else if (id == 399)
        EndDialogHidden(w, IDCANCEL);
}

LRESULT CAidVoidDialog::OnUser27(HWND w, WPARAM, LPARAM) {
    SetEvent(workerEvent);
    EndDialogHidden(w, IDOK);
    return 0;
}

// Waits for OnInitDialog before touching the window. The result is stored and the image cleared
// before the message goes out, because the dialog closes in answer to it.
DWORD CAidVoidDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    ResetEvent(workerEvent);
    if (image) {
        registrationResult = 4;
        registrationResult = registerImage() ? 4 : 5;
        image->Clear();
    } else {
        registrationResult = 1;
    }
    SendMessageW(window, kMsgVoidDone, 0, 0);
    return 0;
}

// The converter must not read a print file the spooler is still writing: wait until the job has left
// the printer's queue.
bool CAidVoidDialog::waitForDespool(DWORD jobId) {
    CUtPrinterHandle handle;
    HANDLE h = nullptr;
    // Without a job id or an open printer there is nothing to watch, so the answer is yes unless
    // the dialog has closed.
    if (!jobId || !handle.Open(context->Path(CUtContext::kPrinter), &h) || !h)
        return !dialogClosed;
    const ULONGLONG until = GetTickCount64() + despoolLimitMs;
    for (;;) {
        if (dialogClosed)
            return false;
        DWORD needed = 0, count = 0;
        EnumJobsW(h, 0, 0xFFFF, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> jobs(needed ? needed : 1);
        bool queued = false;
        if (needed && EnumJobsW(h, 0, 0xFFFF, 1, jobs.data(), needed, &needed, &count)) {
            const auto* list = reinterpret_cast<const JOB_INFO_1W*>(jobs.data());
            for (DWORD i = 0; i < count; ++i)
                queued = queued || list[i].JobId == jobId;
        }
        if (!queued)
            return true;
        if (GetTickCount64() >= until)
            return false;
        Sleep(kDespoolPollMs);
    }
}

bool CAidVoidDialog::registerImage() {
    CImagePrintJob job;
    job.context = context, job.dialog = window, job.image = image;
    if (!temporaryNames(job))
        return false;
    DWORD jobId = 0;
    const bool printed = PrintRegisteredImage(job, *image, &jobId) != 0;
    bool sent = false;
    // dialogClosed is looked at before the wait, during it and again before the sending step, so a
    // closed dialog stops the chain there.
    if (printed && !dialogClosed && waitForDespool(jobId) && exists(job.printFile)) {
        CPrnToRcxModule converter;
        VoidImageBits bits;
        CheckVoidImage(image->Bytes(), image->Size(), &bits);
        // Convert reports success as 0, while SendPackage reports it as 1; the check for the
        // package file catches a conversion that left none.
        if (converter.Load(context->Path(CUtContext::kPtrModule)) &&
            converter.Convert(job.printFile, job.packageFile, bits.width, bits.height) == 0 && exists(job.packageFile) &&
            !dialogClosed) {
            CRccModule rcc;
            if (rcc.Load(context->Path(CUtContext::kRccModule))) {
                const bool bound = rcc.Bind() != 0;
                rcc.Attach();
                if (bound)
                    sent = rcc.SendPackage(context->Path(CUtContext::kPrinter), job.packageFile) == 1;
                remove(job.printFile);
                remove(job.packageFile);
                rcc.Unload();
            }
        }
    }
    // Covers the paths that stopped before the sending step; remove skips files that are already
    // gone.
    remove(job.printFile);
    remove(job.packageFile);
    return sent;
}
