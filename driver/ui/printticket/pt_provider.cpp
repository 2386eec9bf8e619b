/*
 * Answers the print system's PrintTicket calls by converting between a DEVMODE, a ticket document
 * and a capabilities document. The exported entry point hands out a class factory, the factory a
 * provider, and the provider runs each call in a fresh PTCallContext. A context first loads its
 * pair of document and settings handlers, then builds keyword objects bound to that pair, then
 * walks them in the keyword table's order. The objects share the pair as their working state, so
 * loading must come before building and building before the walk. Between calls only the printer
 * handle given to BindPrinter survives.
 */
#include "printticket/pt_provider.h"

#include <atomic>
#include <cstring>
#include <new>

#include "printticket/pt_keywords.h"
#include "vkr/com_classes.h"
#include "vkr/win/memory.h"

namespace vkr::pt {

namespace {

// Atomic because clients may lock and unlock the server from different threads.
std::atomic<LONG> g_moduleLocks{0};

// Any failure inside a call becomes E_FAIL; nothing is thrown across the interface.
template <class F> HRESULT Guarded(F body) {
    // One exception that can arrive here is the invalid_argument thrown for a user paper option
    // without its number: the keyword walk does not catch it, so it ends the whole call with
    // E_FAIL.
    try {
        return body();
    } catch (...) {
        return E_FAIL;
    }
}

// The private namespace as the printer's data file names it.
std::u16string PrivateUriOf(HANDLE printer) {
    // The context's constructor needs the namespace before it has a handler pair, so a temporary
    // handler without a DEVMODE looks it up. If the tables cannot be loaded, PrivateNamespaceFor
    // supplies one and construction still goes on.
    COXInkHandler probe;
    probe.SetInput(printer, 0, nullptr);
    if (probe.EnsureTables() != S_OK || !probe.Keywords())
        return PrivateNamespaceFor(u"");
    return probe.Keywords()->PrivateNamespace();
}

}  // namespace

LONG ModuleLockCount() {
    return g_moduleLocks.load();
}

// ---- Factory of the call's objects ----

HRESULT CPTHandler::CreatePair(IXMLDOMDocument2* ticket, HANDLE printer, ULONG size, const void* devmode,
                               const std::u16string& privateUri, std::unique_ptr<PTHandlerPair>* out) {
    // The pair reaches the caller only after both handlers have accepted their input; on failure
    // it is destroyed here and the caller's pointer is left alone.
    auto pair = std::make_unique<PTHandlerPair>(std::make_unique<CPTXmlHandler>(privateUri),
                                                std::make_unique<COXInkHandler>());
    // The ticket is optional: binding a printer and listing capabilities load the settings without
    // a document.
    if (ticket && pair->Xml()->AttachDocument(ticket) != S_OK)
        return E_FAIL;
    // Size 0 with a null DEVMODE is a regular input, used by the calls that bring no settings of
    // their own.
    if (pair->Ink()->SetInput(printer, size, devmode) != S_OK)
        return E_FAIL;
    *out = std::move(pair);
    return S_OK;
}

HRESULT CPTHandler::CreateKeyword(const PtKeywordKey& key, PTHandlerPair* pair, std::unique_ptr<IKeywordRoot>* out) {
    if (!pair || !out)
        return E_INVALIDARG;
    // Only the keywords with a class of their own get an object.
    std::unique_ptr<IKeywordRoot> object;
    // The names tested in this chain all differ, so at most one branch creates an object. Bind
    // ties the object to the pair, which must therefore stay alive for as long as the object is
    // used.
    if (key == PtKeywordKey{u"JobCopiesAllDocuments", kPrintSchemaKeywords}) {
        auto copies = std::make_unique<CJobCopiesAllDocuments>();
        copies->Bind(pair);
        object = std::move(copies);
    }
    if (key == PtKeywordKey{u"PageOrientation", kPrintSchemaKeywords}) {
        auto feature = std::make_unique<CPageOrientation>(u"PageOrientation");
        feature->Bind(pair);
        object = std::move(feature);
    }
    if (key == PtKeywordKey{u"JobCollateAllDocuments", kPrintSchemaKeywords}) {
        auto feature = std::make_unique<CJobCollateAllDocuments>(u"JobCollateAllDocuments");
        feature->Bind(pair);
        object = std::move(feature);
    }
    if (key == PtKeywordKey{u"PageMediaSize", kPrintSchemaKeywords}) {
        auto size = std::make_unique<CPageMediaSize>();
        size->Bind(pair);
        object = std::move(size);
    }
    if (key == PtKeywordKey{u"PageImageableSize", kPrintSchemaKeywords}) {
        auto area = std::make_unique<CPageImageableSize>();
        area->Bind(pair);
        object = std::move(area);
    }
    // This key lies in the printer's private namespace, known only at run time, so it is built
    // from the URI held by the document handler.
    if (key == PtKeywordKey{u"PageDevmodeSnapshot", pair->Xml() ? pair->Xml()->PrivateUri() : u""}) {
        auto snapshot = std::make_unique<CPageDevmodeSnapshot>(pair->Xml()->PrivateUri());
        snapshot->Init(pair);
        object = std::move(snapshot);
    }
    // Not an error for the caller: BuildKeywords records such a keyword with an empty entry and
    // the walk passes over it.
    if (!object)
        return E_FAIL;
    *out = std::move(object);
    return S_OK;
}

HRESULT CPTHandler::CreateCapabilities(PTHandlerPair* pair, IXMLDOMDocument2** out) {
    if (!pair || !pair->Xml() || !out)
        return E_FAIL;
    CPTXmlHandler* xml = pair->Xml();
    // Holds the new document until detach hands its reference to the caller; a failure before that
    // releases it.
    Ref<IXMLDOMDocument2> doc;
    Ref<IXMLDOMElement> root;
    HRESULT hr = CPTXmlHandler::CreateDocument(doc.put());
    // The order matters: the version attribute goes on the handler's Root(), so the new document
    // must have its root and be attached first. Keywords written later reach the document through
    // the same handler.
    if (hr != S_OK || (hr = xml->RegisterStandards()) != S_OK || (hr = xml->CreateRoot(doc.get(), root.put())) != S_OK ||
        (hr = xml->AttachDocument(doc.get())) != S_OK ||
        (hr = xml->SetAttribute(xml->Root(), u"version", nullptr, u"1")) != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    *out = doc.detach();
    return S_OK;
}

// ---- Call context ----

PTCallContext::PTCallContext(HANDLE printer)
    : printer_(printer), factory_(std::make_unique<CPTHandler>()),
      keywords_(std::make_unique<COXInkQueryPrintTicket>(PrivateUriOf(printer))) {}

PTCallContext::~PTCallContext() {
    // The keyword objects in the map were bound to the pair, so they are destroyed before it.
    keywords_.reset();
    map_.reset();
    pair_.reset();
    factory_.reset();
}

HRESULT PTCallContext::LoadDevMode(IXMLDOMDocument2* ticket, ULONG size, const void* devmode) {
    if (!factory_)
        return E_FAIL;
    // One context can load twice, as GetPrintCapabilities does when it is given a ticket. The old
    // pair and the objects bound to it are dropped together, so no walk meets objects of an
    // earlier load. If CreatePair fails, pair_ stays empty.
    pair_.reset();
    map_.reset();
    return factory_->CreatePair(ticket, printer_, size, devmode, keywords_->PrivateNamespace(), &pair_) == S_OK
               ? S_OK
               : E_FAIL;
}

void PTCallContext::BuildKeywords(const PtKeywordList& keys) {
    if (!map_)
        map_ = std::make_unique<KeywordMap>();
    for (const PtKeywordKey& key : keys) {
        std::unique_ptr<IKeywordRoot> object;
        // A keyword without a class gets an empty entry, which the walk treats like a missing one.
        // A key that occurs twice is built twice, and the later object replaces the earlier.
        if (factory_->CreateKeyword(key, pair_.get(), &object) != S_OK)
            object.reset();
        (*map_)[key] = std::move(object);
    }
}

HRESULT PTCallContext::BuildAllKeywords() {
    PtKeywordList all;
    if (!keywords_ || keywords_->AllKeywords(&all) != S_OK)
        return E_FAIL;
    // With an empty list map_ stays unset after a fresh load, and the walk that follows then
    // answers E_FAIL.
    if (!all.empty())
        BuildKeywords(all);
    return S_OK;
}

HRESULT PTCallContext::ForEachKeyword(Walk walk, IXMLDOMDocument2* document, IXMLDOMDocument2** capabilities) {
    // Only the walk into the settings tests for the pair here; the others rely on their callers
    // having loaded it.
    if (!keywords_ || !map_ || !factory_ || (walk == Walk::TicketToSettings && !pair_))
        return E_FAIL;
    // Positions count from 1 and follow the keyword table, not the order of elements in the
    // ticket. The page size's offer rules depend on which keywords come before it, so this order
    // must not be changed lightly.
    for (int i = 1; i <= kKeywordCount; ++i) {
        PtKeywordKey key;
        if (keywords_->KeywordPair(i, &key) != S_OK)
            continue;
        auto it = map_->find(key);
        if (it == map_->end() || !it->second)
            continue;
        IKeywordRoot* object = it->second.get();
        // The single keywords' results are not examined: one keyword that fails does not stop the others.
        if (walk == Walk::Capabilities) {
            // An object that does not implement the interface this walk needs is passed over
            // silently.
            if (auto* k = dynamic_cast<IPrintCapabilitiesKeyword*>(object))
                k->WriteCapabilities(capabilities);
        } else if (auto* k = dynamic_cast<IPrintTicketKeyword*>(object)) {
            if (walk == Walk::TicketToSettings)
                k->TicketToSettings();
            else if (walk == Walk::SettingsToTicket)
                k->SettingsToTicket(document);
            else
                k->ValidateTicket(document);
        }
    }
    return S_OK;
}

HRESULT PTCallContext::GetSupportedVersions(INT** versions, INT* count) {
    if (!versions || !count)
        return E_INVALIDARG;
    if (!keywords_)
        return E_FAIL;
    const int n = keywords_->VersionCount();
    *count = n;
    if (n <= 0)
        return E_FAIL;
    // The caller receives the array and frees it, so it has to come from the COM task allocator.
    auto* array = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT) * n));
    if (!array)
        return E_OUTOFMEMORY;
    std::memset(array, 0, sizeof(INT) * n);
    *versions = array;
    for (int i = 0; i < n; ++i)
        array[i] = keywords_->Version(i);
    return S_OK;
}

