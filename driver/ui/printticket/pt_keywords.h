// The keyword objects: each knows the Print Schema side of one keyword and reaches the settings
// through its keyword handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printticket/pt_keyword.h"
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_xml_handler.h"

namespace vkr::pt {

class PTHandlerPair;

// A psf Property of that framework name holding one Value of the type (the text qualified when textNs is given).
HRESULT ValueProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name, const std::u16string& text,
                      const WCHAR* textNs, const WCHAR* type);
HRESULT IntegerProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name, int v);

class CPTKeywordManagerBase : public virtual IKeywordRoot {
public:
    // E_INVALIDARG without a pair, E_FAIL when either handler is missing.
    HRESULT Init(PTHandlerPair* pair);

protected:
    CPTKeywordManagerBase(const WCHAR* name, std::u16string ns) : name_(name), ns_(std::move(ns)) {}
    // The checks and the attach that start a validation.
    HRESULT AttachForValidation(IXMLDOMDocument2* ticket);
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

// The whole DEVMODE as one base64 text, so a ticket keeps what no standard keyword says.
class CPageDevmodeSnapshot final : public IPrintCapabilitiesKeyword,
                                   public IPrintTicketKeyword,
                                   public CPTKeywordManagerBase {
public:
    // The longest snapshot text a ticket may carry (the capability's MaxLength).
    static constexpr size_t kMaxLength = 174760;
    explicit CPageDevmodeSnapshot(const std::u16string& privateUri);
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override;
    HRESULT TicketToSettings() override;
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override;
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override;
};

// RFC 4648 base64 on one line, "=" filling the last group.
std::u16string Base64Encode(const BYTE* bytes, size_t length);
// False for any unit outside the alphabet and "=" (units above 0x7F included); stops at "=".
bool Base64Decode(std::u16string_view text, std::vector<BYTE>* bytes);

}  // namespace vkr::pt
