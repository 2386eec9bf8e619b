// The XML document object model, shaped like the MSXML 6 interfaces: documents, nodes, elements,
// attributes, text, processing instructions, node lists, attribute maps and parse errors. A document
// is created with CoCreateInstance(CLSID_DOMDocument60, ..., IID_IXMLDOMDocument2, ...).
//
// Loading never touches the network, never reads a DTD and never expands entities: a document with a
// DOCTYPE is refused as a whole, as is any document that is not well-formed (parseError then tells
// why, and the document is left empty).
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_MSXML_H
#define VKR_INCLUDE_VKR_WIN_MSXML_H

#include "vkr/win/com.h"

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12,
} DOMNodeType;

interface IXMLDOMNode;
interface IXMLDOMNodeList;
interface IXMLDOMNamedNodeMap;
interface IXMLDOMDocument;
interface IXMLDOMElement;
interface IXMLDOMAttribute;
interface IXMLDOMText;
interface IXMLDOMComment;
interface IXMLDOMProcessingInstruction;
interface IXMLDOMParseError;

interface IXMLDOMNode : public IUnknown {
    // Qualified name for elements and attributes, "#text", "#comment", "#document", the target of a PI.
    STDMETHOD(get_nodeName)(BSTR* name) PURE;
    // VT_NULL for elements and documents, VT_BSTR otherwise.
    STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
    STDMETHOD(put_nodeValue)(VARIANT value) PURE;
    STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
    // S_FALSE with null where there is none.
    STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
    STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
    STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
    STDMETHOD(get_lastChild)(IXMLDOMNode** child) PURE;
    STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) PURE;
    STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
    // Namespace declarations of an element appear as attributes named "xmlns" or "xmlns:prefix".
    STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
    // refChild: VT_UNKNOWN/VT_DISPATCH holding the node to insert before, or empty/null to append.
    STDMETHOD(insertBefore)(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) PURE;
    STDMETHOD(replaceChild)(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) PURE;
    STDMETHOD(removeChild)(IXMLDOMNode* childNode, IXMLDOMNode** oldChild) PURE;
    STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
    STDMETHOD(hasChildNodes)(VARIANT_BOOL* hasChild) PURE;
    STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) PURE;
    STDMETHOD(cloneNode)(VARIANT_BOOL deep, IXMLDOMNode** cloneRoot) PURE;
    STDMETHOD(get_text)(BSTR* text) PURE;
    STDMETHOD(put_text)(BSTR text) PURE;
    STDMETHOD(get_xml)(BSTR* xmlString) PURE;
    // XPath 1.0 from this node, with the prefixes of the document's "SelectionNamespaces" property.
    STDMETHOD(selectNodes)(BSTR queryString, IXMLDOMNodeList** resultList) PURE;
    STDMETHOD(selectSingleNode)(BSTR queryString, IXMLDOMNode** resultNode) PURE;
    STDMETHOD(get_namespaceURI)(BSTR* namespaceURI) PURE;
    STDMETHOD(get_prefix)(BSTR* prefixString) PURE;
    STDMETHOD(get_baseName)(BSTR* nameString) PURE;
};

interface IXMLDOMNodeList : public IUnknown {
    STDMETHOD(get_item)(long index, IXMLDOMNode** listItem) PURE;
    STDMETHOD(get_length)(long* listLength) PURE;
    // S_FALSE with null after the last node.
    STDMETHOD(nextNode)(IXMLDOMNode** nextItem) PURE;
    STDMETHOD(reset)() PURE;
};

interface IXMLDOMNamedNodeMap : public IUnknown {
    STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** namedItem) PURE;
    STDMETHOD(setNamedItem)(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) PURE;
    STDMETHOD(removeNamedItem)(BSTR name, IXMLDOMNode** namedItem) PURE;
    STDMETHOD(get_item)(long index, IXMLDOMNode** listItem) PURE;
    STDMETHOD(get_length)(long* listLength) PURE;
    STDMETHOD(getQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) PURE;
    STDMETHOD(removeQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) PURE;
    STDMETHOD(nextNode)(IXMLDOMNode** nextItem) PURE;
    STDMETHOD(reset)() PURE;
};

interface IXMLDOMAttribute : public IXMLDOMNode {
    STDMETHOD(get_name)(BSTR* attributeName) PURE;
    STDMETHOD(get_value)(VARIANT* attributeValue) PURE;
    STDMETHOD(put_value)(VARIANT attributeValue) PURE;
};

interface IXMLDOMElement : public IXMLDOMNode {
    STDMETHOD(get_tagName)(BSTR* tagName) PURE;
    // S_FALSE with VT_NULL when the element has no such attribute.
    STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
    STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
    STDMETHOD(removeAttribute)(BSTR name) PURE;
    STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attributeNode) PURE;
    // The attribute takes the namespace of its creation; a prefix bound otherwise on the element is
    // replaced by a fresh one. "xmlns"/"xmlns:p" attributes become namespace declarations.
    STDMETHOD(setAttributeNode)(IXMLDOMAttribute* domAttribute, IXMLDOMAttribute** attributeNode) PURE;
    STDMETHOD(removeAttributeNode)(IXMLDOMAttribute* domAttribute, IXMLDOMAttribute** attributeNode) PURE;
    // Descendants by qualified name ("*" for all), in document order.
    STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** resultList) PURE;
    STDMETHOD(normalize)() PURE;
};