HRESULT PTCallContext::BindPrinter(INT version, SHIMOPTS* options, DWORD* flags, INT* namespaceCount,
                                   BSTR** namespaces) {
    if (!options || !flags || !namespaceCount || !namespaces)
        return E_INVALIDARG;
    if (!keywords_)
        return E_FAIL;
    // Only a version above the first one listed is refused; a lower number passes whether or not
    // it is listed.
    if (version > keywords_->FirstVersion())
        return E_VERSION_NOT_SUPPORTED;
    // Options and flags are read from the settings handler, so it is loaded here with neither
    // ticket nor DEVMODE.
    if (HRESULT hr = LoadDevMode(nullptr, 0, nullptr); hr != S_OK)
        return hr;
    if (!pair_ || !pair_->Ink())
        return E_FAIL;
    *options = static_cast<SHIMOPTS>(pair_->Ink()->Options());
    *flags = pair_->Ink()->DevModeFlags();
    const int n = keywords_->NamespaceCount();
    *namespaceCount = n;
    // Having no namespaces is a valid answer, given as a null array with a count of 0; a negative
    // count is an error.
    if (n == 0) {
        *namespaces = nullptr;
        return S_OK;
    }
    if (n < 0)
        return E_FAIL;
    auto* array = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR) * n));
    if (!array)
        return E_OUTOFMEMORY;
    std::memset(array, 0, sizeof(BSTR) * n);
    // Each string is a BSTR of its own, so the caller has to free the strings as well as the
    // array.
    for (int i = 0; i < n; ++i)
        array[i] = SysAllocString(keywords_->Namespace(i));
    *namespaces = array;
    return S_OK;
}

