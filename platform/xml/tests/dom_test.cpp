#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/msxml.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using vkr::testing::Machine;

namespace {

// Holds one reference and releases it.
template <class T> class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    T** out() {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), UINT(s.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b_; }
    BSTR* out() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::string utf8() const { return b_ ? vkr::toUtf8(b_) : std::string(); }

private:
    BSTR b_ = nullptr;
};

VARIANT text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}
VARIANT nodeType(DOMNodeType t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = t;
    return v;
}

constexpr const char16_t* kPsf =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr const char16_t* kPsk = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
constexpr const char16_t* kXsi = u"http://www.w3.org/2001/XMLSchema-instance";
constexpr const char16_t* kXsd = u"http://www.w3.org/2001/XMLSchema";
constexpr const char16_t* kOwn = u"http://schemas.vkr.example/printing/2026/private";

const char16_t* kTicket = uR"(<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
    xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">
  <psf:Feature name="psk:PageMediaSize">
    <psf:Option name="psk:ISOA4">
      <psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">210000</psf:Value></psf:ScoredProperty>
      <psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">297000</psf:Value></psf:ScoredProperty>
    </psf:Option>
  </psf:Feature>
  <psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Portrait"/></psf:Feature>
  <psf:ParameterInit name="psk:JobCopiesAllDocuments"><psf:Value xsi:type="xsd:integer">1</psf:Value></psf:ParameterInit>
  <!-- no Property yet -->
</psf:PrintTicket>)";

class Dom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        doc_ = newDocument();
        ASSERT_TRUE(doc_);
    }
    void TearDown() override {
        doc_.reset();
        CoUninitialize();
    }
    static Ref<IXMLDOMDocument2> newDocument() {
        Ref<IXMLDOMDocument2> d;
        EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                   d.outVoid()),
                  S_OK);
        if (d) {
            d->put_async(VARIANT_FALSE);
            d->put_validateOnParse(VARIANT_FALSE);
            d->put_resolveExternals(VARIANT_FALSE);
        }
        return d;
    }
    bool load(IXMLDOMDocument2* d, std::u16string_view xml) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = d->loadXML(Bstr(xml), &ok);
        return hr == S_OK && ok == VARIANT_TRUE;
    }
    void useNamespaces(IXMLDOMDocument2* d) {
        std::u16string ns = u"xmlns:psf='" + std::u16string(kPsf) + u"' xmlns:psk=\"" + kPsk +
                            u"\" xmlns:xsi='" + kXsi + u"' xmlns:own='" + kOwn + u"'";
        VARIANT v = text(ns.c_str());
        ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), v), S_OK);
        VariantClear(&v);
        v = text(u"XPath");
        ASSERT_EQ(d->setProperty(Bstr(u"SelectionLanguage"), v), S_OK);
        VariantClear(&v);
    }
    std::string textOf(IXMLDOMNode* from, const char16_t* path) {
        Ref<IXMLDOMNode> n;
        if (from->selectSingleNode(Bstr(path), n.out()) != S_OK)
            return "<none>";
        Bstr t;
        n->get_text(t.out());
        return t.utf8();
    }
    long count(IXMLDOMNode* from, const char16_t* path) {
        Ref<IXMLDOMNodeList> list;
        if (from->selectNodes(Bstr(path), list.out()) != S_OK)
            return -1;
        long n = -1;
        list->get_length(&n);
        return n;
    }
    std::string xmlOf(IXMLDOMNode* n) {
        Bstr b;
        EXPECT_EQ(n->get_xml(b.out()), S_OK);
        return b.utf8();
    }
    // xmllint's verdict on a file.
    static bool xmllintAccepts(const std::filesystem::path& file) {
        std::string cmd = "xmllint --noout --nonet '" + file.string() + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    Machine machine_;
    Ref<IXMLDOMDocument2> doc_;
};

} // namespace

