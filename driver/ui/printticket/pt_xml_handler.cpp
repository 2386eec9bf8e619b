/*
 * Reads and writes Print Schema elements in an MSXML document. A registry maps namespace URIs to
 * prefixes, and qualified names are built from it, so it must be filled first: RegisterStandards
 * is enough to create a root, and AttachDocument then binds document and root and rebuilds the
 * registry from them. Builders make an element, give it its attributes and then append it. Readers
 * mostly go through EachTagged, which walks descendants, while Collect walks direct children; they
 * answer S_FALSE for something not found.
 */
#include "printticket/pt_xml_handler.h"

#include <cstdlib>
#include <new>

#include "printticket/pt_tables.h"

namespace vkr::pt {

// The length is passed along, so the view need not end in a null. Running out of memory throws
// here, so methods that build strings can throw as well as return a failure code.
Bstr::Bstr(std::u16string_view s) : s_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {
    if (!s_)
        throw std::bad_alloc();
}

StringVariant::StringVariant(std::u16string_view s) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!v.bstrVal)
        throw std::bad_alloc();
}

namespace {

// Positive codes where an object was required mean it was not there.
HRESULT Required(HRESULT hr) {
    // S_FALSE becomes E_FAIL, so a caller cannot take it for the readers' harmless "not found".
    return hr == S_OK ? S_OK : FAILED(hr) ? hr : E_FAIL;
}

VARIANT NodeKind(DOMNodeType type) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = type;
    return v;
}

}  // namespace

// Visits the psf elements of that local name below e in document order until visit answers other than
// S_FALSE; S_FALSE when none did.
template <class F> HRESULT CPTXmlHandler::EachTagged(IXMLDOMElement* e, const WCHAR* local, F visit) {
    Ref<IXMLDOMNodeList> list;
    HRESULT hr = ElementsByTag(e, local, list.put());
    if (hr != S_OK)
        return hr;
    long n = 0;
    list->get_length(&n);
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> node;
        if (list->get_item(i, node.put()) != S_OK || !node)
            continue;
        if ((hr = visit(node.get())) != S_FALSE)
            return hr;
    }
    return S_FALSE;
}

// ---- Namespace registry ----

HRESULT NamespaceRegistry::Add(const WCHAR* prefix, const WCHAR* uri, int declared) {
    if (!prefix || !uri)
        return E_INVALIDARG;
    NamespaceEntry e{prefix, uri};
    // A repeated pair changes nothing, its declared mark included, so a namespace read from the
    // document stays declared when the standards are added later. The same prefix with another URI
    // becomes a further entry behind the first.
    for (const NamespaceEntry& x : entries_)
        if (x.prefix == e.prefix && x.uri == e.uri)
            return S_OK;
    entries_.push_back(e);
    declared_[e] = declared;
    return S_OK;
}

HRESULT NamespaceRegistry::MarkDeclared(const std::u16string& prefix, const std::u16string& uri) {
    auto it = declared_.find({prefix, uri});
    if (it == declared_.end())
        return S_FALSE;
    it->second = 1;
    return S_OK;
}

HRESULT NamespaceRegistry::PrefixOf(const std::u16string& uri, std::u16string* prefix, int* declared) const {
    // Entries are searched in the order they were added, so a prefix read from the document comes
    // before a standard one for the same URI. Add fills both containers, which is why at() finds a
    // mark here.
    for (const NamespaceEntry& e : entries_)
        if (e.uri == uri) {
            if (prefix)
                *prefix = e.prefix;
            if (declared)
                *declared = declared_.at(e);
            return S_OK;
        }
    return S_FALSE;
}

HRESULT NamespaceRegistry::UriOf(const std::u16string& prefix, std::u16string* uri) const {
    // One prefix may stand in several entries; the earliest gives the URI.
    for (const NamespaceEntry& e : entries_)
        if (e.prefix == prefix) {
            if (uri)
                *uri = e.uri;
            return S_OK;
        }
    return S_FALSE;
}

std::vector<StandardNamespace> StandardNamespaces(const std::u16string& privateUri) {
    return {{u"psf", kPrintSchemaFramework}, {u"xsi", kXmlSchemaInstance}, {u"xsd", kXmlSchema},
            {u"oxns200", privateUri},         {u"psk", kPrintSchemaKeywords}, {u"bpe", kBpeSchema}};
}

