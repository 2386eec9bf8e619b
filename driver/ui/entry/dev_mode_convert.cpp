#include "dev_mode_convert.h"

#include "entry/psui_session.h"
#include "entry_support.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr WORD kSpec320 = 0x320;

bool soundHeader(const DEVMODEW* dm) {
    return dm->dmSize >= 188 && dm->dmSize <= kDevModePublicSize && dm->dmDriverExtra <= kDevModeDriverExtra;
}

DWORD totalSize(const DEVMODEW* dm) {
    return DWORD(dm->dmSize) + dm->dmDriverExtra;
}

BYTE* bytes(DEVMODEW* dm) {
    return reinterpret_cast<BYTE*>(dm);
}
const BYTE* bytes(const DEVMODEW* dm) {
    return reinterpret_cast<const BYTE*>(dm);
}

} // namespace

int ConvertDevModeVersion(const DEVMODEW* source, DEVMODEW* target) {
    if (!source || !target || !soundHeader(source) || !soundHeader(target))
        return -1;
    if (source->dmDriverVersion < kOldestDriverVersion || target->dmDriverVersion < source->dmDriverVersion)
        return -1;
    const WORD version = target->dmDriverVersion, size = target->dmSize, extra = target->dmDriverExtra;
    WORD publicVersion = target->dmSpecVersion;
    if (size == 188)
        publicVersion = kSpec320;
    else if (size == kDevModePublicSize)
        publicVersion = kDevModeSpecVersion;
    const WORD srcSize = source->dmSize, srcExtra = source->dmDriverExtra,
               srcVersion = source->dmDriverVersion;
    const DWORD publicBytes = std::min(srcSize, size);
    std::memmove(target, source, publicBytes);
    target->dmSpecVersion = publicVersion;
    target->dmDriverVersion = version;
    target->dmSize = size;
    target->dmDriverExtra = extra;
    const DWORD n = std::min(extra, srcExtra);
    if (n == 0)
        return int(publicBytes);
    if (version == srcVersion || extra == srcExtra) {
        std::memmove(bytes(target) + size, bytes(source) + srcSize, n);
    } else if (srcVersion < kCurrentDriverVersion) {
        // The old end word moves to its current place; what lies before it is copied as it stands.
        if (size > kOldEndWordOffset)
            return -1;
        const DWORD head = kOldEndWordOffset - size;
        if (head > srcExtra || head > extra || DWORD(srcSize) + head > kOldEndWordOffset ||
            kOldEndWordOffset + kEndWordBytes > DWORD(srcSize) + srcExtra ||
            kEndWordOffset + kEndWordBytes > DWORD(size) + extra)
            return -1;
        std::memmove(bytes(target) + size, bytes(source) + srcSize, head);
        BYTE endWord[kEndWordBytes];
        std::memcpy(endWord, bytes(source) + kOldEndWordOffset, kEndWordBytes);
        std::memcpy(bytes(target) + kEndWordOffset, endWord, kEndWordBytes);
    }
    return int(publicBytes + n);
}

int ConvertDevModeByMode(const DEVMODEW* input, DEVMODEW* output, LONG* size, DWORD mode, HANDLE printer) {
    switch (mode) {
    case CDM_CONVERT: {
        if (!output || !size || !soundHeader(output) || *size < LONG(totalSize(output)) ||
            ConvertDevModeVersion(input, output) <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The settings object works on a whole block; the output may be an older, shorter format.
        const DWORD total = totalSize(output);
        std::vector<BYTE> block(kDevModeSize, 0);
        std::memcpy(block.data(), output, std::min<DWORD>(total, kDevModeSize));
        SettingsScope settings(CData::Create(block.data(), printer, nullptr, nullptr, 0));
        if (!settings) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        settings->SetUiLanguageWord();
        std::memcpy(output, settings->GetDevMode(), std::min<DWORD>(total, kDevModeSize));
        *size = LONG(total);
        return 1;
    }
    case CDM_CONVERT351:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    case CDM_DRIVER_DEFAULT:
        if (!output || *size < LONG(kDevModeSize)) {
            *size = LONG(kDevModeSize);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        *size = LONG(kDevModeSize);
        return 2;
    default:
        return 2;
    }
}

bool BuildDefaultDevMode(DEVMODEW* output, HANDLE printer, const WCHAR* printerName) {
    std::memset(output, 0, kDevModeSize);
    WCHAR driver[32] = {};
    if (!ReadDriverName(printer, driver, 32))
        return false;
    // The printer name as a path: its folder and file name, without the text from the last "." of the
    // file name.
    WCHAR name[260] = {};
    SafeStrCopyW(name, 260, printerName ? printerName : u"");
    WCHAR* file = name;
    for (WCHAR* p = name; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            file = p + 1;
    WCHAR* dot = nullptr;
    for (WCHAR* p = file; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (dot)
        *dot = 0;
    SettingsScope settings(CData::Create(output, printer, name, driver, 0));
    // Defaults that could not be built are no default DEVMODE: a zeroed block is never handed out as one.
    if (!settings || !settings->ResetToDefaults(0))
        return false;
    ApplyNewQueueSettingsFile(settings.get());
    std::memmove(output, settings->GetDevMode(), kDevModeSize);
    return true;
}

int CopyDevModeToCaller(const DEVMODEW* working, const DEVMODEW* input, DEVMODEW* output, DWORD outputBytes) {
    if (!working || !output)
        return 0;
    if (!input) {
        const DWORD n = std::min(totalSize(working), outputBytes);
        std::memmove(output, working, n);
        return n > 0 ? 1 : 0;
    }
    int written;
    if (input->dmDriverVersion >= kOldestDriverVersion && input->dmDriverVersion < kCurrentDriverVersion) {
        if (!soundHeader(output) || totalSize(output) > outputBytes)
            return 0;
        written = ConvertDevModeVersion(input, output);
    } else {
        const bool smallerPublic = input->dmSize < working->dmSize;
        const bool smallerPrivate = input->dmDriverExtra < working->dmDriverExtra;
        const WORD publicVersion = smallerPublic ? input->dmSpecVersion : working->dmSpecVersion;
        const WORD size = smallerPublic ? input->dmSize : working->dmSize;
        const WORD version = smallerPrivate ? input->dmDriverVersion : working->dmDriverVersion;
        const WORD extra = smallerPrivate ? input->dmDriverExtra : working->dmDriverExtra;
        if (size < 188 || size > kDevModePublicSize || extra > kDevModeDriverExtra ||
            DWORD(size) + extra > outputBytes)
            return 0;
        output->dmSpecVersion = publicVersion;
        output->dmSize = size;
        output->dmDriverVersion = version;
        output->dmDriverExtra = extra;
        written = ConvertDevModeVersion(working, output);
    }
    return written >= 1 ? 1 : 0;
}
