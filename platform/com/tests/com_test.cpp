#include "comserver.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/com.h"
#include "vkr/win/modules.h"
#include "vkr/win/registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using vkr::testing::Machine;

namespace {

// {5D1B6C2C-93E4-4F1A-8C0B-2E7A4D9F1103}: registered to the test server, which does not know it.
constexpr CLSID kForeign = {0x5D1B6C2C, 0x93E4, 0x4F1A, {0x8C, 0x0B, 0x2E, 0x7A, 0x4D, 0x9F, 0x11, 0x03}};
// {5D1B6C2D-93E4-4F1A-8C0B-2E7A4D9F1103}: registered to a module that does not exist.
constexpr CLSID kMissingModule = {
    0x5D1B6C2D, 0x93E4, 0x4F1A, {0x8C, 0x0B, 0x2E, 0x7A, 0x4D, 0x9F, 0x11, 0x03}};
// {5D1B6C2E-93E4-4F1A-8C0B-2E7A4D9F1103}: never registered.
constexpr CLSID kUnknown = {0x5D1B6C2E, 0x93E4, 0x4F1A, {0x8C, 0x0B, 0x2E, 0x7A, 0x4D, 0x9F, 0x11, 0x03}};

void registerServer(REFCLSID clsid, const std::u16string& module) {
    WCHAR text[CHARS_IN_GUID];
    ASSERT_EQ(StringFromGUID2(clsid, text, CHARS_IN_GUID), CHARS_IN_GUID);
    std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                             DWORD((module.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

bool serverLoaded() {
    return GetModuleHandleW(u"vkrcomtest.so") != nullptr;
}

class ComServer : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = vkr::toUtf16((vkr::testing::outDir() / "vkrcomtest.so").string());
        registerServer(CLSID_ComTestAdder, module_);
        registerServer(kForeign, module_);
        registerServer(kMissingModule, u"C:\\Windows\\System32\\nosuchserver.dll");
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        EXPECT_FALSE(serverLoaded());
    }
    Machine machine_;
    std::u16string module_;
};

} // namespace

TEST_F(ComServer, CreatesThroughTheRegistryAndUnloadsWhenUnused) {
    IComTestAdder* adder = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IComTestAdder,
                               reinterpret_cast<void**>(&adder)),
              S_OK);
    ASSERT_NE(adder, nullptr);
    LONG sum = 0;
    EXPECT_EQ(adder->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    ASSERT_TRUE(serverLoaded());

    // A second object comes from the module already loaded.
    IUnknown* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestAdder, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    auto live = reinterpret_cast<LONG (*)()>(
        GetProcAddress(GetModuleHandleW(u"vkrcomtest.so"), "ComTestLiveObjects"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live(), 2); // the factories are gone, the two objects live

    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    EXPECT_EQ(second->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(serverLoaded());
    EXPECT_EQ(adder->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
}

TEST_F(ComServer, LockServerKeepsTheModule) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestAdder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    ASSERT_TRUE(serverLoaded());

    // Aggregation is refused by the server's factory, and the answer passes through unchanged.
    IUnknown* obj = nullptr;
    IUnknown* outer = reinterpret_cast<IUnknown*>(&obj);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestAdder, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&obj)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(obj, nullptr);

    ASSERT_EQ(CoGetClassObject(CLSID_ComTestAdder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(serverLoaded());
}

TEST_F(ComServer, FailuresOfClassLookup) {
    struct Case {
        const CLSID* clsid;
        DWORD context;
        HRESULT expected;
    };
    const Case cases[] = {
        {&kUnknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {&kForeign, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE},
        {&kMissingModule, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {&CLSID_ComTestAdder, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    // The interface the object lacks.
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    CoFreeUnusedLibraries();
}

TEST(Com, ApartmentsAreCountedPerThread) {
    Machine m;
    void* out = reinterpret_cast<void*>(1);
    HRESULT other = S_OK;
    // A thread of its own that never initialised, while no other thread has.
    std::thread([&] { other = CoCreateInstance(kUnknown, nullptr, CLSCTX_ALL, IID_IUnknown, &out); }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST(Com, NewGuidsAreVersion4AndTheirRpcFormHasNoBraces) {
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
    const UUID g = {0x46AC151B, 0x8490, 0x4531, {0x96, 0xCC, 0x55, 0xBF, 0x2B, 0xF1, 0x9E, 0x11}};
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&g, &text), RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"46ac151b-8490-4531-96cc-55bf2bf19e11");
    EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(UuidToStringW(&g, nullptr), RPC_S_INVALID_ARG);
}

TEST(Com, GuidTextForms) {
    const GUID g = {0x46AC151B, 0x8490, 0x4531, {0x96, 0xCC, 0x55, 0xBF, 0x2B, 0xF1, 0x9E, 0x11}};
    WCHAR text[CHARS_IN_GUID];
    EXPECT_EQ(StringFromGUID2(g, text, CHARS_IN_GUID - 1), 0);
    ASSERT_EQ(StringFromGUID2(g, text, CHARS_IN_GUID), CHARS_IN_GUID);
    EXPECT_EQ(std::u16string(text), u"{46AC151B-8490-4531-96CC-55BF2BF19E11}");

    CLSID back{};
    EXPECT_EQ(CLSIDFromString(u"{46ac151b-8490-4531-96cc-55bf2bf19e11}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, g));
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, g));
    // Data4 is compared whole: a change in its last byte is another identifier.
    GUID other = g;
    other.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(other, g));

    const char16_t* bad[] = {u"46AC151B-8490-4531-96CC-55BF2BF19E11",
                             u"{46AC151B-8490-4531-96CC-55BF2BF19E1}",
                             u"{46AC151B-8490-4531-96CC-55BF2BF19E11 ",
                             u"{46AC151B 8490-4531-96CC-55BF2BF19E11}",
                             u"{46AC151G-8490-4531-96CC-55BF2BF19E11}",
                             u"{46AC151B-8490-4531-96CC-55BF2BF19E11}x",
                             u""};
    for (const char16_t* b : bad) {
        EXPECT_EQ(CLSIDFromString(b, &back), CO_E_CLASSSTRING) << vkr::toUtf8(b);
        EXPECT_EQ(IIDFromString(b, &iid), E_INVALIDARG);
    }
    EXPECT_EQ(CLSIDFromString(nullptr, &back), CO_E_CLASSSTRING);

    LPOLESTR owned = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &owned), S_OK);
    EXPECT_EQ(std::u16string(owned), text);
    CoTaskMemFree(owned);
}

namespace {

// Counts references, to see what VariantCopy and VariantClear do with interfaces.
class Counted final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

} // namespace

TEST(Com, VariantsOwnTheirStringsAndReferences) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    EXPECT_EQ(a.vt, VT_EMPTY);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"psk:PageMediaSize");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    ASSERT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(std::u16string(b.bstrVal), u"psk:PageMediaSize");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);

    Counted obj;
    a.vt = VT_UNKNOWN;
    a.punkVal = &obj;
    obj.AddRef();
    ASSERT_EQ(VariantCopy(&b, &a), S_OK); // frees b's string, takes a reference
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(obj.refs, 1u);

    a.vt = 0x7F; // no such type: nothing is touched
    a.lVal = 5;
    EXPECT_EQ(VariantClear(&a), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&b, &a), DISP_E_BADVARTYPE);
    EXPECT_EQ(a.lVal, 5);
}

