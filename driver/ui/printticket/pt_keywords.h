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

// A psf Property of that framework name holding one Value of the type (the text qualified when textNs is
// given).
HRESULT ValueProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name,
                      const std::u16string& text, const WCHAR* textNs, const WCHAR* type);
HRESULT IntegerProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name, int v);
// The root of a document handed in by address; E_INVALIDARG without one.
HRESULT DocumentRoot(IXMLDOMDocument2** document, Ref<IXMLDOMElement>* root);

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
    // One Option of a capability's Feature with its constraint and display name; S_FALSE when the value
    // has no option name or the element cannot be made.
    HRESULT WriteOption(IXMLDOMElement* feature, int value, int constraint, const std::u16string& displayName,
                        PtKeywordKey* name, Ref<IXMLDOMElement>* option);
    // The Feature appended to the document's root with its selection type and display name.
    HRESULT WriteFeatureHead(IXMLDOMDocument2** document, int selectionType,
                             const std::u16string& displayName, Ref<IXMLDOMElement>* root,
                             Ref<IXMLDOMElement>* feature);
    // The checks and the attach that start a validation.
    HRESULT AttachForValidation(IXMLDOMDocument2* ticket);
    // A validation that reads the ticket into the settings, whatever comes of it, and writes them back.
    template <class Keyword> static HRESULT ReadThenRewrite(Keyword* k, IXMLDOMDocument2* ticket) {
        if (HRESULT hr = k->AttachForValidation(ticket); hr != S_OK)
            return hr;
        k->TicketToSettings();
        return FAILED(k->SettingsToTicket(ticket)) ? E_FAIL : S_OK;
    }
    template <class Handler> HRESULT BindHandler(PTHandlerPair* pair) {
        const HRESULT hr = Init(pair);
        if (hr == S_OK)
            handler_ = std::make_unique<Handler>(ink_);
        return hr;
    }
    // The keyword's handler of that class, prepared; null when there is none or it cannot prepare.
    template <class Handler> Handler* PreparedHandler() {
        auto* h = dynamic_cast<Handler*>(handler_.get());
        return initialized_ && h && h->Prepare() == S_OK ? h : nullptr;
    }
    // The ticket's root, or null.
    IXMLDOMElement* TicketRoot() const { return xml_ ? xml_->Root() : nullptr; }
    // An integer ParameterInit of the keywords namespace, replacing one of the same name.
    HRESULT WriteParameterInit(const std::u16string& name, int value);
    // A ParameterDef holding DataType, UnitType, the integer range, Mandatory (a keyword) and the display
    // name when there is one.
    HRESULT WriteIntegerParameterDef(IXMLDOMElement* root, const std::u16string& name, const WCHAR* unit,
                                     int multiple, int maximum, int minimum, int fallback,
                                     const WCHAR* mandatory, const std::u16string& displayName);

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
    CJobCopiesAllDocuments() : CPTKeywordManagerBase(u"JobCopiesAllDocuments", kPrintSchemaKeywords) {}
    HRESULT Bind(PTHandlerPair* pair) { return BindHandler<COXInkJobCopiesAllDocuments>(pair); }
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override;
    HRESULT TicketToSettings() override;
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override;
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override;
};

// PageOrientation and JobCollateAllDocuments: Features whose handler maps options to one setting.
template <class Handler>
class CFeatureKeyword final : public IPrintCapabilitiesKeyword,
                              public IPrintTicketKeyword,
                              public CPTKeywordManagerBase {
public:
    explicit CFeatureKeyword(const WCHAR* name) : CPTKeywordManagerBase(name, kPrintSchemaKeywords) {}
    HRESULT Bind(PTHandlerPair* pair) { return BindHandler<Handler>(pair); }
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override {
        if (document && initialized_ && !dynamic_cast<Handler*>(handler_.get()))
            return E_FAIL;
        return WriteFeatureCapabilities(document);
    }
    HRESULT TicketToSettings() override { return ReadFeatureOption(); }
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override {
        return WriteFeatureOption(ticket, nullptr);
    }
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override { return ValidateFeature(ticket); }
};
using CPageOrientation = CFeatureKeyword<COXInkPageOrientation>;
using CJobCollateAllDocuments = CFeatureKeyword<COXInkJobCollateAllDocuments>;

// PageMediaSize: a Feature whose options state their size; the custom size refers to two parameters.
class CPageMediaSize final : public IPrintCapabilitiesKeyword,
                             public IPrintTicketKeyword,
                             public CPTKeywordManagerBase {
public:
    CPageMediaSize() : CPTKeywordManagerBase(u"PageMediaSize", kPrintSchemaKeywords) {}
    HRESULT Bind(PTHandlerPair* pair) { return BindHandler<COXInkPageMediaSize>(pair); }
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override;
    HRESULT TicketToSettings() override;
    HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) override;
    HRESULT ValidateTicket(IXMLDOMDocument2* ticket) override;
    // Width and height in microns; the custom size's refer to the size parameters.
    HRESULT WriteMediaSizeProperties(IXMLDOMElement* option, const PtKeywordKey& name, int width, int height);
    // mode 1: the two ParameterDefs of PrintCapabilities; 2: the two ParameterInits of a ticket.
    HRESULT WriteCustomSizeParameters(IXMLDOMElement* root, int mode);

private:
    // The size from one ScoredProperty of the option, in microns.
    HRESULT ReadSize(IXMLDOMElement* option, const PtKeywordKey& name, const WCHAR* property, int* microns);
    bool custom_ = false;
};

// PageImageableSize: the current paper and its printable area, stated in PrintCapabilities only.
class CPageImageableSize final : public IPrintCapabilitiesKeyword,
                                 public IPrintTicketKeyword,
                                 public CPTKeywordManagerBase {
public:
    CPageImageableSize() : CPTKeywordManagerBase(u"PageImageableSize", kPrintSchemaKeywords) {}
    HRESULT Bind(PTHandlerPair* pair) { return BindHandler<COXInkPageImageableSize>(pair); }
    HRESULT WriteCapabilities(IXMLDOMDocument2** document) override;
    HRESULT TicketToSettings() override { return S_OK; }
    HRESULT SettingsToTicket(IXMLDOMDocument2*) override { return S_OK; }
    HRESULT ValidateTicket(IXMLDOMDocument2*) override { return S_OK; }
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

} // namespace vkr::pt