HRESULT PTCallContext::QueryDeviceNamespace(BSTR* ns) {
    if (!ns)
        return E_INVALIDARG;
    if (!keywords_)
        return E_FAIL;
    *ns = SysAllocString(keywords_->PrivateNamespace());
    return *ns ? S_OK : E_FAIL;
}

// Builds objects only for the keywords found in the ticket. Nothing is carried into the settings
// yet; that happens in the walk that ReturnDevMode starts.
HRESULT PTCallContext::ApplyTicket() {
    if (!factory_ || !pair_ || !pair_->Xml())
        return E_FAIL;
    CPTXmlHandler* xml = pair_->Xml();
    PtKeywordList keys;
    // A failing collection keeps what it found.
    for (const WCHAR* kind : {u"Feature", u"ParameterInit", u"Property"})
        if (xml->Collect(xml->Root(), kind, &keys) != S_OK)
            break;
    // When the ticket yields no keyword the map stays unset, which ReturnDevMode takes as a sign
    // to skip the walk.
    if (!keys.empty())
        BuildKeywords(keys);
    return S_OK;
}

HRESULT PTCallContext::ReturnDevMode(ULONG* sizeOut, PDEVMODEW* devmodeOut) {
    if (!keywords_ || !factory_ || !pair_)
        return E_FAIL;
    // A ticket without any keyword leaves the DEVMODE as the settings validated it.
    if (map_)
        ForEachKeyword(Walk::TicketToSettings, nullptr, nullptr);
    // Asked for after the walk, so size and contents both describe the settings with the ticket
    // applied.
    const ULONG size = pair_->Ink()->DevModeSize();
    *sizeOut = size;
    void* buffer = *devmodeOut;
    // A null *devmodeOut asks for a block to be allocated. GetPrintCapabilities relies on this and
    // frees the block itself.
    if (!buffer && size != 0) {
        buffer = CoTaskMemAlloc(size);
        if (!buffer)
            return E_FAIL;
        std::memset(buffer, 0, size);
    }
    if (size == 0 || !buffer || pair_->Ink()->CopyDevMode(size, buffer) != S_OK) {
        CoTaskMemFree(buffer);
        *devmodeOut = nullptr;
        return E_FAIL;
    }
    *devmodeOut = static_cast<PDEVMODEW>(buffer);
    return S_OK;
}

