/*
 * Writes lists of media records as an XML settings file and reads them back. The kElements table
 * drives both ways: each row ties an element name to a record field, its permitted texts and
 * whether it must be present. Reading runs from readWith, which sets up COM and the XML document,
 * through readDocument, which checks driver and version, to readMedium, which takes a medium's
 * elements and then settles its banding against coating and quality. Writing builds the whole text
 * in memory, converts it to UTF-8 and swaps the finished file into place.
 */
#include "media_settings_file.h"

#include "vkr/win/msxml.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace {

using RecordField = int16_t MediaSettingRecord::*;

struct TextValue {
    std::u16string_view text;
    int16_t value;
};

// Reading takes the first row of a text, writing the first row of a value.
constexpr TextValue kForms[] = {{u"Die-cutLabelGap", 0},
                                {u"Die-cutLabelBlackmark", 1},
                                {u"ContinuousLabel", 3},
                                {u"ContinuousPaper", 5},
                                {u"ContinuousPaperBlackmark", 6}};
constexpr TextValue kSavings[] = {
    {u"NoSaving", 0}, {u"EliminateLowerMargin", 1}, {u"EliminateLowerUpperMargin", 2}};
// Two texts have two values: 2008 is written as "Synthetic" but reads back as 2007, and 2010 is
// written as "WristBand" but reads back as 2011.
constexpr TextValue kCoatings[] = {{u"Plain", 2001},     {u"Matte", 2003},     {u"Synthetic", 2007},
                                   {u"Synthetic", 2008}, {u"WristBand", 2011}, {u"WristBand", 2010},
                                   {u"Glossy", 2012}};
constexpr TextValue kPaperHandlings[] = {{u"AutocutEveryPage", 1},     {u"AutocutFinalPage", 2},
                                         {u"AutocutSpecifiedPage", 4}, {u"FeedPeelPosition", 256},
                                         {u"FeedCutPosition", 512},    {u"StopPrintEnd", 1024}};
constexpr TextValue kSwitches[] = {{u"Disable", 0}, {u"Enable", 1}};
constexpr TextValue kModes[] = {{u"OrvexPreferredColor", 0}, {u"OrvexStandard", 1}};
constexpr TextValue kGammas[] = {{u"1.8", 18}, {u"2.2", 22}};
constexpr TextValue kMediaSettingsFileLevels[] = {{u"0", 0},   {u"-1", -1}, {u"-2", -2}, {u"-3", -3},
                                 {u"-4", -4}, {u"-5", -5}, {u"-6", -6}};
constexpr TextValue kBrightnesses[] = {{u"-2", -2}, {u"-1", -1}, {u"0", 0}, {u"1", 1}, {u"2", 2}};

// Quality: the record's value and the quality mode (0 speed, 1 mode 1, 2 mode 2).
struct QualityText {
    std::u16string_view text;
    int16_t quality;
    int mode;
};
// A bare "Quality" is taken as mode 1. The writer spells out the mode, so that text is met only in
// reading.
constexpr QualityText kQualities[] = {
    {u"Speed", 1, 0}, {u"Quality", 2, 1}, {u"Quality(Mode1)", 2, 1}, {u"Quality(Mode2)", 2, 2}};

enum class Kind { Name, Size, Choice, Quality, CutInterval };

// One row of the element table. The member pointer lets a single loop read or write any of the
// int16_t fields, with `kind` choosing how the text is formed.
struct Element {
    std::u16string_view name;
    Kind kind;
    RecordField field;                      // null for the name and the quality
    std::span<const TextValue> texts; // choices
    std::u16string_view otherText;    // written for a value outside the choices
    // A required element must occur in each medium, and an empty text is refused if it is a
    // choice. An optional one may be missing or empty; the field then holds its default.
    bool required;
};