TEST_F(Dom, PrintTicketIsChangedThroughTheObjectModelAndSerialises) {
    ASSERT_TRUE(load(doc_.get(), kTicket));
    useNamespaces(doc_.get());
    EXPECT_EQ(count(doc_.get(), u"/psf:PrintTicket/psf:Feature"), 2);
    EXPECT_EQ(textOf(doc_.get(), u"//psf:ScoredProperty[@name='psk:MediaSizeWidth']/psf:Value"), "210000");

    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);

    // The namespace declarations are attributes with the prefix "xmlns".
    Ref<IXMLDOMNamedNodeMap> attrs;
    ASSERT_EQ(root->get_attributes(attrs.out()), S_OK);
    long n = 0;
    attrs->get_length(&n);
    EXPECT_EQ(n, 5);
    std::string declared;
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> a;
        ASSERT_EQ(attrs->get_item(i, a.out()), S_OK);
        Bstr prefix, base;
        a->get_prefix(prefix.out());
        a->get_baseName(base.out());
        if (prefix.utf8() == "xmlns")
            declared += base.utf8() + " ";
    }
    EXPECT_EQ(declared, "psf psk xsi xsd ");

    // Declare the private namespace as the provider does: an attribute node "xmlns:own".
    Ref<IXMLDOMNode> declNode;
    ASSERT_EQ(doc_->createNode(nodeType(NODE_ATTRIBUTE), Bstr(u"xmlns:own"), Bstr(u""), declNode.out()),
              S_OK);
    VARIANT uri = text(kOwn);
    ASSERT_EQ(declNode->put_nodeValue(uri), S_OK);
    VariantClear(&uri);
    Ref<IXMLDOMAttribute> declAttr, replaced;
    ASSERT_EQ(declNode->QueryInterface(IID_IXMLDOMAttribute, declAttr.outVoid()), S_OK);
    ASSERT_EQ(root->setAttributeNode(declAttr.get(), replaced.out()), S_OK);

    // A new feature in the private namespace, with a typed value.
    Ref<IXMLDOMNode> feature, value, typeAttr, appended;
    ASSERT_EQ(doc_->createNode(nodeType(NODE_ELEMENT), Bstr(u"psf:Feature"), Bstr(kPsf), feature.out()),
              S_OK);
    Ref<IXMLDOMElement> featureEl;
    ASSERT_EQ(feature->QueryInterface(IID_IXMLDOMElement, featureEl.outVoid()), S_OK);
    VARIANT name = text(u"own:LabelGap");
    ASSERT_EQ(featureEl->setAttribute(Bstr(u"name"), name), S_OK);
    VariantClear(&name);
    ASSERT_EQ(doc_->createNode(nodeType(NODE_ELEMENT), Bstr(u"psf:Value"), Bstr(kPsf), value.out()), S_OK);
    ASSERT_EQ(doc_->createNode(nodeType(NODE_ATTRIBUTE), Bstr(u"xsi:type"), Bstr(kXsi), typeAttr.out()),
              S_OK);
    VARIANT type = text(u"xsd:integer");
    ASSERT_EQ(typeAttr->put_nodeValue(type), S_OK);
    VariantClear(&type);
    Ref<IXMLDOMElement> valueEl;
    Ref<IXMLDOMAttribute> typeA;
    ASSERT_EQ(value->QueryInterface(IID_IXMLDOMElement, valueEl.outVoid()), S_OK);
    ASSERT_EQ(typeAttr->QueryInterface(IID_IXMLDOMAttribute, typeA.outVoid()), S_OK);
    ASSERT_EQ(valueEl->setAttributeNode(typeA.get(), replaced.out()), S_OK);
    ASSERT_EQ(value->put_text(Bstr(u"36")), S_OK);
    ASSERT_EQ(feature->appendChild(value.get(), appended.out()), S_OK);

    // Insert it before the ParameterInit, then drop the orientation feature and replace the copies.
    Ref<IXMLDOMNode> param, orientation, removed, inserted;
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"/psf:PrintTicket/psf:ParameterInit"), param.out()), S_OK);
    VARIANT before;
    VariantInit(&before);
    before.vt = VT_UNKNOWN;
    before.punkVal = param.get();
    ASSERT_EQ(root->insertBefore(feature.get(), before, inserted.out()), S_OK);
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"//psf:Feature[@name='psk:PageOrientation']"), orientation.out()),
              S_OK);
    ASSERT_EQ(root->removeChild(orientation.get(), removed.out()), S_OK);
    Ref<IXMLDOMNode> parent;
    EXPECT_EQ(removed->get_parentNode(parent.out()), S_FALSE);

    Ref<IXMLDOMNode> copy, oldOne;
    ASSERT_EQ(param->cloneNode(VARIANT_TRUE, copy.out()), S_OK);
    ASSERT_EQ(copy->selectSingleNode(Bstr(u"psf:Value"), value.out()), S_OK);
    ASSERT_EQ(value->put_text(Bstr(u"3")), S_OK);
    ASSERT_EQ(root->replaceChild(copy.get(), param.get(), oldOne.out()), S_OK);

    // The width changes through nodeValue of its text node.
    Ref<IXMLDOMNode> widthText;
    ASSERT_EQ(
        doc_->selectSingleNode(Bstr(u"//psf:ScoredProperty[@name='psk:MediaSizeWidth']/psf:Value/text()"),
                               widthText.out()),
        S_OK);
    VARIANT w = text(u"215900");
    ASSERT_EQ(widthText->put_nodeValue(w), S_OK);
    VariantClear(&w);

    // Serialise, let xmllint judge, then read it back.
    std::string xml = xmlOf(doc_.get());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << xml;
    // The new feature found psf already declared above it and declares nothing itself.
    EXPECT_EQ(xml.find("xmlns:psf"), xml.rfind("xmlns:psf")) << xml;
    EXPECT_NE(xml.find("xmlns:own=\""), std::string::npos);
    auto file = machine_.root() / "ticket.xml";
    { std::ofstream(file, std::ios::binary) << xml; }
    EXPECT_TRUE(xmllintAccepts(file)) << xml;

    Ref<IXMLDOMDocument2> again = newDocument();
    ASSERT_TRUE(load(again.get(), vkr::toUtf16(xml)));
    useNamespaces(again.get());
    EXPECT_EQ(textOf(again.get(), u"//psf:Feature[@name='own:LabelGap']/psf:Value[@xsi:type='xsd:integer']"),
              "36");
    EXPECT_EQ(textOf(again.get(), u"//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value"), "3");
    EXPECT_EQ(textOf(again.get(), u"//psf:ScoredProperty[@name='psk:MediaSizeWidth']/psf:Value"), "215900");
    EXPECT_EQ(count(again.get(), u"//psf:Feature[@name='psk:PageOrientation']"), 0);
    EXPECT_EQ(count(again.get(), u"/psf:PrintTicket/*"), 3);
    // Document order: the new feature stands before the parameter.
    EXPECT_EQ(count(again.get(), u"//psf:Feature[@name='own:LabelGap']/following-sibling::psf:ParameterInit"),
              1);
}

