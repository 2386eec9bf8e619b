// The keyword table object and the option matching object over the constant tables.
#pragma once

#include <string>
#include <vector>

#include "printticket/pt_tables.h"
#include "vkr/win/types.h"

namespace vkr::pt {

// A keyword or option named in a namespace.
struct PtKeywordKey {
    std::u16string name;
    std::u16string ns;
    bool operator==(const PtKeywordKey&) const = default;
    // Name first, then namespace, each by UTF-16 code unit.
    bool operator<(const PtKeywordKey& o) const { return name != o.name ? name < o.name : ns < o.ns; }
};
using PtKeywordList = std::vector<PtKeywordKey>;

// "http://HOST/printschema/inkjet/v200"; an empty host takes the default one.
std::u16string PrivateNamespaceFor(const std::u16string& host);

// The namespace URI of a row's namespace kind.
class PtNamespaceSet {
public:
    explicit PtNamespaceSet(std::u16string privateUri) : private_(std::move(privateUri)) {}
    const std::u16string& Uri(PtNamespace ns) const;
    const std::u16string& PrivateUri() const { return private_; }

private:
    std::u16string private_;
};

class IOemQueryPrintTicket {
public:
    virtual ~IOemQueryPrintTicket() = default;
    // 1..18, or -1 when no row has both name and namespace (or an argument is null).
    virtual int KeywordIndex(const WCHAR* name, const WCHAR* ns) const = 0;
    virtual HRESULT KeywordPair(int index, PtKeywordKey* out) const = 0;
    virtual HRESULT AllKeywords(PtKeywordList* out) const = 0;
    virtual int VersionCount() const = 0;
    virtual int Version(int i) const = 0;
    virtual int FirstVersion() const = 0;
    virtual int NamespaceCount() const = 0;
    // Null outside 0..count-1.
    virtual const WCHAR* Namespace(int i) const = 0;
    virtual const WCHAR* PrivateNamespace() const = 0;
};

class COXInkQueryPrintTicket final : public IOemQueryPrintTicket {
public:
    explicit COXInkQueryPrintTicket(std::u16string privateUri = PrivateNamespaceFor(u""))
        : namespaces_(std::move(privateUri)) {}
    int KeywordIndex(const WCHAR* name, const WCHAR* ns) const override;
    HRESULT KeywordPair(int index, PtKeywordKey* out) const override;
    HRESULT AllKeywords(PtKeywordList* out) const override;
    int VersionCount() const override;
    int Version(int i) const override;
    int FirstVersion() const override { return Version(0); }
    int NamespaceCount() const override { return 2; }
    const WCHAR* Namespace(int i) const override;
    const WCHAR* PrivateNamespace() const override { return namespaces_.PrivateUri().c_str(); }

private:
    PtNamespaceSet namespaces_;
};

class IOemQueryMatching {
public:
    virtual ~IOemQueryMatching() = default;
    // The first row of the table holding the value; E_FAIL when none or out is null.
    virtual HRESULT ValueToOption(PtTableId table, int value, PtKeywordKey* out) const = 0;
    // The first row with both the option's name and namespace; E_FAIL when none or an argument is null.
    virtual HRESULT OptionToValue(PtTableId table, const PtKeywordKey* option, int* out) const = 0;
};

class COXInkQueryMatching final : public IOemQueryMatching {
public:
    explicit COXInkQueryMatching(std::u16string privateUri = PrivateNamespaceFor(u""))
        : namespaces_(std::move(privateUri)) {}
    HRESULT ValueToOption(PtTableId table, int value, PtKeywordKey* out) const override;
    HRESULT OptionToValue(PtTableId table, const PtKeywordKey* option, int* out) const override;

private:
    PtNamespaceSet namespaces_;
};

}  // namespace vkr::pt
