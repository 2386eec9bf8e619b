// The web-link module is the driver's: it is named by the driver data file, loaded for one request and
// bound by name.
#include "linkway_url.h"

#include "c_func_log.h"
#include "driver_lookup.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

constexpr const WCHAR* kInfoSection = u"User Mode Printer Driver Information";
constexpr DWORD kNameChars = 260;

// The module allocates the text, stores its address in *url and returns its length, which the code
// below takes in characters.
typedef int (*LwGetUrlFn)(BYTE category, const WCHAR* model, const WCHAR* additional, WCHAR** url);
typedef void (*LwFreeFn)(WCHAR* url);

CRefString ProfileText(const WCHAR* section, const WCHAR* key, const WCHAR* file) {
    WCHAR text[kNameChars + 1] = {};
    GetPrivateProfileStringW(section, key, u"", text, kNameChars + 1, file);
    return CRefString(text);
}

} // namespace

// A failed read is not reported here; GetLinkwayUrl reads the model again and gives 1 if that
// fails too.
CLinkwayUrl::CLinkwayUrl(const WCHAR* printer) : m_printerName(printer ? printer : u"") { ReadModelInfo(); }

CLinkwayUrl::~CLinkwayUrl() {
    if (m_urlBuffer)
        GlobalFree(m_urlBuffer);
}

// Asks the spooler for level 2 driver information, first for its size and then for the data. The
// printer handle is closed before the result is judged, so no return path leaves it open.
BOOL CLinkwayUrl::ReadDataFile(CRefString& dataFile, CRefString& driverName) {
    HANDLE printer = nullptr;
    if (m_printerName.IsEmpty() || !OpenPrinterForUse(m_printerName, &printer))
        return FALSE;
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    const BOOL read = needed && GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed);
    ClosePrinter(printer);
    if (!read)
        return FALSE;
    const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
    if (!driver->pDataFile || !*driver->pDataFile)
        return FALSE;
    dataFile = driver->pDataFile;
    driverName = driver->pName ? driver->pName : u"";
    return TRUE;
}

BOOL CLinkwayUrl::ReadModelInfo() {
    CRefString dataFile, driverName;
    if (!ReadDataFile(dataFile, driverName))
        return FALSE;
    m_dataFile = dataFile;
    // The general section goes first, then the section named after the driver. When both are
    // empty, m_modelName keeps what it had.
    CRefString model = ProfileText(kInfoSection, u"ModelNameI", dataFile);
    if (model.IsEmpty())
        model = ProfileText(driverName, u"DeviceName", dataFile);
    if (model.IsEmpty())
        return FALSE;
    m_modelName = model;
    return TRUE;
}

BOOL CLinkwayUrl::GetModulePath(CRefString& out) {
    CRefString dataFile, driverName;
    if (!ReadDataFile(dataFile, driverName))
        return FALSE;
    // Both builds read the 32-bit key first, as the driver's own user interface does.
    CRefString module = ProfileText(kInfoSection, u"LinkwayModuleI32", dataFile);
    if (module.IsEmpty())
        module = ProfileText(kInfoSection, u"LinkwayModuleI", dataFile);
    if (module.IsEmpty())
        return FALSE;
    // The module is looked for beside the data file. "C:\drv\a.dat" gives the folder "C:\drv\"
    // with its backslash; a path without one gives an empty folder.
    const WCHAR* path = dataFile.GetString();
    const WCHAR* slash = nullptr;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\')
            slash = p;
    CRefString folder = slash ? CRefString(std::u16string(path, slash + 1).c_str()) : CRefString();
    out = folder + module;
    return TRUE;
}

// Works as a two-step query: a call with a small or null buffer gives 2 and the size in bytes, and
// a second call with that much room gives 0 and the text.
int CLinkwayUrl::GetLinkwayUrl(WCHAR* out, const WCHAR* additional, BYTE category, DWORD* size) {
    CFuncLog log(u"CLinkwayUrl::GetLinkwayUrl");
    if (m_printerName.IsEmpty() || !ReadModelInfo())
        return 1;
    CRefString modulePath;
    if (!GetModulePath(modulePath))
        return 1;
    HMODULE module = LoadLibraryW(modulePath);
    if (!module)
        return 1;
    // Unloads on each return from here on. The text must be released before that, since LW_freeW
    // is code inside the module.
    struct Unload {
        HMODULE module;
        ~Unload() { FreeLibrary(module); }
    } unload{module};
    auto getUrl = reinterpret_cast<LwGetUrlFn>(GetProcAddress(module, "LW_GetURLW"));
    if (!getUrl)
        return 1;
    auto freeUrl = reinterpret_cast<LwFreeFn>(GetProcAddress(module, "LW_freeW"));
    WCHAR* url = nullptr;
    const int length = getUrl(category, m_modelName, additional, &url);
    log.Write(u"lpURLPtr = %s", url ? url : u"");
    log.Write(u"nUrlSize = %d", length);
    auto release = [&] {
        if (!url)
            return;
        // The module's own release function is preferred because it matches its allocation;
        // GlobalFree stands in when the module does not export one.
        if (freeUrl)
            freeUrl(url);
        else
            GlobalFree(url);
        url = nullptr;
    };
    if (length <= 0 || !url) {
        release();
        return 1;
    }
    // Two bytes for a character and two for the final zero: a length of 10 needs 22 bytes.
    const DWORD needed = DWORD(length) * 2 + 2;
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, needed);
    if (!block) {
        release();
        return 1;
    }
    // The old block goes only after the new one exists, so a failed allocation leaves the member
    // valid for the destructor.
    if (m_urlBuffer)
        GlobalFree(m_urlBuffer);
    m_urlBuffer = block;
    auto* copy = static_cast<WCHAR*>(GlobalLock(block));
    // The module's length is trusted only as far as its text reaches.
    size_t chars = 0;
    while (chars < size_t(length) && url[chars])
        ++chars;
    // The block was allocated zeroed, so the text ends with a zero even when it is shorter than
    // the reported length.
    std::memcpy(copy, url, chars * 2);
    release();
    int result = 2;
    // The caller's size is compared before it is overwritten below, where it receives the needed
    // bytes for both results, 0 and 2.
    if (size && *size >= needed && out) {
        std::memcpy(out, copy, needed);
        result = 0;
    }
    GlobalUnlock(block);
    if (size)
        *size = needed;
    log.Write(u"nSize = %d", int(needed));
    return result;
}
