// The XML document object model over libxml2.
//
// One C++ class, Node, stands behind every node interface; its kind decides which interfaces
// QueryInterface hands out. A node wrapper holds the document object (so ownerDocument works) and the
// libxml2 tree it points into (so a reload of the document never leaves a wrapper dangling). Nodes that
// are created, removed or replaced are kept in the tree's detached list and freed with the tree: the
// DOM lets callers hold and re-insert them at any time.
#include "vkr/com_classes.h"
#include "vkr/machine.h"
#include "vkr/replace_file.h"
#include "vkr/unicode.h"
#include "vkr/win/msxml.h"
#include "xml/libxml.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// Parses XML from text, files and streams into a libxml2 tree and serves that tree through COM
// interfaces, with editing, XPath selection and saving. createDocument makes the document Node;
// loadXML and load both end in loadFrom, which parses into a fresh Tree and records the outcome
// for parseError. Wrappers and lists made from the document keep a reference on it and share its
// Tree. New nodes come from create, are placed by insert or setAttributeNode and leave through
// detachNode, while the Tree owns them throughout. Flags, parse results and XPath prefixes are
// kept on the document Node.
VKR_API const CLSID CLSID_DOMDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
// Interface ids are part of the binary contract: QueryInterface compares them by value, so one
// changed digit makes a caller get E_NOINTERFACE for an interface that is still implemented.
VKR_API const IID IID_IXMLDOMNode = {
    0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMNodeList = {
    0x2933bf82, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMNamedNodeMap = {
    0x2933bf83, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMDocument = {
    0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMElement = {
    0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMAttribute = {
    0x2933bf85, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMCharacterData = {
    0x2933bf84, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMText = {
    0x2933bf87, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMComment = {
    0x2933bf88, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMProcessingInstruction = {
    0x2933bf89, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
VKR_API const IID IID_IXMLDOMParseError = {
    0x3efaa426, 0x272f, 0x11d2, {0x83, 0x6f, 0x00, 0x00, 0xf8, 0x7a, 0x77, 0x82}};

using vkr::libXml;

namespace {

// xmlChar is an unsigned byte of UTF-8 text, so X and C only change the pointer type; no bytes are
// converted or copied, and the result lives no longer than the string it points into.
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}
const char* C(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
// libxml2 uses null for an absent string, such as the prefix of a default namespace. Here that
// becomes an empty string, so an absent and an empty value compare equal everywhere str is used.
std::string str(const xmlChar* s) {
    return s ? std::string(C(s)) : std::string();
}
// A null BSTR counts as an empty string. The length comes from the BSTR's own length field and not
// from a search for a terminator.
std::string utf8(BSTR s) {
    return s ? vkr::toUtf8(std::u16string_view(s, SysStringLen(s))) : std::string();
}
// The caller owns the BSTR and frees it. An empty text still allocates a valid zero-length BSTR,
// so a null result can only mean that memory ran out.
HRESULT bstrOut(BSTR* out, std::string_view text) {
    if (!out)
        return E_INVALIDARG;
    std::u16string w = vkr::toUtf16(text);
    *out = SysAllocStringLen(w.data(), UINT(w.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}
// Content of a node (concatenated text of an element, value of an attribute).
std::string content(xmlNodePtr n) {
    // xmlNodeGetContent returns a fresh copy that belongs to the caller. It is copied once more
    // into a std::string so that the libxml2 buffer can be freed here, with libxml2's own
    // allocator.
    xmlChar* c = libXml().xmlNodeGetContent(n);
    std::string s = str(c);
    libXml().free(c);
    return s;
}

constexpr const char* kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Both the default form and the prefixed form count: "xmlns" and "xmlns:a" match, "xmlnsa" does
// not. Callers then take the prefix with substr(6), which is valid because "xmlns:" is six
// characters long.
bool isDeclarationName(std::string_view name) {
    return name == "xmlns" || name.substr(0, 6) == "xmlns:";
}

// The libxml2 document with everything detached from it.
struct Tree {
    // The Tree owns doc, the detached nodes and the loose namespaces. Wrappers hold raw pointers
    // into it and share it through TreeRef, so nothing in it may be freed while a wrapper could
    // still point there.
    xmlDocPtr doc = nullptr;
    // Entries are added and not taken out again. A node that was created and later inserted is
    // still listed; its parent pointer tells the destructor that the node now belongs to a larger
    // tree.
    std::vector<xmlNodePtr> detached;
    // Namespaces that no element's nsDef list owns: those made for attributes outside any element,
    // and those that insert took off an element. Nodes or declaration wrappers may still point at
    // them.
    std::vector<xmlNsPtr> looseNs;
    explicit Tree(xmlDocPtr d) : doc(d) {}
    ~Tree() {
        // Only roots of detached trees: anything with a parent is freed with that parent. The roots are
        // all found before any is freed, since freeing one frees listed nodes inside it.
        std::set<xmlNodePtr> seen;
        // A node can be listed twice. createElement lists it, appendChild gives it a parent, and
        // removeChild lists it again, so the list holds [e, e]; the set makes sure it is freed
        // once.
        std::vector<xmlNodePtr> roots;
        for (xmlNodePtr n : detached)
            if (seen.insert(n).second && !n->parent)
                roots.push_back(n);
        // Attributes are a different struct from other nodes and have their own free function,
        // hence the test of the type before the cast.
        for (xmlNodePtr n : roots) {
            if (n->type == XML_ATTRIBUTE_NODE)
                libXml().xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
            else
                libXml().xmlFreeNode(n);
        }
        // Namespaces go after the nodes that refer to them, and the document goes last, because
        // libxml2 looks at a node's document while it frees the node.
        for (xmlNsPtr ns : looseNs)
            libXml().xmlFreeNs(ns);
        libXml().xmlFreeDoc(doc);
    }
    void detach(xmlNodePtr n) { detached.push_back(n); }
    // Makes a namespace that is tied to no element and is owned by the Tree. An empty prefix is
    // passed as null, which is how libxml2 marks a default namespace. Returns null when memory
    // runs out.
    xmlNsPtr loose(const std::string& href, const std::string& prefix) {
        xmlNsPtr ns =
            libXml().xmlNewNs(nullptr, X(href.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
        if (ns)
            looseNs.push_back(ns);
        return ns;
    }
};
using TreeRef = std::shared_ptr<Tree>;

// For a node bound to a namespace, libxml2 stores the local name and the prefix apart: name "b"
// with prefix "a" gives "a:b". A name whose prefix was never bound is stored whole, colon
// included, and comes back unchanged.
std::string qualifiedName(xmlNodePtr n) {
    std::string name = str(n->name);
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
        return str(n->ns->prefix) + ":" + name;
    return name;
}

// Parse results shown through parseError.
struct ParseState {
    long errorCode = 0;
    std::string reason;
    std::string url;
    std::string srcText;
    long line = 0;
    long linepos = 0;
    long filepos = 0;
};

// Holds its own copy of the parse result, so an error object that a caller keeps does not change
// when the document is loaded again.
class ParseErrorObject final : public vkr::com::SingleInterface<IXMLDOMParseError, IID_IXMLDOMParseError> {
public:
    explicit ParseErrorObject(ParseState s) : s_(std::move(s)) {}
    STDMETHODIMP get_errorCode(long* v) override { return put(v, s_.errorCode); }
    STDMETHODIMP get_url(BSTR* v) override { return bstrOut(v, s_.url); }
    STDMETHODIMP get_reason(BSTR* v) override { return bstrOut(v, s_.reason); }
    STDMETHODIMP get_srcText(BSTR* v) override { return bstrOut(v, s_.srcText); }
    STDMETHODIMP get_line(long* v) override { return put(v, s_.line); }
    STDMETHODIMP get_linepos(long* v) override { return put(v, s_.linepos); }
    STDMETHODIMP get_filepos(long* v) override { return put(v, s_.filepos); }

private:
    static HRESULT put(long* v, long x) {
        if (!v)
            return E_INVALIDARG;
        *v = x;
        return S_OK;
    }
    ParseState s_;
};

// A refused DOCTYPE stops the parser before anything of the DTD is read.
struct ParserGuard {
    // One guard lives on the stack of parseDocument and is reached through the parser context's
    // _private pointer, since the SAX callbacks receive only the context.
    bool dtd = false;
    long line = 0;
    long linepos = 0;
};
void refuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* guard = static_cast<ParserGuard*>(ctxt->_private);
    // Only the first refusal records a position. A later callback must not overwrite the place
    // where the DTD began.
    if (!guard->dtd) {
        guard->dtd = true;
        guard->line = ctxt->input ? ctxt->input->line : 0;
        guard->linepos = ctxt->input ? ctxt->input->col : 0;
    }
    libXml().xmlStopParser(ctxt);
}
// An entity declaration is a sign of a DTD as well, so it takes the same path. The entity's own
// arguments are not needed, as the callback only has to note the position and stop.
void refuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuseDtd(ctx, nullptr, nullptr, nullptr);
}

// The text of an XML declaration at the start of the input, without "<?xml" and "?>".
bool declarationOf(const char* data, size_t len, std::string& decl) {
    // A UTF-8 byte order mark may come before the declaration, so all later offsets are counted
    // from at, which is 0 or 3.
    size_t at = 0;
    if (len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        at = 3;
    // The whitespace test after "<?xml" keeps out targets that merely begin the same way, such as
    // "<?xml-stylesheet". It also means that the search below cannot find "?>" before offset at +
    // 6, so the length given to assign is never negative.
    if (len - at < 6 || std::memcmp(data + at, "<?xml", 5) != 0 ||
        !(data[at + 5] == ' ' || data[at + 5] == '\t' || data[at + 5] == '\r' || data[at + 5] == '\n'))
        return false;
    // The end is searched for within 512 bytes only. When it is not found there, the function
    // returns false and the document simply gets no declaration node.
    size_t limit = std::min(len, at + 512);
    for (size_t i = at + 5; i + 1 < limit; ++i) {
        if (data[i] == '?' && data[i + 1] == '>') {
            // For <?xml version="1.0"?> the "?" is at index 19 and at is 0, so 19 - 0 - 6 = 13
            // characters are taken from index 6: version="1.0". Trailing whitespace is then cut
            // off.
            decl.assign(data + at + 6, i - at - 6);
            while (!decl.empty() &&
                   (decl.back() == ' ' || decl.back() == '\t' || decl.back() == '\r' || decl.back() == '\n'))
                decl.pop_back();
            return true;
        }
    }
    return false;
}

// Parses a whole document or nothing.
xmlDocPtr parseDocument(const char* data, size_t len, bool fromText, bool preserveWhiteSpace,
                        ParseState& ps) {
    // The result is reset first, so nothing of an earlier load can remain in it. On success it
    // stays at zero and empty.
    ps = ParseState{};
    // xmlCtxtReadMemory takes the length as an int, so a longer input has to be refused before the
    // cast below.
    if (len > size_t(INT32_MAX)) {
        ps.errorCode = XML_E_NOT_WELL_FORMED;
        ps.reason = "The document is too large.\r\n";
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = libXml().xmlNewParserCtxt();
    if (!ctxt) {
        ps.errorCode = E_OUTOFMEMORY;
        ps.reason = "Out of memory.\r\n";
        return nullptr;
    }
    ParserGuard guard;
    // The guard must outlive the context's use. Both are gone when this function returns: each
    // path below frees the context before the guard leaves scope.
    ctxt->_private = &guard;
    ctxt->sax->internalSubset = refuseDtd;
    ctxt->sax->entityDecl = refuseEntityDecl;
    // NONET forbids network access and NODICT keeps names as strings owned by their nodes instead
    // of entries of the parser's dictionary. NOERROR and NOWARNING only stop libxml2 from
    // printing; the last error can still be read from the context.
    int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Without preserveWhiteSpace the parser leaves out text nodes that it takes for mere
    // indentation, so the same input can give a different number of children depending on this
    // flag.
    if (!preserveWhiteSpace)
        options |= XML_PARSE_NOBLANKS;
    if (fromText)
        options |= XML_PARSE_IGNORE_ENC; // the text is ours in UTF-8 whatever its declaration says
    // With bytes from a file or stream the encoding is passed as null, so libxml2 finds it from
    // the byte order mark or the declaration. Text from loadXML has already been converted to
    // UTF-8 and is announced as such.
    xmlDocPtr doc =
        libXml().xmlCtxtReadMemory(ctxt, data, int(len), nullptr, fromText ? "UTF-8" : nullptr, options);
    // Undeclared prefixes are namespace errors in libxml2, but the document is still refused.
    const bool wellFormed = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
    // This test has to come before the one for well-formedness. Stopping the parser at a DOCTYPE
    // also leaves the input incomplete, and the caller would otherwise be told "not well formed"
    // instead of "DTD prohibited".
    if (guard.dtd || (doc && (doc->intSubset || doc->extSubset))) {
        ps.errorCode = XML_E_DTD_PROHIBITED;
        ps.reason = "DTD is prohibited.\r\n";
        ps.line = guard.line;
        ps.linepos = guard.linepos;
    } else if (!doc || !wellFormed || !libXml().xmlDocGetRootElement(doc)) {
        // The error belongs to the context, so its message and position are copied out before the
        // context is freed at the end of the function.
        const xmlError* e = libXml().xmlCtxtGetLastError(ctxt);
        ps.errorCode = XML_E_NOT_WELL_FORMED;
        ps.reason = e && e->message ? e->message : "The document has no top level element.";
        // libxml2 ends its messages with a line feed. It is cut off so that each reason ends in
        // exactly one CR LF pair.
        while (!ps.reason.empty() && (ps.reason.back() == '\n' || ps.reason.back() == ' '))
            ps.reason.pop_back();
        ps.reason += "\r\n";
        if (e) {
            ps.line = e->line;
            // For parser errors libxml2 keeps the column in int2.
            ps.linepos = e->int2;
        }
    } else {
        // Nothing below needs the context: the finished document stands on its own, and the
        // declaration is read from the input bytes again.
        libXml().xmlFreeParserCtxt(ctxt);
        std::string decl;
        if (declarationOf(data, len, decl)) {
            // The declaration is a node of the document in this object model.
            xmlNodePtr pi = libXml().xmlNewDocPI(doc, X("xml"), X(decl.c_str()));
            if (pi) {
                // The node is linked in by hand as the first child. serialise and insert both
                // recognise the declaration as a processing instruction named "xml" at the head of
                // the document.
                xmlNodePtr first = doc->children;
                pi->parent = reinterpret_cast<xmlNodePtr>(doc);
                pi->next = first;
                if (first)
                    first->prev = pi;
                else
                    doc->last = pi;
                doc->children = pi;
            }
        }
        return doc;
    }
    // xmlCtxtReadMemory can return a document even when the parse is refused, for example one
    // without a root or with an undeclared prefix. It has to be freed here because no Tree owns it
    // yet.
    if (doc)
        libXml().xmlFreeDoc(doc);
    libXml().xmlFreeParserCtxt(ctxt);
    return nullptr;
}

// Attribute-like view of one namespace declaration of an element.
struct NsDecl {
    // In libxml2 a namespace declaration is not an attribute but an entry in the element's nsDef
    // list. This pair lets a Node present such an entry as an attribute; a non-null ns is what
    // marks a Node as a declaration.
    xmlNodePtr element = nullptr;
    xmlNsPtr ns = nullptr;
};

class Node;

// A fixed snapshot of node pointers, taken when the list was made: later insertions and removals
// do not change its length or order. Removed nodes stay valid because the list shares the Tree.
class NodeList final : public vkr::com::SingleInterface<IXMLDOMNodeList, IID_IXMLDOMNodeList> {
public:
    NodeList(Node* owner, TreeRef tree, std::vector<xmlNodePtr> nodes);
    ~NodeList();
    STDMETHODIMP get_item(long index, IXMLDOMNode** item) override;
    STDMETHODIMP get_length(long* length) override {
        if (!length)
            return E_INVALIDARG;
        *length = long(nodes_.size());
        return S_OK;
    }
    STDMETHODIMP nextNode(IXMLDOMNode** item) override {
        if (!item)
            return E_INVALIDARG;
        if (next_ >= nodes_.size()) {
            *item = nullptr;
            return S_FALSE;
        }
        // The position moves on as the item is asked for, so a walk yields index 0, 1, 2 and so
        // on, then S_FALSE with a null item until reset is called.
        return get_item(long(next_++), item);
    }
    STDMETHODIMP reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    Node* owner_;
    TreeRef tree_;
    std::vector<xmlNodePtr> nodes_;
    size_t next_ = 0;
};

class AttributeMap;

// Each of the six bases has its own IXMLDOMNode and IUnknown part, and one set of overrides serves
// them all. A plain conversion to IXMLDOMNode is therefore ambiguous: use primary() or name the
// base in a static_cast.
class Node final : public IXMLDOMDocument2,
                   public IXMLDOMElement,
                   public IXMLDOMAttribute,
                   public IXMLDOMText,
                   public IXMLDOMComment,
                   public IXMLDOMProcessingInstruction {
public:
    // A new, empty document.
    Node() : tree_(std::make_shared<Tree>(libXml().xmlNewDoc(X("1.0")))) { node_ = nullptr; }
    // A node of the document `owner`.
    Node(Node* owner, TreeRef tree, xmlNodePtr n) : owner_(owner), tree_(std::move(tree)), node_(n) {
        // Each wrapper holds a reference on the document object, so the document lives until its
        // last wrapper is gone. The document holds no references to wrappers, so no cycle arises.
        owner_->primary()->AddRef();
    }
    Node(Node* owner, TreeRef tree, NsDecl decl) : owner_(owner), tree_(std::move(tree)), decl_(decl) {
        owner_->primary()->AddRef();
    }
    ~Node() {
        if (owner_)
            owner_->primary()->Release();
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool valid() const { return tree_ && tree_->doc; }
    Node* document() { return owner_ ? owner_ : this; }
    // A null owner_ is what marks the document itself; there is no separate type field for it.
    bool isDocument() const { return !owner_; }
    bool isDecl() const { return decl_.ns != nullptr; }
    // The document does not store its node but takes it from the current Tree, so it follows a
    // reload. The cast works because xmlDoc and xmlNode begin with the same fields. For a
    // declaration wrapper this returns null, which is why methods test isDecl() before they use
    // the node.
    xmlNodePtr node() const { return owner_ ? node_ : reinterpret_cast<xmlNodePtr>(tree_->doc); }
    const TreeRef& tree() const { return tree_; }
    // The kind is worked out from the libxml2 type at each call. Declarations are tested first
    // because they have no node to ask; node types with no case here end as NODE_INVALID.
    DOMNodeType kind() const {
        if (isDecl())
            return NODE_ATTRIBUTE;
        switch (node()->type) {
        case XML_ELEMENT_NODE:
            return NODE_ELEMENT;
        case XML_ATTRIBUTE_NODE:
            return NODE_ATTRIBUTE;
        case XML_TEXT_NODE:
            return NODE_TEXT;
        case XML_CDATA_SECTION_NODE:
            return NODE_CDATA_SECTION;
        case XML_ENTITY_REF_NODE:
            return NODE_ENTITY_REFERENCE;
        case XML_PI_NODE:
            return NODE_PROCESSING_INSTRUCTION;
        case XML_COMMENT_NODE:
            return NODE_COMMENT;
        case XML_DOCUMENT_NODE:
            return NODE_DOCUMENT;
        case XML_DOCUMENT_FRAG_NODE:
            return NODE_DOCUMENT_FRAGMENT;
        default:
            return NODE_INVALID;
        }
    }
    // The interface that stands for this node's identity.
    IXMLDOMNode* primary() {
        switch (kind()) {
        case NODE_DOCUMENT:
            return static_cast<IXMLDOMDocument2*>(this);
        case NODE_ATTRIBUTE:
            return static_cast<IXMLDOMAttribute*>(this);
        case NODE_TEXT:
        case NODE_CDATA_SECTION:
            return static_cast<IXMLDOMText*>(this);
        case NODE_COMMENT:
            return static_cast<IXMLDOMComment*>(this);
        case NODE_PROCESSING_INSTRUCTION:
            return static_cast<IXMLDOMProcessingInstruction*>(this);
        default:
            return static_cast<IXMLDOMElement*>(this);
        }
    }
    // Finds the Node behind an interface pointer from a caller. A pointer to some other
    // implementation of these interfaces gives null, and callers refuse it, since its libxml2 node
    // cannot be reached.
    static Node* of(IUnknown* p) { return p ? dynamic_cast<Node*>(p) : nullptr; }

    // Wraps a node of this tree into a new object with one reference.
    Node* wrap(xmlNodePtr n) {
        // The document is never wrapped a second time: its one object is returned with an extra
        // reference. Other nodes get a new wrapper at each call, so two wrappers can stand for one
        // node; compare node(), not the object pointers.
        if (n == reinterpret_cast<xmlNodePtr>(tree_->doc)) {
            Node* d = document();
            d->primary()->AddRef();
            return d;
        }
        return new (std::nothrow) Node(document(), tree_, n);
    }
    template <class I> HRESULT give(xmlNodePtr n, I** out) {
        // Here out is required. Methods whose out parameter is optional test it themselves and
        // skip this call when it is null.
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (!n)
            return S_FALSE;
        Node* w = wrap(n);
        if (!w)
            return E_OUTOFMEMORY;
        // The wrapper starts with one reference, QueryInterface adds the caller's, and the Release
        // below drops the first, which leaves one. When the interface does not fit the node, that
        // same Release deletes the wrapper.
        HRESULT hr = w->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out));
        w->primary()->Release();
        return hr;
    }
    // Maps an interface type to its id for give. It has a definition only for the interfaces
    // specialised below the class; using give with another one fails at link time.
    template <class I> static const IID& iidOf();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // The node's kind limits what is handed out, although the C++ object has all the bases. A
        // text node asked for IXMLDOMElement answers E_NOINTERFACE.
        const DOMNodeType k = kind();
        if (riid == IID_IUnknown || riid == IID_IXMLDOMNode)
            *ppv = primary();
        else if ((riid == IID_IXMLDOMDocument || riid == IID_IXMLDOMDocument2) && k == NODE_DOCUMENT)
            *ppv = static_cast<IXMLDOMDocument2*>(this);
        else if (riid == IID_IXMLDOMElement && k == NODE_ELEMENT)
            *ppv = static_cast<IXMLDOMElement*>(this);
        else if (riid == IID_IXMLDOMAttribute && k == NODE_ATTRIBUTE)
            *ppv = static_cast<IXMLDOMAttribute*>(this);
        else if ((riid == IID_IXMLDOMText && (k == NODE_TEXT || k == NODE_CDATA_SECTION)) ||
                 (riid == IID_IXMLDOMCharacterData && (k == NODE_TEXT || k == NODE_CDATA_SECTION)))
            *ppv = static_cast<IXMLDOMText*>(this);
        else if ((riid == IID_IXMLDOMComment || riid == IID_IXMLDOMCharacterData) && k == NODE_COMMENT)
            *ppv = static_cast<IXMLDOMComment*>(this);
        else if (riid == IID_IXMLDOMProcessingInstruction && k == NODE_PROCESSING_INSTRUCTION)
            *ppv = static_cast<IXMLDOMProcessingInstruction*>(this);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local variable because the object, and refs_ with it, may be
        // gone by the time it is returned.
        ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }

    // IXMLDOMNode
    STDMETHODIMP get_nodeName(BSTR* name) override {
        if (isDecl())
            return bstrOut(name, declName());
        xmlNodePtr n = node();
        switch (n->type) {
        case XML_TEXT_NODE:
            return bstrOut(name, "#text");
        case XML_CDATA_SECTION_NODE:
            return bstrOut(name, "#cdata-section");
        case XML_COMMENT_NODE:
            return bstrOut(name, "#comment");
        case XML_DOCUMENT_NODE:
            return bstrOut(name, "#document");
        case XML_DOCUMENT_FRAG_NODE:
            return bstrOut(name, "#document-fragment");
        default:
            return bstrOut(name, qualifiedName(n));
        }
    }
    STDMETHODIMP get_nodeValue(VARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        const DOMNodeType k = kind();
        // Elements and documents have no value of their own in the DOM: the answer is VT_NULL with
        // S_FALSE, and their text is available through get_text instead.
        if (k == NODE_ELEMENT || k == NODE_DOCUMENT || k == NODE_DOCUMENT_FRAGMENT) {
            value->vt = VT_NULL;
            return S_FALSE;
        }
        value->vt = VT_BSTR;
        return bstrOut(&value->bstrVal, textOf());
    }
    STDMETHODIMP put_nodeValue(VARIANT value) override {
        const DOMNodeType k = kind();
        if (k == NODE_ELEMENT || k == NODE_DOCUMENT || k == NODE_DOCUMENT_FRAGMENT)
            return E_FAIL;
        std::string text;
        if (HRESULT hr = variantText(value, text); FAILED(hr))
            return hr;
        return setText(text);
    }
    STDMETHODIMP get_nodeType(DOMNodeType* type) override {
        if (!type)
            return E_INVALIDARG;
        *type = kind();
        return S_OK;
    }
    STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override {
        // libxml2 points an attribute's parent at its element, but in the DOM an attribute has no
        // parent, so the answer is null with S_FALSE.
        if (isDecl() || kind() == NODE_ATTRIBUTE)
            return give<IXMLDOMNode>(nullptr, parent);
        return give(node()->parent, parent);
    }
    STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override {
        std::vector<xmlNodePtr> list;
        // libxml2 keeps an attribute's value in child text nodes. They are hidden here and in
        // childEnd, so an attribute appears to have no children.
        if (!isDecl() && kind() != NODE_ATTRIBUTE)
            for (xmlNodePtr c = node()->children; c; c = c->next)
                list.push_back(c);
        return giveList(std::move(list), children);
    }
    STDMETHODIMP get_firstChild(IXMLDOMNode** child) override { return give(childEnd(true), child); }
    STDMETHODIMP get_lastChild(IXMLDOMNode** child) override { return give(childEnd(false), child); }
    STDMETHODIMP get_previousSibling(IXMLDOMNode** sibling) override {
        return give(isDecl() || kind() == NODE_ATTRIBUTE || isDocument() ? nullptr : node()->prev, sibling);
    }
    STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override {
        return give(isDecl() || kind() == NODE_ATTRIBUTE || isDocument() ? nullptr : node()->next, sibling);
    }
    STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override;
    STDMETHODIMP insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) override {
        Node* ref = nullptr;
        // refChild may be left out: VT_EMPTY, VT_NULL or a null object pointer all append at the
        // end. A non-null object that is not one of these Nodes is an error and not treated as
        // missing.
        if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
            ref = of(refChild.punkVal);
            if (refChild.punkVal && !ref)
                return E_INVALIDARG;
        } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL) {
            return E_INVALIDARG;
        }
        return insert(newChild, ref, outNewChild);
    }
    STDMETHODIMP replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild,
                              IXMLDOMNode** outOldChild) override {
        Node* old = of(oldChild);
        if (!old || old->isDecl() || old->tree_ != tree_ || old->node()->parent != node())
            return E_INVALIDARG;
        Node* fresh = of(newChild);
        // Two different wrappers can stand for the same node, so the nodes are compared and not
        // the objects. Replacing a node by itself changes nothing.
        if (fresh && fresh->node() == old->node()) {
            return give(old->node(), outOldChild);
        }
        // The new child is put in front of the old one before the old one is taken out. When
        // insert refuses the new child, the old one is still in its place.
        if (HRESULT hr = insert(newChild, old, nullptr); FAILED(hr))
            return hr;
        detachNode(old->node());
        return outOldChild ? give(old->node(), outOldChild) : S_OK;
    }
    STDMETHODIMP removeChild(IXMLDOMNode* childNode, IXMLDOMNode** oldChild) override {
        Node* c = of(childNode);
        // An attribute needs its own test: its libxml2 parent is this element, so the comparison
        // of parents alone would let it pass as a child.
        if (!c || c->isDecl() || c->tree_ != tree_ || c->kind() == NODE_ATTRIBUTE ||
            c->node()->parent != node())
            return E_INVALIDARG;
        detachNode(c->node());
        return oldChild ? give(c->node(), oldChild) : S_OK;
    }
    STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
        return insert(newChild, nullptr, outNewChild);
    }
    STDMETHODIMP hasChildNodes(VARIANT_BOOL* hasChild) override {
        if (!hasChild)
            return E_INVALIDARG;
        *hasChild = childEnd(true) ? VARIANT_TRUE : VARIANT_FALSE;
        return *hasChild ? S_OK : S_FALSE;
    }
    STDMETHODIMP get_ownerDocument(IXMLDOMDocument** out) override {
        if (!out)
            return E_INVALIDARG;
        if (isDocument()) {
            *out = nullptr;
            return S_FALSE;
        }
        *out = static_cast<IXMLDOMDocument2*>(owner_);
        (*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP cloneNode(VARIANT_BOOL deep, IXMLDOMNode** cloneRoot) override {
        if (!cloneRoot)
            return E_INVALIDARG;
        *cloneRoot = nullptr;
        if (isDocument() || isDecl())
            return E_NOTIMPL;
        xmlNodePtr n = node();
        xmlNodePtr copy = nullptr;
        if (n->type == XML_ATTRIBUTE_NODE) {
            std::string value = content(n);
            xmlAttrPtr a = libXml().xmlNewDocProp(tree_->doc, n->name, X(value.c_str()));
            // The copy belongs to no element, so it cannot share the original's namespace entry,
            // whose owner is an element. It gets a loose one with the same URI and prefix.
            if (a && n->ns)
                a->ns = tree_->loose(str(n->ns->href), str(n->ns->prefix));
            copy = reinterpret_cast<xmlNodePtr>(a);
        } else {
            // In xmlDocCopyNode 1 copies the whole subtree, while 2 copies only the node with its
            // attributes and namespaces. A shallow clone of an element therefore keeps its
            // attributes but has no children.
            copy = libXml().xmlDocCopyNode(n, tree_->doc, deep ? 1 : 2);
        }
        if (!copy)
            return E_OUTOFMEMORY;
        // The copy has no parent yet. Listing it makes the Tree responsible for it, even if the
        // caller drops the wrapper without ever inserting the node.
        tree_->detach(copy);
        return give(copy, cloneRoot);
    }
    STDMETHODIMP get_text(BSTR* text) override { return bstrOut(text, textOf()); }
    STDMETHODIMP put_text(BSTR text) override {
        if (isDocument())
            return E_FAIL;
        return setText(utf8(text));
    }
    STDMETHODIMP get_xml(BSTR* xmlString) override {
        std::string out;
        if (HRESULT hr = serialise(out); FAILED(hr))
            return hr;
        return bstrOut(xmlString, out);
    }
    STDMETHODIMP selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) override {
        if (!resultList)
            return E_INVALIDARG;
        *resultList = nullptr;
        std::vector<xmlNodePtr> found;
        if (HRESULT hr = select(queryString, found, false); FAILED(hr))
            return hr;
        return giveList(std::move(found), resultList);
    }
    STDMETHODIMP selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) override {
        if (!resultNode)
            return E_INVALIDARG;
        *resultNode = nullptr;
        std::vector<xmlNodePtr> found;
        if (HRESULT hr = select(queryString, found, true); FAILED(hr))
            return hr;
        return give(found.empty() ? nullptr : found.front(), resultNode);
    }
    STDMETHODIMP get_namespaceURI(BSTR* uri) override {
        if (isDecl())
            return bstrOut(uri, kXmlnsUri);
        xmlNodePtr n = node();
        if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns)
            return bstrOut(uri, str(n->ns->href));
        return bstrOut(uri, "");
    }
    STDMETHODIMP get_prefix(BSTR* prefix) override {
        if (isDecl())
            return bstrOut(prefix, decl_.ns->prefix ? "xmlns" : "");
        xmlNodePtr n = node();
        if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE)) {
            if (n->ns)
                return bstrOut(prefix, str(n->ns->prefix));
            // An attribute made by createAttribute under a declaration name has no namespace entry
            // yet, so the prefix is read from the name: "xmlns:a" gives "xmlns", plain "xmlns"
            // gives an empty prefix.
            std::string name = str(n->name);
            if (isDeclarationName(name))
                return bstrOut(prefix, name == "xmlns" ? "" : "xmlns");
        }
        return bstrOut(prefix, "");
    }
    STDMETHODIMP get_baseName(BSTR* nameString) override {
        if (isDecl())
            return bstrOut(nameString, decl_.ns->prefix ? str(decl_.ns->prefix) : "xmlns");
        xmlNodePtr n = node();
        if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE || n->type == XML_PI_NODE) {
            std::string name = str(n->name);
            // Without a bound namespace the colon is still part of the stored name, so "a:b" has
            // to be cut to "b" here. The target of a processing instruction is returned whole.
            if (!n->ns && n->type != XML_PI_NODE) {
                size_t colon = name.find(':');
                if (colon != std::string::npos)
                    name = name.substr(colon + 1);
            }
            return bstrOut(nameString, name);
        }
        return bstrOut(nameString, "");
    }

    // IXMLDOMElement
    STDMETHODIMP get_tagName(BSTR* tagName) override { return get_nodeName(tagName); }
    STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        value->vt = VT_NULL;
        if (kind() != NODE_ELEMENT)
            return E_FAIL;
        std::string n = utf8(name);
        // Declarations are looked up first, since libxml2 does not list them among the attributes:
        // "xmlns:a" is answered with the URI from the element's own nsDef entry.
        if (xmlNsPtr ns = findDecl(n)) {
            value->vt = VT_BSTR;
            return bstrOut(&value->bstrVal, str(ns->href));
        }
        xmlAttrPtr a = findAttribute(n);
        if (!a)
            return S_FALSE;
        value->vt = VT_BSTR;
        return bstrOut(&value->bstrVal, content(reinterpret_cast<xmlNodePtr>(a)));
    }
    STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
        if (kind() != NODE_ELEMENT)
            return E_FAIL;
        std::string n = utf8(name), text;
        // The name and then the value are checked before anything is changed, so a refused call
        // leaves the element as it was. xmlValidateQName returns 0 for a valid name.
        if (n.empty() || libXml().xmlValidateQName(X(n.c_str()), 0) != 0)
            return E_INVALIDARG;
        if (HRESULT hr = variantText(value, text); FAILED(hr))
            return hr;
        if (isDeclarationName(n))
            return declare(n == "xmlns" ? std::string() : n.substr(6), text);
        xmlNodePtr e = node();
        // An existing attribute keeps its node and only its content is replaced, so wrappers that
        // callers already hold for it show the new value.
        if (xmlAttrPtr a = findAttribute(n)) {
            replaceContent(reinterpret_cast<xmlNodePtr>(a), text);
            return S_OK;
        }
        xmlNsPtr ns = nullptr;
        std::string local = n;
        size_t colon = n.find(':');
        if (colon != std::string::npos) {
            // When the prefix is bound at this element or above, "p:x" is stored as local name "x"
            // with that namespace. When it is not bound, the full "p:x" becomes the name, with no
            // namespace.
            ns = libXml().xmlSearchNs(tree_->doc, e, X(n.substr(0, colon).c_str()));
            if (ns)
                local = n.substr(colon + 1);
        }
        return libXml().xmlNewNsProp(e, ns, X(local.c_str()), X(text.c_str())) ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP removeAttribute(BSTR name) override {
        if (kind() != NODE_ELEMENT)
            return E_FAIL;
        // Only real attributes are searched. Naming a namespace declaration such as "xmlns:a"
        // gives S_FALSE and leaves the declaration on the element.
        xmlAttrPtr a = findAttribute(utf8(name));
        if (!a)
            return S_FALSE;
        detachNode(reinterpret_cast<xmlNodePtr>(a));
        return S_OK;
    }
    STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) override {
        if (!attributeNode)
            return E_INVALIDARG;
        *attributeNode = nullptr;
        if (kind() != NODE_ELEMENT)
            return E_FAIL;
        std::string n = utf8(name);
        if (xmlNsPtr ns = findDecl(n)) {
            // The new object already has the one reference the caller is to own, so it is handed
            // out directly, without the AddRef and Release pair that give performs.
            auto* d = new (std::nothrow) Node(document(), tree_, NsDecl{node(), ns});
            if (!d)
                return E_OUTOFMEMORY;
            *attributeNode = static_cast<IXMLDOMAttribute*>(d);
            return S_OK;
        }
        return give(reinterpret_cast<xmlNodePtr>(findAttribute(n)), attributeNode);
    }
    STDMETHODIMP setAttributeNode(IXMLDOMAttribute* domAttribute, IXMLDOMAttribute** attributeNode) override;
    STDMETHODIMP removeAttributeNode(IXMLDOMAttribute* domAttribute,
                                     IXMLDOMAttribute** attributeNode) override {
        Node* a = of(domAttribute);
        if (attributeNode)
            *attributeNode = nullptr;
        if (kind() != NODE_ELEMENT || !a || a->isDecl() || a->tree_ != tree_ || a->node()->parent != node() ||
            a->node()->type != XML_ATTRIBUTE_NODE)
            return E_INVALIDARG;
        detachNode(a->node());
        return attributeNode ? give(a->node(), attributeNode) : S_OK;
    }
    STDMETHODIMP getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) override {
        if (!resultList)
            return E_INVALIDARG;
        std::string want = utf8(tagName);
        std::vector<xmlNodePtr> found;
        // The search starts at the children, so the node it is called on is not part of its own
        // result.
        collectElements(node()->children, want, found);
        return giveList(std::move(found), resultList);
    }
    STDMETHODIMP normalize() override { return S_OK; }

    // IXMLDOMAttribute
    STDMETHODIMP get_name(BSTR* attributeName) override { return get_nodeName(attributeName); }
    STDMETHODIMP get_value(VARIANT* attributeValue) override { return get_nodeValue(attributeValue); }
    STDMETHODIMP put_value(VARIANT attributeValue) override { return put_nodeValue(attributeValue); }

    // IXMLDOMCharacterData and IXMLDOMProcessingInstruction
    STDMETHODIMP get_data(BSTR* data) override { return bstrOut(data, textOf()); }
    STDMETHODIMP put_data(BSTR data) override { return setText(utf8(data)); }
    STDMETHODIMP get_length(long* dataLength) override {
        if (!dataLength)
            return E_INVALIDARG;
        *dataLength = long(vkr::toUtf16(textOf()).size());
        return S_OK;
    }
    STDMETHODIMP get_target(BSTR* name) override { return bstrOut(name, str(node()->name)); }

    // IXMLDOMDocument
    STDMETHODIMP get_documentElement(IXMLDOMElement** domElement) override {
        return give(libXml().xmlDocGetRootElement(tree_->doc), domElement);
    }
    STDMETHODIMP putref_documentElement(IXMLDOMElement* domElement) override {
        xmlNodePtr root = libXml().xmlDocGetRootElement(tree_->doc);
        if (!root)
            return appendChild(domElement, nullptr);
        Node* current = wrap(root);
        if (!current)
            return E_OUTOFMEMORY;
        HRESULT hr = replaceChild(domElement, current->primary(), nullptr);
        current->primary()->Release();
        return hr;
    }
    STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override {
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(NODE_ELEMENT, utf8(tagName), std::string(), std::string(), n); FAILED(hr))
            return hr;
        return give(n, element);
    }
    STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override {
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(NODE_TEXT, std::string(), std::string(), utf8(data), n); FAILED(hr))
            return hr;
        return give(n, text);
    }
    STDMETHODIMP createComment(BSTR data, IXMLDOMComment** comment) override {
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(NODE_COMMENT, std::string(), std::string(), utf8(data), n); FAILED(hr))
            return hr;
        return give(n, comment);
    }
    STDMETHODIMP createProcessingInstruction(BSTR target, BSTR data,
                                             IXMLDOMProcessingInstruction** pi) override {
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(NODE_PROCESSING_INSTRUCTION, utf8(target), std::string(), utf8(data), n);
            FAILED(hr))
            return hr;
        return give(n, pi);
    }
    STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override {
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(NODE_ATTRIBUTE, utf8(name), std::string(), std::string(), n); FAILED(hr))
            return hr;
        return give(n, attribute);
    }
    STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** out) override {
        DOMNodeType t = NODE_INVALID;
        if (type.vt == VT_I4 || type.vt == VT_INT)
            t = DOMNodeType(type.lVal);
        else if (type.vt == VT_I2)
            t = DOMNodeType(type.iVal);
        else if (type.vt == VT_UI1)
            t = DOMNodeType(type.bVal);
        else if (type.vt == VT_BSTR) {
            // The type may be given by name. The comparison is exact and in lower case; an unknown
            // name leaves t at NODE_INVALID, which create then refuses with E_INVALIDARG.
            static constexpr std::pair<const char*, DOMNodeType> kNames[] = {
                {"element", NODE_ELEMENT},
                {"attribute", NODE_ATTRIBUTE},
                {"text", NODE_TEXT},
                {"cdatasection", NODE_CDATA_SECTION},
                {"processinginstruction", NODE_PROCESSING_INSTRUCTION},
                {"comment", NODE_COMMENT},
            };
            std::string s = utf8(type.bstrVal);
            for (auto& [text, value] : kNames)
                if (s == text)
                    t = value;
        } else {
            return E_INVALIDARG;
        }
        xmlNodePtr n = nullptr;
        if (HRESULT hr = create(t, utf8(name), utf8(namespaceURI), std::string(), n); FAILED(hr))
            return hr;
        return give(n, out);
    }
    STDMETHODIMP load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) override;
    STDMETHODIMP get_parseError(IXMLDOMParseError** errorObj) override {
        if (!errorObj)
            return E_INVALIDARG;
        *errorObj = new (std::nothrow) ParseErrorObject(document()->parse_);
        return *errorObj ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_async(VARIANT_BOOL* v) override { return getFlag(v, document()->async_); }
    // Loading is always synchronous; the flag is kept for callers that read it back.
    STDMETHODIMP put_async(VARIANT_BOOL v) override { return setFlag(v, document()->async_); }
    STDMETHODIMP loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) override {
        std::string text = utf8(bstrXML);
        return loadFrom(text.data(), text.size(), true, std::string(), isSuccessful);
    }
    STDMETHODIMP save(VARIANT destination) override;
    STDMETHODIMP get_validateOnParse(VARIANT_BOOL* v) override { return getFlag(v, document()->validate_); }
    STDMETHODIMP put_validateOnParse(VARIANT_BOOL v) override { return setFlag(v, document()->validate_); }
    // External resources are never read, whatever this flag says.
    STDMETHODIMP get_resolveExternals(VARIANT_BOOL* v) override { return getFlag(v, document()->externals_); }
    STDMETHODIMP put_resolveExternals(VARIANT_BOOL v) override { return setFlag(v, document()->externals_); }
    STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* v) override {
        return getFlag(v, document()->preserve_);
    }
    STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL v) override { return setFlag(v, document()->preserve_); }

    // IXMLDOMDocument2
    STDMETHODIMP setProperty(BSTR name, VARIANT value) override;
    STDMETHODIMP getProperty(BSTR name, VARIANT* value) override;

    // Shared with the attribute map.
    std::vector<xmlNsPtr> declarations() const {
        std::vector<xmlNsPtr> out;
        if (kind() == NODE_ELEMENT)
            for (xmlNsPtr ns = node()->nsDef; ns; ns = ns->next)
                out.push_back(ns);
        return out;
    }
    std::vector<xmlAttrPtr> properties() const {
        std::vector<xmlAttrPtr> out;
        if (kind() == NODE_ELEMENT)
            for (xmlAttrPtr a = node()->properties; a; a = a->next)
                out.push_back(a);
        return out;
    }
    // Finds a declaration made on this very element; those inherited from ancestors are not
    // considered. "xmlns" looks for the entry without a prefix, which str turns into an empty
    // string.
    xmlNsPtr findDecl(const std::string& name) const {
        if (!isDeclarationName(name))
            return nullptr;
        std::string prefix = name == "xmlns" ? std::string() : name.substr(6);
        for (xmlNsPtr ns : declarations())
            if (str(ns->prefix) == prefix)
                return ns;
        return nullptr;
    }
    xmlAttrPtr findAttribute(const std::string& name) const {
        for (xmlAttrPtr a : properties())
            if (qualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name)
                return a;
        return nullptr;
    }
    void detachNode(xmlNodePtr n) {
        // The node leaves the linked tree but is not freed, because callers may hold wrappers for
        // it or insert it again. Each removal in this class goes through here, so that the Tree
        // learns of the node it must free later.
        libXml().xmlUnlinkNode(n);
        if (n->type == XML_ELEMENT_NODE)
            libXml().xmlReconciliateNs(tree_->doc, n); // declarations it used from above now go with it
        tree_->detach(n);
    }

