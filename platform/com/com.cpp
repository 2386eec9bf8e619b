// COM basics: GUID text forms, per-thread apartments, the in-process server table and class lookup.
#include "vkr/com_classes.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/com.h"
#include "vkr/win/modules.h"
#include "vkr/win/registry.h"
#include "vkr/win/system.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

VKR_API const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
VKR_API const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
VKR_API const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
VKR_API const IID IID_ISequentialStream = {
    0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
VKR_API const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads n hexadecimal digits at text[pos].
bool readHex(const WCHAR* text, size_t pos, int n, uint64_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexDigit(text[pos + i]);
        if (d < 0)
            return false;
        out = out << 4 | uint64_t(d);
    }
    return true;
}

bool parseGuid(LPCOLESTR text, GUID& g) {
    if (!text || vkr::wideLength(text) != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return false;
    uint64_t v;
    if (!readHex(text, 1, 8, v))
        return false;
    g.Data1 = uint32_t(v);
    if (!readHex(text, 10, 4, v))
        return false;
    g.Data2 = uint16_t(v);
    if (!readHex(text, 15, 4, v))
        return false;
    g.Data3 = uint16_t(v);
    static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, kByteAt[i], 2, v))
            return false;
        g.Data4[i] = uint8_t(v);
    }
    return true;
}

std::u16string guidText(REFGUID g) {
    char buf[40];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return vkr::toUtf16(buf);
}

// Apartment state of a thread: how often it initialised COM and in which mode.
struct Apartment {
    int count = 0;
    bool multithreaded = false;
};
thread_local Apartment tApartment;
std::atomic<int> gInitialisedThreads{0};

bool initialised() {
    // A thread that did not initialise may still use the multithreaded apartment while another thread
    // holds it, as on Windows.
    return tApartment.count > 0 || gInitialisedThreads.load() > 0;
}

struct ServerModule {
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

struct Servers {
    std::mutex lock;
    // Keyed by the upper-cased module path from the registry: one load per server module.
    std::map<std::u16string, ServerModule> byPath;
    std::vector<std::pair<CLSID, vkr::com::ClassCreator>> builtins;
};
Servers& servers() {
    static Servers* s = new Servers;
    return *s;
}

// Class factory of the platform's own classes.
class BuiltinFactory final : public vkr::com::SingleInterface<IClassFactory, IID_IClassFactory> {
public:
    explicit BuiltinFactory(vkr::com::ClassCreator c) : creator_(c) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return creator_(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    vkr::com::ClassCreator creator_;
};

// The server module path of a class: default value of HKCR\CLSID\{...}\InprocServer32.
HRESULT serverPath(REFCLSID clsid, std::u16string& path) {
    std::u16string key = u"CLSID\\" + guidText(clsid) + u"\\InprocServer32";
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &size);
    std::u16string value;
    if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
        value.resize(size / sizeof(WCHAR) + 1);
        DWORD got = DWORD(value.size() * sizeof(WCHAR));
        st = RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got);
        value.resize(st == ERROR_SUCCESS ? vkr::wideLength(value.c_str()) : 0);
    }
    RegCloseKey(h);
    if (value.empty())
        return REGDB_E_CLASSNOTREG;
    if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::u16string expanded(n, u'\0');
        if (n && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), n) == n) {
            expanded.resize(n - 1);
            value = expanded;
        }
    }
    path = value;
    return S_OK;
}

} // namespace

namespace vkr::com {

bool registerBuiltinClass(const CLSID& clsid, ClassCreator creator) {
    Servers& s = servers();
    std::lock_guard g(s.lock);
    s.builtins.emplace_back(clsid, creator);
    return true;
}

} // namespace vkr::com

VKR_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid)
        return E_INVALIDARG;
    GUID g;
    if (!parseGuid(lpsz, g))
        return CO_E_CLASSSTRING;
    *pclsid = g;
    return S_OK;
}

VKR_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid)
        return E_INVALIDARG;
    GUID g;
    if (!parseGuid(lpsz, g))
        return E_INVALIDARG;
    *lpiid = g;
    return S_OK;
}

VKR_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < CHARS_IN_GUID)
        return 0;
    std::u16string t = guidText(rguid);
    std::copy(t.begin(), t.end(), lpsz);
    lpsz[t.size()] = 0;
    return CHARS_IN_GUID;
}

