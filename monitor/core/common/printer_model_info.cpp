/*
 * Asks the spooler for the driver's data file and then reads the model name out of that file, all
 * in the constructor; the getters only copy the stored texts. A failed step leaves the texts that
 * depend on it empty and reports no error.
 */
#include "printer_model_info.h"

#include "driver_lookup.h"

#include <winspool.h>

namespace {

constexpr const WCHAR* kModelModuleMap = u"User Mode Printer Driver Information";

} // namespace

CPrinterModelInfo::CPrinterModelInfo(const WCHAR* printer) : m_printerName(printer ? printer : u"") {
    HANDLE handle = nullptr;
    if (!printer || !*printer || !OpenPrinterForUse(printer, &handle))
        return;
    DWORD needed = 0;
    // With no buffer this call fails by design and only sets needed to the size required.
    GetPrinterDriverW(handle, nullptr, 2, nullptr, 0, &needed);
    if (needed)
        m_work.assign(needed, 0);
    if (needed && GetPrinterDriverW(handle, nullptr, 2, m_work.data(), needed, &needed)) {
        const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(m_work.data());
        m_dataFile = info->pDataFile ? info->pDataFile : u"";
        if (!m_dataFile.IsEmpty()) {
            WCHAR name[MAX_PATH] = {};
            GetPrivateProfileStringW(kModelModuleMap, u"ModelNameI", u"", name, MAX_PATH, m_dataFile);
            if (!name[0] && info->pName)
                GetPrivateProfileStringW(info->pName, u"DeviceName", u"", name, MAX_PATH, m_dataFile);
            m_modelName = name;
        }
    }
    ClosePrinter(handle);
}

CPrinterModelInfo::~CPrinterModelInfo() = default;
