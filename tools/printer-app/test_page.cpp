// The test page: the nozzle check pattern, printed through the maintenance library the queue's driver
// data names, its dialogs answered as the person who asked for the page would (print, then done).
#include "app.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace vkr::printapp {

namespace {

using OperationCall = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);

constexpr int kPrintDialog = 210, kResultDialog = 211;
constexpr int kPrintButton = 501, kDoneButton = 500;

// The library the driver data file names under "UtilModuleI", in its folder; empty when none.
std::u16string MaintenanceLibrary(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed ? needed : 1);
    if (!needed || !GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed))
        return {};
    const WCHAR* data = reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    const std::u16string dataFile = data ? data : u"";
    WCHAR name[MAX_PATH] = {};
    GetPrivateProfileStringW(u"User Mode Printer Driver Information", u"UtilModuleI", u"", name, MAX_PATH,
                             dataFile.c_str());
    return name[0] ? dataFile.substr(0, dataFile.rfind(u'\\') + 1) + name : std::u16string();
}

} // namespace

const char* PrintTestPage(pappl_printer_t* printer, char*, size_t) {
    QueueData* q = QueueOf(printer);
    if (!q)
        return nullptr;
    std::lock_guard<std::mutex> driver(DriverLock());
    std::u16string name = vkr::toUtf16(q->caps.queue);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(name.data(), &h, &defaults)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "Test page not printed: no printer '%s' on the machine.", q->caps.queue.c_str());
        return nullptr;
    }
    const std::u16string path = MaintenanceLibrary(h);
    ClosePrinter(h);
    HMODULE library = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    auto check = library
                     ? reinterpret_cast<OperationCall>(GetProcAddress(library, "UtPrintNozzleTestPatternW"))
                     : nullptr;
    if (!check) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page not printed: %s.",
                        path.empty() ? "the driver names no maintenance library"
                                     : "the maintenance library cannot be loaded");
        if (library)
            FreeLibrary(library);
        return nullptr;
    }
    std::atomic<bool> over{false};
    std::thread answer([&] {
        for (const auto& [dialog, button] :
             {std::pair{kPrintDialog, kPrintButton}, std::pair{kResultDialog, kDoneButton}}) {
            HWND d = nullptr;
            while (!over && !(d = vkr::robot::waitForDialog(dialog, 200)))
                ;
            if (!d)
                return;
            vkr::robot::click(vkr::robot::item(d, button));
        }
    });
    const WORD result = check(name.c_str(), nullptr, nullptr, nullptr);
    over = true;
    answer.join();
    FreeLibrary(library);
    if (result)
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "Nozzle check not printed (the maintenance library answered %u).", unsigned(result));
    else
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Nozzle check printed.");
    // The page went out through the maintenance library: PAPPL has no file to print.
    return nullptr;
}

} // namespace vkr::printapp
