/*
 * Runs one maintenance operation at a time on a worker thread, with a named semaphore of count one
 * as the running flag. StartUtyCall takes the count, splits the menu value into module and
 * operation number and stores them in the object; UtyCallMain reads them, calls the matching
 * export and gives the count back. CheckUtyCall probes the same count, and TakeForEnd keeps it.
 * The worker uses the object itself, so the destructor joins the thread before it closes the
 * semaphore.
 */
#include "ut_call.h"

#include "bounded_format.h"
#include "driver_lookup.h"
#include "program_log.h"

#include <strsafe.h>

#include <cwchar>

namespace {

struct Operation {
    int number;
    const char* exportName;
    // With false here the export is still looked up in the module, but not run.
    bool called;
};
constexpr Operation kOperations[] = {
    {1, "UtPrintNozzleTestPatternW", true},
    {2, "UtCleanHeadW", true},
    {3, "UtAlignGapW", true},
    {4, "WndInkReplacementW", false},
    {5, "UtInkReplacementW", false},
    {6, "UtSetupW", false},
    {7, "UtAbsInkRepW", false},
    {8, "UtSetupfromWlnW", false},
    {9, "UtAlignCutterW", false},
    {10, "UtCleanCutterW", false},
    {11, "UtAutoCleanHeadW", true},
    {12, "UtSetupAutoCleanHeadW", false},
    {13, "WndMaintenanceTankReplacementW", false},
};

using OperationFn = WORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);

} // namespace

bool UtilitySemaphoreName(const WCHAR* printer, WCHAR* out, size_t size) {
    if (FAILED(FormatToBuffer(out, size, u"WLN_UtyCall_OBJ_%s", printer ? printer : u"")))
        return false;
    // A backslash in a kernel object name separates a namespace prefix, so \\srv\p goes in as
    // //srv/p.
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            *p = u'/';
    return true;
}

CUtyCall::~CUtyCall() {
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    if (m_semaphore)
        CloseHandle(m_semaphore);
}

BOOL CUtyCall::IsUtyCallMenu(const WCHAR* driver, const WCHAR* printer, const WCHAR* modelId,
                             const WCHAR* value) {
    if (!driver || !*driver || !printer || !*printer || !modelId || !*modelId || !value || !*value)
        return FALSE;
    WCHAR profile[MAX_PATH] = {};
    if (!GetDriverSetupString(profile, MAX_PATH, u"Profile", driver, modelId, printer))
        return FALSE;
    WCHAR module[MAX_PATH] = {};
    GetPrivateProfileStringW(modelId, u"UTILITY", u"", module, MAX_PATH, profile);
    // The test for an empty module name is needed because wcsstr finds an empty string in any
    // value.
    return module[0] && wcsstr(value, module) != nullptr;
}

void CUtyCall::StartUtyCall(const WCHAR* printer, const WCHAR* value) {
    if (!m_semaphore) {
        WCHAR name[MAX_PATH + 32];
        if (!UtilitySemaphoreName(printer, name, std::size(name)))
            return;
        m_semaphore = CreateSemaphoreW(nullptr, 1, 1, name);
        if (!m_semaphore)
            return;
    }
    if (WaitForSingleObject(m_semaphore, 0) != WAIT_OBJECT_0)
        return;
    // For "ab.dll /U2" the match is at 6: the first six characters are the module, and the number
    // is read from three characters further on. Without digits it is 0, which no table entry has.
    const WCHAR* u = wcsstr(value, u" /U");
    const size_t moduleLength = u ? size_t(u - value) : 0;
    if (!u || FAILED(StringCchCopyW(m_printer, MAX_PATH, printer)) || moduleLength >= MAX_PATH) {
        ReleaseSemaphore(m_semaphore, 1, nullptr);
        return;
    }
    StringCchCopyNW(m_module, MAX_PATH, value, moduleLength);
    m_operation = int(wcstol(u + 3, nullptr, 10));
    // The count was free, so an earlier worker has already released it and is about to return;
    // this wait is short.
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    m_thread = CreateThread(nullptr, 0, UtyCallMain, this, 0, nullptr);
    if (!m_thread)
        ReleaseSemaphore(m_semaphore, 1, nullptr);
}

BOOL CUtyCall::CheckUtyCall() const {
    if (!m_semaphore)
        return FALSE;
    if (WaitForSingleObject(m_semaphore, 0) != WAIT_OBJECT_0)
        return TRUE;
    ReleaseSemaphore(m_semaphore, 1, nullptr);
    return FALSE;
}

void CUtyCall::TakeForEnd() {
    if (m_semaphore)
        WaitForSingleObject(m_semaphore, INFINITE);
}

DWORD WINAPI CUtyCall::UtyCallMain(void* self) {
    auto* call = static_cast<CUtyCall*>(self);
    if (HMODULE module = LoadLibraryW(call->m_module)) {
        for (const Operation& operation : kOperations) {
            if (operation.number != call->m_operation)
                continue;
            auto fn = reinterpret_cast<OperationFn>(GetProcAddress(module, operation.exportName));
            // Carekit runs its dialogs inside the call; its status word is not used here.
            if (fn && operation.called)
                CProgramLog::DebugLogNumber(u"maintenance call", fn(call->m_printer, u"", u"", u""));
        }
        FreeLibrary(module);
    }
    // Released last, also when the module did not load; otherwise no later call could start. A
    // semaphore has no owning thread, so the worker can release what StartUtyCall took.
    ReleaseSemaphore(call->m_semaphore, 1, nullptr);
    return 0;
}