TEST_F(Dom, NewCapabilitiesDocumentHasDeclarationRootAndNamespacesInOrder) {
    Ref<IXMLDOMProcessingInstruction> pi;
    ASSERT_EQ(doc_->createProcessingInstruction(Bstr(u"xml"), Bstr(u"version=\"1.0\" encoding=\"UTF-8\""),
                                                pi.out()),
              S_OK);
    Ref<IXMLDOMNode> added, rootNode;
    ASSERT_EQ(doc_->appendChild(pi.get(), added.out()), S_OK);
    ASSERT_EQ(
        doc_->createNode(nodeType(NODE_ELEMENT), Bstr(u"psf:PrintCapabilities"), Bstr(kPsf), rootNode.out()),
        S_OK);
    ASSERT_EQ(doc_->appendChild(rootNode.get(), added.out()), S_OK);
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    const std::pair<const char16_t*, const char16_t*> ns[] = {
        {u"psf", kPsf}, {u"xsi", kXsi}, {u"xsd", kXsd}, {u"own", kOwn}, {u"psk", kPsk}};
    for (auto& [prefix, uri] : ns) {
        Ref<IXMLDOMAttribute> a, old;
        ASSERT_EQ(doc_->createAttribute(Bstr(u"xmlns:" + std::u16string(prefix)), a.out()), S_OK);
        VARIANT v = text(uri);
        ASSERT_EQ(a->put_value(v), S_OK);
        VariantClear(&v);
        ASSERT_EQ(root->setAttributeNode(a.get(), old.out()), S_OK);
    }
    VARIANT one = text(u"1");
    ASSERT_EQ(root->setAttribute(Bstr(u"version"), one), S_OK);
    VariantClear(&one);

    const std::string expected = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
                                 "<psf:PrintCapabilities xmlns:psf=\"" + vkr::toUtf8(kPsf) +
                                 "\" xmlns:xsi=\"" + vkr::toUtf8(kXsi) + "\" xmlns:xsd=\"" +
                                 vkr::toUtf8(kXsd) + "\" xmlns:own=\"" + vkr::toUtf8(kOwn) +
                                 "\" xmlns:psk=\"" + vkr::toUtf8(kPsk) + "\" version=\"1\"/>\r\n";
    EXPECT_EQ(xmlOf(doc_.get()), expected);

    // A second declaration PI, or one anywhere but first, is refused.
    Ref<IXMLDOMProcessingInstruction> pi2;
    ASSERT_EQ(doc_->createProcessingInstruction(Bstr(u"xml"), Bstr(u"version=\"1.0\""), pi2.out()), S_OK);
    EXPECT_EQ(doc_->appendChild(pi2.get(), added.out()), E_FAIL);
    // A second document element too.
    Ref<IXMLDOMElement> other;
    ASSERT_EQ(doc_->createElement(Bstr(u"other"), other.out()), S_OK);
    EXPECT_EQ(doc_->appendChild(other.get(), added.out()), E_FAIL);
    // A node cannot go below itself.
    EXPECT_EQ(root->appendChild(doc_.get(), added.out()), E_FAIL);

    // Saved to a Windows path, the file holds the same text in UTF-8 and xmllint accepts it.
    VARIANT dest = text(u"C:\\ProgramData\\caps.xml");
    ASSERT_EQ(doc_->save(dest), S_OK);
    VariantClear(&dest);
    auto file = machine_.path(u"C:\\ProgramData\\caps.xml");
    std::ifstream in(file, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, expected);
    EXPECT_TRUE(xmllintAccepts(file));

    Ref<IXMLDOMDocument2> loaded = newDocument();
    VARIANT src = text(u"c:\\programdata\\CAPS.XML");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(loaded->load(src, &ok), S_OK);
    VariantClear(&src);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(xmlOf(loaded.get()), expected);
}

