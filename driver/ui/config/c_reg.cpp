#include "c_reg.h"

#include "app_if_file.h"
#include "ox_file.h"
#include "reg_tables.h"
#include "safe_string.h"

#include "../entry/debug_hook.h"

#include <winspool.h>

#include <cstring>
#include <string_view>
#include <vector>

using namespace regtab;

namespace {

constexpr const WCHAR* kPrinterRoot = u"SOFTWARE\\Orvex\\PRINTER\\";
constexpr const WCHAR* kPrinterRootKey = u"SOFTWARE\\Orvex\\PRINTER";
constexpr const WCHAR* kRegModuleSection = u"User Mode Printer Driver Information";
constexpr REGSAM kReadWrite = 0x2001F;

constexpr LONG kRegMissing = ERROR_FILE_NOT_FOUND;
constexpr LONG kNoOutsideFunction = ERROR_INVALID_DATA; // 13

bool startsWithNoCase(const WCHAR* text, const WCHAR* prefix) {
    size_t n = std::u16string_view(prefix).size();
    return text && std::u16string_view(text).size() >= n && _wcsnicmp(text, prefix, n) == 0;
}

bool isMakerKey(HKEY root, const WCHAR* path) {
    return root == HKEY_LOCAL_MACHINE && startsWithNoCase(path, u"SOFTWARE\\Orvex");
}

REGSAM viewBits(DWORD flags) {
    REGSAM bits = 0;
    if (flags & 1)
        bits |= KEY_WOW64_64KEY;
    if (flags & 2)
        bits |= KEY_WOW64_32KEY;
    return bits;
}

// The registry views a write or deletion goes to, in order.
int viewsOf(DWORD selector, REGSAM views[2]) {
    switch (selector) {
    case 1:
        views[0] = KEY_WOW64_64KEY;
        return 1;
    case 2:
        views[0] = KEY_WOW64_32KEY;
        return 1;
    case 4:
        views[0] = KEY_WOW64_64KEY;
        views[1] = KEY_WOW64_32KEY;
        return 2;
    default:
        views[0] = 0;
        return 1;
    }
}

bool isWindows2000() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5 &&
           info.dwMinorVersion == 0;
}

void join(WCHAR* out, size_t size, std::initializer_list<const WCHAR*> parts) {
    out[0] = 0;
    for (const WCHAR* p : parts)
        if (SafeStrCatW(out, size, p ? p : u"") < 0)
            DebugHook();
}

} // namespace

void CommaName(WCHAR* out, size_t size, const WCHAR* text) {
    SafeStrCopyW(out, size, text ? text : u"");
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            *p = u',';
}

int BuildCcmKeyPath(WCHAR* out, size_t size, const WCHAR* name) {
    join(out, size, {u"SOFTWARE\\Orvex\\PRINTER\\CCM\\", name, u"\\XXXXXXXXXXXXXXXXXX"});
    return 1;
}

bool ReadDriverInfo2(HANDLE printer, std::vector<BYTE>& block) {
    DWORD needed = 0;
    block.assign(1024, 0);
    if (GetPrinterDriverW(printer, nullptr, 2, block.data(), DWORD(block.size()), &needed))
        return true;
    if (needed == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    block.assign(needed, 0);
    return GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed) != FALSE;
}

int FetchDriverDataFile(HANDLE printer, WCHAR* out) {
    out[0] = 0;
    std::vector<BYTE> block;
    if (!printer || !ReadDriverInfo2(printer, block))
        return 0;
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(block.data());
    int ok = 0;
    if (info->pDataFile)
        ok = SafeStrCopyW(out, 260, info->pDataFile) ? 1 : 0;
    if (!ok)
        out[0] = 0;
    return ok;
}

CReg::CReg()
    : attached_(0), printer_(nullptr), module_(nullptr) {
    for (WCHAR* p :
         {printerKey_, driverKey_, printerRoot_, makerKey_, colourBase_, userKey_, printerName_, driverName_})
        p[0] = 0;
    spoolerKey_[0] = 0;
    join(agentRoot_, 260, {u"SOFTWARE", u"\\", u"Orvex", u"\\", u"BDPrinter4"});
    join(providerLpt_, 260, {u"SOFTWARE", u"\\", u"Orvex", u"\\", u"BDProvider3", u"\\", u"LPT"});
    join(saProfile_, 260, {u"SOFTWARE", u"\\", u"Orvex", u"\\", u"SA", u"\\", u"Profile"});
    join(provider_, 260, {u"SOFTWARE", u"\\", u"Orvex", u"\\", u"BDProvider3"});
    join(sa_, 260, {u"SOFTWARE", u"\\", u"Orvex", u"\\", u"SA"});
}

CReg::~CReg() {
    freeModule();
}