private:
    friend class AttributeMap;

    std::string declName() const {
        return decl_.ns->prefix ? "xmlns:" + str(decl_.ns->prefix) : std::string("xmlns");
    }
    std::string textOf() const {
        if (isDecl())
            return str(decl_.ns->href);
        return content(node());
    }
    xmlNodePtr childEnd(bool first) const {
        if (isDecl() || kind() == NODE_ATTRIBUTE)
            return nullptr;
        return first ? node()->children : node()->last;
    }
    static HRESULT getFlag(VARIANT_BOOL* v, bool flag) {
        if (!v)
            return E_INVALIDARG;
        *v = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    static HRESULT setFlag(VARIANT_BOOL v, bool& flag) {
        flag = v != VARIANT_FALSE;
        return S_OK;
    }
    // Turns a caller's value into text: the integer 42 becomes "42", a true boolean "true", and
    // the double 0.5 becomes "0.5". Types without a case, VT_EMPTY and VT_NULL among them, are
    // refused and leave text unchanged.
    static HRESULT variantText(const VARIANT& v, std::string& text) {
        char buf[64];
        switch (v.vt) {
        case VT_BSTR:
            text = utf8(v.bstrVal);
            return S_OK;
        case VT_I4:
        case VT_INT:
            snprintf(buf, sizeof buf, "%d", int(v.lVal));
            break;
        case VT_I2:
            snprintf(buf, sizeof buf, "%d", int(v.iVal));
            break;
        case VT_UI4:
        case VT_UINT:
            snprintf(buf, sizeof buf, "%u", unsigned(v.ulVal));
            break;
        case VT_BOOL:
            snprintf(buf, sizeof buf, "%s", v.boolVal ? "true" : "false");
            break;
        case VT_R8:
            // Fifteen significant digits are few enough to hide the rounding noise of binary
            // fractions: 0.1 + 0.2 is written as "0.3".
            snprintf(buf, sizeof buf, "%.15g", v.dblVal);
            break;
        default:
            return E_INVALIDARG;
        }
        text = buf;
        return S_OK;
    }
    template <class L> HRESULT giveList(std::vector<xmlNodePtr> nodes, L** out) {
        if (!out)
            return E_INVALIDARG;
        *out = new (std::nothrow) NodeList(document(), tree_, std::move(nodes));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    void collectElements(xmlNodePtr first, const std::string& want, std::vector<xmlNodePtr>& out) {
        for (xmlNodePtr c = first; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (want == "*" || qualifiedName(c) == want)
                out.push_back(c);
            // Goes down right after the element itself is noted, so the results are in document
            // order. An element that does not match is searched too, since its descendants may
            // match.
            collectElements(c->children, want, out);
        }
    }
    // Children of elements and attributes replaced by one text node; the old ones are kept detached.
    void replaceContent(xmlNodePtr n, const std::string& text) {
        // Detaching removes the node from the head of the list, so the loop ends when the list is
        // empty. The old text nodes stay usable for wrappers that point to them.
        while (xmlNodePtr c = n->children)
            detachNode(c);
        if (text.empty())
            return;
        // The text is stored as it is in a text node of its own. xmlNodeSetContent on an element
        // or attribute would read "&" as the start of an entity reference.
        xmlNodePtr t = libXml().xmlNewDocText(tree_->doc, X(text.c_str()));
        if (t)
            libXml().xmlAddChild(n, t);
    }
    HRESULT setText(const std::string& text) {
        if (isDecl()) {
            // A declaration needs a URI, so an empty text is refused before the old string is
            // freed.
            if (text.empty())
                return E_FAIL;
            libXml().free(const_cast<xmlChar*>(decl_.ns->href));
            decl_.ns->href = libXml().xmlStrdup(X(text.c_str()));
            return S_OK;
        }
        xmlNodePtr n = node();
        switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            replaceContent(n, text);
            return S_OK;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            // For these leaf kinds libxml2 stores the string literally, so no escaping is needed,
            // and the node itself stays the same.
            libXml().xmlNodeSetContent(n, X(text.c_str()));
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    HRESULT create(DOMNodeType t, const std::string& name, const std::string& uri, const std::string& data,
                   xmlNodePtr& out);
    HRESULT insert(IXMLDOMNode* newChild, Node* before, IXMLDOMNode** outNewChild);
    HRESULT declare(const std::string& prefix, const std::string& uri);
    HRESULT serialise(std::string& out);
    HRESULT select(BSTR query, std::vector<xmlNodePtr>& found, bool first);
    HRESULT loadFrom(const char* data, size_t len, bool fromText, const std::string& url, VARIANT_BOOL* ok);

    Node* owner_ = nullptr; // the document; null for the document itself
    // The Tree this node lives in. Loading again gives the document a new Tree while older
    // wrappers keep theirs; comparing tree_ is therefore how methods refuse nodes from another
    // document or from an earlier load.
    TreeRef tree_;
    xmlNodePtr node_ = nullptr;
    NsDecl decl_;
    // Starts at 1: whoever creates a Node owns that reference and must either hand it on or
    // release it.
    std::atomic<ULONG> refs_{1};
    // Document state.
    ParseState parse_;
    bool async_ = true;
    // Stored only so that it can be read back; parsing does not consult it.
    bool validate_ = true;
    bool externals_ = false;
    // Read by loadFrom at each load, so it has to be set before loading. Changing it later does
    // not affect nodes that have already been parsed.
    bool preserve_ = false;
    // The text as the caller gave it, returned by getProperty. The parsed pairs in
    // selectionPrefixes_ are what select uses, and setProperty replaces both together.
    std::string selectionNamespaces_;
    std::vector<std::pair<std::string, std::string>> selectionPrefixes_;
};

template <> const IID& Node::iidOf<IXMLDOMNode>() {
    return IID_IXMLDOMNode;
}
template <> const IID& Node::iidOf<IXMLDOMElement>() {
    return IID_IXMLDOMElement;
}
template <> const IID& Node::iidOf<IXMLDOMAttribute>() {
    return IID_IXMLDOMAttribute;
}
template <> const IID& Node::iidOf<IXMLDOMText>() {
    return IID_IXMLDOMText;
}
template <> const IID& Node::iidOf<IXMLDOMComment>() {
    return IID_IXMLDOMComment;
}
template <> const IID& Node::iidOf<IXMLDOMProcessingInstruction>() {
    return IID_IXMLDOMProcessingInstruction;
}

NodeList::NodeList(Node* owner, TreeRef tree, std::vector<xmlNodePtr> nodes)
    : owner_(owner), tree_(std::move(tree)), nodes_(std::move(nodes)) {
    owner_->primary()->AddRef();
}
NodeList::~NodeList() {
    owner_->primary()->Release();
}
STDMETHODIMP NodeList::get_item(long index, IXMLDOMNode** item) {
    if (!item)
        return E_INVALIDARG;
    *item = nullptr;
    // An index outside the list is not an error: the answer is S_FALSE with a null item.
    if (index < 0 || size_t(index) >= nodes_.size())
        return S_FALSE;
    xmlNodePtr n = nodes_[size_t(index)];
    // XPath can select the document itself, for example with "/". It then appears as its existing
    // object and needs an extra reference, while a new Node already starts with one.
    Node* w =
        n == reinterpret_cast<xmlNodePtr>(tree_->doc) ? owner_ : new (std::nothrow) Node(owner_, tree_, n);
    if (!w)
        return E_OUTOFMEMORY;
    if (w == owner_)
        w->primary()->AddRef();
    *item = w->primary();
    return S_OK;
}

// Attributes of an element: its namespace declarations first, then its other attributes.
class AttributeMap final : public vkr::com::SingleInterface<IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap> {
public:
    // Holds the element's wrapper, which in turn holds the document and the Tree. The map stores
    // no attributes, so each call sees the element as it is at that moment.
    explicit AttributeMap(Node* element) : element_(element) { element_->primary()->AddRef(); }
    ~AttributeMap() { element_->primary()->Release(); }
    STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) override {
        if (!item)
            return E_INVALIDARG;
        std::string n = utf8(name);
        if (xmlNsPtr ns = element_->findDecl(n))
            return giveDecl(ns, item);
        return element_->give(reinterpret_cast<xmlNodePtr>(element_->findAttribute(n)), item);
    }
    STDMETHODIMP setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) override {
        if (nameItem)
            *nameItem = nullptr;
        IXMLDOMAttribute* a = nullptr;
        // A successful QueryInterface adds a reference to a. It is released on the single way out
        // below, whether or not the attribute was accepted.
        if (!newItem || FAILED(newItem->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&a))))
            return E_INVALIDARG;
        IXMLDOMAttribute* old = nullptr;
        HRESULT hr = element_->setAttributeNode(a, &old);
        // setAttributeNode may return the attribute that was displaced. This method reports the
        // new item instead, so the old wrapper is released at once; its node stays in the Tree.
        if (old)
            old->Release();
        if (SUCCEEDED(hr) && nameItem) {
            *nameItem = a;
            a->AddRef();
        }
        a->Release();
        return hr;
    }
    STDMETHODIMP removeNamedItem(BSTR name, IXMLDOMNode** item) override {
        if (item)
            *item = nullptr;
        xmlAttrPtr a = element_->findAttribute(utf8(name));
        if (!a)
            return S_FALSE;
        element_->detachNode(reinterpret_cast<xmlNodePtr>(a));
        // The node is still valid after it was detached, since the Tree keeps it, so it can be
        // wrapped for the caller.
        return item ? element_->give(reinterpret_cast<xmlNodePtr>(a), item) : S_OK;
    }
    STDMETHODIMP get_item(long index, IXMLDOMNode** item) override {
        if (!item)
            return E_INVALIDARG;
        *item = nullptr;
        auto decls = element_->declarations();
        auto props = element_->properties();
        if (index < 0 || size_t(index) >= decls.size() + props.size())
            return S_FALSE;
        // Indexes run over the declarations first. With two declarations and three attributes,
        // index 1 is the second declaration and index 3 is props[3 - 2], the second attribute.
        if (size_t(index) < decls.size())
            return giveDecl(decls[size_t(index)], item);
        return element_->give(reinterpret_cast<xmlNodePtr>(props[size_t(index) - decls.size()]), item);
    }
    STDMETHODIMP get_length(long* length) override {
        if (!length)
            return E_INVALIDARG;
        *length = long(element_->declarations().size() + element_->properties().size());
        return S_OK;
    }
    STDMETHODIMP getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override {
        if (!item)
            return E_INVALIDARG;
        return element_->give(reinterpret_cast<xmlNodePtr>(qualified(baseName, namespaceURI)), item);
    }
    STDMETHODIMP removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override {
        if (item)
            *item = nullptr;
        xmlAttrPtr a = qualified(baseName, namespaceURI);
        if (!a)
            return S_FALSE;
        element_->detachNode(reinterpret_cast<xmlNodePtr>(a));
        return item ? element_->give(reinterpret_cast<xmlNodePtr>(a), item) : S_OK;
    }
    STDMETHODIMP nextNode(IXMLDOMNode** item) override {
        HRESULT hr = get_item(long(next_), item);
        // The position moves only when an item was delivered. At the end it stays where it is, so
        // an attribute added afterwards is found by the next call.
        if (hr == S_OK)
            ++next_;
        return hr;
    }
    STDMETHODIMP reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    HRESULT giveDecl(xmlNsPtr ns, IXMLDOMNode** item) {
        auto* d =
            new (std::nothrow) Node(element_->document(), element_->tree(), NsDecl{element_->node(), ns});
        if (!d)
            return E_OUTOFMEMORY;
        *item = static_cast<IXMLDOMAttribute*>(d);
        return S_OK;
    }
    xmlAttrPtr qualified(BSTR baseName, BSTR namespaceURI) {
        std::string base = utf8(baseName), uri = utf8(namespaceURI);
        for (xmlAttrPtr a : element_->properties())
            if (str(a->name) == base && (a->ns ? str(a->ns->href) : std::string()) == uri)
                return a;
        return nullptr;
    }
    Node* element_;
    size_t next_ = 0;
};