// The elements of a medium, in the order they are written.
constexpr Element kElements[] = {
    {u"MediaName", Kind::Name, nullptr, {}, {}, true},
    {u"MediaWidth", Kind::Size, &MediaSettingRecord::width, {}, {}, true},
    {u"MediaLength", Kind::Size, &MediaSettingRecord::length, {}, {}, true},
    {u"MediaForm", Kind::Choice, &MediaSettingRecord::form, kForms, u"Die-cutLabelGap", true},
    {u"MediaSaving", Kind::Choice, &MediaSettingRecord::saving, kSavings, u"NoSaving", true},
    {u"MediaCoatingType", Kind::Choice, &MediaSettingRecord::coating, kCoatings, u"Plain", true},
    {u"PrintQuality", Kind::Quality, &MediaSettingRecord::quality, {}, {}, true},
    {u"PaperHandling", Kind::Choice, &MediaSettingRecord::paperHandling, kPaperHandlings, u"StopPrintEnd",
     true},
    {u"CutInterval", Kind::CutInterval, &MediaSettingRecord::cutInterval, {}, {}, true},
    {u"ColorManagement", Kind::Choice, &MediaSettingRecord::colorManagement, kSwitches, {}, false},
    {u"Mode", Kind::Choice, &MediaSettingRecord::mode, kModes, {}, false},
    {u"Gamma", Kind::Choice, &MediaSettingRecord::gamma, kGammas, {}, false},
    {u"InkProfileAndBrightness",
     Kind::Choice,
     &MediaSettingRecord::inkProfileAndBrightness,
     kSwitches,
     {},
     false},
    {u"InkProfileBkCMY", Kind::Choice, &MediaSettingRecord::bkcmyLevel, kMediaSettingsFileLevels, {}, false},
    {u"InkProfileBk", Kind::Choice, &MediaSettingRecord::bkLevel, kMediaSettingsFileLevels, {}, false},
    {u"Brightness", Kind::Choice, &MediaSettingRecord::brightness, kBrightnesses, {}, false},
    {u"BidirectionalPrinting", Kind::Choice, &MediaSettingRecord::bidirectional, kSwitches, {}, false},
    {u"BandingReduction", Kind::Choice, &MediaSettingRecord::bandingReduction, kSwitches, {}, false},
};

// The value an empty optional element gives.
int16_t absentValueOf(RecordField field) {
    // Taken from a default-constructed record, so an empty element and a missing one leave the
    // same value in the field.
    return MediaSettingRecord{}.*field;
}

constexpr std::u16string_view kVersion = u"2.0.0.0";
constexpr std::u16string_view kDrivers[] = {u"Orvex VK-R2200 Ver2", u"Orvex VK-R2210 Ver2",
                                            u"Orvex VK-R2220 Ver2"};

// Coatings whose quality has two modes, told apart by the banding reduction.
bool fileHasQualityModes(int16_t coating) {
    return coating == 2003 || coating == 2007 || coating == 2008 || coating == 2012;
}

// ---- banding resolution --------------------------------------------------------------------------

struct Resolution {
    // Whether this coating has the quality mode at all, which explicit banding values it takes,
    // and the value an empty element stands for. Plain at speed, for instance, accepts "Disable",
    // refuses "Enable" and turns an empty element into 1.
    bool allowed;
    bool enableAllowed, disableAllowed;
    int16_t whenAbsent;
};
// Rows: plain, wristband, matte/synthetic/glossy; columns: speed, quality mode 1, quality mode 2.
constexpr Resolution kBanding[3][3] = {
    {{true, false, true, 1}, {false, false, false, 0}, {false, false, false, 0}},
    {{true, true, true, 1}, {true, false, true, 0}, {false, false, false, 0}},
    {{true, true, true, 1}, {true, false, true, 0}, {true, true, false, 1}},
};

// Coatings other than plain and wristband share the last row. The clamp keeps the column inside
// the table.
const Resolution& bandingRule(int16_t coating, int qualityMode) {
    const int row = coating == 2001 ? 0 : coating == 2011 || coating == 2010 ? 1 : 2;
    return kBanding[row][std::clamp(qualityMode, 0, 2)];
}

// On success the banding is settled as 0 or 1. For matte, synthetic and glossy media this also
// fixes the quality mode: mode 1 lets through 0 only and mode 2 lets through 1 only, so
// writtenQualityMode can recover the mode from the record, which has no field for it.
bool resolveBanding(MediaSettingRecord& r, int qualityMode) {
    const Resolution& res = bandingRule(r.coating, qualityMode);
    if (!res.allowed)
        return false;
    if (r.bandingReduction == MediaSettingRecord::kAbsent) {
        r.bandingReduction = res.whenAbsent;
        return true;
    }
    return r.bandingReduction == 1 ? res.enableAllowed : res.disableAllowed;
}

