/*
 * Moves settings into and out of Print Schema XML for Features with options and for the copies
 * parameter. A keyword is first bound to a handler pair, which gives it the XML helper and the
 * driver side; the operations refuse to work before that. Reading goes from the ticket's element
 * through the keyword handler into the settings, and writing takes the reverse path. Validation
 * attaches the ticket, reads it and writes the settings back, so the ticket ends up stating what
 * the driver will use. Capabilities are appended to the root of a document the caller supplies.
 */
#include "printticket/pt_keywords.h"

#include "printticket/pt_provider.h"
#include "printticket/pt_tables.h"

namespace vkr::pt {

// A psf Property of that name holding one Value of the type.
HRESULT ValueProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name,
                      const std::u16string& text, const WCHAR* textNs, const WCHAR* type) {
    Ref<IXMLDOMElement> p;
    HRESULT hr = xml->Property(parent, name, kPrintSchemaFramework, p.put());
    // A result other than S_OK, S_FALSE included, is passed on before a value is written.
    return hr != S_OK ? hr : xml->TypedValue(p.get(), text, textNs, type);
}

HRESULT IntegerProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name, int v) {
    Ref<IXMLDOMElement> p;
    HRESULT hr = xml->Property(parent, name, kPrintSchemaFramework, p.put());
    return hr != S_OK ? hr : xml->IntegerValue(p.get(), v);
}

HRESULT DocumentRoot(IXMLDOMDocument2** document, Ref<IXMLDOMElement>* root) {
    if (!document || !*document)
        return E_INVALIDARG;
    // MSXML answers S_FALSE with a null element for a document without a root, so the code and the
    // pointer are both checked.
    return (*document)->get_documentElement(root->put()) == S_OK && *root ? S_OK : E_FAIL;
}

HRESULT CPTKeywordManagerBase::Init(PTHandlerPair* pair) {
    if (!pair)
        return E_INVALIDARG;
    // These pointers are borrowed, so the pair must outlive the keyword. The flag is set last,
    // which lets the other methods take it as proof that both handlers exist.
    pair_ = pair;
    xml_ = pair->Xml();
    ink_ = pair->Ink();
    if (!xml_ || !ink_)
        return E_FAIL;
    initialized_ = true;
    return S_OK;
}

HRESULT CPTKeywordManagerBase::AttachForValidation(IXMLDOMDocument2* ticket) {
    if (!ticket)
        return E_INVALIDARG;
    // The attach has to come before any read or write of a validation, because those reach the
    // document through the XML helper and not through the ticket argument.
    return initialized_ ? xml_->AttachDocument(ticket) : E_FAIL;
}

HRESULT CPTKeywordManagerBase::WriteParameterInit(const std::u16string& name, int value) {
    IXMLDOMElement* root = TicketRoot();
    if (!root)
        return E_INVALIDARG;
    Ref<IXMLDOMElement> init;
    // The chain stops at the first step that is not S_OK; what earlier steps put into the ticket
    // stays there.
    if (xml_->NamedElement(root, u"ParameterInit", name, kPrintSchemaKeywords, init.put()) != S_OK ||
        xml_->ReplaceOrAppend(u"ParameterInit", name, kPrintSchemaKeywords, init.get()) != S_OK ||
        xml_->IntegerValue(init.get(), value) != S_OK)
        return E_FAIL;
    return S_OK;
}

HRESULT CPTKeywordManagerBase::WriteIntegerParameterDef(IXMLDOMElement* root, const std::u16string& name,
                                                        const WCHAR* unit, int multiple, int maximum,
                                                        int minimum, int fallback, const WCHAR* mandatory,
                                                        const std::u16string& displayName) {
    Ref<IXMLDOMElement> def;
    if (xml_->AppendNamed(root, u"ParameterDef", name, kPrintSchemaKeywords, def.put()) != S_OK)
        return E_FAIL;
    CPTXmlHandler* x = xml_;
    IXMLDOMElement* d = def.get();
    // The type and mandatory values are qualified names and carry a namespace, while the unit is
    // plain text and passes null. An empty display name is skipped and does not count as a
    // failure.
    if (ValueProperty(x, d, u"DataType", u"integer", kXmlSchema, u"QName") != S_OK ||
        ValueProperty(x, d, u"UnitType", unit, nullptr, u"string") != S_OK ||
        IntegerProperty(x, d, u"Multiple", multiple) != S_OK ||
        IntegerProperty(x, d, u"MaxValue", maximum) != S_OK ||
        IntegerProperty(x, d, u"MinValue", minimum) != S_OK ||
        IntegerProperty(x, d, u"DefaultValue", fallback) != S_OK ||
        ValueProperty(x, d, u"Mandatory", mandatory, kPrintSchemaKeywords, u"QName") != S_OK ||
        (!displayName.empty() && x->DisplayName(d, displayName) != S_OK))
        return E_FAIL;
    return S_OK;
}

