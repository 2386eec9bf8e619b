// Watchcore's monitoring entry points, as the background monitor binds them by name.
#include "genuine_check.h"
#include "monitoring_exports.h"
#include "one_shot_query.h"
#include "window_exports.h"

extern "C" {

// The watchcore:: prefix is essential here and in the wrappers below: without it the name would
// find this exported function, which would call itself without end. An extern "C" name carries no
// C++ parameter types, so a caller bound by name is not stopped by a changed signature; both sides
// must change together.
VKR_API int PrMonitoringStart(HWND window, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                              const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath,
                              const void* jobBlock, DWORD jobBlockSize) {
    return watchcore::PrMonitoringStart(window, printer, driver, port, modelId, profilePath, resourcePath, jobBlock,
                                        jobBlockSize);
}

// The pointer is passed on untested, as in the other wrappers, so a null reaches the
// implementation as it came.
VKR_API int PrGetChannel(uint32_t* channel) { return watchcore::PrGetChannel(channel); }

// BOOL is an int on Windows, so all five pointers have the same type and the compiler will not
// notice two that are swapped. Keep their order equal to the implementation's.
VKR_API int PrGetStatus(int iEnableGetStatusErr, BOOL* pbPopup, BOOL* pbSoundPlay, int* bPrinting,
                        int* pnRealStatusNo, int* pnSimpleStatusNo) {
    return watchcore::PrGetStatus(iEnableGetStatusErr, pbPopup, pbSoundPlay, bPrinting, pnRealStatusNo,
                                  pnSimpleStatusNo);
}

// Takes no arguments, so the caller cannot say which printer is meant.
VKR_API int PrMonitoringEnd() { return watchcore::PrMonitoringEnd(); }

VKR_API int PrGetTimerValue(uint32_t channel, BOOL* network) { return watchcore::PrGetTimerValue(channel, network); }

VKR_API int PrCheckModelID() { return watchcore::PrCheckModelID(); }

VKR_API BOOL PrChkFatalErr(int realStatus) { return watchcore::PrChkFatalErr(realStatus); }

// All five arguments are wide strings; exchanging two of them still compiles.
VKR_API int PrSetRegDefaultValue(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                                 const WCHAR* profilePath) {
    return watchcore::PrSetRegDefaultValue(printer, driver, port, modelId, profilePath);
}

VKR_API int PrReleaseRegistry(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    return watchcore::PrReleaseRegistry(printer, driver, port, modelId);
}

// Takes a narrow name, whereas PrGetPrinterStatus2 takes a wide one. Functions with C linkage
// cannot be overloaded, so the second form needs a name of its own.
VKR_API int32_t PrGetPrinterStatus(const char* printer, HGLOBAL* reply) {
    return watchcore::PrGetPrinterStatus(printer, reply);
}

VKR_API int32_t PrGetPrinterStatus2(const WCHAR* printer, HGLOBAL* reply, BYTE* genuineFlag) {
    return watchcore::PrGetPrinterStatus2(printer, reply, genuineFlag);
}

// The handle arrives by value, so this call cannot reset the caller's variable.
VKR_API void PrReleasePrinterStatus(HGLOBAL reply) { watchcore::PrReleasePrinterStatus(reply); }

// The size goes by pointer, unlike blockSize in PrStartView, which lets the implementation write
// to it.
VKR_API int32_t PrCheckGenuineCartridgeW(const WCHAR* lpFriendlyName, GenuineCheckResult* lpResult,
                                         GenuineCheckDetail* lpDetail, DWORD* lpDetailSize) {
    return watchcore::PrCheckGenuineCartridgeW(lpFriendlyName, lpResult, lpDetail, lpDetailSize);
}

// The narrow name is not converted here; it goes to an implementation of its own.
VKR_API int32_t PrCheckGenuineCartridgeA(const char* lpFriendlyName, GenuineCheckResult* lpResult,
                                         GenuineCheckDetail* lpDetail, DWORD* lpDetailSize) {
    return watchcore::PrCheckGenuineCartridgeA(lpFriendlyName, lpResult, lpDetail, lpDetailSize);
}

// The block is untyped, so blockSize is the only thing that tells its extent; the two must be
// passed on together.
VKR_API int PrStartView(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                        const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath, const void* block,
                        DWORD blockSize) {
    return watchcore::PrStartView(viewType, printer, driver, port, modelId, profilePath, resourcePath, block,
                                  blockSize);
}

// The parameters are the same as PrStartView's but the target differs, so binding the wrong one of
// the two names raises no type error.
VKR_API int PrnStartViewFE(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                           const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath,
                           const void* block, DWORD blockSize) {
    return watchcore::PrnStartViewFE(viewType, printer, driver, port, modelId, profilePath, resourcePath, block,
                                     blockSize);
}

VKR_API int PrStartPreference(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                              const WCHAR* profilePath, const WCHAR* resourcePath) {
    return watchcore::PrStartPreference(printer, driver, port, modelId, profilePath, resourcePath);
}

VKR_API int PrFatalErrorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    return watchcore::PrFatalErrorSetting(printer, driver, port, modelId);
}

VKR_API int PrDisplaySpoolJob(const WCHAR* printer, HWND owner) { return watchcore::PrDisplaySpoolJob(printer, owner); }

VKR_API int PrDocumentProperties(const WCHAR* printer) { return watchcore::PrDocumentProperties(printer); }

// There is no port argument, so the model comes third here but fourth in PrEntryIconDlg.
VKR_API int PrIconInstall(const WCHAR* optionPrinter, const WCHAR* driver, const WCHAR* modelId) {
    return watchcore::PrIconInstall(optionPrinter, driver, modelId);
}

// The int is passed on as it is, not reduced to 0 or 1.
VKR_API int PrStartTrayIcon(const WCHAR* printer, int trayOn) { return watchcore::PrStartTrayIcon(printer, trayOn); }

VKR_API int PrEntryIconDlg(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    return watchcore::PrEntryIconDlg(printer, driver, port, modelId);
}

VKR_API int PrQuillaPopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                          const InkOrderParams* params) {
    return watchcore::PrQuillaPopUp(printer, driver, port, modelId, params);
}

VKR_API int PrPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                           const WCHAR* inkNumber, const WCHAR* inkStatus) {
    return watchcore::PrPackagePopUp(printer, driver, port, modelId, inkNumber, inkStatus);
}

// The driver comes first and there is no printer argument, unlike in most of the neighbouring
// calls.
VKR_API int PrQuilSameDrvs(const WCHAR* driver, const WCHAR* modelId, const WCHAR* mode) {
    return watchcore::PrQuilSameDrvs(driver, modelId, mode);
}

// The size pointer comes before the buffer it goes with. The category is a single byte, so a wider
// value is cut when the call is made: 257 arrives as 1.
VKR_API int PrGetLinkwayUrl(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                            BYTE category, const WCHAR* additional, DWORD* size, WCHAR* out) {
    return watchcore::PrGetLinkwayUrl(printer, driver, port, modelId, category, additional, size, out);
}

} // extern "C"