void CReg::freeModule() {
    if (module_ && !borrowed_)
        FreeLibrary(module_);
    module_ = nullptr;
    borrowed_ = false;
    fn_ = {};
}

int CReg::Attach(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    if (!printerName || !driverName)
        return 0;
    setKeys(printerName, driverName, printer);
    return LoadDriverModule(printer);
}

int CReg::AttachSharing(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer, const CReg& owner) {
    if (!printerName || !driverName)
        return 0;
    setKeys(printerName, driverName, printer);
    if (module_ || !owner.module_ || !printer || owner.printer_ != printer)
        return LoadDriverModule(printer);
    module_ = owner.module_;
    borrowed_ = true;
    SafeStrCopyW(dataFile_, 260, owner.dataFile_);
    boundPrinter_ = owner.boundPrinter_;
    fn_ = owner.fn_;
    return 1;
}

void CReg::setKeys(const WCHAR* printerName, const WCHAR* driverName, HANDLE printer) {
    SafeStrCopyW(printerName_, 260, printerName);
    SafeStrCopyW(driverName_, 260, driverName);
    WCHAR commaPrinter[260];
    CommaName(commaPrinter, 260, printerName_);
    join(printerKey_, 260, {kPrinterRoot, driverName_, u"\\", commaPrinter});
    join(driverKey_, 260, {kPrinterRoot, driverName_});
    join(printerRoot_, 260, {kPrinterRoot});
    join(spoolerKey_, 520,
         {u"System\\CurrentControlSet\\control\\Print\\Printers\\", commaPrinter, u"\\PrinterDriverData"});
    join(makerKey_, 260, {u"SOFTWARE", u"\\", u"Orvex"});
    join(colourBase_, 260, {kPrinterRoot, u"Orvex", u" ", u"ColorBase", u"\\", driverName_, u"\\"});
    WCHAR user[UNLEN + 1] = {};
    DWORD userSize = UNLEN + 1;
    if (!GetUserNameW(user, &userSize))
        user[0] = 0;
    join(userKey_, 260, {kPrinterRoot, driverName_, u"\\", user});
    attached_ = 1;
    printer_ = printer;
}

int CReg::LoadDriverModule(HANDLE printer) {
    if (module_)
        return 1;
    WCHAR dataFile[260];
    if (!printer || !FetchDriverDataFile(printer, dataFile))
        return 0;
    SafeStrCopyW(dataFile_, 260, dataFile);
    boundPrinter_ = printer;
    WCHAR name[260];
    GetPrivateProfileStringW(kRegModuleSection, u"OXAUDF0164", u"Error", name, 260, dataFile);
    if (std::u16string_view(name) == u"Error")
        return 0;
    WCHAR path[260];
    SafeStrCopyW(path, 260, dataFile);
    WCHAR* slash = nullptr;
    for (WCHAR* p = path; *p; ++p)
        if (*p == u'\\')
            slash = p;
    if (slash)
        slash[1] = 0;
    else
        path[0] = 0;
    if (SafeStrCatW(path, 260, name) < 0) {
        DebugHook();
        return 0;
    }
    module_ = LoadLibraryExW(path, nullptr, 0);
    if (!module_)
        return 0;
    auto bind = [this](int ordinal) { return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)); };
    fn_.create = reinterpret_cast<CreateFn>(bind(2));
    fn_.open = reinterpret_cast<OpenFn>(bind(4));
    fn_.deleteKey = reinterpret_cast<DeleteKeyFn>(bind(6));
    fn_.enumKey = reinterpret_cast<EnumKeyFn>(bind(9));
    fn_.query = reinterpret_cast<QueryFn>(bind(11));
    fn_.deleteValue = reinterpret_cast<DeleteValueFn>(bind(13));
    fn_.set = reinterpret_cast<SetFn>(bind(15));
    fn_.enumValue = reinterpret_cast<EnumValueFn>(bind(17));
    fn_.info = reinterpret_cast<InfoFn>(bind(19));
    fn_.close = reinterpret_cast<CloseFn>(bind(7));
    fn_.notify = reinterpret_cast<NotifyFn>(bind(20));
    return 1;
}

// --- paths ---

