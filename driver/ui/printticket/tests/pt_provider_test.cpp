// The provider's COM entry over the installed "Labels" queue: the class factory and the module lock,
// binding, versions, namespaces and the PrintCapabilities document as xmllint reads it.
#include "printticket/pt_keywords.h"
#include "printticket/pt_provider.h"

#include "c_data.h"
#include "pt_test_support.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

// Exercises the print ticket provider from class factory to finished XML, with two checks of the
// base64 coder on its own. The PtBound tests share a provider that is already bound and a DEVMODE
// buffer. They change fields through dm(), build a ticket from small XML fragments, convert it,
// and read the result as a DEVMODE or as serialised text. Capabilities are saved under the test
// machine's root and queried with command-line tools, so the XML is judged by a second parser.
// Binding has to come before conversion, validation or capabilities, and the fixture does it in
// SetUp.
extern "C" HRESULT DllCanUnloadNow();

namespace {

using namespace vkr::pt;
using namespace vkr::pt::testing;

// Spelled out here instead of being taken from the provider, so a change of the published
// namespace fails the test.
const std::u16string kProviderPrivateUri = u"http://schemas.orvex.example/printschema/inkjet/v200";

// Follows the path a COM client takes: class object, factory, instance, then the typed interface.
// Refusals are checked at each stage, including what happens to the out pointer.
TEST(PtComEntry, FactoryAndModuleLock) {
    // A recognisable non-null value shows whether the call wrote to the pointer. An unknown class
    // leaves it as it was, whereas the factory's QueryInterface further down must set it to null
    // when it refuses.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));

    Ref<IUnknown> unknown;
    ASSERT_EQ(DllGetClassObject(CLSID_OXPrintTicketProvider, IID_IUnknown, reinterpret_cast<void**>(unknown.put())),
              S_OK);
    Ref<IClassFactory> factory;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.put())), S_OK);
    // Starts non-null so that the null check after the refusal proves a write. A caller that
    // releases whatever it got back depends on that null.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IPrintTicketProvider, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    Ref<IUnknown> provider;
    // A non-null outer object asks for aggregation, which the factory refuses. The same request
    // with a null outer then succeeds.
    EXPECT_EQ(factory->CreateInstance(unknown.get(), IID_IUnknown, reinterpret_cast<void**>(provider.put())),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(provider.put())), S_OK);
    Ref<IPrintTicketProvider> typed;
    EXPECT_EQ(provider->QueryInterface(IID_IPrintTicketProvider, reinterpret_cast<void**>(typed.put())), S_OK);

    // Live objects do not hold the module; only LockServer does.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The lock belongs to the module and not to this factory, so it has to be undone here.
    // Otherwise later tests in the same process would start with the module still locked.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Covers the calls that hand memory to the caller. The version array is freed with CoTaskMemFree,