// ---- Document ----

HRESULT CPTXmlHandler::CreateDocument(IXMLDOMDocument2** out) {
    if (!out)
        return E_INVALIDARG;
    Ref<IXMLDOMDocument2> doc;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(doc.put()))) ||
        !doc)
        return E_FAIL;
    // The XML declaration has to come before the root element, so it is appended here, ahead of
    // CreateRoot.
    Ref<IXMLDOMProcessingInstruction> pi;
    Bstr target(u"xml"), data(u"version=\"1.0\" encoding=\"UTF-8\"");
    // Loading is made synchronous, and validation and external references are turned off, so a
    // later parse depends on the document's own text alone.
    if (doc->put_async(VARIANT_FALSE) != S_OK || doc->put_validateOnParse(VARIANT_FALSE) != S_OK ||
        doc->put_resolveExternals(VARIANT_FALSE) != S_OK ||
        doc->createProcessingInstruction(target.get(), data.get(), pi.put()) != S_OK ||
        AppendChild(doc.get(), pi.get()) != S_OK)
        return E_FAIL;
    *out = doc.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::CreateRoot(IXMLDOMDocument2* doc, IXMLDOMElement** out) {
    if (!doc || !out)
        return E_INVALIDARG;
    // The framework prefix must be registered by now, or the element cannot be named. doc_ may
    // still be empty at this point, so the document is passed explicitly; AttachDocument needs the
    // root made here.
    Ref<IXMLDOMElement> root;
    HRESULT hr = CreateFrameworkElement(doc, u"PrintCapabilities", root.put());
    if (hr != S_OK)
        return Required(hr);
    if ((hr = AppendChild(doc, root.get())) != S_OK)
        return hr;
    *out = root.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::AttachDocument(IXMLDOMDocument2* doc) {
    if (!doc)
        return E_INVALIDARG;
    root_.reset();
    doc_.reset();
    registry_.reset();
    doc_ = Ref<IXMLDOMDocument2>(doc, true);
    const HRESULT hr = doc->get_documentElement(root_.put());
    if (hr != S_OK || !root_) {
        root_.reset();
        doc_.reset();
        return Required(hr);
    }
    registry_ = std::make_unique<NamespaceRegistry>();
    // The document's own prefixes are read before the standards are added, so that Declare finds
    // them and writes just the missing ones to the root. S_FALSE, as for a root without
    // attributes, is not a failure here.
    if (FAILED(DeclareFromRoot()))
        return E_FAIL;
    return DeclareStandards();
}

// Fills the registry and leaves the document untouched, with new entries marked undeclared. That
// lets elements be named before a root exists; calling it twice adds nothing.
HRESULT CPTXmlHandler::RegisterStandards() {
    if (!registry_)
        registry_ = std::make_unique<NamespaceRegistry>();
    for (const StandardNamespace& ns : StandardNamespaces(privateUri_))
        if (HRESULT hr = registry_->Add(ns.prefix, ns.uri.c_str(), 0); hr != S_OK)
            return hr;
    return S_OK;
}

// Writes to the root, so AttachDocument can change the document it is given. It stops at the first
// failure and keeps the declarations already made.
HRESULT CPTXmlHandler::DeclareStandards() {
    if (!root_)
        return E_FAIL;
    if (!registry_)
        registry_ = std::make_unique<NamespaceRegistry>();
    for (const StandardNamespace& ns : StandardNamespaces(privateUri_))
        if (HRESULT hr = Declare(ns.prefix, ns.uri.c_str()); hr != S_OK)
            return hr;
    return S_OK;
}

HRESULT CPTXmlHandler::Declare(const WCHAR* prefix, const WCHAR* uri) {
    if (!prefix || !uri)
        return E_INVALIDARG;
    if (!registry_ || !doc_ || !root_)
        return E_FAIL;
    int declared = 0;
    // A namespace already declared keeps the prefix the document gave it.
    if (registry_->PrefixOf(uri, nullptr, &declared) == S_OK && declared == 1)
        return S_OK;
    registry_->Add(prefix, uri, 0);
    Ref<IXMLDOMNode> node;
    // For prefix psk this is the attribute xmlns:psk, whose value is the URI.
    Bstr name(u"xmlns:" + std::u16string(prefix)), none(u"");
    HRESULT hr = doc_->createNode(NodeKind(NODE_ATTRIBUTE), name.get(), none.get(), node.put());
    if (hr != S_OK)
        return Required(hr);
    Ref<IXMLDOMAttribute> attr;
    if (node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attr.put())) != S_OK)
        return E_FAIL;
    StringVariant value(uri);
    if ((hr = attr->put_value(value.v)) != S_OK)
        return Required(hr);
    Ref<IXMLDOMAttribute> replaced;
    if ((hr = root_->setAttributeNode(attr.get(), replaced.put())) != S_OK && FAILED(hr))
        return hr;
    // The mark is set once the root holds the attribute. After a failure above it stays 0, and a
    // later call tries again.
    registry_->MarkDeclared(prefix, uri);
    return S_OK;
}

