/*
 * Answers lookups over the constant tables in both directions: keyword to position and back,
 * driver value to option and back. Searches are linear and the first match wins. A row holds only
 * a namespace kind, which PtNamespaceSet turns into a URI during the call, because the private URI
 * is given to each object when it is built. Lookups change no state, and a miss is reported as
 * E_FAIL, -1 or null.
 */
#include "printticket/pt_query.h"

#include <iterator>

namespace vkr::pt {

std::u16string PrivateNamespaceFor(const std::u16string& host) {
    return u"http://" + (host.empty() ? std::u16string(kDefaultPrivateSchemaHost) : host) + kPrivateSchemaPath;
}

const std::u16string& PtNamespaceSet::Uri(PtNamespace ns) const {
    // Function statics, because the method returns a reference and the strings must outlive the
    // call.
    static const std::u16string psk = kPrintSchemaKeywords, bpe = kBpeSchema;
    return ns == kPrivate ? private_ : ns == kBpe ? bpe : psk;
}

int COXInkQueryPrintTicket::KeywordIndex(const WCHAR* name, const WCHAR* ns) const {
    if (!name || !ns)
        return -1;
    // Both parts must match exactly: PageBorderless in the schema namespace is found at i = 2 and
    // gives 3, which KeywordPair turns back into row 2.
    for (int i = 0; i < kKeywordCount; ++i)
        if (name == std::u16string_view(kKeywordRows[i].name) && namespaces_.Uri(kKeywordRows[i].ns) == ns)
            return i + 1;
    return -1;
}

HRESULT COXInkQueryPrintTicket::KeywordPair(int index, PtKeywordKey* out) const {
    if (!out || index < 1 || index > kKeywordCount)
        return E_FAIL;
    const PtKeywordRow& row = kKeywordRows[index - 1];
    *out = {row.name, namespaces_.Uri(row.ns)};
    return S_OK;
}

HRESULT COXInkQueryPrintTicket::AllKeywords(PtKeywordList* out) const {
    if (!out)
        return E_FAIL;
    out->clear();
    for (const PtKeywordRow& row : kKeywordRows)
        out->push_back({row.name, namespaces_.Uri(row.ns)});
    return S_OK;
}

int COXInkQueryPrintTicket::VersionCount() const {
    return static_cast<int>(std::size(kSupportedVersions));
}

int COXInkQueryPrintTicket::Version(int i) const {
    return i >= 0 && i < VersionCount() ? kSupportedVersions[i] : -1;
}

const WCHAR* COXInkQueryPrintTicket::Namespace(int i) const {
    // The private pointer is valid only as long as this object.
    return i == 0 ? namespaces_.PrivateUri().c_str() : i == 1 ? kBpeSchema : nullptr;
}

HRESULT COXInkQueryMatching::ValueToOption(PtTableId table, int value, PtKeywordKey* out) const {
    if (!out || table < 0 || table >= kTableCount)
        return E_FAIL;
    const PtOptionTable& t = kOptionTables[table];
    for (int i = 0; i < t.count; ++i)
        if (t.rows[i].value == value) {
            *out = {t.rows[i].name, namespaces_.Uri(t.rows[i].ns)};
            return S_OK;
        }
    return E_FAIL;
}

HRESULT COXInkQueryMatching::OptionToValue(PtTableId table, const PtKeywordKey* option, int* out) const {
    if (!option || !out || table < 0 || table >= kTableCount)
        return E_FAIL;
    const PtOptionTable& t = kOptionTables[table];
    for (int i = 0; i < t.count; ++i)
        if (option->name == t.rows[i].name && option->ns == namespaces_.Uri(t.rows[i].ns)) {
            *out = t.rows[i].value;
            return S_OK;
        }
    return E_FAIL;
}

}  // namespace vkr::pt