VKR_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz)
        return E_INVALIDARG;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
    if (!p)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, p, CHARS_IN_GUID);
    *lplpsz = p;
    return S_OK;
}

VKR_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return StringFromCLSID(rclsid, lplpsz);
}

VKR_API HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid)
        return E_INVALIDARG;
    std::random_device random;
    BYTE bytes[16];
    for (BYTE& b : bytes)
        b = static_cast<BYTE>(random());
    std::memcpy(pguid, bytes, sizeof bytes);
    pguid->Data3 = static_cast<WORD>((pguid->Data3 & 0x0FFF) | 0x4000);
    pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

VKR_API RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) {
    if (!Uuid || !StringUuid)
        return RPC_S_INVALID_ARG;
    const std::u16string braced = guidText(*Uuid);
    auto* p = new (std::nothrow) WCHAR[37];
    if (!p)
        return RPC_S_OUT_OF_MEMORY;
    for (size_t i = 0; i < 36; ++i) {
        const WCHAR c = braced[i + 1];
        p[i] = c >= u'A' && c <= u'F' ? static_cast<WCHAR>(c + 32) : c;
    }
    p[36] = 0;
    *StringUuid = p;
    return RPC_S_OK;
}

VKR_API RPC_STATUS RpcStringFreeW(RPC_WSTR* String) {
    if (!String)
        return RPC_S_INVALID_ARG;
    delete[] * String;
    *String = nullptr;
    return RPC_S_OK;
}

VKR_API HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    const bool mta = !(dwCoInit & COINIT_APARTMENTTHREADED);
    Apartment& a = tApartment;
    if (a.count > 0) {
        if (a.multithreaded != mta)
            return RPC_E_CHANGED_MODE;
        ++a.count;
        return S_FALSE;
    }
    a.count = 1;
    a.multithreaded = mta;
    ++gInitialisedThreads;
    return S_OK;
}

VKR_API HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

VKR_API void CoUninitialize(void) {
    Apartment& a = tApartment;
    if (a.count == 0)
        return;
    if (--a.count == 0 && --gInitialisedThreads == 0)
        CoFreeUnusedLibraries();
}

VKR_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!initialised())
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    Servers& s = servers();
    {
        std::lock_guard g(s.lock);
        for (auto& [clsid, creator] : s.builtins) {
            if (clsid == rclsid) {
                auto* f = new (std::nothrow) BuiltinFactory(creator);
                if (!f)
                    return E_OUTOFMEMORY;
                HRESULT hr = f->QueryInterface(riid, ppv);
                f->Release();
                return hr;
            }
        }
    }
    std::u16string path;
    if (HRESULT hr = serverPath(rclsid, path); FAILED(hr))
        return hr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    {
        std::lock_guard g(s.lock);
        std::u16string key = vkr::upperCopy(path);
        auto it = s.byPath.find(key);
        if (it == s.byPath.end()) {
            ServerModule m;
            m.module = LoadLibraryW(path.c_str());
            if (!m.module) {
                vkr::logLine("com", "server module does not load: " + vkr::toUtf8(path));
                return CO_E_DLLNOTFOUND;
            }
            m.getClassObject =
                reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m.module, "DllGetClassObject"));
            m.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m.module, "DllCanUnloadNow"));
            if (!m.getClassObject) {
                FreeLibrary(m.module);
                return CO_E_ERRORINDLL;
            }
            it = s.byPath.emplace(key, m).first;
        }
        getClassObject = it->second.getClassObject;
    }
    // Outside the lock: the server may create further objects through COM.
    HRESULT hr = getClassObject(rclsid, riid, ppv);
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

VKR_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                 LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

VKR_API void CoFreeUnusedLibraries(void) {
    Servers& s = servers();
    std::vector<HMODULE> unload;
    {
        std::lock_guard g(s.lock);
        for (auto it = s.byPath.begin(); it != s.byPath.end();) {
            // A server without DllCanUnloadNow stays loaded: nothing says its objects are gone.
            if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
                unload.push_back(it->second.module);
                it = s.byPath.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE m : unload)
        FreeLibrary(m);
}

VKR_API void CoFreeUnusedLibrariesEx(DWORD, DWORD) {
    CoFreeUnusedLibraries();
}