TEST_F(Dom, NodePropertiesByKind) {
    ASSERT_TRUE(load(doc_.get(), kTicket));
    useNamespaces(doc_.get());
    struct Case {
        const char16_t* path;
        DOMNodeType type;
        const char* nodeName;
        const char* baseName;
        const char* prefix;
        const char16_t* uri;
        const char* text;
    };
    const Case cases[] = {
        {u"/psf:PrintTicket", NODE_ELEMENT, "psf:PrintTicket", "PrintTicket", "psf", kPsf, nullptr},
        {u"/psf:PrintTicket/@version", NODE_ATTRIBUTE, "version", "version", "", u"", "1"},
        {u"//psf:Value[1]/@xsi:type", NODE_ATTRIBUTE, "xsi:type", "type", "xsi", kXsi, "xsd:integer"},
        {u"//psf:ParameterInit/psf:Value/text()", NODE_TEXT, "#text", "", "", u"", "1"},
        {u"/psf:PrintTicket/comment()", NODE_COMMENT, "#comment", "", "", u"", " no Property yet "},
        {u"/processing-instruction()", NODE_PROCESSING_INSTRUCTION, "xml", "xml", "", u"",
         "version=\"1.0\" encoding=\"UTF-8\""},
        {u"/", NODE_DOCUMENT, "#document", "", "", u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.path));
        Ref<IXMLDOMNode> n;
        ASSERT_EQ(doc_->selectSingleNode(Bstr(c.path), n.out()), S_OK);
        DOMNodeType t = NODE_INVALID;
        n->get_nodeType(&t);
        EXPECT_EQ(t, c.type);
        Bstr name, base, prefix, uri;
        n->get_nodeName(name.out());
        n->get_baseName(base.out());
        n->get_prefix(prefix.out());
        n->get_namespaceURI(uri.out());
        EXPECT_EQ(name.utf8(), c.nodeName);
        EXPECT_EQ(base.utf8(), c.baseName);
        EXPECT_EQ(prefix.utf8(), c.prefix);
        EXPECT_EQ(uri.utf8(), vkr::toUtf8(c.uri));
        VARIANT v;
        HRESULT hr = n->get_nodeValue(&v);
        if (c.text) {
            EXPECT_EQ(hr, S_OK);
            ASSERT_EQ(v.vt, VT_BSTR);
            EXPECT_EQ(vkr::toUtf8(v.bstrVal), c.text);
        } else {
            EXPECT_EQ(v.vt, VT_NULL);
        }
        VariantClear(&v);
        Ref<IXMLDOMDocument> owner;
        EXPECT_EQ(n->get_ownerDocument(owner.out()), t == NODE_DOCUMENT ? S_FALSE : S_OK);
    }

    // Navigation and the collections.
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    Ref<IXMLDOMNode> first, next, parent;
    ASSERT_EQ(root->get_firstChild(first.out()), S_OK);
    ASSERT_EQ(first->get_nextSibling(next.out()), S_OK);
    ASSERT_EQ(next->get_parentNode(parent.out()), S_OK);
    Bstr name;
    parent->get_nodeName(name.out());
    EXPECT_EQ(name.utf8(), "psf:PrintTicket");
    Ref<IXMLDOMNodeList> children;
    ASSERT_EQ(root->get_childNodes(children.out()), S_OK);
    long n = 0;
    children->get_length(&n);
    EXPECT_EQ(n, 4); // three elements and the comment; blank text is dropped
    Ref<IXMLDOMNode> item;
    long walked = 0;
    while (children->nextNode(item.out()) == S_OK)
        ++walked;
    EXPECT_EQ(walked, n);
    EXPECT_EQ(children->get_item(n, item.out()), S_FALSE);

    Ref<IXMLDOMNodeList> values;
    ASSERT_EQ(root->getElementsByTagName(Bstr(u"psf:Value"), values.out()), S_OK);
    values->get_length(&n);
    EXPECT_EQ(n, 3);
    VARIANT a;
    EXPECT_EQ(root->getAttribute(Bstr(u"version"), &a), S_OK);
    EXPECT_EQ(vkr::toUtf8(a.bstrVal), "1");
    VariantClear(&a);
    EXPECT_EQ(root->getAttribute(Bstr(u"missing"), &a), S_FALSE);
    EXPECT_EQ(a.vt, VT_NULL);
    Ref<IXMLDOMNamedNodeMap> attrs;
    ASSERT_EQ(root->get_attributes(attrs.out()), S_OK);
    Ref<IXMLDOMNode> decl;
    ASSERT_EQ(attrs->getNamedItem(Bstr(u"xmlns:psk"), decl.out()), S_OK);
    Bstr declText;
    decl->get_text(declText.out());
    EXPECT_EQ(declText.utf8(), vkr::toUtf8(kPsk));
    EXPECT_EQ(attrs->getNamedItem(Bstr(u"xmlns:nothing"), decl.out()), S_FALSE);
}