HRESULT PTCallContext::ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG sizeIn, PDEVMODEW devmodeIn,
                                                   ULONG* sizeOut, PDEVMODEW* devmodeOut) {
    if (!ticket || sizeIn == 0 || !devmodeIn || !sizeOut || !devmodeOut)
        return E_INVALIDARG;
    // The caller's DEVMODE is loaded as the starting point and the ticket's keywords are then laid
    // over it, so a setting the ticket does not mention starts from the DEVMODE.
    if (HRESULT hr = LoadDevMode(ticket, sizeIn, devmodeIn); hr != S_OK)
        return hr;
    if (HRESULT hr = ApplyTicket(); hr != S_OK)
        return hr;
    return ReturnDevMode(sizeOut, devmodeOut);
}

HRESULT PTCallContext::ConvertDevModeToPrintTicket(ULONG size, PDEVMODEW devmode, IXMLDOMDocument2* ticket) {
    if (size == 0 || !devmode || !ticket)
        return E_INVALIDARG;
    if (HRESULT hr = LoadDevMode(ticket, size, devmode); hr != S_OK)
        return hr;
    // Objects are built from the full keyword list, not from what the ticket contains, so even a
    // ticket with no keywords in it gets its settings written.
    if (HRESULT hr = BuildAllKeywords(); hr != S_OK)
        return hr;
    return ForEachKeyword(Walk::SettingsToTicket, ticket, nullptr);
}

HRESULT PTCallContext::GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** capabilities) {
    if (!capabilities)
        return E_INVALIDARG;
    if (!factory_)
        return E_FAIL;
    ULONG mergedSize = 0;
    PDEVMODEW merged = nullptr;
    // Capabilities depend on the settings in force. A ticket is therefore first merged into the
    // printer's current DEVMODE, using this same context; without a ticket, size 0 and a null
    // DEVMODE are loaded below.
    if (ticket) {
        COXInkHandler reader;
        reader.SetInput(printer_, 0, nullptr);
        ULONG currentSize = 0;
        void* current = nullptr;
        if (reader.ReadPrinterDevMode(&currentSize, &current) != S_OK || currentSize == 0)
            return E_FAIL;
        const HRESULT hr = ConvertPrintTicketToDevMode(ticket, currentSize, static_cast<PDEVMODEW>(current),
                                                       &mergedSize, &merged);
        // This block belongs to the process heap, while the merged DEVMODE comes from
        // CoTaskMemAlloc; each must go back to its own allocator. Freeing it before the result is
        // tested covers both outcomes.
        HeapFree(GetProcessHeap(), 0, current);
        if (hr != S_OK || !merged || mergedSize == 0) {
            CoTaskMemFree(merged);
            return E_FAIL;
        }
    }
    // The conversion left a pair attached to the ticket. Loading again gives one without a
    // document, to which the new capabilities document can be attached.
    const HRESULT loaded = LoadDevMode(nullptr, mergedSize, merged);
    // Runs whatever the load returned; without a ticket the pointer is null, which CoTaskMemFree
    // accepts.
    CoTaskMemFree(merged);
    if (loaded != S_OK)
        return E_FAIL;
    // The document and its root must exist before the walk, because the keywords add their parts
    // to it.
    if (HRESULT hr = factory_->CreateCapabilities(pair_.get(), capabilities); hr != S_OK)
        return hr;
    if (HRESULT hr = BuildAllKeywords(); hr != S_OK)
        return hr;
    return ForEachKeyword(Walk::Capabilities, nullptr, capabilities);
}

