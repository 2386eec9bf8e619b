// One Print Schema document as the provider sees it: the document, its root, and which namespace
// prefixes the root declares. Every name written is qualified through a registered prefix.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "printticket/pt_com.h"
#include "printticket/pt_query.h"
#include "vkr/win/msxml.h"

namespace vkr::pt {

class NamespaceRegistry {
public:
    struct NamespaceEntry {
        std::u16string prefix, uri;
        bool operator<(const NamespaceEntry& o) const {
            return prefix != o.prefix ? prefix < o.prefix : uri < o.uri;
        }
    };
    HRESULT Add(const WCHAR* prefix, const WCHAR* uri, int declared);
    // S_FALSE when the pair is not listed.
    HRESULT MarkDeclared(const std::u16string& prefix, const std::u16string& uri);
    HRESULT PrefixOf(const std::u16string& uri, std::u16string* prefix, int* declared) const;
    HRESULT UriOf(const std::u16string& prefix, std::u16string* uri) const;

private:
    std::vector<NamespaceEntry> entries_;
    std::map<NamespaceEntry, int> declared_;
};

// The six standard pairs, in the order they are registered and declared.
struct StandardNamespace {
    const WCHAR* prefix;
    std::u16string uri;
};
std::vector<StandardNamespace> StandardNamespaces(const std::u16string& privateUri);

class CXmlHandlerBase {
public:
    virtual ~CXmlHandlerBase() = default;
};

class CPTXmlHandler final : public CXmlHandlerBase {
public:
    explicit CPTXmlHandler(std::u16string privateUri) : privateUri_(std::move(privateUri)) {}

    // Document.
    static HRESULT CreateDocument(IXMLDOMDocument2** out);
    HRESULT CreateRoot(IXMLDOMDocument2* doc, IXMLDOMElement** out);
    HRESULT AttachDocument(IXMLDOMDocument2* doc);
    HRESULT RegisterStandards();
    HRESULT DeclareStandards();
    HRESULT Declare(const WCHAR* prefix, const WCHAR* uri);
    IXMLDOMDocument2* Document() const { return doc_.get(); }
    IXMLDOMElement* Root() const { return root_.get(); }
    const std::u16string& PrivateUri() const { return privateUri_; }

    // Names.
    HRESULT QualifiedName(const std::u16string& local, const std::u16string& uri, std::u16string* out) const;
    static void SplitQualifiedName(const std::u16string& q, std::u16string* prefix, std::u16string* local);

    // Elements and attributes.
    HRESULT CreateFrameworkElement(IXMLDOMDocument* doc, const WCHAR* local, IXMLDOMElement** out);
    static HRESULT AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child);
    static HRESULT RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child);
    static HRESULT ReplaceChild(IXMLDOMNode* parent, IXMLDOMNode* newChild, IXMLDOMNode* oldChild);
    HRESULT SetAttribute(IXMLDOMElement* e, const WCHAR* name, const WCHAR* uri, const std::u16string& value);
    // S_FALSE when the node is no element or has no such attribute.
    HRESULT GetAttribute(IXMLDOMNode* n, const WCHAR* name, const WCHAR* uri, std::u16string* value);
    // S_OK when equal, S_FALSE when not.
    HRESULT AttributeEquals(IXMLDOMNode* n, const WCHAR* name, const WCHAR* uri, const std::u16string& expected,
                            const WCHAR* expectedUri);
    HRESULT ElementsByTag(IXMLDOMElement* e, const WCHAR* local, IXMLDOMNodeList** out);
    static HRESULT Text(IXMLDOMNode* n, std::u16string* out);
    HRESULT AppendText(IXMLDOMElement* e, const std::u16string& text, const WCHAR* uri);

    // Print Schema builders; the feature is left unattached unless appendMode is 2.
    HRESULT Feature(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri, IXMLDOMElement** out,
                    int appendMode);
    HRESULT Property(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri, IXMLDOMElement** out);
    HRESULT Option(IXMLDOMElement* parent, const std::u16string* name, const WCHAR* uri, IXMLDOMElement** out);
    HRESULT ScoredProperty(IXMLDOMElement* parent, const std::u16string& name, const WCHAR* uri,
                           IXMLDOMElement** out);
    HRESULT ParameterRef(IXMLDOMElement* parent, const std::u16string& name);
    HRESULT Value(IXMLDOMElement* parent, const WCHAR* type, IXMLDOMElement** out);
    HRESULT TypedValue(IXMLDOMElement* parent, const std::u16string& text, const WCHAR* uri, const WCHAR* type);
    HRESULT IntegerValue(IXMLDOMElement* parent, int number);
    HRESULT DisplayName(IXMLDOMElement* e, const std::u16string& text);
    HRESULT Constrained(IXMLDOMElement* e, const std::u16string& value, const WCHAR* uri);

    // A psf element of that local name whose "name" is the qualified name; unattached, or appended.
    HRESULT NamedElement(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name, const WCHAR* uri,
                         IXMLDOMElement** out);
    HRESULT AppendNamed(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name, const WCHAR* uri,
                        IXMLDOMElement** out);
    // Replaces the first element of that kind and name below the root, or appends to the root.
    HRESULT ReplaceOrAppend(const WCHAR* local, const std::u16string& name, const WCHAR* uri, IXMLDOMElement* e);

    // Print Schema readers; S_FALSE when nothing matches.
    HRESULT ValueOf(IXMLDOMElement* e, std::u16string* text, const WCHAR* type);
    HRESULT IntegerValueOf(IXMLDOMElement* e, int* number);
    HRESULT NamedChild(IXMLDOMElement* parent, const WCHAR* local, const std::u16string& name, const WCHAR* uri,
                       IXMLDOMElement** out);
    HRESULT FirstName(IXMLDOMElement* parent, const WCHAR* local, std::u16string* name, std::u16string* uri);
    HRESULT ParameterInit(const std::u16string& name, const WCHAR* uri, IXMLDOMElement** out);
    HRESULT ScoredPropertyOf(IXMLDOMElement* parent, const std::u16string& name, IXMLDOMElement** out);

    // The keys of the root's children of that local name, in document order.
    HRESULT Collect(IXMLDOMElement* parent, const WCHAR* local, PtKeywordList* list);

private:
    HRESULT DeclareFromRoot();

    template <class F> HRESULT EachTagged(IXMLDOMElement* e, const WCHAR* local, F visit);

    std::u16string privateUri_;
    Ref<IXMLDOMDocument2> doc_;
    Ref<IXMLDOMElement> root_;
    std::unique_ptr<NamespaceRegistry> registry_;
};

}  // namespace vkr::pt