TEST_F(Dom, XPathSelectionWithPrefixes) {
    ASSERT_TRUE(load(doc_.get(), kTicket));
    // Before the selection namespaces are set, a prefix is unknown and the query fails.
    EXPECT_EQ(count(doc_.get(), u"//psf:Feature"), -1);
    useNamespaces(doc_.get());
    EXPECT_EQ(count(doc_.get(), u"//psf:Feature"), 2);
    EXPECT_EQ(count(doc_.get(), u"//psf:Value[@xsi:type='xsd:integer']"), 3);
    EXPECT_EQ(count(doc_.get(), u"//psf:Feature/@name"), 2);
    EXPECT_EQ(count(doc_.get(), u"//Feature"), 0); // names without prefix are in no namespace
    EXPECT_EQ(count(doc_.get(), u"//psk:Feature"), 0);
    EXPECT_EQ(count(doc_.get(), u"//*[local-name()='Feature']"), 2);
    EXPECT_EQ(count(doc_.get(), u"//nope:Feature"), -1);
    EXPECT_EQ(count(doc_.get(), u"count(//psf:Feature)"), -1); // not a node set
    EXPECT_EQ(count(doc_.get(), u"//psf:Feature["), -1);

    // Relative to a node.
    Ref<IXMLDOMNode> option;
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"//psf:Option[@name='psk:ISOA4']"), option.out()), S_OK);
    EXPECT_EQ(count(option.get(), u"psf:ScoredProperty"), 2);
    EXPECT_EQ(textOf(option.get(), u"../@name"), "psk:PageMediaSize");
    Ref<IXMLDOMNode> missing;
    EXPECT_EQ(option->selectSingleNode(Bstr(u"psf:Feature"), missing.out()), S_FALSE);
    EXPECT_FALSE(missing);

    VARIANT bad = text(u"xmlns:psf=unquoted");
    EXPECT_EQ(doc_->setProperty(Bstr(u"SelectionNamespaces"), bad), E_FAIL);
    VariantClear(&bad);
    bad = text(u"XSLPattern");
    EXPECT_EQ(doc_->setProperty(Bstr(u"SelectionLanguage"), bad), E_FAIL);
    VariantClear(&bad);
    // The earlier namespaces still hold.
    EXPECT_EQ(count(doc_.get(), u"//psf:Feature"), 2);
}

