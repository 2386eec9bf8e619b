// What the provider tests share: the provider as the print system makes it, tickets from text, documents
// as text and files, and a provider bound to an installed queue.
#pragma once

#include "printticket/pt_ink_handler.h"
#include "printticket/pt_provider.h"

#include "c_data.h"
#include "installed_printer.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

// Supplies the steps that provider tests repeat, from creating the object to reading its output.
// PtProvider adds COM to an installed printer, and PtBound goes on to bind a provider and copy the
// printer's settings into a DEVMODE that tests may edit. A typical test changes that copy, builds
// a ticket from a fragment, converts it and inspects the result. Buffers that the provider returns
// belong to the caller and are freed here or in the test.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace vkr::pt::testing {

// Reports failures with EXPECT because gtest's ASSERT macros need a function returning void. A
// failure therefore gives an empty Ref, which the caller has to check before using it.
inline Ref<IPrintTicketProvider> NewProvider() {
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

inline HRESULT Save(IXMLDOMDocument2* doc, const std::string& file) {
    VARIANT dest;
    VariantInit(&dest);
    dest.vt = VT_BSTR;
    dest.bstrVal = SysAllocString(vkr::toUtf16(file).c_str());
    const HRESULT hr = doc->save(dest);
    // Clearing the variant also frees the BSTR it holds, so the string must not be freed
    // separately.
    VariantClear(&dest);
    return hr;
}

// Returns standard output without its trailing newlines, so results compare directly with
// literals. The exit status is dropped, and stderr is included only if the command redirects it. A
// command that cannot be started gives an empty string.
inline std::string Shell(const std::string& command) {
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

// A ticket document from text, in the framework, keywords and XML Schema namespaces.
inline Ref<IXMLDOMDocument2> Ticket(const std::u16string& body) {
    Ref<IXMLDOMDocument2> doc;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(doc.put())),
              S_OK);
    // The body becomes the content of the root element. A fragment may use these four prefixes
    // freely but has to declare any other one itself.
    const std::u16string text =
        u"<psf:PrintTicket version=\"1\" "
        u"xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
        u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
        body + u"</psf:PrintTicket>";
    Bstr xml(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(doc->loadXML(xml.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return doc;
}

inline std::string Xml(IXMLDOMNode* node) {
    Bstr text;
    node->get_xml(text.put());
    return vkr::toUtf8(text.str());
}

// The strings go first because their pointers are stored in the array. Strings and array come from
// different allocators, so each needs its own release call.
inline void FreeNamespaces(BSTR* namespaces, INT n) {
    for (int i = 0; i < n; ++i)
        SysFreeString(namespaces[i]);
    CoTaskMemFree(namespaces);
}

class PtProvider : public InstalledPrinter {
protected:
    // The print system calls its providers on COM threads.
    void SetUp() override {
        InstalledPrinter::SetUp();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override {
        // Reverses SetUp: COM is left before the base fixture takes the printer down.
        CoUninitialize();
        InstalledPrinter::TearDown();
    }
};

class PtBound : public PtProvider {
protected:
    void SetUp() override {
        PtProvider::SetUp();
        Bind();
    }
    // A second queue of another model in place of "Labels".
    void UseQueue(const std::string& name, const std::string& driver) {
        const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " setup --printer " + name +
                                " --port FILE:" + (machine.root() / (name + ".prn")).string() + " --driver " + driver +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The handle is cleared after closing, so if the open below fails the member does not keep
        // a closed handle.
        ClosePrinter(printer);
        printer = nullptr;
        printerName = vkr::toUtf16(name);
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));
        // Binding again replaces both the provider and the DEVMODE copy, which would otherwise
        // still describe the previous queue.
        Bind();
    }
    // Creates a fresh provider, binds it at version 1, then copies the DEVMODE from separately
    // opened settings. The bytes are copied before the settings are released, so tests can edit
    // them freely.
    void Bind() {
        provider = NewProvider();
        SHIMOPTS options;
        DWORD flags;
        INT n;
        BSTR* namespaces = nullptr;
        ASSERT_EQ(provider->BindPrinter(printer, 1, &options, &flags, &n, &namespaces), S_OK);
        FreeNamespaces(namespaces, n);
        CData* s = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        ASSERT_NE(s, nullptr);
        const auto* bytes = reinterpret_cast<const BYTE*>(s->GetDevMode());
        devmode.assign(bytes, bytes + kDriverDevModeSize);
        CData::Release(s);
    }
    // Points into the vector, so a pointer kept across another Bind may dangle; call it again
    // instead.
    DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(devmode.data()); }
    // The copies the ticket leaves, starting from the given count.
    int convertedCopies(const std::u16string& body, short from) {
        // Overwrites the shared DEVMODE's count, and the change stays after the call.
        dm()->dmCopies = from;
        Ref<IXMLDOMDocument2> t = Ticket(body);
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        EXPECT_EQ(provider->ConvertPrintTicketToDevMode(t.get(), kDriverDevModeSize, dm(), &size, &out), S_OK);
        EXPECT_EQ(size, kDriverDevModeSize);
        // -1 marks a conversion that returned no DEVMODE, a number the count limits cannot
        // produce.
        const int copies = out ? out->dmCopies : -1;
        CoTaskMemFree(out);
        return copies;
    }
    Ref<IPrintTicketProvider> provider;
    std::vector<BYTE> devmode;
};

}  // namespace vkr::pt::testing