bool CReg::buildKindPath(int kind, const WCHAR* suffix, WCHAR* out, size_t size, HKEY* root) const {
    const KeyKind* k = findKind(kind);
    if (!k)
        return false;
    *root = rootKey(k->root);
    WCHAR commaPrinter[260];
    const WCHAR* base = u"";
    switch (k->base) {
    case Base::None:
        break;
    case Base::PrinterKey:
        base = printerKey_;
        break;
    case Base::DriverKey:
        base = driverKey_;
        break;
    case Base::PrinterRoot:
        base = kPrinterRoot;
        break;
    case Base::SpoolerKey:
        base = spoolerKey_;
        break;
    case Base::AgentRoot:
        base = agentRoot_;
        break;
    case Base::UserKey:
        base = userKey_;
        break;
    case Base::ColourBase:
        base = colourBase_;
        break;
    case Base::MakerDriver:
        break;
    case Base::PrintersComma:
        break;
    }
    switch (k->suffix) {
    case Suffix::Whole:
        if (!suffix)
            return false;
        join(out, size, {suffix});
        return true;
    case Suffix::WholeOrTail:
        join(out, size, {suffix ? suffix : k->tail});
        return true;
    case Suffix::Before:
        if (!suffix)
            return false;
        join(out, size, {suffix, k->tail});
        return true;
    default:
        break;
    }
    const WCHAR* tailSuffix = k->suffix == Suffix::Appended ? suffix : nullptr;
    if (k->base == Base::MakerDriver) {
        join(out, size, {u"SOFTWARE\\Orvex\\", driverName_, k->tail, tailSuffix});
    } else if (k->base == Base::PrintersComma) {
        CommaName(commaPrinter, 260, printerName_);
        join(out, size, {k->tail, commaPrinter});
    } else {
        join(out, size, {base, k->tail, tailSuffix});
    }
    return true;
}

LONG CReg::resolveForGet(const WCHAR* keyPath, const WCHAR* valueName, int id, unsigned op,
                         Resolved& r) const {
    const ValueId* v = findValueId(id);
    if (!v || !(v->ops & op))
        return kRegMissing;
    if (id == 100) {
        if (!keyPath)
            return kRegMissing;
        if (op != G && !valueName)
            return kRegMissing;
        r.root = HKEY_LOCAL_MACHINE;
        join(r.path, 520, {keyPath});
        r.name = valueName ? valueName : u"";
        return ERROR_SUCCESS;
    }
    if (v->suffixRequired && !keyPath)
        return kRegMissing;
    if (!buildKindPath(v->getKind, v->suffixRequired ? keyPath : nullptr, r.path, 520, &r.root))
        return kRegMissing;
    if (v->root != Root::Kind)
        r.root = rootKey(v->root);
    if (v->nameRule == Name::Given) {
        if (!valueName)
            return kRegMissing;
        r.name = valueName;
    } else {
        r.name = v->name;
    }
    r.type = v->setType;
    r.size = v->size;
    return ERROR_SUCCESS;
}

LONG CReg::resolveForTable(const WCHAR* suffix, const WCHAR* valueName, int id, unsigned op,
                           Resolved& r) const {
    const ValueId* v = findValueId(id);
    if (!v || !(v->ops & op))
        return kRegMissing;
    if (!buildKindPath(v->kind, suffix, r.path, 520, &r.root))
        return kRegMissing;
    if (v->root != Root::Kind)
        r.root = rootKey(v->root);
    switch (v->nameRule) {
    case Name::Fixed:
        r.name = v->name;
        break;
    case Name::Given:
        if (!valueName)
            return kRegMissing;
        r.name = valueName;
        break;
    case Name::GivenOrUnnamed:
        r.name = valueName ? valueName : u"";
        break;
    case Name::None:
        r.name = nullptr;
        break;
    }
    r.type = v->tableType;
    r.size = op == N ? v->nativeSize : v->size;
    return ERROR_SUCCESS;
}

bool CReg::LegacyAgentKeyGate(const WCHAR* path, bool* viaSystem) const {
    if (!startsWithNoCase(path, u"SOFTWARE\\Orvex\\BDPrinter4"))
        return true;
    if (!isWindows2000())
        return false;
    *viaSystem = true;
    return true;
}

// --- the route: Drvaid for maker keys, the system functions for everything else ---

LONG CReg::openKey(HKEY root, const WCHAR* path, REGSAM access, bool viaSystem, Key& key) {
    key = {};
    if (!viaSystem && isMakerKey(root, path)) {
        if (!fn_.open)
            return kNoOutsideFunction;
        key.viaDrvaid = true;
        return fn_.open(root, path, 0, access, &key.handle);
    }
    return RegOpenKeyExW(root, path, 0, access, &key.handle);
}

LONG CReg::createKey(HKEY root, const WCHAR* path, DWORD options, REGSAM access,
                     const SECURITY_ATTRIBUTES* sa, bool viaSystem, Key& key, DWORD* disposition) {
    key = {};
    if (!viaSystem && isMakerKey(root, path)) {
        if (!fn_.create)
            return kNoOutsideFunction;
        key.viaDrvaid = true;
        return fn_.create(root, path, 0, nullptr, options, access, sa, &key.handle, disposition);
    }
    return RegCreateKeyExW(root, path, 0, nullptr, options, access, sa, &key.handle, disposition);
}

