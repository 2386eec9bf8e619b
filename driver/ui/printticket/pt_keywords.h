// The keyword objects: each knows the Print Schema side of one keyword and reaches the settings
// through its keyword handler.
#pragma once

#include <memory>
#include <string>

#include "printticket/pt_keyword.h"
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_xml_handler.h"

namespace vkr::pt {

class PTHandlerPair;

class CPTKeywordManagerBase : public virtual IKeywordRoot {
public:
    // E_INVALIDARG without a pair, E_FAIL when either handler is missing.
    HRESULT Init(PTHandlerPair* pair);

protected:
    CPTKeywordManagerBase(const WCHAR* name, std::u16string ns) : name_(name), ns_(std::move(ns)) {}
    // The ticket's root, or null.
    IXMLDOMElement* TicketRoot() const { return xml_ ? xml_->Root() : nullptr; }
    // An integer ParameterInit of the keywords namespace, replacing one of the same name.
    HRESULT WriteParameterInit(const std::u16string& name, int value);
    // A ParameterDef holding DataType, UnitType, the integer range, Mandatory and the display name.
    HRESULT WriteIntegerParameterDef(IXMLDOMElement* root, const std::u16string& name, const WCHAR* unit,
                                     int multiple, int maximum, int minimum, int fallback,
                                     const std::u16string& displayName);

    PTHandlerPair* pair_ = nullptr;
    CPTXmlHandler* xml_ = nullptr;
    COXInkHandler* ink_ = nullptr;
    std::unique_ptr<IOemKeywordHandler> handler_;
    std::u16string name_, ns_;
    bool initialized_ = false;
};

class CJobCopiesAllDocuments final : public IPrintCapabilitiesKeyword,
                                     public IPrintTicketKeyword,
                                     public CPTKeywordManagerBase {
public:
    CJobCopiesAllDocuments();
    HRESULT Bind(PTHandlerPair* pair);
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override;
    HRESULT TicketToSettings() override;
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override;
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override;
};

}  // namespace vkr::pt