TEST(Com, MemoryStreams) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    std::string text(10000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    ULONG n = 0;
    for (size_t off = 0; off < text.size(); off += 333) {
        ULONG chunk = ULONG(std::min<size_t>(333, text.size() - off));
        ASSERT_EQ(s->Write(text.data() + off, chunk, &n), S_OK);
        EXPECT_EQ(n, chunk);
    }
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, text.size());

    LARGE_INTEGER move;
    move.QuadPart = -10;
    ULARGE_INTEGER pos;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, text.size() - 10);
    char tail[32] = {};
    ASSERT_EQ(s->Read(tail, sizeof tail, &n), S_OK);
    EXPECT_EQ(n, 10u); // reading stops at the end
    EXPECT_EQ(std::string(tail, n), text.substr(text.size() - 10));
    move.QuadPart = -1;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

    IStream* clone = nullptr;
    ASSERT_EQ(s->Clone(&clone), S_OK);
    move.QuadPart = 0;
    clone->Seek(move, STREAM_SEEK_SET, nullptr);
    char head[5];
    ASSERT_EQ(clone->Read(head, 5, &n), S_OK);
    EXPECT_EQ(std::string(head, 5), "abcde");

    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
    auto* p = static_cast<const char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, text.data(), text.size()), 0);
    GlobalUnlock(h);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(clone->Release(), 0u);
}
