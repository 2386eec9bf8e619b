// The keyword objects: each knows the Print Schema side of one keyword and reaches the settings
// through its keyword handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printticket/pt_keyword.h"
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_tables.h"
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
    // The three ticket operations and the capability of a Feature with options.
    HRESULT ReadFeatureOption();
    HRESULT WriteFeatureOption(IXMLDOMDocument2* ticket, IXMLDOMElement** option);
    HRESULT ValidateFeature(IXMLDOMDocument2* ticket);
    HRESULT WriteFeatureCapabilities(IXMLDOMDocument2** document);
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

// PageOrientation and JobCollateAllDocuments: Features whose handler maps options to one setting.
template <class Handler>
class CFeatureKeyword final : public IPrintCapabilitiesKeyword, public IPrintTicketKeyword, public CPTKeywordManagerBase {
public:
    explicit CFeatureKeyword(const WCHAR* name) : CPTKeywordManagerBase(name, kPrintSchemaKeywords) {}
    HRESULT Bind(PTHandlerPair* pair) {
        const HRESULT hr = Init(pair);
        if (hr == S_OK)
            handler_ = std::make_unique<Handler>(ink_);
        return hr;
    }
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override {
        if (document && initialized_ && !dynamic_cast<Handler*>(handler_.get()))
            return E_FAIL;
        return WriteFeatureCapabilities(document);
    }
    HRESULT TicketToSettings() override { return ReadFeatureOption(); }
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override { return WriteFeatureOption(ticket, nullptr); }
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override { return ValidateFeature(ticket); }
};
using CPageOrientation = CFeatureKeyword<COXInkPageOrientation>;
using CJobCollateAllDocuments = CFeatureKeyword<COXInkJobCollateAllDocuments>;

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
