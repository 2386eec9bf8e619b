// Pass-through operations of the settings object to the module map, the registry accessor and the driver
// data file, and its flag tests.
#include "c_data.h"

#include "config/safe_string.h"

#include <cstring>

namespace {

// GetCutterInfo asks the registry accessor for this id before it falls back on the header flags.
constexpr int kCutterInfoValueId = 115;

} // namespace

// The tester named in the list returns its own kind of truth value; the expansion turns it into
// exactly 1 or 0.
#define VKR_DATA_MODELTEST(Name, test, mask)                                                                 \
    int CData::Name() {                                                                                      \
        return test(mask) ? 1 : 0;                                                                           \
    }
// The expression in the list refers to the settings through the name d, so that name is part of
// the macro's contract; maybe_unused covers expressions that don't mention it.
#define VKR_DATA_FIELDTEST(Name, expression)                                                                 \
    int CData::Name() {                                                                                      \
        [[maybe_unused]] const DriverDevMode& d = *m_pDevMode;                                               \
        return (expression) ? 1 : 0;                                                                         \
    }
VKR_DATA_FLAG_TESTS(VKR_DATA_MODELTEST, VKR_DATA_FIELDTEST)
#undef VKR_DATA_MODELTEST
#undef VKR_DATA_FIELDTEST

int CData::GetCutterInfo(DWORD* out) {
    // size goes in as the room available in value, four bytes.
    DWORD value = 0, size = sizeof value;
    // A result of 0 means the value was read; it then takes precedence over the model's header
    // flags.
    if (Reg().GetById(kCutterInfoValueId, &value, &size, 0) == 0) {
        if (out != nullptr)
            *out = value;
        return 1;
    }
    // Without a registry value, flag 16 decides whether there is an answer and flag 32 supplies
    // it: 16 alone gives *out = 0 and returns 1, both give *out = 1. Without 16 the result is 0
    // and out stays untouched.
    if (!TestHeaderFlagsC(16))
        return 0;
    if (out != nullptr)
        *out = TestHeaderFlagsC(32) ? 1 : 0;
    return 1;
}

LONG CData::GetAdjustmentValue(int channel) {
    return GetAdjust(channel);
}

// A null text clears the stored name, as an empty one does.
void CData::SetPrinterName(const WCHAR* text) {
    SafeStrCopyW(printerName_, 260, text != nullptr ? text : u"");
}

// The steps depend on each other and stop at the first failure: find the data file, read the key's
// text into out, then turn out into a path in place. out may already have been written when the
// result is 0, so test the result before using it.
int CData::GetModuleMapPath(WORD key, WCHAR* out, DWORD capacity) {
    WCHAR dataFile[260] = {};
    return Flnx().GetDataFilePath(dataFile, 260) && ReadModuleMapKey(key, out, capacity, dataFile) &&
                   MakePathInDriverFolder(out, capacity, dataFile, 1)
               ? 1
               : 0;
}

int CData::GetDriverVersionString(WCHAR* out, DWORD capacity) {
    WCHAR dataFile[260] = {};
    if (out == nullptr || capacity == 0 || !Flnx().GetDataFilePath(dataFile, 260))
        return 0;
    // The default is empty, so a missing section or key yields n = 0 and fails the length test
    // below.
    const DWORD n =
        GetPrivateProfileStringW(u"VersionInformation", u"DriverVersion", u"", out, capacity, dataFile);
    // A version counts as valid from 2 to 31 characters: "1.0" returns 1 and "7" returns 0, though
    // out holds the text in both cases.
    return n < 32 && SafeStrLenW(out, capacity) >= 2 ? 1 : 0;
}

// Only the last two characters of the locale text are looked for; a shorter text matches nothing.
int CData::IsLocaleInAvoidClipList(const WCHAR* text, DWORD capacity) {
    WCHAR dataFile[260] = {}, list[260] = {};
    if (text == nullptr || !Flnx().GetDataFilePath(dataFile, 260))
        return 0;
    GetPrivateProfileStringW(u"AvoidClip", u"Lcid", u"", list, 260, dataFile);
    size_t length = 0;
    // The capacity bound keeps the scan inside a text that has no terminator.
    while (length < capacity && text[length] != 0)
        ++length;
    if (list[0] == 0 || length < 2)
        return 0;
    const WCHAR a = text[length - 2], b = text[length - 1];
    // The window moves on by one character, so the list needs no fixed separator. Case matters:
    // "ja-JP" matches a list holding "JP" but not one holding "jp".
    for (size_t i = 0; list[i] != 0 && list[i + 1] != 0; ++i)
        if (list[i] == a && list[i + 1] == b)
            return 1;
    return 0;
}

int CData::GetWatermarkFilePath(WCHAR* out, DWORD size, int flag) {
    return Flnx().GetWatermarkFilePath(out, size, flag);
}
// A name in the list must exist under the same name on the Flnx() object too, taking the buffer
// and its size.
#define VKR_DATA_PATH(Name)                                                                                  \
    int CData::Name(WCHAR* out, DWORD size) {                                                                \
        return Flnx().Name(out, size);                                                                       \
    }
VKR_DATA_MODULE_MAP_PATHS(VKR_DATA_PATH)
#undef VKR_DATA_PATH

#define VKR_DATA_REG_PASS(Result, Name, Target, Params, Args)                                                \
    Result CData::Name Params {                                                                              \
        return Reg().Target Args;                                                                            \
    }
VKR_DATA_REG_FORWARDERS(VKR_DATA_REG_PASS)
#undef VKR_DATA_REG_PASS

LONG CData::RegDeleteEmptyKey(const WCHAR* path, int id, DWORD view) {
    if (!Reg().IsAttached())
        return ERROR_FILE_NOT_FOUND;
    // These ids select agent keys; 100 takes the path as given, and other ids end in the same code
    // as a missing key.
    if ((id >= 5 && id <= 11) || id == 15 || id == 16 || id == 18 || id == 19)
        return Reg().DeleteEmptyAgentKey(path, id, view);
    if (id == 100 && path != nullptr) {
        WCHAR copy[260] = {};
        SafeStrCopyW(copy, 260, path);
        return Reg().DeleteEmptyKeyForViews(copy, view);
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG CData::RegDeleteKeyTree(const WCHAR* path, int id, DWORD view) {
    if (!Reg().IsAttached())
        return ERROR_FILE_NOT_FOUND;
    // The range is narrower than in RegDeleteEmptyKey: id 5 can have its empty key removed there,
    // but a whole tree is refused here.
    if (id >= 8 && id <= 10)
        return Reg().DeleteAgentKeyTree(path, id, view);
    if (id == 100 && path != nullptr) {
        WCHAR copy[260] = {};
        SafeStrCopyW(copy, 260, path);
        return Reg().DeleteKeyTreeForViews(copy, view);
    }
    return ERROR_FILE_NOT_FOUND;
}

int CData::BuildCcmKeyPath(WCHAR* out, DWORD capacity, const WCHAR* name) {
    // The leading :: selects the free function; without it the method would call itself without
    // end.
    return ::BuildCcmKeyPath(out, capacity, name);
}
LONG CData::GetCcmKeyFlag(const WCHAR* name, void* data, DWORD* size, DWORD view) {
    WCHAR path[260] = {};
    BuildCcmKeyPath(path, 260, name);
    return Reg().GetNative(path, u"Flag", 100, data, size, view);
}

// Every source's option flag, none singled out.
int CData::ApplySourceOptionFlagAll() {
    ApplySourceOptionFlag();
    return 1;
}