// the namespace list through FreeNamespaces, and the single device namespace with SysFreeString.
TEST_F(PtProvider, VersionsBindingAndNamespace) {
    Ref<IPrintTicketProvider> p = NewProvider();
    ASSERT_TRUE(p);
    INT* versions = nullptr;
    INT count = 0;
    ASSERT_EQ(p->GetSupportedVersions(printer, &versions, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(versions[0], 1);
    CoTaskMemFree(versions);
    EXPECT_EQ(p->GetSupportedVersions(printer, nullptr, &count), E_INVALIDARG);

    // The options, flags and count start at values a successful bind should replace.
    // PTSHIM_NOSNAPSHOT turning into PTSHIM_DEFAULT below shows that the provider writes the
    // options itself.
    SHIMOPTS options = PTSHIM_NOSNAPSHOT;
    DWORD flags = 0xFFFFFFFF;
    INT n = 0;
    BSTR* namespaces = nullptr;
    // Version 2 is outside the one-entry version list, so the bind is refused and the namespace
    // pointer stays null, leaving nothing to free.
    EXPECT_EQ(p->BindPrinter(printer, 2, &options, &flags, &n, &namespaces), E_VERSION_NOT_SUPPORTED);
    EXPECT_EQ(namespaces, nullptr);

    ASSERT_EQ(p->BindPrinter(printer, 1, &options, &flags, &n, &namespaces), S_OK);
    EXPECT_EQ(options, PTSHIM_DEFAULT);
    // Settings opened separately on the same printer give the expected flags, so the test compares
    // with the driver's own header field instead of a fixed number.
    CData* settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(flags, settings->HeaderDword(12));
    CData::Release(settings);
    ASSERT_EQ(n, 2);
    // Order matters: the private namespace comes first and the BPE schema second.
    // QueryDeviceNamespace below must return the same string as the first entry.
    EXPECT_EQ(std::u16string(namespaces[0]), kProviderPrivateUri);
    EXPECT_EQ(std::u16string(namespaces[1]), std::u16string(kBpeSchema));
    FreeNamespaces(namespaces, n);
    EXPECT_EQ(p->BindPrinter(printer, 1, nullptr, &flags, &n, &namespaces), E_INVALIDARG);

    BSTR ns = nullptr;
    ASSERT_EQ(p->QueryDeviceNamespace(&ns), S_OK);
    EXPECT_EQ(std::u16string(ns), kProviderPrivateUri);
    SysFreeString(ns);
    EXPECT_EQ(p->QueryDeviceNamespace(nullptr), E_INVALIDARG);
}

// Builds one copies initialiser for insertion into Ticket, whose root declares the psf, psk, xsi
// and xsd prefixes. Both arguments go in unescaped, so they must already be valid XML text.
std::u16string CopiesInit(const std::u16string& type, const std::u16string& value) {
    return u"<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:" + type + u"\">" +
           value + u"</psf:Value></psf:ParameterInit>";
}

// Shows that the count is limited to 1..9999 and not rejected: 0 and -3 become 1, and 10000
// becomes 9999. Since dmCopies is a 16-bit field, 70000 would wrap to 4464 if it were narrowed
// first, so the expected 9999 requires the limit to be applied before the store.
TEST_F(PtBound, CopiesFromTickets) {
    const struct {
        const char16_t* type;
        const char16_t* value;
        int expected;
    } cases[] = {
        {u"integer", u"3", 3},     {u"integer", u"0", 1},         {u"integer", u"-3", 1},
        {u"integer", u"10000", 9999}, {u"integer", u"70000", 9999}, {u"integer", u" +12", 12},
        {u"string", u"5", 2},  // not read: the count stays
    };
    // Each case starts from 2 copies, a number no integer case expects, so a result of 2 means the
    // ticket's value was not applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(std::u16string(c.type) + u" " + c.value));
        EXPECT_EQ(convertedCopies(CopiesInit(c.type, c.value), 2), c.expected);
    }
    // A ticket that names nothing returns the DEVMODE as the settings validated it.
    EXPECT_EQ(convertedCopies(u"", 4), 4);
    // A Feature the provider does not know is passed over without failing the conversion, and the
    // caller's count survives.
    EXPECT_EQ(convertedCopies(u"<psf:Feature name=\"psk:Unheard\"/>", 5), 5);

    ULONG size = 0;
    PDEVMODEW out = nullptr;
    Ref<IXMLDOMDocument2> t = Ticket(u"");
    // A stated DEVMODE size of 0 is refused even though the buffer itself is good; the next call
    // has a good size but no ticket.
    EXPECT_EQ(provider->ConvertPrintTicketToDevMode(t.get(), 0, dm(), &size, &out), E_INVALIDARG);
    EXPECT_EQ(provider->ConvertPrintTicketToDevMode(nullptr, kDriverDevModeSize, dm(), &size, &out), E_INVALIDARG);
}

TEST_F(PtBound, TicketOfTheDevModeAndValidation) {
    // The DEVMODE says 7 and the ticket says 1, so the text found afterwards tells which of them
    // won.
    dm()->dmCopies = 7;
    Ref<IXMLDOMDocument2> t = Ticket(CopiesInit(u"integer", u"1"));
    ASSERT_EQ(provider->ConvertDevModeToPrintTicket(kDriverDevModeSize, dm(), t.get()), S_OK);
    const std::string xml = Xml(t.get());
    // Replaced in place, not added.
    EXPECT_EQ(xml.find("JobCopiesAllDocuments"), xml.rfind("JobCopiesAllDocuments")) << xml;
    // Needed beside the position check, because find and rfind would also agree if the keyword
    // were missing altogether.
    EXPECT_NE(xml.find(">7</psf:Value>"), std::string::npos) << xml;

    // Validation answers "conflicts resolved" and writes the settings' count into a ticket without one.
    Ref<IXMLDOMDocument2> empty = Ticket(u"");
    // Even an empty ticket with nothing to contradict gets this answer, so callers cannot expect a
    // plain S_OK here.
    EXPECT_EQ(provider->ValidatePrintTicket(empty.get()), S_PT_CONFLICT_RESOLVED);
    EXPECT_NE(Xml(empty.get()).find("psk:JobCopiesAllDocuments"), std::string::npos);
    EXPECT_EQ(provider->ValidatePrintTicket(nullptr), E_INVALIDARG);
}

TEST_F(PtBound, CapabilitiesDocumentAsXmllintReadsIt) {
    IPrintTicketProvider* p = provider.get();
    Ref<IXMLDOMDocument2> caps;
    EXPECT_EQ(p->GetPrintCapabilities(nullptr, nullptr), E_INVALIDARG);
    // A null ticket is accepted and gives the capabilities without one; a null output pointer is
    // what gets refused above.
    ASSERT_EQ(p->GetPrintCapabilities(nullptr, caps.put()), S_OK);
    const std::string file = (machine.root() / "caps.xml").string();
    ASSERT_EQ(Save(caps.get(), file), S_OK);

    // With --noout a well-formed file prints nothing. Redirecting stderr brings any parser message
    // into the compared text, so a failure shows the reason.
    EXPECT_EQ(Shell("xmllint --noout " + file + " 2>&1"), "");
    // The XML declaration is exactly 38 characters long. Reading from the first byte also rules
    // out a byte order mark ahead of it.
    EXPECT_EQ(Shell("head -c 38 " + file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const std::string xpath = "xmllint --xpath '";
    EXPECT_EQ(Shell(xpath + "local-name(/*)' " + file), "PrintCapabilities");
    EXPECT_EQ(Shell(xpath + "namespace-uri(/*)' " + file),
              "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework");
    EXPECT_EQ(Shell(xpath + "string(/*/@version)' " + file), "1");
    // An unprefixed XPath step matches only elements in no namespace, so elements are chosen by
    // local-name(). The name attribute is compared as plain text, which makes the psk: prefix part
    // of what is checked.
    const std::string copies = "/*/*[local-name()=\"ParameterDef\" and @name=\"psk:JobCopiesAllDocuments\"]";
    // MinValue and MaxValue have to agree with the 1..9999 limit that ticket conversion applies to
    // the count.
    for (const auto& [property, value] : std::vector<std::pair<std::string, std::string>>{
             {"DataType", "xsd:integer"}, {"UnitType", "copies"}, {"Multiple", "1"}, {"MaxValue", "9999"},
             {"MinValue", "1"}, {"DefaultValue", "1"}, {"Mandatory", "psk:Unconditional"}})
        EXPECT_EQ(Shell(xpath + "string(" + copies + "/*[@name=\"psf:" + property + "\"]/*[local-name()=\"Value\"])' " +
                        file),
                  value)
            << property;
    // The declarations on the root, in order, as the text holds them.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    // Each search starts where the previous prefix was found. A declaration that comes too early
    // is therefore missed and reported as npos, which makes this a check of order as well as
    // presence.
    size_t at = 0;
    for (const char* prefix : {"psf", "xsi", "xsd", "oxns200", "psk", "bpe"}) {
        const size_t next = body.find(std::string("xmlns:") + prefix + "=", at);
        ASSERT_NE(next, std::string::npos) << prefix;
        at = next;
    }
}

}  // namespace

namespace {

// Cuts the snapshot out of serialised XML by text search and returns an empty string if it is
// absent. It relies on the name being the last attribute and on psf:Value following directly
// without attributes. The value ends at the next '<', a character base64 does not contain.
std::u16string SnapshotOf(const std::string& xml) {
    const std::string open = "name=\"oxns200:PageDevmodeSnapshot\"><psf:Value>";
    const size_t at = xml.find(open);
    if (at == std::string::npos)
        return u"";
    const size_t from = at + open.size();
    return vkr::toUtf16(xml.substr(from, xml.find('<', from) - from));
}

// Declares oxns200 on the element itself because the root that Ticket writes does not bind that
// prefix.
std::u16string SnapshotInit(const std::u16string& text) {
    return u"<psf:ParameterInit name=\"oxns200:PageDevmodeSnapshot\" "
           u"xmlns:oxns200=\"http://schemas.orvex.example/printschema/inkjet/v200\"><psf:Value>" +
           text + u"</psf:Value></psf:ParameterInit>";
}

// The sample covers both padding lengths: 5 bytes leave 2 in the last group and end in one '=',
// while 4 bytes leave 1 and end in two. For example 00 FF 10 gives AP8Q, and 41 42 gives QUI=.
TEST(PtBase64, CoderAndItsRefusals) {
    const BYTE bytes[] = {0x00, 0xFF, 0x10, 0x41, 0x42};
    EXPECT_EQ(Base64Encode(bytes, 5), u"AP8QQUI=");
    EXPECT_EQ(Base64Encode(bytes, 4), u"AP8QQQ==");
    std::vector<BYTE> out;
    ASSERT_TRUE(Base64Decode(u"AP8QQUI=", &out));
    EXPECT_EQ(out, std::vector<BYTE>(bytes, bytes + 5));
    // U+0141's low byte is "A": a unit above 0x7F is no base64 character.
    EXPECT_FALSE(Base64Decode(u"AP8Q\u0141UI=", &out));
    // Line breaks and spaces are refused too, where many decoders skip them, so wrapped base64 is
    // not a readable snapshot.
    EXPECT_FALSE(Base64Decode(u"AP8Q\nQUI=", &out));
    EXPECT_FALSE(Base64Decode(u"AP8Q QUI=", &out));
}

// First takes a DEVMODE through a ticket and back and compares the bytes, then mixes good and
// damaged snapshots with a copies keyword to show which one decides.
TEST_F(PtBound, SnapshotRoundTripAndPrecedence) {
    dm()->dmCopies = 6;
    Ref<IXMLDOMDocument2> t = Ticket(u"");
    ASSERT_EQ(provider->ConvertDevModeToPrintTicket(kDriverDevModeSize, dm(), t.get()), S_OK);
    const std::string xml = Xml(t.get());
    const std::u16string snapshot = SnapshotOf(xml);
    // 25132 characters are 6283 groups of four, or 18849 bytes. The single '=' takes one off,
    // leaving 18848, which must equal kDriverDevModeSize because the decoded bytes are compared
    // with the returned DEVMODE below.
    ASSERT_EQ(snapshot.size(), 25132u) << xml.substr(0, 400);
    EXPECT_EQ(snapshot.substr(snapshot.size() - 2), u"A=");

    // Back through the settings: the same bytes.
    std::vector<BYTE> given(devmode);
    {
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        ASSERT_EQ(provider->ConvertPrintTicketToDevMode(t.get(), kDriverDevModeSize, dm(), &size, &out), S_OK);
        ASSERT_EQ(size, kDriverDevModeSize);
        // Copied into a vector before the provider's buffer is freed, so the comparison works on
        // memory the test owns.
        std::vector<BYTE> back(reinterpret_cast<BYTE*>(out), reinterpret_cast<BYTE*>(out) + size);
        CoTaskMemFree(out);
        std::vector<BYTE> decoded;
        ASSERT_TRUE(Base64Decode(snapshot, &decoded));
        EXPECT_EQ(back, decoded);
    }

    // The standard keyword wins over the snapshot; a snapshot that cannot be read leaves the rest applying.
    std::u16string split = snapshot;
    // Puts one line break after character 76 and changes nothing else, so the decoder's refusal of
    // whitespace is the sole reason this snapshot fails.
    split.insert(76, u"\n");
    std::u16string foreign = snapshot;
    foreign[10] = u'\u0141';
    const struct {
        std::u16string snapshot;
        int copies;
    } cases[] = {{snapshot, 9}, {split, 9}, {foreign, 9}, {u"Q", 9}, {u"AAAA", 9}};
    // The good snapshot carries 6 copies and the caller starts with 2, so 9 can come only from the
    // keyword. "Q" is not a complete base64 group, and "AAAA" decodes to just 3 bytes, far too
    // short for a DEVMODE. convertedCopies also expects S_OK, so a bad snapshot must not fail the
    // conversion.
    for (const auto& c : cases) {
        dm()->dmCopies = 2;
        EXPECT_EQ(convertedCopies(SnapshotInit(c.snapshot) + CopiesInit(u"integer", u"9"), 2), c.copies);
    }
    // Alone, an unreadable snapshot leaves the caller's copies; the good one brings its own 6.
    EXPECT_EQ(convertedCopies(SnapshotInit(split), 2), 2);
    EXPECT_EQ(convertedCopies(SnapshotInit(snapshot), 2), 6);
    // Longer than the stated maximum: refused whole.
    EXPECT_EQ(convertedCopies(SnapshotInit(snapshot + std::u16string(CPageDevmodeSnapshot::kMaxLength, u'A')), 2), 2);
}

// Decodes the advertised default with an outside tool and compares it byte for byte with the
// DEVMODE the spooler reports for the same queue.
TEST_F(PtBound, SnapshotCapabilityDefaultIsThePrintersDevMode) {
    Ref<IXMLDOMDocument2> caps;
    ASSERT_EQ(provider->GetPrintCapabilities(nullptr, caps.put()), S_OK);
    const std::string file = (machine.root() / "caps.xml").string();
    ASSERT_EQ(Save(caps.get(), file), S_OK);
    const std::string def = "/*/*[local-name()=\"ParameterDef\" and @name=\"oxns200:PageDevmodeSnapshot\"]";
    const auto prop = [&](const std::string& name) {
        return Shell("xmllint --xpath 'string(" + def + "/*[@name=\"psf:" + name + "\"]/*)' " + file);
    };
    EXPECT_EQ(prop("MinLength"), "0");
    EXPECT_EQ(prop("MaxLength"), "174760");
    EXPECT_EQ(prop("UnitType"), "base64");
    const std::string decoded = (machine.root() / "snapshot.bin").string();
    const std::string printerBytes = (machine.root() / "printer.bin").string();
    Shell("xmllint --xpath 'string(" + def + "/*[@name=\"psf:DefaultValue\"]/*)' " + file + " | base64 -d > " +
          decoded);
    DWORD needed = 0;
    // The first call passes no buffer and serves to learn the size; its failure is expected, so
    // the result is not checked.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, info.data(), needed, &needed));
    // The DEVMODE lies inside the info buffer, so the vector must stay alive and unresized until
    // the bytes are written out.
    const DEVMODEW* pdm = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
    ASSERT_NE(pdm, nullptr);
    // The public and driver parts together must make up the full size, or the write below would
    // take the wrong number of bytes.
    ASSERT_EQ(pdm->dmSize + pdm->dmDriverExtra, kDriverDevModeSize);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before cmp opens it.
    std::ofstream(printerBytes, std::ios::binary)
        .write(reinterpret_cast<const char*>(pdm), std::streamsize(kDriverDevModeSize));
    // cmp is silent on equal files and echo then prints the word. On a difference echo does not
    // run, and cmp's message appears in the failure.
    EXPECT_EQ(Shell("cmp " + decoded + " " + printerBytes + " && echo same"), "same");
}

}  // namespace

namespace {

// Adds the psk: prefix itself, while Option takes a whole qualified name so that a case can choose
// its prefix.
std::u16string Feature(const std::u16string& name, const std::u16string& options) {
    return u"<psf:Feature name=\"psk:" + name + u"\">" + options + u"</psf:Feature>";
}
std::u16string Option(const std::u16string& qname) {
    return u"<psf:Option name=\"" + qname + u"\"/>";
}

// Checks each ticket in two steps: the DEVMODE fields it produces, and the option that DEVMODE
// gives when turned back into a ticket. Landscape and ReverseLandscape both give dmOrientation 2
// yet return as different options, so the difference has to survive outside that field. The
// x:Landscape row shows that an option is matched by namespace and not by local name alone.
TEST_F(PtBound, OrientationAndCollateFromTickets) {
    const struct {
        std::u16string body;
        short orientation, collate;
        const char* ticketHolds;  // the option the settings then give back
    } cases[] = {
        {Feature(u"PageOrientation", Option(u"psk:Landscape")), 2, 0, "psk:Landscape"},
        {Feature(u"PageOrientation", Option(u"psk:ReverseLandscape")), 2, 0, "psk:ReverseLandscape"},
        {Feature(u"PageOrientation", u"<psf:Option name=\"x:Landscape\" xmlns:x=\"urn:other\"/>"), 1, 0, "psk:Portrait"},
        {Feature(u"PageOrientation", u""), 1, 0, "psk:Portrait"},
        {Feature(u"PageOrientation", Option(u"psk:Sideways")), 1, 0, "psk:Portrait"},
        // Only the first of two Features of one name counts.
        {Feature(u"PageOrientation", Option(u"psk:Landscape")) + Feature(u"PageOrientation", Option(u"psk:Portrait")),
         2, 0, "psk:Landscape"},
        {Feature(u"JobCollateAllDocuments", Option(u"psk:Collated")), 1, 1, "psk:Collated"},
        {Feature(u"JobCollateAllDocuments", Option(u"psk:Uncollated")), 1, 0, "psk:Uncollated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.body));
        // Reset for every case, so a ticket that changes nothing shows up as Portrait and
        // Uncollated.
        dm()->dmOrientation = 1;
        dm()->dmCollate = 0;
        Ref<IXMLDOMDocument2> t = Ticket(c.body);
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        ASSERT_EQ(provider->ConvertPrintTicketToDevMode(t.get(), kDriverDevModeSize, dm(), &size, &out), S_OK);
        EXPECT_EQ(out->dmOrientation, c.orientation);
        EXPECT_EQ(out->dmCollate, c.collate);
        Ref<IXMLDOMDocument2> back = Ticket(u"");
        // Uses the returned DEVMODE as input, so it has to run before that buffer is freed.
        ASSERT_EQ(provider->ConvertDevModeToPrintTicket(size, out, back.get()), S_OK);
        CoTaskMemFree(out);
        EXPECT_NE(Xml(back.get()).find(std::string("<psf:Option name=\"") + c.ticketHolds + "\""), std::string::npos);
    }

    // Validation rewrites the first Feature in place and leaves one the tables do not know.
    Ref<IXMLDOMDocument2> twice =
        Ticket(Feature(u"PageOrientation", Option(u"psk:Landscape")) + Feature(u"PageOrientation", Option(u"psk:Portrait")));
    EXPECT_EQ(provider->ValidatePrintTicket(twice.get()), S_PT_CONFLICT_RESOLVED);
    const std::string x = Xml(twice.get());
    EXPECT_LT(x.find("psk:Landscape"), x.find("psk:Portrait"));
    Ref<IXMLDOMDocument2> unknown = Ticket(Feature(u"PageOrientation", Option(u"psk:Sideways")));
    EXPECT_EQ(provider->ValidatePrintTicket(unknown.get()), S_PT_CONFLICT_RESOLVED);
    // Sideways has no row in the orientation table, and validation keeps the text instead of
    // replacing it with the current orientation.
    EXPECT_NE(Xml(unknown.get()).find("psk:Sideways"), std::string::npos);
}

TEST_F(PtBound, OrientationCapabilities) {
    Ref<IXMLDOMDocument2> caps;
    ASSERT_EQ(provider->GetPrintCapabilities(nullptr, caps.put()), S_OK);
    const std::string file = (machine.root() / "caps.xml").string();
    ASSERT_EQ(Save(caps.get(), file), S_OK);
    const std::string feature = "/*/*[local-name()=\"Feature\" and @name=\"psk:PageOrientation\"]";
    EXPECT_EQ(Shell("xmllint --xpath 'string(" + feature + "/*[@name=\"psf:SelectionType\"]/*)' " + file), "psk:PickOne");
    // The queue's default source allows rotation and prints one-sided: all four, each unconstrained.
    EXPECT_EQ(Shell("xmllint --xpath 'count(" + feature + "/*[local-name()=\"Option\" and @constrained=\"psk:None\"])' " +
                    file),
              "4");
    // The index counts from 1 and applies after the local-name() filter, so Property children of
    // the Feature do not shift it.
    EXPECT_EQ(Shell("xmllint --xpath 'string(" + feature + "/*[local-name()=\"Option\"][4]/@name)' " + file),
              "psk:ReverseLandscape");
    // Display names come from the print-ticket resource module, for the Feature and each Option.
    EXPECT_EQ(Shell("xmllint --xpath 'count(" + feature + "//*[@name=\"psk:DisplayName\"]/*[string-length()>0])' " +
                    file),
              "5");
}

}  // namespace
