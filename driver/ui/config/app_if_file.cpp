#include "app_if_file.h"

#include "ox_file.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const WCHAR* kMakerFolder = u"Orvex";
constexpr const WCHAR* kCcmSuffix = u"\\XXXXXXXXXXXXXXXXXX";

} // namespace

DWORD CopyOutSized(const WCHAR* text, WCHAR* out, DWORD* size) {
    if (!size)
        return ERROR_INVALID_PARAMETER;
    DWORD need = static_cast<DWORD>(std::u16string_view(text).size()) + 1;
    bool fits = out && *size >= need;
    *size = need;
    if (!fits)
        return ERROR_MORE_DATA;
    std::memcpy(out, text, need * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

COXAppIFFile::COXAppIFFile(const WCHAR* driverName) : folder_(520), driverName_(driverName ? 260 : 0) {
    if (folder_.Empty()) {
        error_ = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    WCHAR common[260];
    if (!SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE)) {
        folder_.Free();
        error_ = 1;
        return;
    }
    folder_.Format(u"%s\\%s", common, kMakerFolder);
    if (driverName) {
        if (driverName_.Empty()) {
            folder_.Free();
            error_ = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        driverName_.Assign(driverName);
    }
}

int COXAppIFFile::ReadIniString(const WCHAR* section, const WCHAR* key, const WCHAR* path, WCHAR* out) {
    COXIniFile ini(path);
    if (!ini.Exists())
        return 0;
    return ini.ReadString(section, key, out, 260);
}

int COXAppIFFile::WritePreInstallValue(const WCHAR* path, const WCHAR* text) {
    COXIniFile ini(path);
    if (!ini.Exists())
        return 0;
    return ini.WriteString(u"PreInstall", u"DefaultPrinter", text);
}

bool COXAppIFFile::driverFilePath(const WCHAR* fileName, WCHAR* path) {
    if (folder_.Empty() || driverName_.Empty())
        return false;
    return SafeFormatW(path, 260, u"%s\\%s\\%s", folder_.Data(), driverName_.Data(), fileName) == 1;
}

DWORD COXAppIFFile::readInteger(const WCHAR* section, const WCHAR* key, const WCHAR* path, int* out) {
    WCHAR value[260] = {};
    if (ReadIniString(section, key, path, value) == 0)
        return ERROR_FILE_NOT_FOUND;
    *out = _wtoi(value);
    return ERROR_SUCCESS;
}

DWORD COXAppIFFile::readText(const WCHAR* section, const WCHAR* key, const WCHAR* path, WCHAR* out,
                             DWORD* size) {
    WCHAR value[260] = {};
    if (ReadIniString(section, key, path, value) == 0)
        return ERROR_FILE_NOT_FOUND;
    return CopyOutSized(value, out, size);
}

DWORD COXAppIFFile::ReadCcmFlag(const WCHAR* ccmName, int* out) {
    if (!ccmName || !out)
        return ERROR_INVALID_PARAMETER;
    if (folder_.Empty())
        return 1;
    WCHAR name[260], path[260];
    SafeFormatW(name, 260, u"%s%s", ccmName, kCcmSuffix);
    if (!SafeFormatW(path, 260, u"%s\\%s\\%s", folder_.Data(), name, u"CCM.DAT"))
        return ERROR_FILE_NOT_FOUND;
    return readInteger(u"CCM", u"Flag", path, out);
}

DWORD COXAppIFFile::GetCcmFilePath(const WCHAR* ccmName, WCHAR* out, DWORD* size) {
    if (!ccmName || !size)
        return ERROR_INVALID_PARAMETER;
    if (folder_.Empty())
        return 1;
    WCHAR name[260], path[520];
    SafeFormatW(name, 260, u"%s%s", ccmName, kCcmSuffix);
    SafeFormatW(path, 520, u"%s\\%s\\%s", folder_.Data(), name, u"CCM.DAT");
    if (!COXFile::PathExists(path))
        return 1;
    return CopyOutSized(path, out, size);
}

DWORD COXAppIFFile::ReadKeyFileEntry(int region, WCHAR* out, DWORD* size) {
    if (!size)
        return ERROR_INVALID_PARAMETER;
    WCHAR path[260];
    if (!driverFilePath(u"PSOLVER.DAT", path))
        return 1;
    return readText(region == 3 ? u"J" : u"E", u"KeyFile", path, out, size);
}

DWORD COXAppIFFile::ReadPreInstallDefaultPrinter(int* out) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    WCHAR path[260];
    if (!driverFilePath(u"PreInstall.DAT", path))
        return 1;
    return readInteger(u"PreInstall", u"DefaultPrinter", path, out);
}

DWORD COXAppIFFile::WritePreInstallDefaultPrinter(int value) {
    WCHAR path[260];
    if (!driverFilePath(u"PreInstall.DAT", path))
        return 1;
    WCHAR text[16];
    SafeFormatW(text, 16, u"%d", value);
    return WritePreInstallValue(path, text) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD COXAppIFFile::ReadCalibrationFlag(const WCHAR* first, const WCHAR* second, int* out) {
    if (!first || !second || !out)
        return ERROR_INVALID_PARAMETER;
    WCHAR path[260], section[260];
    if (!driverFilePath(u"CLBASE.DAT", path))
        return 1;
    SafeFormatW(section, 260, u"%s.%s", first, second);
    return readInteger(section, u"Flag", path, out);
}

DWORD COXAppIFFile::ReadCalibrationFileName(const WCHAR* first, const WCHAR* second, WCHAR* out,
                                            DWORD* size) {
    if (!first || !second || !size)
        return ERROR_INVALID_PARAMETER;
    WCHAR path[260], section[260];
    if (!driverFilePath(u"CLBASE.DAT", path))
        return 1;
    SafeFormatW(section, 260, u"%s.%s", first, second);
    return readText(section, u"CalFN", path, out, size);
}

DWORD COXAppIFFile::ReadRemoteConsoleValue(DWORD id, WCHAR* out, DWORD* size) {
    if (!size || (id != 256 && id != 257))
        return ERROR_INVALID_PARAMETER;
    if (folder_.Empty())
        return 1;
    WCHAR path[260], section[260];
    SafeFormatW(path, 260, u"%s\\%s", folder_.Data(), u"RPANEL.DAT");
    SafeFormatW(section, 260, u"%s %s", u"Orvex", u"Wide Remote Console");
    return readText(section, id == 256 ? u"InstallPath" : u"EXE", path, out, size);
}