// ---- Features ----

HRESULT CPTKeywordManagerBase::ReadFeatureOption() {
    if (!initialized_ || !handler_)
        return E_FAIL;
    Ref<IXMLDOMElement> feature;
    // An absent Feature or Option returns here or below with the helper's own code, before
    // SetValue, so the setting keeps its value.
    HRESULT hr = xml_->NamedChild(nullptr, u"Feature", name_, ns_.c_str(), feature.put());
    if (hr != S_OK)
        return hr;
    PtKeywordKey option;
    if ((hr = xml_->FirstName(feature.get(), u"Option", &option.name, &option.ns)) != S_OK)
        return hr;
    int value = 0;
    // An option the tables do not know leaves the setting.
    if ((hr = handler_->OptionToValue(option, &value)) != S_OK)
        return hr;
    return handler_->SetValue(value, nullptr);
}

// The value comes from the settings and goes to the root of the attached document; the ticket
// argument is only checked for null.
HRESULT CPTKeywordManagerBase::WriteFeatureOption(IXMLDOMDocument2* ticket, IXMLDOMElement** optionOut) {
    if (!ticket)
        return E_INVALIDARG;
    int value = 0;
    if (!initialized_ || !handler_ || handler_->GetValue(&value) != S_OK)
        return E_FAIL;
    IXMLDOMElement* root = TicketRoot();
    if (!root)
        return E_FAIL;
    Ref<IXMLDOMElement> feature, option;
    HRESULT hr = xml_->NamedElement(root, u"Feature", name_, ns_.c_str(), feature.put());
    // A success code other than S_OK also means there is no element to work with, so it is turned
    // into a failure.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    PtKeywordKey name;
    // The name is looked up before the ticket's Feature is replaced, so a value without an option
    // name leaves the existing Feature in place.
    if ((hr = handler_->ValueToOption(value, &name)) != S_OK)
        return hr;
    if (xml_->ReplaceOrAppend(u"Feature", name_, ns_.c_str(), feature.get()) != S_OK)
        return E_FAIL;
    if ((hr = xml_->Option(feature.get(), &name.name, name.ns.c_str(), option.put())) != S_OK)
        return hr;
    // Detaching hands the reference to the caller, who must release it; without an output pointer
    // the local owner releases it.
    if (optionOut)
        *optionOut = option.detach();
    return S_OK;
}

HRESULT CPTKeywordManagerBase::ValidateFeature(IXMLDOMDocument2* ticket) {
    if (HRESULT hr = AttachForValidation(ticket); hr != S_OK)
        return hr;
    // Only real failures stop here. A success code such as S_FALSE goes on, and the Feature is
    // then written from the current setting.
    if (HRESULT hr = ReadFeatureOption(); FAILED(hr))
        return hr;
    return WriteFeatureOption(ticket, nullptr);
}

HRESULT CPTKeywordManagerBase::WriteFeatureHead(IXMLDOMDocument2** document, int selectionType,
                                                const std::u16string& displayName, Ref<IXMLDOMElement>* root,
                                                Ref<IXMLDOMElement>* feature) {
    PtKeywordKey selection;
    // The order matters: the root is needed for the append, and the tables must exist before
    // Matching() is used. WriteOption relies on the latter and does not build the tables itself.
    if (DocumentRoot(document, root) != S_OK ||
        xml_->AppendNamed(root->get(), u"Feature", name_, ns_.c_str(), feature->put()) != S_OK ||
        ink_->EnsureTables() != S_OK ||
        ink_->Matching()->ValueToOption(kTableSelectionType, selectionType, &selection) != S_OK ||
        ValueProperty(xml_, feature->get(), u"SelectionType", selection.name, selection.ns.c_str(),
                      u"QName") != S_OK ||
        (!displayName.empty() && xml_->DisplayName(feature->get(), displayName) != S_OK))
        return E_FAIL;
    return S_OK;
}