STDMETHODIMP Node::get_attributes(IXMLDOMNamedNodeMap** attributes) {
    if (!attributes)
        return E_INVALIDARG;
    *attributes = nullptr;
    if (kind() != NODE_ELEMENT)
        return S_FALSE;
    *attributes = new (std::nothrow) AttributeMap(this);
    return *attributes ? S_OK : E_OUTOFMEMORY;
}

HRESULT Node::create(DOMNodeType t, const std::string& name, const std::string& uri, const std::string& data,
                     xmlNodePtr& out) {
    out = nullptr;
    // Nodes are created through the document only, and in its current Tree; that is also what lets
    // insert accept them later.
    if (!isDocument())
        return E_FAIL;
    xmlDocPtr doc = tree_->doc;
    std::string prefix, local = name;
    if (t == NODE_ELEMENT || t == NODE_ATTRIBUTE) {
        // Elements and attributes need a valid qualified name. The kinds without a name of their
        // own, such as text, skip this check and ignore the name.
        if (name.empty() || libXml().xmlValidateQName(X(name.c_str()), 0) != 0)
            return E_INVALIDARG;
        size_t colon = name.find(':');
        if (colon != std::string::npos) {
            prefix = name.substr(0, colon);
            local = name.substr(colon + 1);
        }
    }
    switch (t) {
    case NODE_ELEMENT: {
        if (uri.empty()) {
            // Without a URI the whole name is kept and no namespace is bound, even if it has a
            // prefix. With one, "a:b" and "urn:x" give the local name "b" and a declaration of a
            // for "urn:x" on the new element.
            out = libXml().xmlNewDocNode(doc, nullptr, X(name.c_str()), nullptr);
        } else {
            out = libXml().xmlNewDocNode(doc, nullptr, X(local.c_str()), nullptr);
            // The element declares its own namespace until it is placed where that is already declared.
            if (out)
                out->ns =
                    libXml().xmlNewNs(out, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
        }
        break;
    }
    case NODE_ATTRIBUTE: {
        // These attributes get no namespace entry. One with a declaration name is turned into a
        // real declaration when setAttributeNode places it on an element.
        if (isDeclarationName(name) || uri.empty() || uri == kXmlnsUri) {
            out = reinterpret_cast<xmlNodePtr>(libXml().xmlNewDocProp(doc, X(name.c_str()), nullptr));
        } else {
            if (prefix.empty())
                return E_INVALIDARG; // an attribute in a namespace needs a prefix
            out = reinterpret_cast<xmlNodePtr>(libXml().xmlNewDocProp(doc, X(local.c_str()), nullptr));
            // An attribute cannot hold a declaration itself, so its namespace is a loose one owned
            // by the Tree. setAttributeNode later exchanges it for one that is in scope at the
            // element.
            if (out)
                out->ns = tree_->loose(uri, prefix);
        }
        break;
    }
    case NODE_TEXT:
        out = libXml().xmlNewDocText(doc, X(data.c_str()));
        break;
    case NODE_CDATA_SECTION:
        out = libXml().xmlNewCDataBlock(doc, X(data.c_str()), int(data.size()));
        break;
    case NODE_COMMENT:
        out = libXml().xmlNewDocComment(doc, X(data.c_str()));
        break;
    case NODE_PROCESSING_INSTRUCTION:
        // A target must be a name without a colon, so the stricter NCName check is used here.
        if (name.empty() || libXml().xmlValidateNCName(X(name.c_str()), 0) != 0)
            return E_INVALIDARG;
        out = libXml().xmlNewDocPI(doc, X(name.c_str()), X(data.c_str()));
        break;
    default:
        return E_INVALIDARG;
    }
    if (!out)
        return E_OUTOFMEMORY;
    // From here on the Tree owns the node. The wrapper that the caller receives only points to it,
    // and releasing that wrapper frees no part of the tree.
    tree_->detach(out);
    return S_OK;
}

// Repoints every use of `from` in the subtree of n to `to`.
void repointNs(xmlNodePtr n, xmlNsPtr from, xmlNsPtr to) {
    // Only elements have attributes and a namespace list to visit. The comparison is by pointer,
    // so another declaration with the same prefix or URI is left alone.
    if (n->type != XML_ELEMENT_NODE)
        return;
    if (n->ns == from)
        n->ns = to;
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->ns == from)
            a->ns = to;
    for (xmlNodePtr c = n->children; c; c = c->next)
        repointNs(c, from, to);
}