// ---- writing -------------------------------------------------------------------------------------

std::u16string_view textOf(std::span<const TextValue> texts, int16_t value, std::u16string_view other) {
    for (const TextValue& t : texts)
        if (t.value == value)
            return t.text;
    return other;
}

std::u16string mediaSettingsFileDecimal(int value) {
    // The longest 32-bit value, -2147483648, takes 11 characters and the terminator, so nothing is
    // cut.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// Character data for XML: the markup characters escaped; false for a character XML 1.0 cannot hold.
bool escape(std::u16string_view s, std::u16string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // A character beyond 16 bits comes as two units and is copied as a pair; a high half
        // without its low half makes the name unwritable.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            out += c;
            out += s[++i];
            continue;
        }
        // Pairs were consumed above, so a low half met here stands alone and is refused along with
        // the control characters.
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0xDC00 && c <= 0xDFFF) ||
            c == 0xFFFE || c == 0xFFFF)
            return false;
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return true;
}

// The reverse of the reader's quality mode. Coating 2003 at quality 2 with banding 1 gives mode 2,
// with banding 0 mode 1; coating 2011 at quality 2 gives mode 1 whatever the banding.
int writtenQualityMode(const MediaSettingRecord& r) {
    if (r.quality != 2)
        return 0;
    return fileHasQualityModes(r.coating) && r.bandingReduction != 0 ? 2 : 1;
}

std::u16string qualityText(const MediaSettingRecord& r) {
    const int mode = writtenQualityMode(r);
    return mode == 0 ? u"Speed" : mode == 2 ? u"Quality(Mode2)" : u"Quality(Mode1)";
}

// A banding value the reader refuses as given but takes when left empty (plain media at speed read
// "Enable" only from an empty element) is written empty, so that the file reads back as written.
bool bandingLeftEmpty(const MediaSettingRecord& r) {
    const Resolution& res = bandingRule(r.coating, writtenQualityMode(r));
    const int16_t v = r.bandingReduction;
    return res.allowed && ((v == 1 && !res.enableAllowed) || (v == 0 && !res.disableAllowed)) &&
           res.whenAbsent == v;
}

void line(std::u16string& out, int tabs, std::u16string_view text) {
    out.append(size_t(tabs), u'\t');
    out += text;
    out += u"\r\n";
}

// ---- reading -------------------------------------------------------------------------------------

template <class T> struct Ref {
    // Owns one COM reference and releases it at the end of the scope. Copying is barred because
    // two owners would release the same reference twice. put() does not release a pointer already
    // held, so each Ref is filled once; the loops below declare theirs inside the body for that
    // reason.
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr)
            p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// Owns a BSTR. The allocation can fail, so callers that pass `b` on test it for null first, while
// view() treats null as empty text. The length comes from the BSTR itself, not from a search for a
// terminator.
struct BstrText {
    BSTR b = nullptr;
    explicit BstrText(std::u16string_view s) : b(SysAllocStringLen(s.data(), UINT(s.size()))) {}
    BstrText() = default;
    BstrText(const BstrText&) = delete;
    BstrText& operator=(const BstrText&) = delete;
    ~BstrText() { SysFreeString(b); }
    std::u16string_view view() const { return b != nullptr ? std::u16string_view(b, SysStringLen(b)) : u""; }
};

// The texts of every element of the name; false when the list cannot be had.
bool elementsNamed(IXMLDOMDocument* doc, std::u16string_view name, IXMLDOMNodeList** list) {
    // The search covers the whole document at any depth, so where an element stands in the tree is
    // not checked.
    BstrText tag(name);
    return tag.b != nullptr && doc->getElementsByTagName(tag.b, list) == S_OK && *list != nullptr;
}

bool textOfNode(IXMLDOMNode* node, std::u16string* out) {
    BstrText t;
    if (node == nullptr || FAILED(node->get_text(&t.b)))
        return false;
    *out = std::u16string(t.view());
    return true;
}

