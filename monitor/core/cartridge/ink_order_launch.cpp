/*
 * Opens the ink-order pop-up for one printer and starts the program again for the printers of one
 * driver. CallInkOrder2 checks its arguments, takes a named mutex, gathers the order address, tank
 * type and resource module path, and passes them as one request to CInkOrderDlgCall::DoModal,
 * which loads the module around the dialog. ExecuteInkOrderWithSameDrivers lists the printers and
 * builds a command line for those whose driver name matches. The mutex name joins printer key and
 * program file name, so a second start for the same pair ends without a window.
 */
#include "ink_order_launch.h"

#include "c_func_log.h"
#include "c_ref_string.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "icon_install.h"
#include "ink_order.h"
#include "system_helpers.h"

#include <winspool.h>

#include <memory>
#include <new>
#include <string>

namespace {

struct ModeRow {
    const WCHAR* word;
    int32_t orderType;
};
// The numbers are the order types of the request: MENU is kOrderMenu, AUTO20 is kOrderBorder20 and
// AUTO00 is kOrderBorder00.
inline constexpr ModeRow kModes[] = {
    {u"MENU", 3}, {u"AUTO20", 4}, {u"AUTO10", 5}, {u"AUTO05", 6}, {u"AUTO00", 7}};

bool orderEmpty(const WCHAR* text) { return !text || !*text; }
const WCHAR* orEmpty(const WCHAR* text) { return text ? text : u""; }


} // namespace

// Compares without case, so "auto20" gives 4 as well. CallInkOrder2 takes the 0 for a null or
// unknown word as the sign to show nothing.
int32_t InkOrderTypeOfMode(const WCHAR* mode) {
    if (!mode)
        return 0;
    for (const ModeRow& row : kModes)
        if (lstrcmpiW(mode, row.word) == 0)
            return row.orderType;
    return 0;
}

// The module must stay loaded until the modal dialog has returned, because the dialog works with
// its resources.
int CInkOrderDlgCall::DoModal(const WCHAR* resourceModulePath, const InkOrderExpInfo* expInfo) {
    CFuncLog log(u"CInkOrderDlgCall::DoModal");
    if (!resourceModulePath)
        return IDCANCEL;
    HMODULE module = LoadLibraryW(resourceModulePath);
    if (!module)
        return IDCANCEL;
    log.Write(u"Before InkOrder DoModal");
    const int result = ExpInkOrderDoModal(module, expInfo);
    log.Write(u"After InkOrder DoModal");
    FreeLibrary(module);
    return result;
}

void CallInkOrder2(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                   const InkOrderParams* params) {
    CFuncLog log(u"CallInkOrder2");
    if (orderEmpty(printer) || orderEmpty(driver) || orderEmpty(port) || orderEmpty(modelId) || !params ||
        !IsMyTargetPrinter(printer, 1))
        return;
    WCHAR program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of
    // MAX_PATH counts as a failure like 0.
    if (length == 0 || length >= MAX_PATH)
        return;
    const WCHAR* fileName = program;
    for (const WCHAR* p = program; *p; ++p)
        if (*p == u'\\')
            fileName = p + 1;

    WCHAR key[MAX_PATH] = {};
    // A printer without a key first gets its default registry entries. The key text is then
    // emptied, so the lock name holds the program name alone.
    if (!GetTargetPrinterKey(printer, key, MAX_PATH)) {
        log.Write(u"GetTargetPrinterKey : error");
        log.Write(u"Printer = %s", printer);
        if (!CreateDefaultRegistry(printer, driver, modelId, port)) {
            log.Write(u"CreateDefaultRegistry : error");
            return;
        }
        key[0] = 0;
    }
    std::u16string lockName = u"/P ";
    // A backslash in a kernel object name separates the namespace, so it becomes a slash. Key
    // "A\B" and program "mon.exe" give "/P A/B/M mon.exe".
    for (const WCHAR* p = key; *p; ++p)
        lockName += *p == u'\\' ? u'/' : *p;
    lockName += u"/M ";
    lockName += fileName;
    log.Write(u"mutex name : %s", lockName.c_str());
    // The existence of the name is the whole signal; nobody waits on the mutex.
    if (HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, lockName.c_str())) {
        CloseHandle(running);
        return;
    }
    HANDLE lock = CreateMutexW(nullptr, FALSE, lockName.c_str());

    // The lambda lets the steps inside return early and still reach the closing of the lock below.
    [&] {
        log.Write(u"sMode = %s", orEmpty(params->mode));
        const int32_t orderType = InkOrderTypeOfMode(params->mode);
        if (orderType == 0)
            return;
        const WCHAR* inkLeft = orderType == kOrderMenu ? u"" : orEmpty(params->inkLeft);
        CRefString orderUrl;
        // A successful call with an empty address counts as a failure too, and so does an empty
        // tank type further down.
        if (!GetNewInkOrderURL(u"INK_OrderURL", driver, 1, orderUrl) || orderUrl.IsEmpty())
            return;
        CRefString tankType;
        if (!GetInkTankType(u"InkTankType", printer, 1, tankType) || tankType.IsEmpty()) {
            log.Write(u"After GetInkTankType");
            return;
        }
        WCHAR resourcePath[MAX_PATH] = {};
        if (!GetResDllPath(resourcePath, driver, modelId, printer) || !resourcePath[0])
            return;
        log.Write(u"Resource path:%s", resourcePath);
        log.Write(u"Color notify code:%s", orderEmpty(params->notifyCode) ? u"empty" : params->notifyCode);
        // The request holds bare pointers, some into the locals above. They stay valid because the
        // dialog is modal and returns before the locals go.
        const InkOrderExpInfo request{printer,  driver,   port,     modelId,          orderType,
                                      inkLeft,  orderUrl, tankType, orEmpty(params->notifyCode),
                                      orEmpty(params->inkCode)};
        CInkOrderDlgCall::DoModal(resourcePath, &request);
    }();

    if (lock) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
}

