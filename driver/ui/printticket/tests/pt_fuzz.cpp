// Tickets of any content through ConvertPrintTicketToDevMode and ValidatePrintTicket on an installed
// queue: neither may read or write past what the document and the DEVMODE hold.
#include "printticket/pt_provider.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/spooler.h"

#include <cstdlib>
#include <string>
#include <vector>

// Turns arbitrary bytes into a ticket document and passes it to a ticket provider bound to a real
// queue. The first input builds a single Queue, which sets up the printer, binds the provider and
// keeps a copy of the queue's DEVMODE; later inputs share it. Load drops bytes that do not parse
// as XML, so only well-formed documents reach the conversion and then the validation. The HRESULTs
// of both calls are ignored, as a refused ticket is a normal outcome.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace {

struct Queue {
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    vkr::pt::Ref<IPrintTicketProvider> provider;
    std::vector<BYTE> devmode;

    Queue() {
        const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " setup --printer Labels --port FILE:" +
                                (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
        std::u16string name = u"Labels";
        if (!OpenPrinterW(name.data(), &printer, nullptr))
            std::abort();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        vkr::pt::Ref<IClassFactory> factory;
        DllGetClassObject(vkr::pt::CLSID_OXPrintTicketProvider, IID_IClassFactory,
                          reinterpret_cast<void**>(factory.put()));
        factory->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(provider.put()));
        SHIMOPTS options;
        DWORD flags;
        INT n = 0;
        BSTR* namespaces = nullptr;
        // BindPrinter has to succeed before the first conversion. It also hands over an array of n
        // strings, so each string is freed first and then the array that holds them.
        if (provider->BindPrinter(printer, 1, &options, &flags, &n, &namespaces) != S_OK)
            std::abort();
        for (INT i = 0; i < n; ++i)
            SysFreeString(namespaces[i]);
        CoTaskMemFree(namespaces);
        DWORD needed = 0;
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        GetPrinterW(printer, 2, info.data(), needed, &needed);
        const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
        const auto* bytes = reinterpret_cast<const BYTE*>(dm);
        // The driver's private data follows the public part, so the copy spans dmSize plus
        // dmDriverExtra bytes.
        devmode.assign(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
    }
};

vkr::pt::Ref<IXMLDOMDocument2> Load(const uint8_t* data, size_t size) {
    vkr::pt::Ref<IXMLDOMDocument2> doc;
    CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                     reinterpret_cast<void**>(doc.put()));
    const std::u16string text = vkr::toUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    vkr::pt::Bstr xml(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!doc || doc->loadXML(xml.get(), &ok) != S_OK || ok != VARIANT_TRUE)
        doc.reset();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Queue queue;
    vkr::pt::Ref<IXMLDOMDocument2> ticket = Load(data, size);
    if (!ticket)
        return 0;
    // A fresh copy for each input, exactly as long as the DEVMODE, keeps one ticket's run from
    // changing the next one's start.
    std::vector<BYTE> in(queue.devmode);
    ULONG outSize = 0;
    PDEVMODEW out = nullptr;
    queue.provider->ConvertPrintTicketToDevMode(ticket.get(), static_cast<ULONG>(in.size()),
                                                reinterpret_cast<PDEVMODEW>(in.data()), &outSize, &out);
    // CoTaskMemFree accepts null, so a conversion that produced nothing needs no check.
    CoTaskMemFree(out);
    queue.provider->ValidatePrintTicket(ticket.get());
    return 0;
}
