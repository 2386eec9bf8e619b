// The provider's COM entry over the installed "Labels" queue: the class factory and the module lock,
// binding, versions, namespaces and the PrintCapabilities document as xmllint reads it.
#include "printticket/pt_provider.h"

#include "c_data.h"
#include "installed_printer.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace {

using namespace vkr::pt;

const std::u16string kPrivateUri = u"http://schemas.orvex.example/printschema/inkjet/v200";

Ref<IPrintTicketProvider> NewProvider() {
    Ref<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(CLSID_OXPrintTicketProvider, IID_IClassFactory, reinterpret_cast<void**>(factory.put())),
              S_OK);
    Ref<IPrintTicketProvider> provider;
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(provider.put())),
                  S_OK);
    }
    return provider;
}

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(PtComEntry, FactoryAndModuleLock) {
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));

    Ref<IUnknown> unknown;
    ASSERT_EQ(DllGetClassObject(CLSID_OXPrintTicketProvider, IID_IUnknown, reinterpret_cast<void**>(unknown.put())),
              S_OK);
    Ref<IClassFactory> factory;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.put())), S_OK);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IPrintTicketProvider, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    Ref<IUnknown> provider;
    EXPECT_EQ(factory->CreateInstance(unknown.get(), IID_IUnknown, reinterpret_cast<void**>(provider.put())),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(provider.put())), S_OK);
    Ref<IPrintTicketProvider> typed;
    EXPECT_EQ(provider->QueryInterface(IID_IPrintTicketProvider, reinterpret_cast<void**>(typed.put())), S_OK);

    // Live objects do not hold the module; only LockServer does.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

class PtProvider : public InstalledPrinter {
protected:
    // The print system calls its providers on COM threads.
    void SetUp() override {
        InstalledPrinter::SetUp();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override {
        CoUninitialize();
        InstalledPrinter::TearDown();
    }
};

TEST_F(PtProvider, VersionsBindingAndNamespace) {
    Ref<IPrintTicketProvider> p = NewProvider();
    ASSERT_TRUE(p);
    INT* versions = nullptr;
    INT count = 0;
    ASSERT_EQ(p->GetSupportedVersions(printer, &versions, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(versions[0], 1);
    CoTaskMemFree(versions);
    EXPECT_EQ(p->GetSupportedVersions(printer, nullptr, &count), E_INVALIDARG);

    SHIMOPTS options = PTSHIM_NOSNAPSHOT;
    DWORD flags = 0xFFFFFFFF;
    INT n = 0;
    BSTR* namespaces = nullptr;
    EXPECT_EQ(p->BindPrinter(printer, 2, &options, &flags, &n, &namespaces), E_VERSION_NOT_SUPPORTED);
    EXPECT_EQ(namespaces, nullptr);

    ASSERT_EQ(p->BindPrinter(printer, 1, &options, &flags, &n, &namespaces), S_OK);
    EXPECT_EQ(options, PTSHIM_DEFAULT);
    CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(flags, settings->HeaderDword(12));
    CData::Release(settings);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::u16string(namespaces[0]), kPrivateUri);
    EXPECT_EQ(std::u16string(namespaces[1]), std::u16string(kBpeSchema));
    for (int i = 0; i < n; ++i)
        SysFreeString(namespaces[i]);
    CoTaskMemFree(namespaces);
    EXPECT_EQ(p->BindPrinter(printer, 1, nullptr, &flags, &n, &namespaces), E_INVALIDARG);

    BSTR ns = nullptr;
    ASSERT_EQ(p->QueryDeviceNamespace(&ns), S_OK);
    EXPECT_EQ(std::u16string(ns), kPrivateUri);
    SysFreeString(ns);
    EXPECT_EQ(p->QueryDeviceNamespace(nullptr), E_INVALIDARG);
}

TEST_F(PtProvider, CapabilitiesDocumentAsXmllintReadsIt) {
    Ref<IPrintTicketProvider> p = NewProvider();
    SHIMOPTS options;
    DWORD flags;
    INT n;
    BSTR* namespaces = nullptr;
    ASSERT_EQ(p->BindPrinter(printer, 1, &options, &flags, &n, &namespaces), S_OK);
    for (int i = 0; i < n; ++i)
        SysFreeString(namespaces[i]);
    CoTaskMemFree(namespaces);
    Ref<IXMLDOMDocument2> caps;
    EXPECT_EQ(p->GetPrintCapabilities(nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(p->GetPrintCapabilities(nullptr, caps.put()), S_OK);
    const std::string file = (machine.root() / "caps.xml").string();
    VARIANT dest;
    VariantInit(&dest);
    dest.vt = VT_BSTR;
    dest.bstrVal = SysAllocString(vkr::toUtf16(file).c_str());
    ASSERT_EQ(caps->save(dest), S_OK);
    VariantClear(&dest);

    EXPECT_EQ(Shell("xmllint --noout " + file + " 2>&1"), "");
    EXPECT_EQ(Shell("head -c 38 " + file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const std::string xpath = "xmllint --xpath '";
    EXPECT_EQ(Shell(xpath + "local-name(/*)' " + file), "PrintCapabilities");
    EXPECT_EQ(Shell(xpath + "namespace-uri(/*)' " + file),
              "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework");
    EXPECT_EQ(Shell(xpath + "string(/*/@version)' " + file), "1");
    // The declarations on the root, in order, as the text holds them.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    size_t at = 0;
    for (const char* prefix : {"psf", "xsi", "xsd", "oxns200", "psk", "bpe"}) {
        const size_t next = body.find(std::string("xmlns:") + prefix + "=", at);
        ASSERT_NE(next, std::string::npos) << prefix;
        at = next;
    }
}

}  // namespace
