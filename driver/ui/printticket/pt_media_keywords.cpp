// PageMediaSize and PageImageableSize: the Print Schema side of the page size and its printable area.
#include "printticket/pt_keywords.h"
#include "printticket/pt_provider.h"

#include <tuple>

namespace vkr::pt {

namespace {

// The two parameter names serve the definitions, the inits, the references and the removal below,
// so what one method writes another can find again.
const std::u16string kCustomSize = u"CustomMediaSize";
const std::u16string kWidthParameter = u"PageMediaSizeMediaSizeWidth";
const std::u16string kHeightParameter = u"PageMediaSizeMediaSizeHeight";

// Name and namespace must both match: an option called CustomMediaSize in a private namespace is
// treated as a paper with literal sizes.
bool IsCustom(const PtKeywordKey& key) {
    return key.name == kCustomSize && key.ns == kPrintSchemaKeywords;
}

// A psk Property holding one integer Value.
HRESULT KeywordIntegerProperty(CPTXmlHandler* xml, IXMLDOMElement* parent, const WCHAR* name, int v) {
    Ref<IXMLDOMElement> p;
    HRESULT hr = xml->Property(parent, name, kPrintSchemaKeywords, p.put());
    return hr != S_OK ? hr : xml->IntegerValue(p.get(), v);
}

} // namespace

// ---- PageMediaSize ----

HRESULT CPageMediaSize::WriteMediaSizeProperties(IXMLDOMElement* option, const PtKeywordKey& name, int width,
                                                 int height) {
    if (!option)
        return E_INVALIDARG;
    if (!initialized_)
        return E_FAIL;
    // The sizes arrive in microns. A custom option gets references to the two size parameters
    // instead of numbers, so the width and height passed in go unused for it.
    const bool custom = IsCustom(name);
    for (auto [property, value, parameter] : {std::tuple{u"MediaSizeWidth", width, &kWidthParameter},
                                              std::tuple{u"MediaSizeHeight", height, &kHeightParameter}}) {
        Ref<IXMLDOMElement> scored;
        // A failed append is not reported.
        if (xml_->ScoredProperty(option, property, kPrintSchemaKeywords, scored.put()) != S_OK)
            continue;
        if (custom)
            xml_->ParameterRef(scored.get(), *parameter);
        else
            xml_->IntegerValue(scored.get(), value);
    }
    // This method sets the flag but does not clear it: both callers clear it before they write and
    // test it afterwards to learn whether the parameters must follow. It is set even if neither
    // scored property could be appended.
    if (custom)
        custom_ = true;
    return S_OK;
}

// Mode 1 defines both parameters with their range for the capabilities, mode 2 gives them values
// in a ticket, and another mode writes nothing and succeeds. The limits are in 0.1 mm and leave
// here in microns: a customWidth of 2100 is written as 210000.
HRESULT CPageMediaSize::WriteCustomSizeParameters(IXMLDOMElement* root, int mode) {
    if (!root)
        return E_INVALIDARG;
    auto* h = dynamic_cast<COXInkPageMediaSize*>(handler_.get());
    COXInkPaperSizeUtility* papers = h ? h->PaperSizes() : nullptr;
    COXInkPaperSizeUtility::Limits l{};
    if (!papers || papers->PaperLimits(&l) != S_OK)
        return E_FAIL;
    // The height is tried only after the width has succeeded, and a width already written is not
    // taken back.
    if (mode == 2)
        return WriteParameterInit(kWidthParameter, l.customWidth * 100) == S_OK &&
                       WriteParameterInit(kHeightParameter, l.customHeight * 100) == S_OK
                   ? S_OK
                   : E_FAIL;
    if (mode == 1)
        return WriteIntegerParameterDef(root, kWidthParameter, u"microns", 1, l.maxWidth * 100,
                                        l.minWidth * 100, l.customWidth * 100, u"Conditional", u"") == S_OK &&
                       WriteIntegerParameterDef(root, kHeightParameter, u"microns", 1, l.maxHeight * 100,
                                                l.minHeight * 100, l.customHeight * 100, u"Conditional",
                                                u"") == S_OK
                   ? S_OK
                   : E_FAIL;
    return S_OK;
}

// The prepared handler supplies the papers on offer, and each becomes one Option under the
// feature. A paper whose option cannot be written is left out without failing the call; only a
// missing handler, feature head or parameter definition does that.
HRESULT CPageMediaSize::WriteCapabilities(IXMLDOMDocument2** document) {
    if (!document)
        return E_INVALIDARG;
    auto* h = PreparedHandler<COXInkPageMediaSize>();
    if (!h)
        return E_FAIL;
    Ref<IXMLDOMElement> root, feature;
    if (WriteFeatureHead(document, h->SelectionType(), h->DisplayName(), &root, &feature) != S_OK)
        return E_FAIL;
    // Without this a custom option written by an earlier call would bring the parameter
    // definitions into a document that has no use for them.
    custom_ = false;
    for (const MediaSizeOption& entry : h->Options()) {
        PtKeywordKey name;
        Ref<IXMLDOMElement> option;
        // The key filled in here decides whether the option gets numbers or references. Entries
        // are in 0.1 mm, so 2100 by 2970 goes out as 210000 by 297000 microns.
        if (WriteOption(feature.get(), entry.paperId, entry.constraint, entry.displayName, &name, &option) ==
            S_OK)
            WriteMediaSizeProperties(option.get(), name, entry.width * 100, entry.height * 100);
    }
    // The size parameters follow the Feature.
    if (custom_ && WriteCustomSizeParameters(root.get(), 1) != S_OK)
        return E_FAIL;
    return S_OK;
}

// A literal Value wins, even for the custom size; only when there is none may the custom option
// follow its reference. For other papers a missing number is an error.
HRESULT CPageMediaSize::ReadSize(IXMLDOMElement* option, const PtKeywordKey& name, const WCHAR* property,
                                 int* microns) {
    Ref<IXMLDOMElement> scored;
    if (xml_->ScoredPropertyOf(option, property, scored.put()) != S_OK)
        return E_FAIL;
    if (xml_->IntegerValueOf(scored.get(), microns) == S_OK)
        return S_OK;
    if (!IsCustom(name))
        return E_FAIL;
    // The custom size's values travel as ParameterInits that the scored property refers to.
    PtKeywordKey ref;
    Ref<IXMLDOMElement> init;
    if (xml_->FirstName(scored.get(), u"ParameterRef", &ref.name, &ref.ns) != S_OK ||
        xml_->ParameterInit(ref.name, ref.ns.c_str(), init.put()) != S_OK ||
        xml_->IntegerValueOf(init.get(), microns) != S_OK)
        return E_FAIL;
    return S_OK;
}

// The ticket's first Option names the paper, the handler turns that name into a paper id, and the
// id goes to SetValue together with the two sizes read from the same option.
HRESULT CPageMediaSize::TicketToSettings() {
    if (!initialized_ || !dynamic_cast<COXInkPageMediaSize*>(handler_.get()))
        return E_FAIL;
    Ref<IXMLDOMElement> feature, option;
    // A result other than S_OK is passed on unchanged here, success codes included.
    HRESULT hr = xml_->NamedChild(nullptr, u"Feature", name_, ns_.c_str(), feature.put());
    if (hr != S_OK)
        return hr;
    PtKeywordKey name;
    if ((hr = xml_->FirstName(feature.get(), u"Option", &name.name, &name.ns)) != S_OK)
        return hr;
    int paper = 0;
    if (handler_->OptionToValue(name, &paper) != S_OK)
        return E_FAIL;
    // The option's name was just read from this feature, so failing to get its element is an error
    // even when the code itself is a success code.
    if ((hr = xml_->NamedChild(feature.get(), u"Option", name.name, name.ns.c_str(), option.put())) != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    // Width comes first, as SetValue expects. The division below drops the remainder: 215900 and
    // 215950 microns both become 2159, and 1 to 99 become 0.
    int size[2] = {};
    if (ReadSize(option.get(), name, u"MediaSizeWidth", &size[0]) != S_OK ||
        ReadSize(option.get(), name, u"MediaSizeHeight", &size[1]) != S_OK)
        return E_FAIL;
    // Microns to 0.1 mm; a value below 1 is handed on as it is.
    for (int& v : size)
        if (v >= 1)
            v /= 100;
    // SetValue answers S_FALSE for a paper that is not offered. That passes as success, and the
    // paper is not selected.
    return SUCCEEDED(handler_->SetValue(paper, size)) ? S_OK : E_FAIL;
}

// Writes the option for the paper in force, then brings the ticket's size parameters in line with
// it: set for the custom size, removed for other papers.
HRESULT CPageMediaSize::SettingsToTicket(IXMLDOMDocument2* ticket) {
    if (!ticket)
        return E_INVALIDARG;
    auto* h = dynamic_cast<COXInkPageMediaSize*>(handler_.get());
    if (!initialized_ || !h)
        return E_FAIL;
    Ref<IXMLDOMElement> option;
    if (HRESULT hr = WriteFeatureOption(ticket, option.put()); hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    int paper = 0, size[2] = {};
    PtKeywordKey name;
    COXInkPaperSizeUtility* papers = nullptr;
    if (h->GetValue(&paper) != S_OK || h->ValueToOption(paper, &name) != S_OK ||
        !(papers = h->PaperSizes()) || papers->Dimensions(paper, size) != S_OK)
        return E_FAIL;
    custom_ = false;
    if (WriteMediaSizeProperties(option.get(), name, size[0] * 100, size[1] * 100) != S_OK)
        return E_FAIL;
    IXMLDOMElement* root = TicketRoot();
    if (!root)
        return E_FAIL;
    if (custom_)
        return WriteCustomSizeParameters(root, 2) == S_OK ? S_OK : E_FAIL;
    // A standard paper takes the custom size's parameters away.
    HRESULT result = S_FALSE;
    // An init that is not found is skipped. The result becomes S_OK only once the height's init
    // has been removed; otherwise a run without errors ends in S_FALSE.
    for (const std::u16string* parameter : {&kWidthParameter, &kHeightParameter}) {
        Ref<IXMLDOMElement> init;
        Ref<IXMLDOMNode> parent;
        if (xml_->ParameterInit(*parameter, kPrintSchemaKeywords, init.put()) != S_OK)
            continue;
        if (init->get_parentNode(parent.put()) != S_OK || !parent)
            return E_FAIL;
        if (HRESULT hr = CPTXmlHandler::RemoveChild(parent.get(), init.get()); hr != S_OK)
            return hr;
        if (parameter == &kHeightParameter)
            result = S_OK;
    }
    return result;
}

HRESULT CPageMediaSize::ValidateTicket(IXMLDOMDocument2* ticket) {
    return ReadThenRewrite(this, ticket);
}

// ---- PageImageableSize ----

HRESULT CPageImageableSize::WriteCapabilities(IXMLDOMDocument2** document) {
    if (!document)
        return E_INVALIDARG;
    auto* h = PreparedHandler<COXInkPageImageableSize>();
    if (!h)
        return E_FAIL;
    // Prepare has already scaled these to microns and turned them for the orientation, so they are
    // written unscaled: a 2100 by 2970 paper without roll extensions gives a width of 297000 in
    // landscape.
    const COXInkPageImageableSize::Area& a = h->Values();
    Ref<IXMLDOMElement> root, property, area;
    CPTXmlHandler* x = xml_;
    // Width and height sit directly under PageImageableSize, origin and extent one level deeper
    // under ImageableArea. The chain stops at the first failure and does not take back what was
    // already written.
    if (DocumentRoot(document, &root) != S_OK ||
        x->Property(root.get(), u"PageImageableSize", kPrintSchemaKeywords, property.put()) != S_OK ||
        KeywordIntegerProperty(x, property.get(), u"ImageableSizeWidth", a.mediaWidth) != S_OK ||
        KeywordIntegerProperty(x, property.get(), u"ImageableSizeHeight", a.mediaHeight) != S_OK ||
        x->Property(property.get(), u"ImageableArea", kPrintSchemaKeywords, area.put()) != S_OK ||
        KeywordIntegerProperty(x, area.get(), u"OriginWidth", a.originX) != S_OK ||
        KeywordIntegerProperty(x, area.get(), u"OriginHeight", a.originY) != S_OK ||
        KeywordIntegerProperty(x, area.get(), u"ExtentWidth", a.extentWidth) != S_OK ||
        KeywordIntegerProperty(x, area.get(), u"ExtentHeight", a.extentHeight) != S_OK)
        return E_FAIL;
    return S_OK;
}

} // namespace vkr::pt
