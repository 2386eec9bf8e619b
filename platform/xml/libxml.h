// libxml2 as the document code calls it: opened on first use.
#pragma once

#include "base/lazy_library.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace vkr {

// xmlFree is the library's variable holding its deallocator: the table holds its address.
// clang-format off
#define VKR_LIBXML_FUNCTIONS(X)                                                                             \
    X(xmlAddChild) X(xmlBufferContent) X(xmlBufferCreate) X(xmlBufferFree) X(xmlBufferLength)               \
    X(xmlCtxtGetLastError) X(xmlCtxtReadMemory) X(xmlDocCopyNode) X(xmlDocGetRootElement) X(xmlFree)        \
    X(xmlFreeDoc) X(xmlFreeNode) X(xmlFreeNs) X(xmlFreeParserCtxt) X(xmlFreeProp) X(xmlNewCDataBlock)       \
    X(xmlNewDoc) X(xmlNewDocComment) X(xmlNewDocNode) X(xmlNewDocPI) X(xmlNewDocProp) X(xmlNewDocText)      \
    X(xmlNewNs) X(xmlNewNsProp) X(xmlNewParserCtxt) X(xmlNodeGetContent) X(xmlNodeSetContent)               \
    X(xmlReconciliateNs) X(xmlSaveClose) X(xmlSaveToBuffer) X(xmlSaveTree) X(xmlSearchNs)                   \
    X(xmlSearchNsByHref) X(xmlStopParser) X(xmlStrEqual) X(xmlStrcasecmp) X(xmlStrdup) X(xmlUnlinkNode)     \
    X(xmlValidateNCName) X(xmlValidateQName) X(xmlXPathEvalExpression) X(xmlXPathFreeContext)               \
    X(xmlXPathFreeObject) X(xmlXPathNewContext) X(xmlXPathRegisterNs)
// clang-format on

struct LibXml {
    VKR_LIBXML_FUNCTIONS(VKR_LAZY_MEMBER)
    void free(void* p) const { (*xmlFree)(p); }
};

const LibXml& libXml();

} // namespace vkr