LONG CReg::queryValue(const Key& key, const WCHAR* name, DWORD* type, void* data, DWORD* size) {
    if (key.viaDrvaid)
        return fn_.query ? fn_.query(key.handle, name, nullptr, type, static_cast<LPBYTE>(data), size)
                        : kNoOutsideFunction;
    return RegQueryValueExW(key.handle, name, nullptr, type, static_cast<LPBYTE>(data), size);
}

LONG CReg::setValue(const Key& key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
    if (key.viaDrvaid)
        return fn_.set ? fn_.set(key.handle, name, 0, type, static_cast<const BYTE*>(data), size)
                      : kNoOutsideFunction;
    return RegSetValueExW(key.handle, name, 0, type, static_cast<const BYTE*>(data), size);
}

LONG CReg::deleteValue(const Key& key, const WCHAR* name) {
    if (key.viaDrvaid)
        return fn_.deleteValue ? fn_.deleteValue(key.handle, name) : kNoOutsideFunction;
    return RegDeleteValueW(key.handle, name);
}

LONG CReg::queryInfo(const Key& key, DWORD* subkeys, DWORD* longestSubkey, DWORD* values) {
    if (key.viaDrvaid)
        return fn_.info ? fn_.info(key.handle, nullptr, nullptr, nullptr, subkeys, longestSubkey, nullptr,
                                 values, nullptr, nullptr, nullptr, nullptr)
                       : kNoOutsideFunction;
    return RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, subkeys, longestSubkey, nullptr, values,
                            nullptr, nullptr, nullptr, nullptr);
}

LONG CReg::enumKey(const Key& key, DWORD index, WCHAR* name, DWORD* nameSize, FILETIME* lastWrite) {
    if (key.viaDrvaid)
        return fn_.enumKey
                   ? fn_.enumKey(key.handle, index, name, nameSize, nullptr, nullptr, nullptr, lastWrite)
                   : kNoOutsideFunction;
    return RegEnumKeyExW(key.handle, index, name, nameSize, nullptr, nullptr, nullptr, lastWrite);
}

void CReg::closeKey(Key& key) {
    if (!key.handle)
        return;
    if (key.viaDrvaid) {
        if (fn_.close)
            fn_.close(key.handle);
    } else {
        RegCloseKey(key.handle);
    }
    key = {};
}

LONG CReg::deleteKey(HKEY root, const WCHAR* path, REGSAM view, bool viaDrvaid) {
    if (viaDrvaid && isMakerKey(root, path))
        return fn_.deleteKey ? fn_.deleteKey(root, path) : kNoOutsideFunction;
    return RegDeleteKeyExW(root, path, view, 0);
}

// --- query and write ---

LONG CReg::query(HKEY root, const WCHAR* path, const WCHAR* name, void* data, DWORD* size, REGSAM view,
                 bool viaSystem) {
    Key key;
    LONG err = openKey(root, path, KEY_READ | view, viaSystem, key);
    if (err != ERROR_SUCCESS)
        return err;
    if (name && data && size)
        err = queryValue(key, name, nullptr, data, size);
    closeKey(key);
    return err;
}

LONG CReg::write(HKEY root, const WCHAR* path, const WCHAR* name, DWORD type, const void* data, DWORD size,
                 REGSAM view, bool viaSystem) {
    Key key;
    LONG err = openKey(root, path, kReadWrite | view, viaSystem, key);
    if (err == ERROR_FILE_NOT_FOUND) {
        DWORD selector = view == KEY_WOW64_64KEY ? 1 : view == KEY_WOW64_32KEY ? 2 : 0;
        CreateKeyForViews(path, nullptr, selector, viaSystem);
        err = createKey(root, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view, nullptr, viaSystem, key,
                        nullptr);
    }
    if (err != ERROR_SUCCESS)
        return err;
    if (data)
        err = setValue(key, name, type, data, size);
    closeKey(key);
    return err;
}

LONG CReg::writeForViews(HKEY root, const WCHAR* path, const WCHAR* name, DWORD type, const void* data,
                         DWORD size, DWORD viewSelector, bool viaSystem) {
    REGSAM views[2];
    int n = viewsOf(viewSelector, views);
    if (n == 1)
        return write(root, path, name, type, data, size, views[0], viaSystem);
    bool failed = false;
    for (int i = 0; i < n; ++i)
        failed |= write(root, path, name, type, data, size, views[i], viaSystem) != ERROR_SUCCESS;
    return failed ? 1 : 0;
}

