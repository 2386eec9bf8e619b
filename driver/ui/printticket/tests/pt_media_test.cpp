// The page size and the printable area: the paper-size utility's custom-size rule, the page-size
// handler's user papers, collation under duplex, and tickets and capabilities of a VK-R2220 queue.
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_keywords.h"
#include "printticket/pt_provider.h"

#include "c_data.h"
#include "dev_mode_record.h"
#include "pt_test_support.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vkr::pt;
using namespace vkr::pt::testing;

// Settings whose current paper source takes 100 to 2000 wide and 150 to 1000 long (0.1 mm).
class LimitedSource : public CData {
public:
    explicit LimitedSource(HANDLE printer) : CData(nullptr, printer, nullptr, nullptr, 0) {}
    int GetSourceSizeLimits(SourceSize* out) override {
        *out = SourceSize{100, 2000, 150, 1000};
        return 1;
    }
};

TEST_F(InstalledPrinter, PaperUtilityKeepsACustomSizeInsideTheSource) {
    LimitedSource s(printer);
    ASSERT_TRUE(s.IsValid());
    COXInkPaperSizeUtility papers(&s);
    int custom = 0;
    // SelectPaper takes a position in the paper list, while Dimensions and SizeMatches take the
    // paper id, so 256 is first turned into its index.
    ASSERT_EQ(papers.IndexOf(256, &custom), S_OK);
    DriverDevMode& d = *s.GetDevMode();
    const struct {
        int request[2];
        int stored[2];
    } cases[] = {
        {{5000, 100}, {2000, 150}}, {{50, 5000}, {100, 1000}},
        {{1200, 700}, {1200, 700}}, {{-1, 700}, {1200, 700}}, // a negative dimension keeps the size there is
        {{0, 0}, {100, 150}},
    };
    // The rows share one settings object and depend on their order: {-1, 700} gives 1200 x 700
    // only because the row before it stored that size. Each dimension is clamped by itself, so
    // 5000 x 100 becomes 2000 x 150.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request[0]) + " x " + std::to_string(c.request[1]));
        ASSERT_EQ(papers.SelectPaper(custom, c.request), S_OK);
        EXPECT_EQ(d.dmPublic.dmPaperSize, 256);
        EXPECT_EQ(d.pvCustomUnit, 1);
        int size[2] = {};
        ASSERT_EQ(papers.Dimensions(256, size), S_OK);
        EXPECT_EQ(size[0], c.stored[0]);
        EXPECT_EQ(size[1], c.stored[1]);
        EXPECT_TRUE(papers.SizeMatches(256, c.stored));
        const int off[2] = {c.stored[0] + 2, c.stored[1]};
        EXPECT_FALSE(papers.SizeMatches(256, off));
    }
    // A size kept from inches comes out in 0.1 mm, and the settings change to millimetres.
    d.pvCustomUnit = 2;
    // In unit 2 these are hundredths of an inch: 100 is 1 inch or 25.4 mm, stored as 254, and 300
    // is 3 inches, stored as 762. Both lie inside the source's limits, so the clamp does not blur
    // the conversion.
    d.pvCustomWidth = 100, d.pvCustomLength = 300;
    const int keep[2] = {-5, -5};
    ASSERT_EQ(papers.SelectPaper(custom, keep), S_OK);
    EXPECT_EQ(d.pvCustomUnit, 1);
    EXPECT_EQ(d.pvCustomWidth, 254);
    EXPECT_EQ(d.pvCustomLength, 762);

    COXInkPaperSizeUtility::Limits l{};
    ASSERT_EQ(papers.PaperLimits(&l), S_OK);
    EXPECT_EQ(l.maxWidth, 2000);
    EXPECT_EQ(l.minHeight, 150);
    // Starting at -1 shows that PaperIdOf writes 0 when the index is past the end, instead of
    // leaving the caller's value alone.
    int id = -1;
    EXPECT_EQ(papers.PaperIdOf(100000, &id), S_FALSE);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(papers.IndexOf(4242, &custom), S_FALSE);
}