HRESULT CPTXmlHandler::DeclareFromRoot() {
    Ref<IXMLDOMNamedNodeMap> attrs;
    if (root_->get_attributes(attrs.put()) != S_OK || !attrs)
        return S_FALSE;
    long n = 0;
    attrs->get_length(&n);
    if (n == 0)
        return S_FALSE;
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> a;
        if (attrs->get_item(i, a.put()) != S_OK || !a)
            continue;
        // An attribute such as xmlns:psk has the prefix xmlns, the base name psk and the URI as
        // its value; attributes with another prefix are skipped.
        Bstr prefix, local;
        a->get_prefix(prefix.put());
        if (prefix.str() != u"xmlns")
            continue;
        a->get_baseName(local.put());
        VARIANT v;
        VariantInit(&v);
        if (a->get_nodeValue(&v) == S_OK && v.vt == VT_BSTR)
            registry_->Add(local.str().c_str(), v.bstrVal ? v.bstrVal : u"", 1);
        VariantClear(&v);
    }
    return S_OK;
}

// ---- Names ----

HRESULT CPTXmlHandler::QualifiedName(const std::u16string& local, const std::u16string& uri,
                                     std::u16string* out) const {
    if (!out)
        return E_INVALIDARG;
    // With psk registered for the keyword namespace, PageMediaSize becomes psk:PageMediaSize. A
    // URI that is not registered is an error, since the bare name would no longer say which
    // namespace it belongs to.
    std::u16string prefix;
    if (!registry_ || registry_->PrefixOf(uri, &prefix, nullptr) != S_OK)
        return E_FAIL;
    *out = prefix + u":" + local;
    return S_OK;
}

void CPTXmlHandler::SplitQualifiedName(const std::u16string& q, std::u16string* prefix, std::u16string* local) {
    // The first colon divides: psk:A4 gives psk and A4, and a name without a colon gives an empty
    // prefix. prefix must not point to q, which is read again for the local part.
    const size_t colon = q.find(u':');
    *prefix = colon == std::u16string::npos ? std::u16string() : q.substr(0, colon);
    *local = colon == std::u16string::npos ? q : q.substr(colon + 1);
}

// ---- Elements and attributes ----

HRESULT CPTXmlHandler::CreateFrameworkElement(IXMLDOMDocument* doc, const WCHAR* local, IXMLDOMElement** out) {
    if (!local || !out)
        return E_INVALIDARG;
    // A null doc means the attached one. The new element has no parent yet; placing it is up to
    // the caller.
    IXMLDOMDocument* owner = doc ? doc : doc_.get();
    if (!owner)
        return E_FAIL;
    std::u16string q;
    if (HRESULT hr = QualifiedName(local, kPrintSchemaFramework, &q); hr != S_OK)
        return hr;
    Ref<IXMLDOMNode> node;
    Bstr name(q), uri(kPrintSchemaFramework);
    if (HRESULT hr = owner->createNode(NodeKind(NODE_ELEMENT), name.get(), uri.get(), node.put()); hr != S_OK)
        return Required(hr);
    return Required(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(out)));
}