// The leading decimal integer of a size, 0 without one. It is read wide, so that a value beyond 16 bits
// is seen as such rather than wrapping into range.
bool readSize(std::u16string_view s, int16_t* out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    int64_t v = 0;
    // Capping at 2^32 keeps a long run of digits from overflowing while leaving it far outside the
    // 16-bit range. Reading stops at the first other character: "1016.5" gives 1016, "40000" is
    // refused below, and "abc" gives 0, which readMedium turns down as a width or length.
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - u'0'), int64_t{1} << 32);
    if (negative)
        v = -v;
    if (v < -32768 || v > 32767)
        return false;
    *out = int16_t(v);
    return true;
}

// A cut interval: empty for none, else a whole base-10 number of 1 to 255.
bool readCutInterval(std::u16string_view s, int16_t* out) {
    if (s.empty()) {
        *out = MediaSettingRecord::kAbsentNumber;
        return true;
    }
    // Unlike a size, the whole text must be digits after an optional sign: "+7" gives 7, while "7
    // ", "0" and a sign alone are refused.
    size_t i = s[0] == u'+' || s[0] == u'-' ? 1 : 0;
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return false;
        // The cap lies above 255, so a capped value still fails the range test.
        v = std::min<int64_t>(v * 10 + (s[i] - u'0'), 1000);
    }
    if (s[0] == u'-')
        v = -v;
    if (v < 1 || v > 255)
        return false;
    *out = int16_t(v);
    return true;
}

// One element of a medium; false for a text the element does not take.
bool readElement(const Element& e, std::u16string_view text, MediaSettingRecord& r, int* qualityMode) {
    switch (e.kind) {
    case Kind::Name:
        // A longer name is shortened, not refused.
        r.name = std::u16string(text.substr(0, kMediaSettingNameLimit));
        return true;
    case Kind::Size:
        return readSize(text, &(r.*e.field));
    case Kind::CutInterval:
        return readCutInterval(text, &(r.*e.field));
    case Kind::Quality:
        for (const QualityText& q : kQualities)
            if (q.text == text) {
                // The record's quality cannot tell the two quality modes apart, so the mode
                // travels separately to resolveBanding.
                r.quality = q.quality;
                *qualityMode = q.mode;
                return true;
            }
        return false;
    case Kind::Choice:
        // An empty required choice goes on to the table, where no row has an empty text, and is
        // refused.
        if (text.empty() && !e.required) {
            r.*e.field = absentValueOf(e.field);
            return true;
        }
        for (const TextValue& t : e.texts)
            if (t.text == text) {
                r.*e.field = t.value;
                return true;
            }
        return false;
    }
    return false;
}

// Reads one medium into `r`. kMediaSettingsRejected means the XML interface failed,
// kMediaSettingsBadMedium that the content is not acceptable; readWith keeps the media already
// read in the second case and drops them in the first.
int readMedium(IXMLDOMNode* medium, MediaSettingRecord& r, int* qualityMode) {
    Ref<IXMLDOMNodeList> children;
    if (FAILED(medium->get_childNodes(children.put())) || children.p == nullptr)
        return kMediaSettingsRejected;
    long n = 0;
    children->get_length(&n);
    bool seen[std::size(kElements)] = {};
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> child;
        if (children->get_item(i, child.put()) != S_OK || child.p == nullptr)
            return kMediaSettingsRejected;
        BstrText name;
        if (FAILED(child->get_nodeName(&name.b)) || name.b == nullptr)
            continue;
        std::u16string text;
        if (!textOfNode(child.p, &text))
            return kMediaSettingsRejected;
        // Elements may come in any order, and a repeated one overwrites the earlier value. Names
        // outside the table, including those of comment nodes, are passed over.
        for (size_t k = 0; k < std::size(kElements); ++k)
            if (kElements[k].name == name.view()) {
                if (!readElement(kElements[k], text, r, qualityMode))
                    return kMediaSettingsBadMedium;
                seen[k] = true;
            }
    }
    for (size_t k = 0; k < std::size(kElements); ++k)
        if (kElements[k].required && !seen[k])
            return kMediaSettingsBadMedium;
    // An empty or non-numeric size reads as 0 without an error, so it is caught here.
    if (r.name.empty() || r.width == 0 || r.length == 0)
        return kMediaSettingsBadMedium;
    // This has to wait for the whole medium, since the banding element may stand before the
    // coating or quality that decides whether its value is accepted.
    return resolveBanding(r, *qualityMode) ? kMediaSettingsOk : kMediaSettingsBadMedium;
}