// A user paper of id 3005 in the handler's settings, offered for the current source.
class PtUserPaper : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        // The handler needs its printer before EnsureSettings can be called for it, and Settings()
        // is dereferenced only after both have succeeded.
        ASSERT_EQ(ink.SetInput(printer, 0, nullptr), S_OK);
        ASSERT_EQ(ink.EnsureSettings(), S_OK);
        CData& s = *ink.Settings();
        UserMediaRecord record{};
        // 24 bytes are the 11 UTF-16 characters and their terminator, 12 units of 2 bytes each.
        std::memcpy(record.name, u"Tag 40 x 60", 24);
        int base = 0;
        ASSERT_TRUE(s.GetPaperSizeAt0(0, &base));
        record.baseId = static_cast<uint16_t>(base);
        record.unit = 1;
        // With unit 1 the sizes are in 0.1 mm, so 400 x 600 is the 40 x 60 mm of the name.
        record.width = 400;
        record.length = 600;
        ASSERT_EQ(s.AddUserMedia(&record, 0), 1);
        int count = 0;
        s.GetUserMediaCount(&count);
        ASSERT_GT(count, 0);
        // The new record is the last one, so its position is the count less one. Its id is then
        // overwritten with 3005, which gives the tests a fixed number to look for.
        const WORD position = static_cast<WORD>(count - 1);
        s.UserMediaAt(position)->id = 3005;
        // The mask holds two bits for each paper source, and both are set for the current one:
        // index 0 gives 3, index 2 gives 3 << 4 = 48. The paper is then offered for the source the
        // settings are on.
        const uint32_t mask = 3u << (2 * s.GetDevMode()->pvPaperSourceIndex);
        ASSERT_TRUE(s.SetUserMediaSourceMask(position, &mask));
    }
    COXInkHandler ink;
};