TEST_F(Dom, RefusedDocumentsGiveParseErrorsAndNoTree) {
    // A secret the external entity would pull in if it were expanded.
    auto secret = machine_.root() / "secret.txt";
    std::ofstream(secret) << "TOPSECRET";
    const std::string fileUri = "file://" + secret.string();
    struct Case {
        const char* name;
        std::string xml;
        HRESULT code;
        long line; // 0: any
    };
    const Case cases[] = {
        {"internal DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ELEMENT r ANY>]>\n<r/>",
         XML_E_DTD_PROHIBITED, 2},
        {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>", XML_E_DTD_PROHIBITED, 1},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + fileUri + "\">]><r>&x;</r>",
         XML_E_DTD_PROHIBITED, 0},
        {"entity expansion", "<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>",
         XML_E_DTD_PROHIBITED, 0},
        {"undeclared entity", "<r>&x;</r>", XML_E_NOT_WELL_FORMED, 1},
        {"unclosed element", "<r>\n<a>\n</r>", XML_E_NOT_WELL_FORMED, 3},
        {"broken attribute", "<r a=1/>", XML_E_NOT_WELL_FORMED, 1},
        {"undeclared prefix", "<p:r/>", XML_E_NOT_WELL_FORMED, 1},
        {"two roots", "<r/><s/>", XML_E_NOT_WELL_FORMED, 1},
        {"empty", "", XML_E_NOT_WELL_FORMED, 0},
        {"text only", "just text", XML_E_NOT_WELL_FORMED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(doc_.get(), u"<good><child/></good>"));
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(doc_->loadXML(Bstr(vkr::toUtf16(c.xml)), &ok), S_FALSE);
        EXPECT_EQ(ok, VARIANT_FALSE);
        Ref<IXMLDOMParseError> err;
        ASSERT_EQ(doc_->get_parseError(err.out()), S_OK);
        long code = 0, line = -1;
        err->get_errorCode(&code);
        err->get_line(&line);
        Bstr reason;
        err->get_reason(reason.out());
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(reason.utf8().empty());
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
        // Nothing of the refused document and nothing of the one before remains.
        Ref<IXMLDOMElement> root;
        EXPECT_EQ(doc_->get_documentElement(root.out()), S_FALSE);
        EXPECT_EQ(xmlOf(doc_.get()), "");
    }
    // A good load clears the error.
    ASSERT_TRUE(load(doc_.get(), u"<good/>"));
    Ref<IXMLDOMParseError> err;
    ASSERT_EQ(doc_->get_parseError(err.out()), S_OK);
    long code = -1;
    err->get_errorCode(&code);
    EXPECT_EQ(code, 0);

    // Files alike, and a missing file is a load failure, not a crash.
    std::ofstream(machine_.root() / "dtd.xml") << cases[2].xml;
    VARIANT src = text(vkr::toUtf16((machine_.root() / "dtd.xml").string()).c_str());
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc_->load(src, &ok), S_FALSE);
    VariantClear(&src);
    EXPECT_EQ(ok, VARIANT_FALSE);
    src = text(u"C:\\nowhere\\missing.xml");
    EXPECT_EQ(doc_->load(src, &ok), S_FALSE);
    VariantClear(&src);
    ASSERT_EQ(doc_->get_parseError(err.out()), S_OK);
    err->get_errorCode(&code);
    EXPECT_EQ(code, XML_E_SOURCE_UNREADABLE);
}