interface IXMLDOMCharacterData : public IXMLDOMNode {
    STDMETHOD(get_data)(BSTR* data) PURE;
    STDMETHOD(put_data)(BSTR data) PURE;
    STDMETHOD(get_length)(long* dataLength) PURE;
};
interface IXMLDOMText : public IXMLDOMCharacterData {};
interface IXMLDOMComment : public IXMLDOMCharacterData {};

interface IXMLDOMProcessingInstruction : public IXMLDOMNode {
    STDMETHOD(get_target)(BSTR* name) PURE;
    STDMETHOD(get_data)(BSTR* value) PURE;
    STDMETHOD(put_data)(BSTR value) PURE;
};

interface IXMLDOMParseError : public IUnknown {
    // 0 when the last load succeeded.
    STDMETHOD(get_errorCode)(long* errorCode) PURE;
    STDMETHOD(get_url)(BSTR* urlString) PURE;
    STDMETHOD(get_reason)(BSTR* reasonString) PURE;
    STDMETHOD(get_srcText)(BSTR* sourceString) PURE;
    STDMETHOD(get_line)(long* lineNumber) PURE;
    STDMETHOD(get_linepos)(long* linePosition) PURE;
    STDMETHOD(get_filepos)(long* filePosition) PURE;
};

interface IXMLDOMDocument : public IXMLDOMNode {
    STDMETHOD(get_documentElement)(IXMLDOMElement** domElement) PURE;
    STDMETHOD(putref_documentElement)(IXMLDOMElement* domElement) PURE;
    STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
    STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
    STDMETHOD(createComment)(BSTR data, IXMLDOMComment** comment) PURE;
    STDMETHOD(createProcessingInstruction)(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) PURE;
    STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) PURE;
    STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** resultList) PURE;
    // type: VT_I4 node type or VT_BSTR ("element", "attribute", "text", ...); name may carry a prefix.
    STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
    // xmlSource: VT_BSTR file name (Windows or host path) or VT_UNKNOWN stream.
    STDMETHOD(load)(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) PURE;
    STDMETHOD(get_parseError)(IXMLDOMParseError** errorObj) PURE;
    STDMETHOD(get_async)(VARIANT_BOOL* isAsync) PURE;
    STDMETHOD(put_async)(VARIANT_BOOL isAsync) PURE;
    STDMETHOD(loadXML)(BSTR bstrXML, VARIANT_BOOL* isSuccessful) PURE;
    // destination: VT_BSTR file name (written whole or not at all) or VT_UNKNOWN stream; UTF-8.
    STDMETHOD(save)(VARIANT destination) PURE;
    STDMETHOD(get_validateOnParse)(VARIANT_BOOL* isValidating) PURE;
    STDMETHOD(put_validateOnParse)(VARIANT_BOOL isValidating) PURE;
    STDMETHOD(get_resolveExternals)(VARIANT_BOOL* isResolving) PURE;
    STDMETHOD(put_resolveExternals)(VARIANT_BOOL isResolving) PURE;
    STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* isPreserving) PURE;
    STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL isPreserving) PURE;
};

interface IXMLDOMDocument2 : public IXMLDOMDocument {
    // "SelectionLanguage" ("XPath" only) and "SelectionNamespaces" ("xmlns:a='uri' xmlns:b='uri'").
    STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
    STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;
};

VKR_API const CLSID CLSID_DOMDocument60;
VKR_API const IID IID_IXMLDOMNode;
VKR_API const IID IID_IXMLDOMNodeList;
VKR_API const IID IID_IXMLDOMNamedNodeMap;
VKR_API const IID IID_IXMLDOMDocument;
VKR_API const IID IID_IXMLDOMDocument2;
VKR_API const IID IID_IXMLDOMElement;
VKR_API const IID IID_IXMLDOMAttribute;
VKR_API const IID IID_IXMLDOMCharacterData;
VKR_API const IID IID_IXMLDOMText;
VKR_API const IID IID_IXMLDOMComment;
VKR_API const IID IID_IXMLDOMProcessingInstruction;
VKR_API const IID IID_IXMLDOMParseError;

// Parse errors that are this layer's own rather than the parser's (errorCode of IXMLDOMParseError).
#define XML_E_DTD_PROHIBITED ((HRESULT)0xC00CE5F0L)
#define XML_E_NOT_WELL_FORMED ((HRESULT)0xC00CE500L)
#define XML_E_SOURCE_UNREADABLE ((HRESULT)0x800C0006L)
#endif // VKR_INCLUDE_VKR_WIN_MSXML_H
