// The job log settings (five per-printer values mirrored in the DEVMODE), the driver's temporary folder,
// the default DEVMODE file and the image-log environment file.
#include "c_data.h"

#include "config/c_flnx.h"
#include "config/ox_file.h"
#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include <cstring>
#include <iterator>

namespace {

// Moves the job log settings between the registry, the working DEVMODE and the record the user
// interface exchanges. Loading fills the DEVMODE from the registry and writes defaults for missing
// values; the record methods touch only the DEVMODE, so SaveLogSettings must follow SetLogSettings
// for a change to persist. Folders are checked and brought to long form, with the temporary folder
// and then the Windows folder as substitutes. The default DEVMODE file and the image-log file are
// written separately.
constexpr int kLogFilePathId = 187, kLogUseDefaultPathId = 188, kLogEnableId = 189, kLogPrintSetId = 190,
              kLogMaxFileSizeId = 191;
constexpr WORD kImageLogIniKey = 262;

// The long form of a folder, or the Windows folder when there is none.
void longFormOrWindows(const WCHAR* folder, WCHAR* out) {
    // GetLongPathNameW returns 0 on failure and the needed size when the buffer is too small; in
    // neither case is the buffer usable, hence the test for both. The output buffer must hold 260
    // characters.
    WCHAR longer[260] = {};
    const DWORD n = GetLongPathNameW(folder, longer, 260);
    if (n == 0 || n >= 260)
        GetWindowsDirectoryW(longer, 260);
    SafeStrCopyW(out, 260, longer);
}

// A folder the log can be written to: it exists, is a folder and is not read-only.
bool usableFolder(const WCHAR* folder) {
    const DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_READONLY);
}

// Accepts both kinds of separator; a path that ends in one gives an empty name.
const WCHAR* bareName(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    return name;
}

// Counts the terminator as the registry expects for strings: a text of 6 characters gives (6 + 1)
// * 2 = 14 bytes.
DWORD textBytes(const WCHAR* text, size_t capacity) {
    return static_cast<DWORD>((SafeStrLenW(text, capacity) + 1) * sizeof(WCHAR));
}

} // namespace

// Prefers the printer's common folder and turns to the system's temporary folder when the driver
// name or that folder is not available.
int CData::GetTempFolder(WCHAR* out) {
    if (out == nullptr)
        return 0;
    WCHAR driver[260] = {}, folder[260] = {};
    if (!Flnx().GetDriverName(driver) || !Flnx().GetPrinterCommonFolder(driver, folder)) {
        WCHAR temp[260] = {};
        const DWORD n = GetTempPathW(260, temp);
        if (n == 0 || n >= 260)
            GetWindowsDirectoryW(temp, 260);
        longFormOrWindows(temp, folder);
    }
    // LoadLogSettings appends its own backslash, so a trailing one is removed here.
    size_t length = SafeStrLenW(folder, 260);
    if (length > 0 && folder[length - 1] == u'\\')
        folder[length - 1] = 0;
    SafeStrCopyW(out, 260, folder);
    return 1;
}