HRESULT CPTKeywordManagerBase::WriteOption(IXMLDOMElement* feature, int value, int constraint,
                                           const std::u16string& displayName, PtKeywordKey* name,
                                           Ref<IXMLDOMElement>* option) {
    // An entry without an option name, or whose element cannot be made, is left out.
    if (handler_->ValueToOption(value, name) != S_OK ||
        xml_->Option(feature, &name->name, name->ns.c_str(), option->put()) != S_OK)
        return S_FALSE;
    PtKeywordKey constrained;
    // The constraint and the display name are extras: if either cannot be written, the Option
    // stays and the result is still S_OK.
    if (ink_->Matching()->ValueToOption(kTableConstraint, constraint, &constrained) == S_OK)
        xml_->Constrained(option->get(), constrained.name, constrained.ns.c_str());
    if (!displayName.empty())
        xml_->DisplayName(option->get(), displayName);
    return S_OK;
}

HRESULT CPTKeywordManagerBase::WriteFeatureCapabilities(IXMLDOMDocument2** document) {
    if (!document)
        return E_INVALIDARG;
    // The option list exists only on feature handlers, so a handler of another kind gives null and
    // E_FAIL. Prepare must succeed before the list is read, since it fills it.
    auto* h = dynamic_cast<COXInkFeatureHandler*>(handler_.get());
    if (!initialized_ || !h || h->Prepare() != S_OK)
        return E_FAIL;
    Ref<IXMLDOMElement> root, feature;
    if (WriteFeatureHead(document, h->SelectionType(), h->DisplayName(), &root, &feature) != S_OK)
        return E_FAIL;
    for (const KeywordOption& entry : h->Options()) {
        PtKeywordKey name;
        Ref<IXMLDOMElement> option;
        // The result is ignored so that one value without a name does not cost the others: if one
        // of four orientations has none, the remaining three are still written.
        WriteOption(feature.get(), entry.value, entry.constraint, entry.displayName, &name, &option);
    }
    return S_OK;
}

// ---- JobCopiesAllDocuments ----

HRESULT CJobCopiesAllDocuments::WriteCapabilities(IXMLDOMDocument2** document) {
    if (!document)
        return E_INVALIDARG;
    auto* h = PreparedHandler<COXInkJobCopiesAllDocuments>();
    if (!h)
        return E_FAIL;
    Ref<IXMLDOMElement> root;
    if (DocumentRoot(document, &root) != S_OK)
        return E_FAIL;
    // Publishes steps of 1 from 1 to 9999 with a default of 1, the same limits the handler clamps
    // to.
    return WriteIntegerParameterDef(root.get(), name_, u"copies", 1, h->kMaximum, h->kMinimum, h->kDefault,
                                    u"Unconditional", h->DisplayName());
}

HRESULT CJobCopiesAllDocuments::TicketToSettings() {
    if (!initialized_ || !handler_)
        return E_FAIL;
    Ref<IXMLDOMElement> init;
    HRESULT hr = xml_->ParameterInit(name_, kPrintSchemaKeywords, init.put());
    if (hr != S_OK)
        return hr;
    // No Value at all is "not given"; Values of other types only are a ticket we cannot read.
    std::u16string any;
    if ((hr = xml_->ValueOf(init.get(), &any, nullptr)) != S_OK)
        return hr;
    int count = 0;
    if (xml_->IntegerValueOf(init.get(), &count) != S_OK)
        return E_FAIL;
    // Zero and negative counts become 1 here, and the handler cuts the upper end, so 12000 is
    // stored as 9999.
    return handler_->SetValue(count <= 0 ? 1 : count, nullptr);
}

HRESULT CJobCopiesAllDocuments::SettingsToTicket(IXMLDOMDocument2* ticket) {
    if (!ticket)
        return E_INVALIDARG;
    int count = 0;
    if (!initialized_ || !handler_ || handler_->GetValue(&count) != S_OK)
        return E_FAIL;
    // Writes the count the settings hold, which after a clamped read differs from what the ticket
    // asked for.
    return WriteParameterInit(name_, count);
}

HRESULT CJobCopiesAllDocuments::ValidateTicket(IXMLDOMDocument2* ticket) {
    // Unlike ValidateFeature, a failed read does not end the validation: an unreadable count is
    // replaced by the one in the settings.
    return ReadThenRewrite(this, ticket);
}

} // namespace vkr::pt