LONG CReg::deleteValueForViews(HKEY root, const WCHAR* path, const WCHAR* name, DWORD viewSelector,
                               bool viaSystem) {
    REGSAM views[2];
    int n = viewsOf(viewSelector, views);
    LONG last = ERROR_SUCCESS;
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        Key key;
        LONG err = openKey(root, path, kReadWrite | views[i], viaSystem, key);
        if (err == ERROR_SUCCESS) {
            err = deleteValue(key, name);
            closeKey(key);
        }
        failed |= err != ERROR_SUCCESS;
        last = err;
    }
    return n == 1 ? last : (failed ? 1 : 0);
}

// --- value operations ---

LONG CReg::Get(const WCHAR* keyPath, const WCHAR* valueName, int id, void* data, DWORD* size,
               DWORD viewFlags) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForGet(keyPath, valueName, id, G, r);
    if (err != ERROR_SUCCESS)
        return err;
    if (r.size && size)
        *size = r.size;
    bool viaSystem = false;
    if (!LegacyAgentKeyGate(r.path, &viaSystem))
        return ERROR_SUCCESS;
    return query(r.root, r.path, r.name, data, size, viewBits(viewFlags), viaSystem);
}

LONG CReg::Set(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD type, const void* data, DWORD size,
               DWORD viewSelector) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForGet(keyPath, valueName, id, S, r);
    if (err != ERROR_SUCCESS)
        return err;
    if (id == 100)
        r.type = type;
    bool viaSystem = false;
    if (!LegacyAgentKeyGate(r.path, &viaSystem))
        return ERROR_SUCCESS;
    return writeForViews(r.root, r.path, r.name, r.type, data, size, viewSelector, viaSystem);
}

LONG CReg::DeleteValue(const WCHAR* keyPath, const WCHAR* valueName, int id, DWORD viewSelector) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForGet(keyPath, valueName, id, D, r);
    if (err != ERROR_SUCCESS)
        return err;
    bool viaSystem = false;
    if (!LegacyAgentKeyGate(r.path, &viaSystem))
        return ERROR_SUCCESS;
    return deleteValueForViews(r.root, r.path, r.name, viewSelector, viaSystem);
}

HKEY CReg::OpenKey(const WCHAR* keyPath, int id, DWORD viewFlags) {
    if (!attached_)
        return nullptr;
    WCHAR path[520];
    HKEY root = HKEY_LOCAL_MACHINE;
    if (id == 100) {
        if (!keyPath)
            return nullptr;
        join(path, 520, {keyPath});
    } else if (id == 132 || id == 133) {
        buildKindPath(id == 132 ? kKindPsolverDirect : kKindTsUrlDirect, nullptr, path, 520, &root);
    } else {
        return nullptr;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | viewBits(viewFlags), &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

int CReg::EnumSubKey(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, WCHAR* className, DWORD* classSize,
                     FILETIME* lastWrite) {
    return RegEnumKeyExW(key, index, name, nameSize, nullptr, className, classSize, lastWrite) ==
           ERROR_SUCCESS;
}

int CReg::CloseKey(HKEY key) {
    return RegCloseKey(key) == ERROR_SUCCESS;
}

LONG CReg::GetByTable(const WCHAR* suffix, const WCHAR* valueName, int id, void* data, DWORD* size,
                      DWORD viewFlags) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForTable(suffix, valueName, id, T, r);
    if (err != ERROR_SUCCESS)
        return err;
    return query(r.root, r.path, r.name, data, size, viewBits(viewFlags), false);
}

LONG CReg::SetByTable(const WCHAR* suffix, const WCHAR* valueName, int id, DWORD type, const void* data,
                      DWORD size, DWORD viewSelector) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForTable(suffix, valueName, id, T, r);
    if (err != ERROR_SUCCESS)
        return err;
    if (id == 100 || r.type == 0)
        r.type = type;
    return writeForViews(r.root, r.path, r.name, r.type, data, size, viewSelector, false);
}

LONG CReg::GetById(int id, void* data, DWORD* size, DWORD viewFlags) {
    return GetByTable(nullptr, nullptr, id, data, size, viewFlags);
}

void CReg::GetDwordsById(const int* ids, DWORD* values, LONG* results, size_t count) {
    Key key;
    HKEY openRoot = nullptr;
    std::u16string_view openPath;
    Resolved opened;
    LONG openResult = kRegMissing;
    bool tried = false;
    for (size_t i = 0; i < count; ++i) {
        Resolved r;
        LONG err = attached_ ? resolveForTable(nullptr, nullptr, ids[i], T, r) : kRegMissing;
        if (err == ERROR_SUCCESS) {
            if (!tried || r.root != openRoot || std::u16string_view(r.path) != openPath) {
                closeKey(key);
                opened = r;
                openRoot = opened.root;
                openPath = opened.path;
                openResult = openKey(opened.root, opened.path, KEY_READ | viewBits(0), false, key);
                tried = true;
            }
            err = openResult;
            DWORD size = sizeof(DWORD);
            if (err == ERROR_SUCCESS && r.name != nullptr)
                err = queryValue(key, r.name, nullptr, &values[i], &size);
        }
        results[i] = err;
    }
    closeKey(key);
}

