// The provider's COM entry: the class factory, the provider object and the context that each call
// builds over the driver-side objects and destroys before it returns.
#pragma once

#include <map>
#include <memory>

#include "printticket/pt_ink_handler.h"
#include "printticket/pt_keyword.h"
#include "printticket/pt_query.h"
#include "printticket/pt_xml_handler.h"
#include "vkr/win/printticket.h"

namespace vkr::pt {

// {46AC151B-8490-4531-96CC-55BF2BF19E11}
inline constexpr CLSID CLSID_OXPrintTicketProvider = {
    0x46AC151B, 0x8490, 0x4531, {0x96, 0xCC, 0x55, 0xBF, 0x2B, 0xF1, 0x9E, 0x11}};

// The document handler and the driver-side handler of one DEVMODE load.
class PTHandlerPair {
public:
    // Takes ownership of both handlers. Members are destroyed in reverse order of declaration, so
    // ink_ goes before xml_, and the unique_ptr members make a pair movable but not copyable.
    PTHandlerPair(std::unique_ptr<CPTXmlHandler> xml, std::unique_ptr<COXInkHandler> ink)
        : xml_(std::move(xml)), ink_(std::move(ink)) {}
    // Lent, not given: the pointer is valid only while this pair keeps the object, and is null if
    // the pair was built from an empty unique_ptr.
    CPTXmlHandler* Xml() const { return xml_.get(); }
    COXInkHandler* Ink() const { return ink_.get(); }

private:
    std::unique_ptr<CPTXmlHandler> xml_;
    std::unique_ptr<COXInkHandler> ink_;
};

class CPTHandler {
public:
    virtual ~CPTHandler() = default;
    HRESULT CreatePair(IXMLDOMDocument2* ticket, HANDLE printer, ULONG size, const void* devmode,
                       const std::u16string& privateUri, std::unique_ptr<PTHandlerPair>* out);
    // The pair is only lent as a raw pointer, while the new keyword passes to the caller as a
    // unique_ptr.
    HRESULT CreateKeyword(const PtKeywordKey& key, PTHandlerPair* pair, std::unique_ptr<IKeywordRoot>* out);
    HRESULT CreateCapabilities(PTHandlerPair* pair, IXMLDOMDocument2** out);
};

class PTCallContext {
public:
    explicit PTCallContext(HANDLE printer);
    ~PTCallContext();

    HRESULT GetSupportedVersions(INT** versions, INT* count);
    HRESULT BindPrinter(INT version, SHIMOPTS* options, DWORD* flags, INT* namespaceCount, BSTR** namespaces);
    HRESULT QueryDeviceNamespace(BSTR* ns);
    HRESULT ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG sizeIn, PDEVMODEW devmodeIn,
                                        ULONG* sizeOut, PDEVMODEW* devmodeOut);
    HRESULT ConvertDevModeToPrintTicket(ULONG size, PDEVMODEW devmode, IXMLDOMDocument2* ticket);
    HRESULT GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** capabilities);
    HRESULT ValidatePrintTicket(IXMLDOMDocument2* ticket);

private:
    using KeywordMap = std::map<PtKeywordKey, std::unique_ptr<IKeywordRoot>>;
    enum class Walk { Capabilities, TicketToSettings, SettingsToTicket, Validate };

    HRESULT LoadDevMode(IXMLDOMDocument2* ticket, ULONG size, const void* devmode);
    void BuildKeywords(const PtKeywordList& keys);
    HRESULT BuildAllKeywords();
    HRESULT ForEachKeyword(Walk walk, IXMLDOMDocument2* document, IXMLDOMDocument2** capabilities);
    HRESULT ApplyTicket();
    HRESULT ReturnDevMode(ULONG* sizeOut, PDEVMODEW* devmodeOut);

    HANDLE printer_;
    // CreateKeyword takes this pair, and default member destruction runs in reverse order, so
    // declaring it ahead of map_ keeps the handlers in place while the keyword objects are
    // destroyed.
    std::unique_ptr<PTHandlerPair> pair_;
    std::unique_ptr<CPTHandler> factory_;
    std::unique_ptr<COXInkQueryPrintTicket> keywords_;
    // Sorted by name and then namespace, so iterating the map itself would start at
    // JobAPPrinterUtilityPath. The order with the snapshot first exists only in kKeywordRows and
    // in lists made from it by AllKeywords.
    std::unique_ptr<KeywordMap> map_;
};

// The module's lock count, moved only by LockServer.
LONG ModuleLockCount();

}  // namespace vkr::pt