BOOL ExecuteInkOrderWithSameDrivers(const WCHAR* driver, const WCHAR* modelId, const WCHAR* mode) {
    CFuncLog log(u"ExecuteInkOrderWithSameDrivers");
    log.Write(u"driver = %s", orEmpty(driver));
    log.Write(u"model = %s", orEmpty(modelId));
    log.Write(u"mode = %s", orEmpty(mode));
    // Unlike InkOrderTypeOfMode this comparison minds case: "menu" returns FALSE.
    if (!mode || std::u16string_view(mode) != u"MENU")
        return FALSE;
    WCHAR program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return FALSE;
    log.Write(u"program = %s", program);
    CRefString statusKey = u"Software\\Orvex\\WLN3\\Driver\\";
    statusKey += orEmpty(driver);
    const CRefString smart = GetPrivateRegStringByDriver(driver, statusKey, u"SMRT_QUILLA");
    log.Write(u"dll name = %s", smart.GetString());
    // The /ASMRT switch needs both a configured name and an existing file; otherwise the plain /A
    // is used.
    const bool useSmart = !smart.IsEmpty() && FileExists(smart);

    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // The first call has no buffer and just asks for the size in bytes.
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0)
        return FALSE;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[needed]);
    if (!block || !EnumPrintersW(flags, nullptr, 2, block.get(), needed, &needed, &count))
        return FALSE;
    // The name strings the records point to lie in the same block, so it must outlive the loop.
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(block.get());
    for (DWORD i = 0; i < count; ++i) {
        const PRINTER_INFO_2W& p = printers[i];
        // An exact comparison. A null driver matches no printer, and the function still returns
        // TRUE.
        if (!p.pDriverName || !driver || std::u16string_view(p.pDriverName) != driver)
            continue;
        // The names are placed between quotes on a command line, so one that could end its quotes
        // early would change the switches after it.
        if (!IsSafeSwitchValue(p.pPrinterName) || !IsSafeSwitchValue(p.pPortName) || !IsSafeSwitchValue(driver) ||
            !IsSafeSwitchValue(modelId)) {
            log.Write(u"printer skipped: a name holds a quote or a line break");
            continue;
        }
        // The program quoted: an install folder with a blank would start whatever its first word names.
        std::u16string command = u"\"";
        command += program;
        command += u"\"";
        command += useSmart ? u" /ASMRT" : u" /A";
        command += u" /T \"" + std::u16string(mode) + u"\" /P \"" + orEmpty(p.pPrinterName) + u"\" /O\"" +
                   orEmpty(p.pPortName) + u"\" /D \"" + driver + u"\" /M \"" + orEmpty(modelId) + u"\"";
        Execute(command.c_str());
    }
    return TRUE;
}