HRESULT CPTXmlHandler::AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    if (!parent || !child)
        return E_INVALIDARG;
    Ref<IXMLDOMNode> added;
    return Required(parent->appendChild(child, added.put()));
}

HRESULT CPTXmlHandler::RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    if (!parent || !child)
        return E_INVALIDARG;
    Ref<IXMLDOMNode> removed;
    return Required(parent->removeChild(child, removed.put()));
}

HRESULT CPTXmlHandler::ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild) {
    if (!parent || !newChild || !oldChild)
        return E_INVALIDARG;
    Ref<IXMLDOMNode> old;
    return parent->replaceChild(newChild, oldChild, old.put()) == S_OK ? S_OK : E_FAIL;
}

HRESULT CPTXmlHandler::SetAttribute(IXMLDOMElement* e, const WCHAR* name, const WCHAR* uri,
                                    const std::u16string& value) {
    if (!e || !name)
        return E_INVALIDARG;
    // The attribute node is made by the attached document, so this works only after
    // AttachDocument.
    if (!doc_)
        return E_FAIL;
    std::u16string q = name;
    if (uri)
        if (HRESULT hr = QualifiedName(name, uri, &q); hr != S_OK)
            return hr;
    Ref<IXMLDOMNode> node;
    Bstr qb(q), ub(uri ? uri : u"");
    if (HRESULT hr = doc_->createNode(NodeKind(NODE_ATTRIBUTE), qb.get(), ub.get(), node.put()); hr != S_OK)
        return Required(hr);
    Ref<IXMLDOMAttribute> attr;
    if (node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attr.put())) != S_OK)
        return E_FAIL;
    StringVariant v(value);
    if (HRESULT hr = attr->put_value(v.v); hr != S_OK)
        return Required(hr);
    // An attribute already there under this name is replaced and comes back in this reference, so
    // a second call updates the value.
    Ref<IXMLDOMAttribute> replaced;
    const HRESULT hr = e->setAttributeNode(attr.get(), replaced.put());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CPTXmlHandler::GetAttribute(IXMLDOMNode* n, const WCHAR* name, const WCHAR* uri, std::u16string* value) {
    if (!n || !name || !value)
        return E_INVALIDARG;
    Ref<IXMLDOMElement> e;
    if (n->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(e.put())) != S_OK || !e)
        return S_FALSE;
    std::u16string q = name;
    if (uri)
        if (HRESULT hr = QualifiedName(name, uri, &q); hr != S_OK)
            return hr;
    Bstr qb(q);
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = e->getAttribute(qb.get(), &v);
    if (hr == S_OK && v.vt == VT_BSTR)
        *value = v.bstrVal ? v.bstrVal : u"";
    // A missing attribute can show as S_FALSE or as VT_NULL, and either means absent. The type is
    // judged before VariantClear resets it. An attribute that is there but empty answers S_OK with
    // an empty string; an absent one leaves *value alone.
    const bool absent = hr == S_FALSE || v.vt == VT_NULL;
    const bool unreadable = hr == S_OK && v.vt != VT_BSTR && v.vt != VT_NULL;
    VariantClear(&v);
    if (absent)
        return S_FALSE;
    return FAILED(hr) ? hr : unreadable ? E_FAIL : S_OK;
}

HRESULT CPTXmlHandler::AttributeEquals(IXMLDOMNode* n, const WCHAR* name, const WCHAR* uri,
                                       const std::u16string& expected, const WCHAR* expectedUri) {
    std::u16string want = expected, got;
    // The comparison is on text, so the expected name takes the prefix from the registry: integer
    // is looked for as xsd:integer, or as x:integer where the document declared that namespace as
    // x.
    if (expectedUri)
        if (HRESULT hr = QualifiedName(expected, expectedUri, &want); hr != S_OK)
            return hr;
    const HRESULT hr = GetAttribute(n, name, uri, &got);
    if (hr != S_OK)
        return hr;
    return got == want ? S_OK : S_FALSE;
}