LONG CReg::SetById(int id, const void* data, DWORD size, DWORD viewSelector) {
    return SetByTable(nullptr, nullptr, id, 0, data, size, viewSelector);
}

LONG CReg::GetNative(const WCHAR* suffix, const WCHAR* valueName, int id, void* data, DWORD* size,
                     DWORD viewFlags) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForTable(suffix, valueName, id, N, r);
    if (err != ERROR_SUCCESS)
        return err;
    if (id == 33)
        r.name = nullptr;
    HKEY key = nullptr;
    err = RegOpenKeyExW(r.root, r.path, 0, KEY_READ | viewBits(viewFlags), &key);
    if (err != ERROR_SUCCESS)
        return err;
    if (r.name) {
        DWORD bytes = (id == 100 || r.size == 0) ? (size ? *size : 0) : r.size;
        err = RegQueryValueExW(key, r.name, nullptr, nullptr, static_cast<LPBYTE>(data), &bytes);
        if (size)
            *size = bytes;
    }
    RegCloseKey(key);
    return err;
}

LONG CReg::SetNative(const WCHAR* suffix, const WCHAR* valueName, int id, DWORD type, const void* data,
                     DWORD size, DWORD viewFlags) {
    if (!attached_)
        return kRegMissing;
    Resolved r;
    LONG err = resolveForTable(suffix, valueName, id, W, r);
    if (err != ERROR_SUCCESS)
        return err;
    if (r.type == 0)
        r.type = type;
    else if (r.type == REG_DWORD)
        size = sizeof(DWORD);
    HKEY key = nullptr;
    err = RegOpenKeyExW(r.root, r.path, 0, kReadWrite | viewBits(viewFlags), &key);
    if (err != ERROR_SUCCESS)
        return err;
    err = RegSetValueExW(key, r.name, 0, r.type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return err;
}

// --- key creation and deletion ---

int CReg::CreateKeyWithAccess(const WCHAR* path, const WCHAR* subkey, REGSAM view, bool viaSystem) {
    if (!attached_)
        return 0;
    // Everyone's full access is kept as the key's access list in the machine's registry; it grants
    // nothing on the host.
    EveryoneDescriptor everyone(KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    if (!everyone.ok)
        return 0;
    Key key;
    if (createKey(HKEY_LOCAL_MACHINE, kPrinterRootKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view,
                  nullptr, viaSystem, key, nullptr) != ERROR_SUCCESS)
        return 0;
    closeKey(key);
    WCHAR full[520];
    join(full, 520, {path});
    if (subkey) {
        WCHAR comma[260];
        CommaName(comma, 260, subkey);
        join(full, 520, {path, u"\\", comma});
    }
    if (createKey(HKEY_LOCAL_MACHINE, full, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view,
                  &everyone.attributes, viaSystem, key, nullptr) != ERROR_SUCCESS)
        return 0;
    closeKey(key);
    return 1;
}

int CReg::CreateKeyForViews(const WCHAR* path, const WCHAR* subkey, DWORD viewSelector, bool viaSystem) {
    if (!path)
        return 0;
    REGSAM views[2];
    int n = viewsOf(viewSelector, views);
    int ok = 1;
    for (int i = 0; i < n; ++i)
        ok &= CreateKeyWithAccess(path, subkey, views[i], viaSystem);
    return ok;
}

LONG CReg::CreateKey(const WCHAR* keyPath, int kind, DWORD options, REGSAM access,
                     const SECURITY_ATTRIBUTES* sa, DWORD* disposition) {
    if (!attached_)
        return kRegMissing;
    if ((kind >= 5 && kind <= 16) || kind == 18 || kind == 19)
        return CreateAgentKey(keyPath, kind, options, access, sa, disposition);
    WCHAR path[520];
    HKEY root = HKEY_LOCAL_MACHINE;
    bool viaSystem = false;
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        buildKindPath(kind, nullptr, path, 520, &root);
        viaSystem = kind == 4;
        break;
    case 33:
    case 100:
        if (!keyPath)
            return kRegMissing;
        join(path, 520, {keyPath});
        viaSystem = kind == 33;
        break;
    default:
        return kRegMissing;
    }
    Key key;
    LONG err = createKey(root, path, options, access, sa, viaSystem, key, disposition);
    closeKey(key);
    return err;
}

LONG CReg::CreateAgentKey(const WCHAR* keyPath, int id, DWORD options, REGSAM access,
                          const SECURITY_ATTRIBUTES* sa, DWORD* disposition) {
    if (!attached_)
        return kRegMissing;
    WCHAR path[520];
    HKEY root = HKEY_LOCAL_MACHINE;
    if (id == 100) {
        if (!keyPath)
            return kRegMissing;
        join(path, 520, {keyPath});
    } else if ((id >= 5 && id <= 16) || id == 18 || id == 19) {
        buildKindPath(id, nullptr, path, 520, &root);
    } else {
        return kRegMissing;
    }
    bool viaSystem = false;
    if (!LegacyAgentKeyGate(path, &viaSystem))
        return ERROR_SUCCESS;
    Key key;
    LONG err = createKey(root, path, options, access, sa, viaSystem, key, disposition);
    closeKey(key);
    return err;
}

LONG CReg::DeleteAgentValue(const WCHAR* name, int id, DWORD viewSelector, const WCHAR* keyPath) {
    if (!attached_)
        return kRegMissing;
    if (!((id >= 135 && id <= 140) || id == 144 || id == 145 || id == 100))
        return kRegMissing;
    return CReg::DeleteValue(keyPath, name, id, viewSelector);
}

LONG CReg::DeleteEmptyAgentKey(const WCHAR* keyPath, int id, DWORD viewSelector) {
    if (!attached_)
        return kRegMissing;
    WCHAR path[520];
    HKEY root = HKEY_LOCAL_MACHINE;
    if (id == 100) {
        if (!keyPath)
            return kRegMissing;
        join(path, 520, {keyPath});
    } else if ((id >= 5 && id <= 11) || id == 15 || id == 16 || id == 18 || id == 19) {
        buildKindPath(id, nullptr, path, 520, &root);
    } else {
        return kRegMissing;
    }
    return DeleteEmptyKeyForViews(path, viewSelector);
}

LONG CReg::DeleteAgentKeyTree(const WCHAR* keyPath, int id, DWORD viewSelector) {
    if (!attached_)
        return kRegMissing;
    WCHAR path[520];
    HKEY root = HKEY_LOCAL_MACHINE;
    if (id == 100) {
        if (!keyPath)
            return kRegMissing;
        join(path, 520, {keyPath});
    } else if (id >= 8 && id <= 10) {
        buildKindPath(id, nullptr, path, 520, &root);
    } else {
        return kRegMissing;
    }
    return DeleteKeyTreeForViews(path, viewSelector);
}

LONG CReg::deleteTreeBelow(HKEY parent, const WCHAR* name, REGSAM view) {
    HKEY child = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS | view, &child) == ERROR_SUCCESS) {
        DWORD subkeys = 0, longest = 0;
        RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
        std::vector<WCHAR> buffer(longest + 1);
        for (DWORD i = subkeys; i-- > 0;) {
            DWORD size = longest + 1;
            if (RegEnumKeyExW(child, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS)
                deleteTreeBelow(child, buffer.data(), view);
        }
        RegCloseKey(child);
    }
    return RegDeleteKeyExW(parent, name, view, 0);
}