int readDocument(std::vector<MediaSettingRecord>& list, IXMLDOMDocument* doc) {
    // One known driver name among those listed is enough; the comparison is exact.
    bool supported = false;
    Ref<IXMLDOMNodeList> drivers;
    if (elementsNamed(doc, u"PrinterDriver", drivers.put())) {
        long n = 0;
        drivers->get_length(&n);
        for (long i = 0; i < n && !supported; ++i) {
            Ref<IXMLDOMNode> node;
            std::u16string text;
            if (drivers->get_item(i, node.put()) == S_OK && textOfNode(node.p, &text))
                supported = std::find(std::begin(kDrivers), std::end(kDrivers), text) != std::end(kDrivers);
        }
    }
    if (!supported)
        return kMediaSettingsRejected;
    Ref<IXMLDOMNodeList> versions;
    long versionCount = 0;
    if (!elementsNamed(doc, u"FileVersion", versions.put()) || FAILED(versions->get_length(&versionCount)) ||
        versionCount < 1)
        return kMediaSettingsRejected;
    {
        Ref<IXMLDOMNode> first;
        std::u16string text;
        // Only the first FileVersion counts, and it must equal kVersion in full.
        if (versions->get_item(0, first.put()) != S_OK || !textOfNode(first.p, &text) || text != kVersion)
            return kMediaSettingsRejected;
    }
    Ref<IXMLDOMNodeList> settings;
    if (elementsNamed(doc, u"MediaSettings", settings.put())) {
        long n = 0;
        if (SUCCEEDED(settings->get_length(&n)) && n == 0)
            return kMediaSettingsRejected;
    }
    Ref<IXMLDOMNodeList> media;
    // Without a list of media the file is still accepted, with nothing appended.
    if (!elementsNamed(doc, u"MediaSetting", media.put()))
        return kMediaSettingsOk;
    long n = 0;
    media->get_length(&n);
    int appended = 0;
    for (long i = 0; i < n; ++i) {
        Ref<IXMLDOMNode> medium;
        if (media->get_item(i, medium.put()) != S_OK || medium.p == nullptr)
            continue;
        MediaSettingRecord r;
        int qualityMode = 0;
        const int result = readMedium(medium.p, r, &qualityMode);
        // The first unacceptable medium ends the reading. If the second of three is bad, the
        // caller gets one record and kMediaSettingsBadMedium.
        if (result != kMediaSettingsOk)
            return result;
        // Ids are numbered from 1 in file order; a node skipped above uses up no number.
        r.id = int16_t(++appended);
        list.push_back(std::move(r));
    }
    return kMediaSettingsOk;
}

// Loads with `load` into a fresh document under an initialised component library.
template <class Load> int readWith(std::vector<MediaSettingRecord>& list, Load load) {
    // This also succeeds when the thread is already initialised in the same mode, and each success
    // needs its own CoUninitialize. If the thread runs in another mode the call fails, the library
    // is usable all the same, and no CoUninitialize may follow.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = kMediaSettingsRejected;
    {
        // The inner block releases the document before CoUninitialize runs; a release after it
        // could reach into an unloaded library.
        Ref<IXMLDOMDocument2> doc;
        if (SUCCEEDED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IXMLDOMDocument2, reinterpret_cast<void**>(doc.put()))) &&
            doc.p != nullptr && doc->put_async(VARIANT_FALSE) == S_OK &&
            doc->put_validateOnParse(VARIANT_FALSE) == S_OK &&
            doc->put_resolveExternals(VARIANT_FALSE) == S_OK) {
            // A text that does not parse can still return a success code (S_FALSE), so this flag
            // is tested as well. With async off, the document is complete when the load returns.
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (load(doc.p, &loaded) && loaded == VARIANT_TRUE) {
                // Nothing is appended unless the whole file is taken or a medium stops it.
                std::vector<MediaSettingRecord> read;
                result = readDocument(read, doc.p);
                if (result != kMediaSettingsRejected)
                    list.insert(list.end(), read.begin(), read.end());
            }
        }
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

} // namespace