TEST_F(PtUserPaper, UserPapersAreNamedByTheirId) {
    COXInkPageMediaSize h(&ink);
    ASSERT_EQ(h.Prepare(), S_OK);
    ASSERT_FALSE(h.Options().empty());
    // User papers come after the others in the option list, so the one added in SetUp is at the
    // back.
    const MediaSizeOption& last = h.Options().back();
    EXPECT_EQ(last.paperId, 3005);
    EXPECT_EQ(last.displayName, u"Tag 40 x 60");
    EXPECT_EQ(last.width, 400);
    EXPECT_EQ(last.height, 600);

    const std::u16string priv = ink.Keywords()->PrivateNamespace();
    PtKeywordKey key;
    ASSERT_EQ(h.ValueToOption(3005, &key), S_OK);
    EXPECT_EQ(key, (PtKeywordKey{u"OXUserDefinePaper3005", priv}));
    ASSERT_EQ(h.ValueToOption(256, &key), S_OK);
    EXPECT_EQ(key, (PtKeywordKey{u"CustomMediaSize", kPrintSchemaKeywords}));
    // An id that belongs to no paper is an error here, whereas SetValue below answers an unknown
    // id with S_FALSE.
    EXPECT_EQ(h.ValueToOption(3006, &key), E_FAIL);

    const struct {
        PtKeywordKey option;
        HRESULT hr;
        int value;
    } cases[] = {
        {{u"OXUserDefinePaper3005", priv}, S_OK, 3005},
        {{u"OXUserDefinePaper3005", u"urn:any"}, S_OK, 3005}, // the namespace is not compared here
        {{u"ISOA4", kPrintSchemaKeywords}, S_OK, 9},
        {{u"OXUserDefinePaper9", priv}, E_FAIL, 0}, // 9 is no user paper
        {{u"OXUserDefinePaperZ12", priv}, E_FAIL, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(h.OptionToValue(c.option, &value), c.hr) << vkr::toUtf8(c.option.name);
        // The value is compared only on success; for the failing rows the 0 in the table is just a
        // filler.
        if (c.hr == S_OK) {
            EXPECT_EQ(value, c.value);
        }
    }
    // Nothing left to read a number from ("X" is one of the prefix's letters): the whole call fails.
    int value = 0;
    // The exception leaves OptionToValue itself instead of becoming an HRESULT. The caller sees it
    // as E_FAIL only at the provider's interface, which the end of PageSizesFromTickets checks.
    EXPECT_THROW(h.OptionToValue({u"OXUserDefinePaper", priv}, &value), std::invalid_argument);
    EXPECT_THROW(h.OptionToValue({u"OXUserDefinePaperX", priv}, &value), std::invalid_argument);

    // Selecting it by its own size selects it; a wrong size of a named paper still takes the paper.
    const int size[2] = {400, 600};
    EXPECT_EQ(h.SetValue(3005, size), S_OK);
    EXPECT_EQ(ink.Settings()->GetDevMode()->dmPublic.dmPaperSize, 3005);
    // The page-size handler needs the two dimensions even for a paper with a fixed size, unlike
    // the collate handler below, which is called with null.
    EXPECT_EQ(h.SetValue(3005, nullptr), E_INVALIDARG);
    EXPECT_EQ(h.SetValue(4242, size), S_FALSE);
}

TEST_F(PtUserPaper, CollateIsForcedOnWithDuplex) {
    COXInkJobCollateAllDocuments h(&ink);
    CData& s = *ink.Settings();
    // Each row is duplex, requested collate, stored collate. Duplex 1 is one-sided and keeps the
    // request; 2 and 3 are the two-sided modes and turn a requested 0 into 1.
    for (const auto& [duplex, asked, stored] : {std::tuple{1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}}) {
        s.GetDevMode()->dmPublic.dmDuplex = static_cast<short>(duplex);
        ASSERT_EQ(h.SetValue(asked, nullptr), S_OK);
        int value = -1;
        ASSERT_EQ(h.GetValue(&value), S_OK);
        EXPECT_EQ(value, stored) << "duplex " << duplex << " collate " << asked;
    }
    // With duplex the only offer is "Collated".
    ASSERT_EQ(h.Prepare(), S_OK);
    // The loop leaves dmDuplex at 3, so Prepare builds its options for a two-sided job.
    ASSERT_EQ(h.Options().size(), 1u);
    EXPECT_EQ(h.Options()[0].value, 1);
}

std::u16string Scored(const std::u16string& name, const std::u16string& inner) {
    return u"<psf:ScoredProperty name=\"psk:" + name + u"\">" + inner + u"</psf:ScoredProperty>";
}
std::u16string Integer(int v) {
    return u"<psf:Value xsi:type=\"xsd:integer\">" + vkr::toUtf16(std::to_string(v)) + u"</psf:Value>";
}
// A PageMediaSize Feature with one option; sizes as Values, or as references when both are 0.
std::u16string MediaSize(const std::u16string& option, int width, int height, bool scored = true) {
    // The inner part takes one of three forms: both sizes as integers when either is nonzero, so
    // that -5 is still written out; references to the ParameterInits when both are 0; or nothing
    // when scored is false, which leaves an option with only a name.
    std::u16string inner;
    if (scored && (width || height))
        inner = Scored(u"MediaSizeWidth", Integer(width)) + Scored(u"MediaSizeHeight", Integer(height));
    else if (scored)
        inner = Scored(u"MediaSizeWidth", u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/>") +
                Scored(u"MediaSizeHeight", u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/>");
    // The option name is inserted as given, so the caller supplies its prefix, while Scored adds
    // psk: itself.
    return u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"" + option + u"\">" + inner +
           u"</psf:Option></psf:Feature>";
}
std::u16string SizeInits(int width, int height) {
    // These are the two names that the references from MediaSize point to. The sizes are in
    // microns, as in the scored properties.
    return u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\">" + Integer(width) +
           u"</psf:ParameterInit><psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\">" +
           Integer(height) + u"</psf:ParameterInit>";
}

class PtR2220 : public PtBound {
protected:
    void SetUp() override {
        PtProvider::SetUp();
        UseQueue("Big", "VK-R2220");
        // The queue prints an authored label size, which no option names; the cases start on the custom
        // size of 4 x 6 inches.
        ASSERT_EQ(start().dmPublic.dmPaperSize, 1001);
        // 4 x 6 inches is 4 * 25400 = 101600 by 6 * 25400 = 152400 microns, which the DEVMODE
        // holds as 1016 x 1524 in 0.1 mm. The checks on start() before and after this line
        // therefore see different papers.
        devmode = convert(MediaSize(u"psk:CustomMediaSize", 101600, 152400));
        ASSERT_EQ(devmode.size(), kDriverDevModeSize);
    }
    // The reference points into devmode's buffer, so it must not be kept across an assignment to
    // devmode.
    const DriverDevMode& start() const { return *reinterpret_cast<const DriverDevMode*>(devmode.data()); }
    // The DEVMODE a ticket makes of the queue's; empty when the conversion fails.
    std::vector<BYTE> convert(const std::u16string& body, HRESULT* hr = nullptr) {
        Ref<IXMLDOMDocument2> t = Ticket(body);
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        const HRESULT r =
            provider->ConvertPrintTicketToDevMode(t.get(), kDriverDevModeSize, dm(), &size, &out);
        if (hr)
            *hr = r;
        std::vector<BYTE> bytes;
        // The result is copied out before the provider's buffer is freed. On failure the vector
        // stays empty, which callers detect by its size.
        if (r == S_OK && out)
            bytes.assign(reinterpret_cast<BYTE*>(out), reinterpret_cast<BYTE*>(out) + size);
        CoTaskMemFree(out);
        return bytes;
    }
    std::string ticketOf(const std::vector<BYTE>& dmBytes, const std::u16string& body = u"") {
        // The provider takes a non-const DEVMODE, so it gets a copy. The body is already in the
        // ticket when the conversion runs, which lets a test see which elements are replaced or
        // dropped.
        std::vector<BYTE> copy(dmBytes);
        Ref<IXMLDOMDocument2> t = Ticket(body);
        EXPECT_EQ(provider->ConvertDevModeToPrintTicket(kDriverDevModeSize,
                                                        reinterpret_cast<PDEVMODEW>(copy.data()), t.get()),
                  S_OK);
        // Without the snapshot's long text.
        std::string xml = Xml(t.get());
        const size_t at = xml.find("PageDevmodeSnapshot\"><psf:Value>");
        // The cut starts inside the name attribute and ends before the closing tag, so the string
        // is good for searching but is no longer well-formed XML.
        if (at != std::string::npos)
            xml.erase(at, xml.find("</psf:Value>", at) - at);
        return xml;
    }
};

TEST_F(PtR2220, PageSizesFromTickets) {
    ASSERT_EQ(start().dmPublic.dmPaperSize, 256);
    // Rows that expect w0 and h0 are those where the ticket's size is not taken and the custom
    // size from SetUp stays.
    const int w0 = start().pvCustomWidth, h0 = start().pvCustomLength;
    const struct {
        const char* what;
        std::u16string body;
        int paper, width, height; // width and height: the custom size for 256, else the paper's
    } cases[] = {
        {"A4 by its size", MediaSize(u"psk:ISOA4", 210000, 297000), 9, 2100, 2970},
        {"custom through ParameterInit", MediaSize(u"psk:CustomMediaSize", 0, 0) + SizeInits(100000, 150000),
         256, 1000, 1500},
        {"custom by its own values",
         MediaSize(u"psk:CustomMediaSize", 120000, 80000) + SizeInits(50000, 50000), 256, 1200, 800},
        {"99 microns are 0, raised to the narrowest", MediaSize(u"psk:CustomMediaSize", 99, 150000), 256, 508,
         1500},
        {"a negative size keeps the custom size", MediaSize(u"psk:CustomMediaSize", -5, 150000), 256, w0, h0},
        {"past the widest and longest", MediaSize(u"psk:CustomMediaSize", 500000, 10000000), 256, 2159, 9144},
        {"named only", MediaSize(u"psk:ISOA4", 0, 0, false), 256, w0, h0},
        {"a paper the model has not", MediaSize(u"psk:ISOA0", 841000, 1189000), 256, w0, h0},
        {"custom without its ParameterInit", MediaSize(u"psk:CustomMediaSize", 0, 0), 256, w0, h0},
        {"only the first Feature",
         MediaSize(u"psk:ISOA5", 148000, 210000) + MediaSize(u"psk:ISOA4", 210000, 297000), 11, 1480, 2100},
    };
    // Every row starts from the same queue DEVMODE, since convert returns its result without
    // storing it. Microns are divided by 100 before the limits apply: 500000 becomes 5000 and is
    // cut to 2159, and 10000000 becomes 100000 and is cut to 9144.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> out = convert(c.body);
        ASSERT_EQ(out.size(), kDriverDevModeSize);
        const DriverDevMode& d = *reinterpret_cast<const DriverDevMode*>(out.data());
        EXPECT_EQ(d.dmPublic.dmPaperSize, c.paper);
        // The custom size lives in the driver's private fields, while a standard paper's size is
        // read from the public dmPaperWidth and dmPaperLength.
        if (c.paper == 256) {
            EXPECT_EQ(d.pvCustomWidth, c.width);
            EXPECT_EQ(d.pvCustomLength, c.height);
        } else {
            EXPECT_EQ(d.dmPublic.dmPaperWidth, c.width);
            EXPECT_EQ(d.dmPublic.dmPaperLength, c.height);
        }
    }
    // A user paper's prefix with no number ends the whole call.
    HRESULT hr = S_OK;
    convert(
        u"<psf:Feature name=\"psk:PageMediaSize\" xmlns:oxns200=\"http://schemas.orvex.example/printschema/"
        u"inkjet/v200\"><psf:Option name=\"oxns200:OXUserDefinePaper\"/></psf:Feature>",
        &hr);
    EXPECT_EQ(hr, E_FAIL);
}

TEST_F(PtR2220, PageSizeIntoTickets) {
    // A standard paper states its size and drops the custom size's parameters; the custom size refers to
    // them.
    const std::vector<BYTE> a4 = convert(MediaSize(u"psk:ISOA4", 210000, 297000));
    ASSERT_FALSE(a4.empty());
    // The ticket starts with parameters of 1 and 2 microns, values no real size would give, so
    // whatever remains of them can be told from what the conversion writes.
    const std::string standard = ticketOf(a4, SizeInits(1, 2));
    EXPECT_NE(
        standard.find("<psf:Option name=\"psk:ISOA4\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:"
                      "Value xsi:type=\"xsd:integer\">210000</psf:Value>"),
        std::string::npos)
        << standard.substr(0, 3000);
    EXPECT_NE(standard.find(">297000<"), std::string::npos);
    // The searched text is the common start of the width and height parameter names, so one check
    // covers both, as a ParameterInit or as a reference.
    EXPECT_EQ(standard.find("PageMediaSizeMediaSize"), std::string::npos) << standard.substr(0, 3000);

    const std::string custom = ticketOf(devmode, SizeInits(1, 2));
    EXPECT_NE(custom.find(
                  "<psf:Option name=\"psk:CustomMediaSize\"><psf:ScoredProperty "
                  "name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/>"),
              std::string::npos)
        << custom.substr(0, 3000);
    // The stored 1016 returns to microns as 101600, in place of the 1 the ticket came with.
    const std::string width = "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\"><psf:Value "
                              "xsi:type=\"xsd:integer\">101600</psf:Value>";
    EXPECT_NE(custom.find(width), std::string::npos) << custom.substr(0, 3000);
    EXPECT_EQ(custom.find(width), custom.rfind("<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\""))
        << "replaced, not added";
    EXPECT_NE(custom.find(">152400<"), std::string::npos);

    // Validation writes back the size the settings took: A4 asked with a wrong width states A4's own.
    Ref<IXMLDOMDocument2> t = Ticket(MediaSize(u"psk:ISOA4", 200000, 297000));
    // Validation changes the document passed in, so the same t is read again afterwards. The
    // status reports that the ticket was altered: 200000 gives way to A4's 210000.
    EXPECT_EQ(provider->ValidatePrintTicket(t.get()), S_PT_CONFLICT_RESOLVED);
    const std::string validated = Xml(t.get());
    EXPECT_EQ(validated.find(">200000<"), std::string::npos);
    EXPECT_NE(
        validated.find("<psf:Option name=\"psk:ISOA4\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:"
                       "Value xsi:type=\"xsd:integer\">210000</psf:Value>"),
        std::string::npos);
}

// The printable area in microns, portrait and landscape, from capabilities of a ticket.
TEST_F(PtR2220, ImageableSizeTurnsWithTheOrientation) {
    // Returns six numbers in a fixed order: page width and height, origin across and down, extent
    // across and down. The comparisons below rely on these positions.
    auto area = [&](const std::u16string& orientation) {
        Ref<IXMLDOMDocument2> t =
            Ticket(MediaSize(u"psk:ISOA4", 210000, 297000) +
                   u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:" + orientation +
                   u"\"/></psf:Feature>");
        Ref<IXMLDOMDocument2> caps;
        EXPECT_EQ(provider->GetPrintCapabilities(t.get(), caps.put()), S_OK);
        const std::string file = (machine.root() / "area.xml").string();
        EXPECT_EQ(Save(caps.get(), file), S_OK);
        std::vector<long> v;
        // XPath's string() takes the first match and gives an empty text when there is none. The
        // leading "0" then makes std::stol return 0 instead of throwing, and leaves a real number
        // as it is, since the base is 10.
        for (const char* name : {"ImageableSizeWidth", "ImageableSizeHeight", "OriginWidth", "OriginHeight",
                                 "ExtentWidth", "ExtentHeight"})
            v.push_back(std::stol("0" + Shell(std::string("xmllint --xpath 'string(//*[@name=\"psk:") + name +
                                              "\"]/*[local-name()=\"Value\"])' " + file)));
        return v;
    };
    const std::vector<long> p = area(u"Portrait"), l = area(u"Landscape");
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], 210000);
    EXPECT_EQ(p[1], 297000);
    // The right and bottom margins are what the page leaves after origin and extent. For example,
    // a width of 210000 with origin 5000 and extent 200000 leaves 5000 on the right; a negative
    // margin would mean the area runs off the page.
    const long left = p[2], top = p[3], right = p[0] - p[2] - p[4], bottom = p[1] - p[3] - p[5];
    EXPECT_GE(right, 0);
    EXPECT_GE(bottom, 0);
    // Landscape swaps the two numbers of every pair: the page sides, the origin's left and top,
    // and the extents. The last two terms come back to p[5] and p[4], since page height less top
    // and bottom is the portrait extent height.
    EXPECT_EQ(l, (std::vector<long>{p[1], p[0], top, left, p[1] - top - bottom, p[0] - left - right}));
}

} // namespace