LONG CReg::deleteKeyTree(const WCHAR* path, REGSAM view) {
    bool viaSystem = false;
    if (!LegacyAgentKeyGate(path, &viaSystem))
        return ERROR_SUCCESS;
    Key key;
    bool viaDrvaid = !viaSystem && isMakerKey(HKEY_LOCAL_MACHINE, path);
    if (openKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | view, viaSystem, key) == ERROR_SUCCESS) {
        DWORD subkeys = 0, longest = 0;
        queryInfo(key, &subkeys, &longest, nullptr);
        std::vector<WCHAR> buffer(longest + 1);
        for (DWORD i = subkeys; i-- > 0;) {
            DWORD size = longest + 1;
            if (enumKey(key, i, buffer.data(), &size, nullptr) == ERROR_SUCCESS)
                deleteTreeBelow(key.handle, buffer.data(), view);
        }
        closeKey(key);
    }
    return deleteKey(HKEY_LOCAL_MACHINE, path, view, viaDrvaid);
}

LONG CReg::DeleteKeyTreeForViews(const WCHAR* path, DWORD viewSelector) {
    if (!path)
        return kRegMissing;
    REGSAM views[2];
    int n = viewsOf(viewSelector, views);
    if (n == 1)
        return deleteKeyTree(path, views[0]);
    bool failed = false;
    for (int i = 0; i < n; ++i)
        failed |= deleteKeyTree(path, views[i]) != ERROR_SUCCESS;
    return failed ? 1 : 0;
}