HRESULT CPTXmlHandler::ElementsByTag(IXMLDOMElement* e, const WCHAR* local, IXMLDOMNodeList** out) {
    if (!e || !local || !out)
        return E_INVALIDARG;
    // The match is on the prefixed name and covers the descendants of e at any depth, not just its
    // children. An empty list is still S_OK.
    std::u16string q;
    if (HRESULT hr = QualifiedName(local, kPrintSchemaFramework, &q); hr != S_OK)
        return hr;
    Bstr qb(q);
    const HRESULT hr = e->getElementsByTagName(qb.get(), out);
    if (hr == S_OK && !*out)
        return E_FAIL;
    return Required(hr);
}

HRESULT CPTXmlHandler::Text(IXMLDOMNode* n, std::u16string* out) {
    if (!n || !out)
        return E_INVALIDARG;
    Bstr text;
    const HRESULT hr = n->get_text(text.put());
    if (FAILED(hr))
        return hr;
    *out = text.str();
    return out->empty() ? S_FALSE : S_OK;
}

HRESULT CPTXmlHandler::AppendText(IXMLDOMElement* e, const std::u16string& text, const WCHAR* uri) {
    if (!e)
        return E_INVALIDARG;
    if (!doc_)
        return E_FAIL;
    std::u16string t = text;
    // With a URI the text itself is a qualified name, such as psk:Portrait, and needs a prefix
    // registered for it.
    if (uri)
        if (HRESULT hr = QualifiedName(text, uri, &t); hr != S_OK)
            return hr;
    Ref<IXMLDOMText> node;
    Bstr tb(t);
    if (HRESULT hr = doc_->createTextNode(tb.get(), node.put()); hr != S_OK)
        return Required(hr);
    return AppendChild(e, node.get());
}

// ---- Print Schema builders ----

