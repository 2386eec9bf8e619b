// vkctl printticket: the driver's PrintTicket provider reached as the print system reaches it, through
// its registered class, bound to an open printer.
#include "command.h"
#include "printer_handle.h"
#include "vkr/unicode.h"
#include "vkr/win/printticket.h"
#include "vkr/win/registry.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace vkr::vkctl {

// {46AC151B-8490-4531-96CC-55BF2BF19E11}
constexpr CLSID kProviderClass = {0x46AC151B, 0x8490, 0x4531, {0x96, 0xCC, 0x55, 0xBF, 0x2B, 0xF1, 0x9E, 0x11}};

// The class's server is the installed user-interface module.
void registerTicketProvider() {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{46AC151B-8490-4531-96CC-55BF2BF19E11}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        static const char16_t kFile[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Printface.dll";
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kFile), sizeof kFile);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        throw Failure("ticket provider class: " + errorText(static_cast<DWORD>(rc)));
}

namespace {

std::string hresult(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

void check(HRESULT hr, const std::string& what) {
    if (FAILED(hr))
        throw Failure(what + " failed: HRESULT " + hresult(hr));
}

template <class T> struct Owned {
    T* p = nullptr;
    ~Owned() {
        if (p)
            p->Release();
    }
};

struct ComThread {
    ComThread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComThread() { CoUninitialize(); }
};

std::string text(IXMLDOMNode* node) {
    BSTR xml = nullptr;
    check(node->get_xml(&xml), "serialising the document");
    std::string out = narrow(xml ? std::u16string(xml) : std::u16string());
    SysFreeString(xml);
    return out;
}

void newDocument(Owned<IXMLDOMDocument2>& doc) {
    check(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                           reinterpret_cast<void**>(&doc.p)),
          "creating an XML document");
}

void loadDocument(Owned<IXMLDOMDocument2>& doc, const std::string& file) {
    newDocument(doc);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + file);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BSTR xml = SysAllocString(toUtf16(body).c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = doc.p->loadXML(xml, &ok);
    SysFreeString(xml);
    if (hr != S_OK || ok != VARIANT_TRUE)
        throw Failure(file + " is not a well-formed XML document");
}

// The printer's current DEVMODE (level 2), as many bytes as it says it holds.
std::vector<BYTE> printerDevMode(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (needed == 0 || !GetPrinterW(printer, 2, info.data(), needed, &needed))
        failLast("reading the printer's settings");
    const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
    if (!dm)
        throw Failure("the printer has no DEVMODE");
    const auto* bytes = reinterpret_cast<const BYTE*>(dm);
    return std::vector<BYTE>(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
}

int run(const Args& args) {
    args.expect(2, 3);
    const auto& words = args.positional();
    const std::string& operation = words[1];
    const bool takesFile = operation == "apply" || operation == "validate";
    if ((takesFile && words.size() != 3) || (!takesFile && words.size() != 2))
        throw Failure("usage: vkctl printticket PRINTER capabilities|ticket|apply FILE|validate FILE", 2);
    if (operation != "capabilities" && operation != "ticket" && !takesFile)
        throw Failure("unknown operation '" + operation + "'", 2);

    ComThread com;
    Printer printer(words[0], PRINTER_ACCESS_USE | (args.flag("save") ? PRINTER_ACCESS_ADMINISTER : 0));
    Owned<IPrintTicketProvider> provider;
    check(CoCreateInstance(kProviderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPrintTicketProvider,
                           reinterpret_cast<void**>(&provider.p)),
          "creating the ticket provider");
    INT* versions = nullptr;
    INT count = 0;
    check(provider.p->GetSupportedVersions(printer.handle(), &versions, &count), "GetSupportedVersions");
    CoTaskMemFree(versions);
    SHIMOPTS options;
    DWORD flags = 0;
    INT namespaceCount = 0;
    BSTR* namespaces = nullptr;
    check(provider.p->BindPrinter(printer.handle(), 1, &options, &flags, &namespaceCount, &namespaces),
          "BindPrinter");
    for (INT i = 0; i < namespaceCount; ++i)
        SysFreeString(namespaces[i]);
    CoTaskMemFree(namespaces);

    if (operation == "capabilities") {
        Owned<IXMLDOMDocument2> ticket, caps;
        if (auto file = args.option("ticket"))
            loadDocument(ticket, *file);
        check(provider.p->GetPrintCapabilities(ticket.p, &caps.p), "GetPrintCapabilities");
        std::printf("%s\n", text(caps.p).c_str());
    } else if (operation == "ticket") {
        std::vector<BYTE> dm = printerDevMode(printer.handle());
        Owned<IXMLDOMDocument2> ticket;
        newDocument(ticket);
        BSTR empty = SysAllocString(
            u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
            u"printschemaframework\" version=\"1\"/>");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ticket.p->loadXML(empty, &ok);
        SysFreeString(empty);
        check(provider.p->ConvertDevModeToPrintTicket(static_cast<ULONG>(dm.size()),
                                                      reinterpret_cast<PDEVMODEW>(dm.data()), ticket.p),
              "ConvertDevModeToPrintTicket");
        std::printf("%s\n", text(ticket.p).c_str());
    } else if (operation == "apply") {
        Owned<IXMLDOMDocument2> ticket;
        loadDocument(ticket, words[2]);
        std::vector<BYTE> dm = printerDevMode(printer.handle());
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        check(provider.p->ConvertPrintTicketToDevMode(ticket.p, static_cast<ULONG>(dm.size()),
                                                      reinterpret_cast<PDEVMODEW>(dm.data()), &size, &out),
              "ConvertPrintTicketToDevMode");
        std::vector<BYTE> result(reinterpret_cast<BYTE*>(out), reinterpret_cast<BYTE*>(out) + size);
        CoTaskMemFree(out);
        const auto* r = reinterpret_cast<const DEVMODEW*>(result.data());
        std::printf("paper %d\norientation %d\ncopies %d\ncollate %d\n", r->dmPaperSize, r->dmOrientation,
                    r->dmCopies, r->dmCollate);
        if (auto file = args.option("out")) {
            std::ofstream o(*file, std::ios::binary);
            o.write(reinterpret_cast<const char*>(result.data()), std::streamsize(result.size()));
            if (!o.flush())
                throw Failure("cannot write " + *file);
        }
        if (args.flag("save")) {
            DWORD needed = 0;
            GetPrinterW(printer.handle(), 2, nullptr, 0, &needed);
            std::vector<BYTE> info(needed);
            if (needed == 0 || !GetPrinterW(printer.handle(), 2, info.data(), needed, &needed))
                failLast("reading the printer's settings");
            auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
            p2->pDevMode = reinterpret_cast<DEVMODEW*>(result.data());
            if (!SetPrinterW(printer.handle(), 2, info.data(), 0))
                failLast("storing the printer's default settings");
        }
    } else {
        Owned<IXMLDOMDocument2> ticket;
        loadDocument(ticket, words[2]);
        const HRESULT hr = provider.p->ValidatePrintTicket(ticket.p);
        if (FAILED(hr))
            throw Failure("ValidatePrintTicket failed: HRESULT " + hresult(hr));
        std::printf("%s\nHRESULT %s\n", text(ticket.p).c_str(), hresult(hr).c_str());
    }
    provider.p->Release();
    provider.p = nullptr;
    return 0;
}

} // namespace

const Command printTicketCommand{
    "printticket",
    "printticket PRINTER capabilities [--ticket FILE] | ticket | apply FILE [--save] [--out DEVMODE] | "
    "validate FILE",
    "ask the driver's PrintTicket provider for capabilities, the ticket of the settings, or apply a ticket",
    {"ticket", "out"},
    {"save"},
    run};

} // namespace vkr::vkctl