HRESULT Node::insert(IXMLDOMNode* newChild, Node* before, IXMLDOMNode** outNewChild) {
    if (outNewChild)
        *outNewChild = nullptr;
    Node* c = of(newChild);
    // A node has to come from the same Tree, because each Tree frees its own nodes. This also
    // refuses nodes kept from before the document was loaded again.
    if (!c || c->isDecl() || c->tree_ != tree_)
        return E_INVALIDARG;
    const DOMNodeType parentKind = kind();
    const DOMNodeType childKind = c->kind();
    if (parentKind != NODE_ELEMENT && parentKind != NODE_DOCUMENT)
        return E_FAIL;
    // Attributes are placed with setAttributeNode and not among the children, although they derive
    // from the same node interface.
    if (childKind == NODE_ATTRIBUTE || childKind == NODE_DOCUMENT || childKind == NODE_INVALID)
        return E_FAIL;
    xmlNodePtr parent = node();
    xmlNodePtr child = c->node();
    if (before && (before->tree_ != tree_ || before->isDecl() || before->node()->parent != parent))
        return E_INVALIDARG;
    // The walk starts at the parent itself, so inserting a node into itself is refused along with
    // inserting it into one of its descendants. Such a link would make the tree a loop that never
    // reaches a root.
    for (xmlNodePtr p = parent; p; p = p->parent)
        if (p == child)
            return E_FAIL; // a node cannot go below itself
    xmlNodePtr ref = before ? before->node() : nullptr;
    // Placing a node before itself leaves the order as it is. It must end here, since unlinking
    // the child below would also take away the position it is to be placed at.
    if (ref == child)
        return outNewChild ? give(child, outNewChild) : S_OK;
    if (parentKind == NODE_DOCUMENT) {
        if (childKind == NODE_TEXT || childKind == NODE_CDATA_SECTION)
            return E_FAIL;
        if (childKind == NODE_ELEMENT)
            for (xmlNodePtr k = parent->children; k; k = k->next)
                if (k->type == XML_ELEMENT_NODE && k != child)
                    return E_FAIL; // one document element only
    }
    // The XML declaration can only open the document.
    auto isDeclaration = [](xmlNodePtr n) {
        return n && n->type == XML_PI_NODE && libXml().xmlStrcasecmp(n->name, X("xml")) == 0;
    };
    if (isDeclaration(child)) {
        // With a reference node, that node must be the current first child. Without one the child
        // is appended, which makes it first only if the document is empty or holds nothing but
        // this child.
        const bool first =
            ref ? ref == parent->children : !parent->children || (parent->children == child && !child->next);
        if (parentKind != NODE_DOCUMENT || !first)
            return E_FAIL;
    } else if (ref && ref == parent->children && isDeclaration(ref)) {
        return E_FAIL;
    }

    // The checks are finished at this point, so a refused insertion has changed nothing. Unlinking
    // comes before ref->prev is read, because the child may be the very node that stands in front
    // of ref.
    if (child->parent) {
        // Moved within the tree: it keeps the declarations it used at its old place.
        libXml().xmlUnlinkNode(child);
        if (child->type == XML_ELEMENT_NODE)
            libXml().xmlReconciliateNs(tree_->doc, child);
    }
    // The links are set by hand and not with xmlAddChild, which merges neighbouring text nodes and
    // frees the one being added; the wrapper the caller holds would then point to freed memory.
    child->parent = parent;
    child->prev = child->next = nullptr;
    if (ref) {
        child->next = ref;
        child->prev = ref->prev;
        // When ref was the first child, the parent's head pointer has to move to the new child.
        // parent->last cannot change in this branch, as ref still follows.
        if (ref->prev)
            ref->prev->next = child;
        else
            parent->children = child;
        ref->prev = child;
    } else {
        child->prev = parent->last;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
    // Declarations that the new place already makes are dropped from the inserted element.
    if (child->type == XML_ELEMENT_NODE && parent->type == XML_ELEMENT_NODE) {
        // link points at the pointer that leads to the current declaration, be it the head of the
        // list or the next field of the one before. Removal works the same in both cases, and link
        // only moves on past an entry that is kept.
        xmlNsPtr* link = &child->nsDef;
        while (xmlNsPtr ns = *link) {
            // The search begins at the parent; beginning at the child would find the child's own
            // declaration. If the parent has xmlns:a="u" and the child brings xmlns:a="u" too, the
            // child's is dropped; with another URI it stays.
            xmlNsPtr above = libXml().xmlSearchNs(tree_->doc, parent, ns->prefix);
            if (above && libXml().xmlStrEqual(above->href, ns->href)) {
                // Users are repointed before the entry leaves the list. The declaration above has
                // the same prefix and URI, so no name in the subtree changes.
                repointNs(child, ns, above);
                *link = ns->next;
                ns->next = nullptr;
                // The entry is kept and not freed, because a declaration wrapper may still point
                // to it.
                tree_->looseNs.push_back(ns);
            } else {
                link = &ns->next;
            }
        }
    }
    return outNewChild ? give(child, outNewChild) : S_OK;
}

HRESULT Node::declare(const std::string& prefix, const std::string& uri) {
    xmlNodePtr e = node();
    // An empty URI is accepted only for the default namespace, where xmlns="" means that none
    // applies. A prefix cannot be bound to nothing.
    if (uri.empty() && !prefix.empty())
        return E_INVALIDARG;
    // These two prefixes are reserved by the XML namespace rules and cannot be declared by a
    // caller.
    if (prefix == "xml" || prefix == "xmlns")
        return E_INVALIDARG;
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) {
        if (str(ns->prefix) != prefix)
            continue;
        // Declaring the same URI again succeeds without a change, even for a prefix that is in
        // use.
        if (str(ns->href) == uri)
            return S_OK;
        // Rebinding a prefix that the element or its attributes use would move them to another namespace.
        bool used = e->ns == ns;
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            used = used || a->ns == ns;
        if (used)
            return E_FAIL;
        // The entry itself stays and only its string is exchanged, so wrappers for this
        // declaration show the new URI.
        libXml().free(const_cast<xmlChar*>(ns->href));
        ns->href = libXml().xmlStrdup(X(uri.c_str()));
        return S_OK;
    }
    // Adds an entry to the element's list. That alone moves no node into the namespace: the ns
    // pointers of the element and its attributes stay as they were.
    return libXml().xmlNewNs(e, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str())) ? S_OK
                                                                                              : E_OUTOFMEMORY;
}