TEST_F(Dom, NodesOutliveReloadsAndTheirDocumentReference) {
    ASSERT_TRUE(load(doc_.get(), u"<a><b>kept</b></a>"));
    Ref<IXMLDOMNode> b;
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"/a/b"), b.out()), S_OK);
    ASSERT_TRUE(load(doc_.get(), u"<c/>"));
    // The node still reads from the tree it came from.
    Bstr t;
    ASSERT_EQ(b->get_text(t.out()), S_OK);
    EXPECT_EQ(t.utf8(), "kept");
    // Nodes of the old tree cannot be put into the new one.
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    Ref<IXMLDOMNode> out;
    EXPECT_EQ(root->appendChild(b.get(), out.out()), E_INVALIDARG);

    // A created node that is never inserted, and the document released before its nodes.
    Ref<IXMLDOMElement> loose;
    ASSERT_EQ(doc_->createElement(Bstr(u"loose"), loose.out()), S_OK);
    doc_.reset();
    Bstr name;
    ASSERT_EQ(loose->get_nodeName(name.out()), S_OK);
    EXPECT_EQ(name.utf8(), "loose");
}

// A created element with a created child, inserted and removed again: the tree frees it once, with its child,
// when the last reference goes (the sanitizer build watches).
TEST_F(Dom, RemovedCreatedSubtreeIsFreedWithItsTree) {
    ASSERT_TRUE(load(doc_.get(), u"<a/>"));
    Ref<IXMLDOMElement> root, outer, inner;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    ASSERT_EQ(doc_->createElement(Bstr(u"outer"), outer.out()), S_OK);
    ASSERT_EQ(doc_->createElement(Bstr(u"inner"), inner.out()), S_OK);
    Ref<IXMLDOMNode> added, nested, removed;
    ASSERT_EQ(outer->appendChild(inner.get(), nested.out()), S_OK);
    ASSERT_EQ(root->appendChild(outer.get(), added.out()), S_OK);
    ASSERT_EQ(root->removeChild(outer.get(), removed.out()), S_OK);
    for (auto* r : {&added, &nested, &removed})
        r->reset();
    outer.reset();
    inner.reset();
    root.reset();
    Bstr xml;
    ASSERT_EQ(doc_->get_xml(xml.out()), S_OK);
    EXPECT_EQ(xml.utf8().find("outer"), std::string::npos);
    doc_.reset();
}