LONG CReg::DeleteEmptyKey(const WCHAR* path, REGSAM view, bool gated) {
    bool viaSystem = !gated;
    if (gated && !LegacyAgentKeyGate(path, &viaSystem))
        return ERROR_SUCCESS;
    Key key;
    LONG err = openKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | view, viaSystem, key);
    if (err != ERROR_SUCCESS)
        return err;
    DWORD subkeys = 0, values = 0;
    err = queryInfo(key, &subkeys, nullptr, &values);
    if (err == ERROR_SUCCESS) {
        if (subkeys != 0 || values != 0)
            err = ERROR_ACCESS_DENIED;
        else
            err = deleteKey(HKEY_LOCAL_MACHINE, path, view, key.viaDrvaid);
    }
    closeKey(key);
    return err;
}

LONG CReg::DeleteEmptyKeyForViews(const WCHAR* path, DWORD viewSelector) {
    if (!path)
        return kRegMissing;
    REGSAM views[2];
    int n = viewsOf(viewSelector, views);
    if (n == 1)
        return DeleteEmptyKey(path, views[0], true);
    bool failed = false;
    for (int i = 0; i < n; ++i)
        failed |= DeleteEmptyKey(path, views[i], true) != ERROR_SUCCESS;
    return failed ? 1 : 0;
}

LONG CReg::DeleteEmptyKeyNative(const WCHAR* path, DWORD viewFlags) {
    if (!path)
        return kRegMissing;
    return DeleteEmptyKey(path, viewBits(viewFlags), false);
}

int CReg::RemoveElevationPolicy(const WCHAR* driverName, int which) {
    if (!driverName)
        return 0;
    SafeStrCopyW(driverName_, 260, driverName);
    join(driverKey_, 260, {kPrinterRoot, driverName_});
    attached_ = 1;
    constexpr const WCHAR* kPolicy = u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\";
    if (GetNative(nullptr, nullptr, 33, nullptr, nullptr, 0) != ERROR_SUCCESS)
        return 1;
    const WCHAR* name = which == 1 ? u"APP1" : which == 2 ? u"APP2" : nullptr;
    if (!name)
        return 0;
    WCHAR guid[37] = {};
    DWORD size = sizeof(guid);
    if (GetByTable(nullptr, name, 278, guid, &size, 0) != ERROR_SUCCESS)
        return 1;
    guid[36] = 0;
    // Only a key of our registration goes: a well-formed GUID whose key names a program and its folder.
    for (int i = 0; i < 36; ++i) {
        const WCHAR c = guid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return 0;
    }
    WCHAR path[260];
    if (!SafeFormatW(path, 260, u"%s{%s}", kPolicy, guid))
        return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    const bool ours =
        RegQueryValueExW(key, u"AppName", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        RegQueryValueExW(key, u"AppPath", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ours)
        return 0;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS)
        return 0;
    DeleteValue(nullptr, name, 278, 0);
    return 1;
}

// --- install-data files ---

namespace {

// One read or write of the install-data file; without the file there is nothing to do, which counts as 1.
template <class Call> DWORD withInstallData(const WCHAR* driverName, Call call) {
    COXAppIFFile file(driverName[0] ? driverName : nullptr);
    if (file.Error())
        return 1;
    return call(file);
}

} // namespace

DWORD CReg::GetCcmFlag(const WCHAR* name, int* out) {
    if (!name || !out)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_, [&](COXAppIFFile& file) { return file.ReadCcmFlag(name, out); });
}
DWORD CReg::GetCcmFilePath(const WCHAR* name, WCHAR* out, DWORD* size) {
    if (!name || !size)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.GetCcmFilePath(name, out, size); });
}
DWORD CReg::GetKeyFileEntry(int region, WCHAR* out, DWORD* size) {
    if (!size)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.ReadKeyFileEntry(region, out, size); });
}
DWORD CReg::GetPreInstallDefaultPrinter(int* out) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.ReadPreInstallDefaultPrinter(out); });
}
DWORD CReg::SetPreInstallDefaultPrinter(int value) {
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.WritePreInstallDefaultPrinter(value); });
}
DWORD CReg::GetCalibrationFlag(const WCHAR* first, const WCHAR* second, int* out) {
    if (!first || !second || !out)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.ReadCalibrationFlag(first, second, out); });
}
DWORD CReg::GetCalibrationFileName(const WCHAR* first, const WCHAR* second, WCHAR* out, DWORD* size) {
    if (!first || !second || !size)
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_, [&](COXAppIFFile& file) {
        return file.ReadCalibrationFileName(first, second, out, size);
    });
}
DWORD CReg::GetRemoteConsoleValue(DWORD id, WCHAR* out, DWORD* size) {
    if (!size || (id != 256 && id != 257))
        return ERROR_INVALID_PARAMETER;
    return withInstallData(driverName_,
                           [&](COXAppIFFile& file) { return file.ReadRemoteConsoleValue(id, out, size); });
}