// Works as a repair as well as a load: values missing from the registry are written back with
// their defaults, and so is a log folder that had to be replaced.
int CData::LoadLogSettings() {
    DriverDevMode& d = *m_pDevMode;
    int flags = 0, maxSize = 0, useFolder = 0;
    GetDefaultsAt30(0, &useFolder);
    GetDefaultsAt32(0, &maxSize);
    flags = (TestDefaultsAt28(0, 1) ? 1 : 0) | (TestDefaultsAt28(0, 2) ? 2 : 0);
    // Ties a registry value to its default and its DEVMODE field, so that one loop can fetch,
    // repair and store the four.
    struct Value {
        int id;
        DWORD fallback;
        uint32_t* field;
    } values[] = {
        {kLogEnableId, static_cast<DWORD>(flags & 1), &d.pvLogEnable},
        {kLogPrintSetId, static_cast<DWORD>((flags & 2) ? 1 : 0), &d.pvLogPrintSet},
        {kLogMaxFileSizeId, static_cast<DWORD>(maxSize), &d.pvLogMaxFileSize},
        {kLogUseDefaultPathId, static_cast<DWORD>(useFolder), &d.pvLogUseDefaultPath},
    };
    // The four values share one key: read together, then each missing one is written with its default.
    constexpr size_t kCount = std::size(values);
    int ids[kCount];
    DWORD got[kCount] = {};
    LONG results[kCount];
    for (size_t i = 0; i < kCount; ++i)
        ids[i] = values[i].id;
    Reg().GetDwordsById(ids, got, results, kCount);
    for (size_t i = 0; i < kCount; ++i) {
        DWORD value = got[i];
        if (results[i] != ERROR_SUCCESS) {
            value = values[i].fallback;
            Reg().SetById(values[i].id, &value, sizeof value, 4);
        }
        *values[i].field = value;
    }
    WCHAR temp[260] = {};
    GetTempFolder(temp);
    WCHAR stored[261] = {};
    // 520 bytes are 260 characters; the extra element of the zeroed buffer keeps the text
    // terminated even if the stored value has no terminator.
    DWORD bytes = 520;
    const bool read = Reg().GetById(kLogFilePathId, stored, &bytes, 0) == ERROR_SUCCESS;
    WCHAR folder[260] = {};
    bool rewrite = false;
    // The flag works against its name: 0 selects the temporary folder, and the stored path counts
    // only when the flag is not 0.
    if (!read || bytes < 2 || stored[0] == 0 || d.pvLogUseDefaultPath == 0) {
        SafeStrCopyW(folder, 260, temp);
        rewrite = true;
    } else if (!usableFolder(stored)) {
        SafeStrCopyW(folder, 260, temp);
        rewrite = true;
    } else {
        SafeStrCopyW(folder, 260, stored);
    }
    WCHAR longer[260] = {};
    const DWORD n = GetLongPathNameW(folder, longer, 260);
    if (n == 0 || n >= 260) {
        GetWindowsDirectoryW(longer, 260);
        rewrite = true;
    }
    // Written only when the folder was replaced, so that the next load finds a usable one. A
    // stored folder that was merely expanded to its long form is not written back.
    if (rewrite)
        Reg().SetById(kLogFilePathId, longer, textBytes(longer, 260), 4);
    SafeStrCopyW(d.pvLogFilePath, 260, longer);
    // The image-log INI in the temporary folder: only the file name of the module-map entry counts.
    WCHAR dataFile[260] = {}, name[260] = {};
    WCHAR path[260];
    SafeStrCopyW(path, 260, temp);
    if (SafeStrCatW(path, 260, u"\\") < 0)
        DebugHook();
    // A negative result of SafeStrCatW means that the name did not fit; that is reported through
    // DebugHook and the load goes on.
    if (GetDataFilePath(dataFile, 260) && ReadModuleMapKey(kImageLogIniKey, name, 260, dataFile) &&
        SafeStrCatW(path, 260, bareName(name)) < 0)
        DebugHook();
    SafeStrCopyW(d.pvPath18284, 260, path);
    return 1;
}

// A failed write does not stop the others; it only turns the result to 0. The two switches are
// stored as 1 only when the field is exactly 1.
int CData::SaveLogSettings() {
    const DriverDevMode& d = *m_pDevMode;
    const DWORD values[][2] = {
        {kLogEnableId, d.pvLogEnable == 1 ? 1u : 0u},
        {kLogPrintSetId, d.pvLogPrintSet == 1 ? 1u : 0u},
        {kLogMaxFileSizeId, d.pvLogMaxFileSize},
        {kLogUseDefaultPathId, d.pvLogUseDefaultPath},
    };
    int result = 1;
    for (const auto& v : values)
        if (Reg().SetById(static_cast<int>(v[0]), &v[1], sizeof v[1], 4) != ERROR_SUCCESS)
            result = 0;
    if (Reg().SetById(kLogFilePathId, d.pvLogFilePath, textBytes(d.pvLogFilePath, 260), 4) != ERROR_SUCCESS)
        result = 0;
    return result;
}