STDMETHODIMP Node::setAttributeNode(IXMLDOMAttribute* domAttribute, IXMLDOMAttribute** attributeNode) {
    if (attributeNode)
        *attributeNode = nullptr;
    Node* a = of(domAttribute);
    if (kind() != NODE_ELEMENT)
        return E_FAIL;
    if (!a || a->tree_ != tree_ || a->kind() != NODE_ATTRIBUTE)
        return E_INVALIDARG;
    // A declaration taken from some element is not moved. Its prefix and URI are declared on this
    // element too, and the wrapper goes on standing for the original.
    if (a->isDecl())
        return declare(a->decl_.ns->prefix ? str(a->decl_.ns->prefix) : std::string(),
                       str(a->decl_.ns->href));
    xmlNodePtr attr = a->node();
    xmlNodePtr e = node();
    if (attr->parent == e)
        return S_OK;
    if (attr->parent)
        return E_FAIL; // it belongs to another element
    std::string name = str(attr->name);
    // The attribute only supplies the prefix and the value. Its own node is not linked into the
    // element, so changing it afterwards has no effect on the declaration made here.
    if (!attr->ns && isDeclarationName(name))
        return declare(name == "xmlns" ? std::string() : name.substr(6), content(attr));
    if (attr->ns) {
        std::string href = str(attr->ns->href), prefix = str(attr->ns->prefix);
        xmlNsPtr use = nullptr;
        // First choice: the attribute's own prefix, if it already means the same URI at this
        // element. Then the qualified name stays as it is.
        if (xmlNsPtr p = libXml().xmlSearchNs(tree_->doc, e, X(prefix.c_str())); p && str(p->href) == href)
            use = p;
        // Second choice: another prefix for the same URI. A declaration without a prefix will not
        // do, because the default namespace does not apply to attributes.
        if (!use)
            if (xmlNsPtr h = libXml().xmlSearchNsByHref(tree_->doc, e, X(href.c_str())); h && h->prefix)
                use = h;
        if (!use) {
            std::string fresh = prefix;
            // Looks for a prefix that is free at this element. If the attribute is a:x for "v" but
            // a already stands for "u", the first test finds a, fresh becomes "ns0", and if that
            // is free the attribute ends up as ns0:x.
            for (int i = 0; libXml().xmlSearchNs(tree_->doc, e, X(fresh.c_str())); ++i)
                fresh = "ns" + std::to_string(i);
            use = libXml().xmlNewNs(e, X(href.c_str()), X(fresh.c_str()));
            if (!use)
                return E_OUTOFMEMORY;
        }
        // From now on the attribute refers to a declaration in scope at the element. The loose
        // namespace it may have had before remains with the Tree.
        attr->ns = use;
    }
    // An attribute of the same name and namespace gives way.
    for (xmlAttrPtr old = e->properties; old; old = old->next) {
        if (libXml().xmlStrEqual(old->name, attr->name) &&
            (old->ns ? str(old->ns->href) : std::string()) ==
                (attr->ns ? str(attr->ns->href) : std::string())) {
            // Unlinking clears old->next, so the loop has to end here. One match is enough, as an
            // element holds at most one attribute of a given name and namespace.
            detachNode(reinterpret_cast<xmlNodePtr>(old));
            if (attributeNode)
                give(reinterpret_cast<xmlNodePtr>(old), attributeNode);
            break;
        }
    }
    // Linked by hand at the end of the list, so attributes are listed and saved in the order they
    // were added. The attribute's entry in the detached list does no harm, since it has a parent
    // now.
    auto* prop = reinterpret_cast<xmlAttrPtr>(attr);
    prop->parent = e;
    prop->next = nullptr;
    prop->prev = nullptr;
    if (!e->properties) {
        e->properties = prop;
    } else {
        xmlAttrPtr last = e->properties;
        while (last->next)
            last = last->next;
        last->next = prop;
        prop->prev = last;
    }
    return S_OK;
}