// Builds the complete document. `text` is assigned only on success, so a name that XML cannot hold
// leaves the caller's string as it was.
bool MediaSettingDocument(const std::vector<MediaSettingRecord>& list, std::u16string* text) {
    std::u16string out;
    line(out, 0, u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    line(out, 0, u"<MediaSettingFile>");
    // This literal must match kVersion, or the reader rejects the files written here.
    line(out, 1, u"<FileVersion>2.0.0.0</FileVersion>");
    line(out, 1, u"<PrinterDrivers>");
    for (std::u16string_view driver : kDrivers)
        line(out, 2, std::u16string(u"<PrinterDriver>") + std::u16string(driver) + u"</PrinterDriver>");
    line(out, 1, u"</PrinterDrivers>");
    line(out, 1, u"<MediaSettings>");
    for (const MediaSettingRecord& r : list) {
        line(out, 2, u"<MediaSetting>");
        for (const Element& e : kElements) {
            std::u16string value;
            switch (e.kind) {
            case Kind::Name:
                if (!escape(r.name, value))
                    return false;
                break;
            case Kind::Size:
                value = mediaSettingsFileDecimal(r.*e.field);
                break;
            case Kind::CutInterval:
                // An absent interval becomes an empty element, which readCutInterval turns back
                // into kAbsentNumber.
                if (r.cutInterval != MediaSettingRecord::kAbsentNumber)
                    value = mediaSettingsFileDecimal(r.cutInterval);
                break;
            case Kind::Quality:
                value = qualityText(r);
                break;
            case Kind::Choice:
                // A value without a row takes the element's substitute text: form 2 is written as
                // "Die-cutLabelGap". Optional elements have an empty substitute, so an absent
                // field gives an empty element that reads back as absent.
                if (e.field != &MediaSettingRecord::bandingReduction || !bandingLeftEmpty(r))
                    value = std::u16string(textOf(e.texts, r.*e.field, e.otherText));
                break;
            }
            const std::u16string name(e.name);
            line(out, 3, u"<" + name + u">" + value + u"</" + name + u">");
        }
        line(out, 2, u"</MediaSetting>");
    }
    line(out, 1, u"</MediaSettings>");
    line(out, 0, u"</MediaSettingFile>");
    *text = std::move(out);
    return true;
}

bool WriteMediaSettingFile(const std::vector<MediaSettingRecord>& list, const WCHAR* path) {
    std::u16string text;
    if (path == nullptr || path[0] == 0 || !MediaSettingDocument(list, &text))
        return false;
    // The first call measures and the second converts. The length is passed explicitly, so no
    // terminator is counted or written.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    std::string utf8(size_t(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), bytes, nullptr,
                            nullptr) != bytes)
        return false;
    // The new file is made whole beside the old one and only then takes its name.
    const std::u16string temporary = std::u16string(path) + u".tmp";
    // A temporary file left over from an earlier run is overwritten, and nobody else can open it
    // while it is being written.
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(h, utf8.data(), DWORD(utf8.size()), &written, nullptr) && written == utf8.size();
    // The call stands before `ok` so that flushing and closing happen even after a failed write;
    // otherwise the handle would stay open. The move below has the opposite order, because a
    // partly written file must not replace the old one.
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // After any failure the temporary file is removed, and the file at `path` keeps its former
    // content.
    if (!ok)
        DeleteFileW(temporary.c_str());
    return ok;
}

int ReadMediaSettingFile(std::vector<MediaSettingRecord>& list, const WCHAR* path) {
    if (path == nullptr)
        return kMediaSettingsRejected;
    return readWith(list, [path](IXMLDOMDocument2* doc, VARIANT_BOOL* loaded) {
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        // The VARIANT owns this string and VariantClear frees it, on the failing path too. If the
        // allocation fails, the load is not attempted.
        source.bstrVal = SysAllocString(path);
        const bool ok = source.bstrVal != nullptr && SUCCEEDED(doc->load(source, loaded));
        VariantClear(&source);
        return ok;
    });
}

// Takes the XML from memory, with the same checks and answers as for a file.
int ReadMediaSettingText(std::vector<MediaSettingRecord>& list, std::u16string_view xml) {
    return readWith(list, [xml](IXMLDOMDocument2* doc, VARIANT_BOOL* loaded) {
        BstrText text(xml);
        return text.b != nullptr && SUCCEEDED(doc->loadXML(text.b, loaded));
    });
}