HRESULT CPTXmlHandler::NamedElement(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name,
                                    const WCHAR* uri, IXMLDOMElement** out) {
    // parent is checked here but not linked. The callers append afterwards, so an element whose
    // naming fails does not enter the tree.
    if (!parent || !out)
        return E_INVALIDARG;
    Ref<IXMLDOMElement> e;
    HRESULT hr = CreateFrameworkElement(nullptr, local, e.put());
    if (hr != S_OK)
        return hr;
    std::u16string value = name;
    if (uri && (hr = QualifiedName(name, uri, &value)) != S_OK)
        return hr;
    if ((hr = SetAttribute(e.get(), u"name", nullptr, value)) != S_OK)
        return hr;
    *out = e.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::Feature(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri,
                               IXMLDOMElement** out, int appendMode) {
    Ref<IXMLDOMElement> e;
    HRESULT hr = NamedElement(parent, u"Feature", name, uri, e.put());
    if (hr != S_OK)
        return hr;
    // Mode 2 links the feature to parent; with another value the caller gets a loose element,
    // which ReplaceOrAppend can then place.
    if (appendMode == 2 && (hr = AppendChild(parent, e.get())) != S_OK)
        return hr;
    *out = e.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::AppendNamed(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name,
                                   const WCHAR* uri, IXMLDOMElement** out) {
    Ref<IXMLDOMElement> e;
    HRESULT hr = NamedElement(parent, local, name, uri, e.put());
    if (hr != S_OK || (hr = AppendChild(parent, e.get())) != S_OK)
        return hr;
    *out = e.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::ReplaceOrAppend(const WCHAR* local, const std::u16string& name, const WCHAR* uri,
                                       IXMLDOMElement* e) {
    if (!root_ || !e)
        return E_FAIL;
    // The search covers the whole tree below the root, so the old element is replaced under its
    // own parent, wherever that is. Just the first match is replaced, and without one e goes to
    // the end of the root.
    Ref<IXMLDOMElement> old;
    const HRESULT hr = NamedChild(root_.get(), local, name, uri, old.put());
    if (FAILED(hr))
        return hr;
    if (hr == S_OK && old) {
        Ref<IXMLDOMNode> parent;
        if (old->get_parentNode(parent.put()) != S_OK || !parent)
            return E_FAIL;
        return ReplaceChild(parent.get(), e, old.get());
    }
    return AppendChild(root_.get(), e);
}

HRESULT CPTXmlHandler::Property(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri,
                                IXMLDOMElement** out) {
    return AppendNamed(parent, u"Property", name, uri, out);
}

HRESULT CPTXmlHandler::ScoredProperty(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri,
                                      IXMLDOMElement** out) {
    return AppendNamed(parent, u"ScoredProperty", name, uri, out);
}

HRESULT CPTXmlHandler::Option(IXMLDOMElement* parent, const std::u16string* name, const WCHAR* uri,
                              IXMLDOMElement** out) {
    if (!parent || !out)
        return E_INVALIDARG;
    Ref<IXMLDOMElement> e;
    HRESULT hr = name ? NamedElement(parent, u"Option", *name, uri, e.put())
                      : CreateFrameworkElement(nullptr, u"Option", e.put());
    if (hr != S_OK || (hr = AppendChild(parent, e.get())) != S_OK)
        return hr;
    *out = e.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::ParameterRef(IXMLDOMElement* parent, const std::u16string& name) {
    Ref<IXMLDOMElement> e;
    HRESULT hr = NamedElement(parent, u"ParameterRef", name, kPrintSchemaKeywords, e.put());
    return hr != S_OK ? hr : AppendChild(parent, e.get());
}

HRESULT CPTXmlHandler::Value(IXMLDOMElement* parent, const WCHAR* type, IXMLDOMElement** out) {
    if (!parent || !out)
        return E_INVALIDARG;
    Ref<IXMLDOMElement> e;
    HRESULT hr = CreateFrameworkElement(nullptr, u"Value", e.put());
    if (hr != S_OK)
        return hr;
    // The type is written as a qualified name, for example xsi:type with the value xsd:integer, so
    // both schema namespaces must be registered. A null type leaves the attribute out.
    if (type) {
        std::u16string t;
        if ((hr = QualifiedName(type, kXmlSchema, &t)) != S_OK ||
            (hr = SetAttribute(e.get(), u"type", kXmlSchemaInstance, t)) != S_OK)
            return hr;
    }
    if ((hr = AppendChild(parent, e.get())) != S_OK)
        return hr;
    *out = e.detach();
    return S_OK;
}

HRESULT CPTXmlHandler::TypedValue(IXMLDOMElement* parent, const std::u16string& text, const WCHAR* uri,
                                  const WCHAR* type) {
    Ref<IXMLDOMElement> v;
    HRESULT hr = Value(parent, type, v.put());
    return hr != S_OK ? hr : AppendText(v.get(), text, uri);
}

HRESULT CPTXmlHandler::IntegerValue(IXMLDOMElement* parent, int number) {
    std::string digits = std::to_string(number);
    return TypedValue(parent, std::u16string(digits.begin(), digits.end()), nullptr, u"integer");
}

HRESULT CPTXmlHandler::DisplayName(IXMLDOMElement* e, const std::u16string& text) {
    Ref<IXMLDOMElement> p;
    HRESULT hr = Property(e, u"DisplayName", kPrintSchemaKeywords, p.put());
    return hr != S_OK ? hr : TypedValue(p.get(), text, nullptr, u"string");
}

HRESULT CPTXmlHandler::Constrained(IXMLDOMElement* e, const std::u16string& value, const WCHAR* uri) {
    std::u16string q;
    HRESULT hr = QualifiedName(value, uri ? uri : u"", &q);
    return hr != S_OK ? hr : SetAttribute(e, u"constrained", nullptr, q);
}

// ---- Print Schema readers ----

HRESULT CPTXmlHandler::ValueOf(IXMLDOMElement* e, std::u16string* text, const WCHAR* type) {
    if (!e || !text)
        return E_INVALIDARG;
    // The codes steer the walk: S_FALSE moves on to the next Value, S_OK ends it with the text,
    // and 2 ends it because the first Value of the right type gave no text. Whatever is not S_OK
    // then becomes S_FALSE, so callers see failures as not found.
    return EachTagged(e, u"Value", [&](IXMLDOMNode* v) {
        if (type) {
            // Another type is skipped.
            const HRESULT hr = AttributeEquals(v, u"type", kXmlSchemaInstance, type, kXmlSchema);
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_FALSE;
        }
        return Text(v, text) == S_OK ? S_OK : HRESULT(2);
    }) == S_OK ? S_OK : S_FALSE;
}

HRESULT CPTXmlHandler::IntegerValueOf(IXMLDOMElement* e, int* number) {
    if (!number)
        return E_INVALIDARG;
    std::u16string text;
    HRESULT hr = ValueOf(e, &text, u"integer");
    if (hr != S_OK)
        return hr;
    // Leading white space and a sign, then digits up to the first other character.
    std::string narrow;
    // A character beyond ASCII becomes a question mark, where strtol stops; cut to its low byte,
    // U+0131 would read as the digit 1. The text 210000 gives 210000, -12mm gives -12, and text
    // without digits gives 0 with S_OK.
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    *number = static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10));
    return S_OK;
}

HRESULT CPTXmlHandler::NamedChild(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name,
                                  const WCHAR* uri, IXMLDOMElement** out) {
    if (!local || !out)
        return E_INVALIDARG;
    // A null parent searches from the root. Elements at any depth qualify, so one nested in an
    // earlier sibling is found before a direct child.
    IXMLDOMElement* from = parent ? parent : root_.get();
    if (!from)
        return E_FAIL;
    // A missing or different name lets the walk go on, while an error or the first match ends it.
    return EachTagged(from, local, [&](IXMLDOMNode* node) {
        const HRESULT hr = AttributeEquals(node, u"name", nullptr, name, uri);
        return hr != S_OK ? hr : Required(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(out)));
    });
}

HRESULT CPTXmlHandler::FirstName(IXMLDOMElement* parent, const WCHAR* local, std::u16string* name,
                                 std::u16string* uri) {
    if (!parent || !local || !name || !uri)
        return E_INVALIDARG;
    return EachTagged(parent, local, [&](IXMLDOMNode* node) {
        std::u16string q, prefix;
        // Elements without a readable name are passed over. The first one with a name decides: if
        // its prefix is unknown the call fails rather than trying the next, and *name has been
        // written by then.
        if (GetAttribute(node, u"name", nullptr, &q) != S_OK)
            return S_FALSE;
        SplitQualifiedName(q, &prefix, name);
        return registry_ && registry_->UriOf(prefix, uri) == S_OK ? S_OK : E_FAIL;
    });
}

HRESULT CPTXmlHandler::ParameterInit(const std::u16string& name, const WCHAR* uri, IXMLDOMElement** out) {
    return NamedChild(nullptr, u"ParameterInit", name, uri, out);
}

HRESULT CPTXmlHandler::ScoredPropertyOf(IXMLDOMElement* parent, const std::u16string& name, IXMLDOMElement** out) {
    return NamedChild(parent, u"ScoredProperty", name, kPrintSchemaKeywords, out);
}

// ---- Keyword collection ----

HRESULT CPTXmlHandler::Collect(IXMLDOMElement* parent, const WCHAR* local, PtKeywordList* list) {
    if (!parent || !local || !list)
        return E_INVALIDARG;
    if (!registry_)
        return E_FAIL;
    // Direct children are walked here rather than all descendants, so names from deeper levels do
    // not mix in.
    Ref<IXMLDOMNodeList> children;
    if (parent->get_childNodes(children.put()) != S_OK || !children)
        return E_FAIL;
    long n = 0;
    children->get_length(&n);
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> node;
        DOMNodeType type = NODE_INVALID;
        if (children->get_item(i, node.put()) != S_OK || !node || node->get_nodeType(&type) != S_OK ||
            type != NODE_ELEMENT)
            continue;
        // The base name leaves the prefix out, so an element matches whatever prefix it carries.
        Bstr base;
        node->get_baseName(base.put());
        if (base.str() != local)
            continue;
        std::u16string q, prefix, name, uri;
        const HRESULT hr = GetAttribute(node.get(), u"name", nullptr, &q);
        // A child without a name is left out, but one with an empty name ends the call as an
        // error.
        if (hr == S_FALSE)
            continue;
        if (hr != S_OK || q.empty())
            return FAILED(hr) ? hr : E_FAIL;
        SplitQualifiedName(q, &prefix, &name);
        // A prefix that is not registered drops this child alone. Entries are added to what the
        // list already held, and stay there when a later child fails.
        if (registry_->UriOf(prefix, &uri) != S_OK)
            continue;
        list->push_back({name, uri});
    }
    return S_OK;
}

}  // namespace vkr::pt