// Serialises one node (not the document) as UTF-8.
bool dumpNode(xmlNodePtr n, std::string& out) {
    xmlBufferPtr buf = libXml().xmlBufferCreate();
    if (!buf)
        return false;
    xmlSaveCtxtPtr save = libXml().xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!save) {
        libXml().xmlBufferFree(buf);
        return false;
    }
    libXml().xmlSaveTree(save, n);
    // Closing the save context flushes it, so the buffer may be read only after this call.
    libXml().xmlSaveClose(save);
    out.append(C(libXml().xmlBufferContent(buf)), size_t(libXml().xmlBufferLength(buf)));
    libXml().xmlBufferFree(buf);
    return true;
}

HRESULT Node::serialise(std::string& out) {
    out.clear();
    if (isDecl()) {
        out = declName() + "=\"" + str(decl_.ns->href) + "\"";
        return S_OK;
    }
    xmlNodePtr n = node();
    if (n->type != XML_DOCUMENT_NODE) {
        if (!dumpNode(n, out))
            return E_OUTOFMEMORY;
        // libxml2 writes an attribute as it would stand inside a tag, with a leading space; the
        // caller gets name="value" without it.
        if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out.front() == ' ')
            out.erase(0, 1);
        return S_OK;
    }
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (c->type == XML_DTD_NODE)
            continue;
        // The declaration node is written by hand from its stored content, so version="1.0"
        // becomes <?xml version="1.0"?>. Only the first child can be the declaration.
        if (c == n->children && c->type == XML_PI_NODE && libXml().xmlStrcasecmp(c->name, X("xml")) == 0) {
            out += "<?xml " + content(c) + "?>";
        } else if (!dumpNode(c, out)) {
            return E_OUTOFMEMORY;
        }
        // Each top-level node ends with a line break of its own, as line breaks between them are
        // not part of the tree.
        out += "\r\n";
    }
    return S_OK;
}