// The folder of a record with the flag 0 is the log folder of the DEVMODE as well: the Windows folder
// would name a place the log is never written to.
int CData::GetLogSettings(LogSettingsRecord* out) {
    if (out == nullptr)
        return 0;
    const DriverDevMode& d = *m_pDevMode;
    // The two switches are only ever set to 1 here, never cleared, so the caller must pass a
    // record in which they start at 0.
    if (d.pvLogEnable != 0)
        out->enable = 1;
    if (d.pvLogPrintSet != 0)
        out->printSettings = 1;
    out->maxFileSize = static_cast<int32_t>(d.pvLogMaxFileSize);
    out->useFolder = static_cast<int32_t>(d.pvLogUseDefaultPath);
    WCHAR folder[260] = {};
    SafeStrCopyW(folder, 260, d.pvLogFilePath);
    longFormOrWindows(folder, out->folder);
    return 1;
}

// The size must lie within the limits of the defaults table, both ends included. Outside them the
// method returns 0 before size, folder flag and folder are stored.
int CData::SetLogSettings(const LogSettingsRecord* in) {
    if (in == nullptr)
        return 0;
    DriverDevMode& d = *m_pDevMode;
    d.pvLogEnable = in->enable != 0 ? 1 : 0;
    d.pvLogPrintSet = in->printSettings != 0 ? 1 : 0;
    int low = 0, high = 0;
    GetDefaultsAt36(0, &low);
    GetDefaultsAt40(0, &high);
    if (in->maxFileSize < low || in->maxFileSize > high)
        return 0;
    d.pvLogMaxFileSize = static_cast<uint32_t>(in->maxFileSize);
    d.pvLogUseDefaultPath = static_cast<uint32_t>(in->useFolder);
    WCHAR folder[260] = {};
    SafeStrCopyW(folder, 260, in->folder);
    // The record's folder is used only when its flag is not 0, it has at least two characters and
    // it is an existing writable folder; otherwise the temporary folder takes its place.
    if (in->useFolder == 0 || SafeStrLenW(folder, 260) < 2 || !usableFolder(folder))
        GetTempFolder(folder);
    longFormOrWindows(folder, d.pvLogFilePath);
    return 1;
}

// The path is remembered in printerDataPath_ before any file access, so it is set even when the
// write fails. A missing file is created, closed and opened again, which leaves one common path
// for writing.
int CData::WriteDefaultDevModeFile() {
    WCHAR path[260] = {};
    if (!Flnx().GetDefaultDevModeFilePath(path))
        return 0;
    SafeStrCopyW(printerDataPath_, 260, path);
    COXFile file(path);
    if (!file.Exists()) {
        if (!file.CreateNew())
            return 0;
        file.Close();
    }
    if (!file.Open(0x01))
        return 0;
    // A short write counts as failure, because the file must hold a complete DEVMODE block.
    const bool written = file.Write(m_pDevMode, kDevModeSize) == static_cast<int>(kDevModeSize);
    file.Close();
    return written ? 1 : 0;
}

int CData::EnsureImageLogIni() {
    WCHAR dataFile[260] = {}, path[260] = {}, driver[260] = {};
    if (!GetDataFilePath(dataFile, 260) || !ReadModuleMapKey(kImageLogIniKey, path, 260, dataFile) ||
        !Flnx().GetDriverName(driver) || !Flnx().BuildPathInFolder(driver, path, 260))
        return 0;
    // Defaults are written only when the file does not exist, so edited values survive. The first
    // write creates the file.
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        WritePrivateProfileStringW(u"IMAGE_LOG_INFO", u"ENABLE", u"0", path);
        WritePrivateProfileStringW(u"IMAGE_LOG_INFO", u"MAX_FILE_COUNT", u"3600", path);
        WritePrivateProfileStringW(u"IMAGE_LOG_INFO", u"MAX_FILE_SUM_MB", u"3600", path);
    }
    return 1;
}