HRESULT PTCallContext::ValidatePrintTicket(IXMLDOMDocument2* ticket) {
    if (!ticket)
        return E_INVALIDARG;
    // No DEVMODE comes with this call, so the ticket is checked against the settings the handler
    // sets up from the printer alone.
    if (HRESULT hr = LoadDevMode(ticket, 0, nullptr); hr != S_OK)
        return hr;
    if (HRESULT hr = BuildAllKeywords(); hr != S_OK)
        return hr;
    const HRESULT hr = ForEachKeyword(Walk::Validate, ticket, nullptr);
    // The walk does not report whether a keyword altered the ticket, so success is given as
    // S_PT_CONFLICT_RESOLVED even for a ticket that needed no change.
    return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
}

// ---- COM objects ----

namespace {

// Keeps no settings between calls: each method builds a context, uses it once and drops it. The
// context is constructed inside the guarded body, so an exception from its constructor is turned
// into E_FAIL too.
class IPTProvider final : public com::SingleInterface<IPrintTicketProvider, IID_IPrintTicketProvider> {
public:

    // Uses the handle passed in and leaves printer_ alone, so it works before BindPrinter.
    STDMETHODIMP GetSupportedVersions(HANDLE printer, INT* versions[], INT* count) override {
        return Guarded([&] { return PTCallContext(printer).GetSupportedVersions(versions, count); });
    }
    STDMETHODIMP BindPrinter(HANDLE printer, INT version, SHIMOPTS* options, DWORD* flags, INT* count,
                             BSTR** namespaces) override {
        printer_ = printer;
        const HRESULT hr = Guarded(
            [&] { return PTCallContext(printer_).BindPrinter(version, options, flags, count, namespaces); });
        // A failed bind also discards the handle of an earlier successful one, so later calls do
        // not go on with the previous printer.
        if (hr != S_OK)
            printer_ = nullptr;
        return hr;
    }
    STDMETHODIMP QueryDeviceNamespace(BSTR* ns) override {
        return Guarded([&] { return PTCallContext(printer_).QueryDeviceNamespace(ns); });
    }
    STDMETHODIMP ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG sizeIn, PDEVMODEW devmodeIn,
                                             ULONG* sizeOut, PDEVMODEW* devmodeOut) override {
        return Guarded([&] {
            return PTCallContext(printer_).ConvertPrintTicketToDevMode(ticket, sizeIn, devmodeIn, sizeOut, devmodeOut);
        });
    }
    STDMETHODIMP ConvertDevModeToPrintTicket(ULONG size, PDEVMODEW devmode, IXMLDOMDocument2* ticket) override {
        return Guarded([&] { return PTCallContext(printer_).ConvertDevModeToPrintTicket(size, devmode, ticket); });
    }
    STDMETHODIMP GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** capabilities) override {
        return Guarded([&] { return PTCallContext(printer_).GetPrintCapabilities(ticket, capabilities); });
    }
    STDMETHODIMP ValidatePrintTicket(IXMLDOMDocument2* ticket) override {
        return Guarded([&] { return PTCallContext(printer_).ValidatePrintTicket(ticket); });
    }

private:
    // The print system's handle; never closed here.
    HANDLE printer_ = nullptr;
};

class IOemCF final : public com::SingleInterface<IClassFactory, IID_IClassFactory> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* provider = new (std::nothrow) IPTProvider();
        if (!provider)
            return E_OUTOFMEMORY;
        const HRESULT hr = provider->QueryInterface(riid, ppv);
        // Gives up the creator's reference. After a successful QueryInterface the caller's
        // reference keeps the provider alive; after a failed one this destroys it.
        provider->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            ++g_moduleLocks;
        else
            --g_moduleLocks;
        return S_OK;
    }
};

}  // namespace

}  // namespace vkr::pt

extern "C" {

VKR_API HRESULT DllCanUnloadNow() {
    // S_FALSE keeps the library loaded while a client holds a server lock.
    return vkr::pt::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

VKR_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (rclsid != vkr::pt::CLSID_OXPrintTicketProvider)
        return CLASS_E_CLASSNOTAVAILABLE;
    // Each request gets a new factory. As in CreateInstance, the Release below leaves the caller's
    // reference as the only one, or destroys the factory if the interface was refused.
    auto* factory = new (std::nothrow) vkr::pt::IOemCF();
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

}  // extern "C"