// "xmlns:a='uri' xmlns:b=\"uri\"" -> {a, uri}, {b, uri}; false when it is not of that form.
bool parseSelectionNamespaces(const std::string& text,
                              std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    size_t i = 0;
    auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    space();
    while (i < text.size()) {
        // For xmlns:a='u' the prefix is read from index 6 up to the "=" at 7, the opening quote is
        // at 8, and the value runs from 9 to the closing quote at 10. The next round starts at 11,
        // which is the end of the text.
        if (text.compare(i, 5, "xmlns") != 0)
            return false;
        i += 5;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            size_t start = ++i;
            while (i < text.size() && text[i] != '=' && text[i] != ' ')
                ++i;
            prefix = text.substr(start, i - start);
            if (prefix.empty() || libXml().xmlValidateNCName(X(prefix.c_str()), 0) != 0)
                return false;
        }
        space();
        if (i >= text.size() || text[i] != '=')
            return false;
        ++i;
        space();
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"'))
            return false;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside the URI.
        char quote = text[i++];
        size_t end = text.find(quote, i);
        if (end == std::string::npos)
            return false;
        if (!prefix.empty()) // XPath 1.0 has no default namespace for names
            out.emplace_back(prefix, text.substr(i, end - i));
        i = end + 1;
        space();
    }
    return true;
}