TEST_F(Dom, NamespacesFollowMovedClonedAndAttachedNodes) {
    ASSERT_TRUE(
        load(doc_.get(), u"<r><x xmlns:a=\"urn:a\"><a:y a:k=\"1\"/></x><z xmlns:a=\"urn:other\"/></r>"));
    VARIANT ns = text(u"xmlns:a='urn:a' xmlns:o='urn:other'");
    ASSERT_EQ(doc_->setProperty(Bstr(u"SelectionNamespaces"), ns), S_OK);
    VariantClear(&ns);
    Ref<IXMLDOMNode> y, z, x, moved;
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"//a:y"), y.out()), S_OK);
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"/r/z"), z.out()), S_OK);
    ASSERT_EQ(doc_->selectSingleNode(Bstr(u"/r/x"), x.out()), S_OK);

    // A clone taken out of its declaring scope declares what it uses.
    Ref<IXMLDOMNode> clone;
    ASSERT_EQ(y->cloneNode(VARIANT_TRUE, clone.out()), S_OK);
    EXPECT_NE(xmlOf(clone.get()).find("xmlns:a=\"urn:a\""), std::string::npos) << xmlOf(clone.get());

    // Moved below an element that binds the same prefix otherwise, it keeps its own namespace.
    ASSERT_EQ(z->appendChild(y.get(), moved.out()), S_OK);
    Bstr uri;
    y->get_namespaceURI(uri.out());
    EXPECT_EQ(uri.utf8(), "urn:a");

    // An attribute in urn:a set on z, where "a" means urn:other, gets a prefix of its own.
    Ref<IXMLDOMNode> attrNode;
    ASSERT_EQ(doc_->createNode(nodeType(NODE_ATTRIBUTE), Bstr(u"a:flag"), Bstr(u"urn:a"), attrNode.out()),
              S_OK);
    VARIANT v = text(u"on");
    attrNode->put_nodeValue(v);
    VariantClear(&v);
    Ref<IXMLDOMAttribute> attr, old;
    ASSERT_EQ(attrNode->QueryInterface(IID_IXMLDOMAttribute, attr.outVoid()), S_OK);
    Ref<IXMLDOMElement> zEl;
    ASSERT_EQ(z->QueryInterface(IID_IXMLDOMElement, zEl.outVoid()), S_OK);
    ASSERT_EQ(zEl->setAttributeNode(attr.get(), old.out()), S_OK);
    Ref<IXMLDOMNamedNodeMap> attrs;
    ASSERT_EQ(zEl->get_attributes(attrs.out()), S_OK);
    Ref<IXMLDOMNode> found;
    ASSERT_EQ(attrs->getQualifiedItem(Bstr(u"flag"), Bstr(u"urn:a"), found.out()), S_OK);

    // Rebinding a prefix that the element itself uses is refused.
    Ref<IXMLDOMElement> yEl;
    ASSERT_EQ(y->QueryInterface(IID_IXMLDOMElement, yEl.outVoid()), S_OK);
    VARIANT other = text(u"urn:third");
    EXPECT_EQ(yEl->setAttribute(Bstr(u"xmlns:a"), other), E_FAIL);
    VariantClear(&other);

    // What comes out reads back with every name in its namespace, and xmllint agrees it is sound.
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    Ref<IXMLDOMNode> removed;
    ASSERT_EQ(root->removeChild(x.get(), removed.out()), S_OK);
    std::string xml = xmlOf(doc_.get());
    auto file = machine_.root() / "moved.xml";
    { std::ofstream(file, std::ios::binary) << xml; }
    EXPECT_TRUE(xmllintAccepts(file)) << xml;
    Ref<IXMLDOMDocument2> again = newDocument();
    ASSERT_TRUE(load(again.get(), vkr::toUtf16(xml))) << xml;
    ns = text(u"xmlns:a='urn:a' xmlns:o='urn:other'");
    ASSERT_EQ(again->setProperty(Bstr(u"SelectionNamespaces"), ns), S_OK);
    VariantClear(&ns);
    EXPECT_EQ(count(again.get(), u"/r/z/a:y[@a:k='1']"), 1) << xml;
    EXPECT_EQ(count(again.get(), u"/r/z/@a:flag"), 1) << xml;
    EXPECT_EQ(count(again.get(), u"/r/x"), 0);
}

TEST_F(Dom, SavesToAndLoadsFromMemoryStreams) {
    ASSERT_TRUE(
        load(doc_.get(),
             u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\u00e9\">caf\u00e9 &amp; \u65e5\u672c</r>"));
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = s;
    ASSERT_EQ(doc_->save(v), S_OK);
    // The stream holds UTF-8.
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
    STATSTG st;
    s->Stat(&st, STATFLAG_NONAME);
    std::string bytes(static_cast<const char*>(GlobalLock(h)), size_t(st.cbSize.QuadPart));
    GlobalUnlock(h);
    EXPECT_NE(bytes.find("caf\xC3\xA9 &amp; \xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos) << bytes;

    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    Ref<IXMLDOMDocument2> again = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(again->load(v, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(again->get_documentElement(root.out()), S_OK);
    Bstr t;
    root->get_text(t.out());
    EXPECT_EQ(t.utf8(), "caf\xC3\xA9 & \xE6\x97\xA5\xE6\x9C\xAC");
    s->Release();
}