// Takes the place of libxml2's default handler, which prints errors. A faulty expression is
// reported to the caller through the HRESULT alone.
void quietXPath(void*, xmlErrorPtr) {}

HRESULT Node::select(BSTR query, std::vector<xmlNodePtr>& found, bool first) {
    std::string q = utf8(query);
    if (q.empty())
        return E_INVALIDARG;
    // A namespace declaration has no libxml2 node to start from, so a valid query on it succeeds
    // and finds nothing.
    if (isDecl())
        return S_OK;
    xmlXPathContextPtr ctx = libXml().xmlXPathNewContext(tree_->doc);
    if (!ctx)
        return E_OUTOFMEMORY;
    ctx->error = quietXPath;
    // Relative paths start at this node: "a" finds its children named a, while "//a" searches from
    // the root.
    ctx->node = node();
    // The prefixes are those set on the document through SelectionNamespaces. Prefixes declared in
    // the XML itself are not registered, so a query using one of them alone fails with E_FAIL.
    for (auto& [prefix, uri] : document()->selectionPrefixes_)
        libXml().xmlXPathRegisterNs(ctx, X(prefix.c_str()), X(uri.c_str()));
    xmlXPathObjectPtr result = libXml().xmlXPathEvalExpression(X(q.c_str()), ctx);
    HRESULT hr = S_OK;
    // A syntax error or an unknown prefix gives no result object. An expression such as count(//a)
    // gives a number, which cannot be returned as nodes. A valid path without matches is neither:
    // it succeeds with an empty list.
    if (!result) {
        hr = E_FAIL;
    } else if (result->type != XPATH_NODESET) {
        hr = E_FAIL; // the expression does not select nodes
    } else if (result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = result->nodesetval->nodeTab[i];
            // libxml2 puts namespace nodes into the same array although they are a different
            // struct, and they are freed with the result. They cannot be wrapped as nodes, so they
            // are skipped.
            if (n->type == XML_NAMESPACE_DECL)
                continue;
            found.push_back(n);
            if (first)
                break;
        }
    }
    libXml().xmlXPathFreeObject(result);
    libXml().xmlXPathFreeContext(ctx);
    return hr;
}

STDMETHODIMP Node::setProperty(BSTR name, VARIANT value) {
    std::string n = utf8(name);
    Node* d = document();
    if (n == "SelectionLanguage") {
        if (value.vt != VT_BSTR)
            return E_INVALIDARG;
        return utf8(value.bstrVal) == "XPath" ? S_OK : E_FAIL;
    }
    if (n == "SelectionNamespaces") {
        if (value.vt != VT_BSTR)
            return E_INVALIDARG;
        // Parsed into a local list first, so a malformed text leaves the earlier setting in force.
        std::vector<std::pair<std::string, std::string>> prefixes;
        std::string text = utf8(value.bstrVal);
        if (!parseSelectionNamespaces(text, prefixes))
            return E_FAIL;
        d->selectionNamespaces_ = text;
        d->selectionPrefixes_ = std::move(prefixes);
        return S_OK;
    }
    if (n == "ProhibitDTD") {
        // Documents with a DTD are always refused here.
        return value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE ? S_OK : E_FAIL;
    }
    return E_INVALIDARG;
}

STDMETHODIMP Node::getProperty(BSTR name, VARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    VariantInit(value);
    std::string n = utf8(name);
    if (n == "SelectionLanguage") {
        value->vt = VT_BSTR;
        return bstrOut(&value->bstrVal, "XPath");
    }
    if (n == "SelectionNamespaces") {
        value->vt = VT_BSTR;
        return bstrOut(&value->bstrVal, document()->selectionNamespaces_);
    }
    if (n == "ProhibitDTD") {
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_TRUE;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT Node::loadFrom(const char* data, size_t len, bool fromText, const std::string& url,
                       VARIANT_BOOL* ok) {
    if (ok)
        *ok = VARIANT_FALSE;
    if (!isDocument())
        return E_FAIL;
    ParseState ps;
    xmlDocPtr doc = parseDocument(data, len, fromText, preserve_, ps);
    ps.url = url;
    // Stored for success as well as failure, so parseError describes the latest load and is
    // cleared by a good one.
    parse_ = ps;
    if (!doc) {
        // A failed load leaves an empty document, never a part of the refused one.
        if (xmlDocPtr empty = libXml().xmlNewDoc(X("1.0")))
            tree_ = std::make_shared<Tree>(empty);
        // A document that cannot be parsed is not a failure of the call: the result is S_FALSE,
        // and the reason is found through parseError.
        return S_FALSE;
    }
    // Only the document moves to the new Tree. The old one lives on as long as wrappers or lists
    // from the earlier load share it.
    tree_ = std::make_shared<Tree>(doc);
    if (ok)
        *ok = VARIANT_TRUE;
    return S_OK;
}

STDMETHODIMP Node::load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) {
    if (isSuccessful)
        *isSuccessful = VARIANT_FALSE;
    if (!isDocument())
        return E_FAIL;
    std::string bytes, url;
    if (xmlSource.vt == VT_BSTR) {
        // The name goes through hostPath before the file is opened, while url keeps the name as
        // the caller wrote it, for parseError.
        std::u16string name(xmlSource.bstrVal ? xmlSource.bstrVal : u"");
        url = vkr::toUtf8(name);
        std::ifstream in;
        if (!name.empty())
            in.open(vkr::machine::hostPath(name), std::ios::binary);
        if (in)
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Only a file that cannot be opened or read counts as unreadable. An empty file passes
        // this test and is refused by the parser as not well formed.
        if (name.empty() || !in.is_open() || in.bad()) {
            parse_ = ParseState{};
            parse_.errorCode = XML_E_SOURCE_UNREADABLE;
            parse_.reason = "The system cannot locate the object specified.\r\n";
            parse_.url = url;
            if (xmlDocPtr empty = libXml().xmlNewDoc(X("1.0")))
                tree_ = std::make_shared<Tree>(empty);
            return S_FALSE;
        }
    } else if (xmlSource.vt == VT_UNKNOWN || xmlSource.vt == VT_DISPATCH) {
        IStream* s = nullptr;
        if (!xmlSource.punkVal ||
            FAILED(xmlSource.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))))
            return E_INVALIDARG;
        char buf[8192];
        ULONG n = 0;
        // A read may return fewer bytes than asked for, so n decides how much is appended; the end
        // is reached when a read brings nothing.
        while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0)
            bytes.append(buf, n);
        s->Release();
    } else {
        return E_INVALIDARG;
    }
    // Raw bytes are passed with fromText false, so the encoding is taken from the data. For a
    // stream, url is empty.
    return loadFrom(bytes.data(), bytes.size(), false, url, isSuccessful);
}

STDMETHODIMP Node::save(VARIANT destination) {
    if (!isDocument())
        return E_FAIL;
    std::string text;
    // The whole text is built before the destination is touched, so a document that cannot be
    // serialised leaves the old file or stream as it was.
    if (HRESULT hr = serialise(text); FAILED(hr))
        return hr;
    if (destination.vt == VT_UNKNOWN || destination.vt == VT_DISPATCH) {
        IStream* s = nullptr;
        if (!destination.punkVal ||
            FAILED(destination.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))))
            return E_INVALIDARG;
        ULONG n = 0;
        HRESULT hr = s->Write(text.data(), ULONG(text.size()), &n);
        s->Release();
        // A stream may accept fewer bytes than it was given and still report success, so the count
        // is compared with the full length.
        return FAILED(hr) ? hr : n == text.size() ? S_OK : E_FAIL;
    }
    if (destination.vt != VT_BSTR || !destination.bstrVal || !*destination.bstrVal)
        return E_INVALIDARG;
    switch (vkr::replaceFile(vkr::machine::hostPath(destination.bstrVal), text)) {
    case vkr::ReplaceResult::ok:
        return S_OK;
    case vkr::ReplaceResult::writeFailed:
        return E_FAIL;
    default:
        return E_ACCESSDENIED;
    }
}

HRESULT createDocument(REFIID riid, void** ppv) {
    auto* d = new (std::nothrow) Node();
    if (!d)
        return E_OUTOFMEMORY;
    if (!d->valid()) {
        d->primary()->Release();
        return E_OUTOFMEMORY;
    }
    // The new Node holds one reference and QueryInterface adds the caller's. The Release after it
    // leaves the caller with the only one, or deletes the document when riid is not supported.
    HRESULT hr = d->QueryInterface(riid, ppv);
    d->primary()->Release();
    return hr;
}

// The initialiser runs as part of static initialisation and makes the class known under its CLSID;
// the stored value serves only to have the call made.
const bool kRegistered = vkr::com::registerBuiltinClass(CLSID_DOMDocument60, createDocument);

} // namespace
