// Line pre-filters, the halftone extension lists with their tone-curve files, failure reporting and the
// halftoning start of a page with its intent retries.
#include "band_test_support.h"
#include "failure_report.h"
#include "line_filter.h"
#include "page_processor.h"
#include "tone_curves.h"

#include "vkr/eventlog.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/win/eventlog.h"
#include "vkr/win/registry.h"
#include "vkr/win/user.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

TEST(LineFilter, ToneTablesHoldTheirRanges) {
    struct Case {
        int table, x, want;
    };
    const Case cases[] = {{0, 77, 77},   {1, 3, 0},     {1, 5, 0},     {1, 44, 39},   {1, 45, 39},
                          {1, 166, 160}, {1, 167, 162}, {1, 210, 206}, {1, 254, 253}, {1, 255, 255},
                          {2, 0, 0},     {2, 21, 29},   {2, 74, 85},   {2, 143, 154}, {2, 247, 248},
                          {2, 248, 248}, {3, 2, 0},     {3, 191, 188}, {3, 192, 190}, {3, 254, 253},
                          {4, 44, 48},   {4, 192, 196}, {4, 240, 241}, {4, 241, 241}, {4, 255, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(ToneTableOf(c.table)[c.x], c.want) << "T" << c.table << "[" << c.x << "]";
}

// Pixel by pixel: the tone step where the first byte stands out, then the saturation step.
TEST(LineFilter, ToneFilterPerPixel) {
    struct Case {
        int toneKind;
        uint8_t in[4], out[4];
    };
    const Case cases[] = {
        {1, {200, 100, 100, 9}, {197, 96, 109, 9}},  // d = 200
        {2, {40, 20, 20, 9}, {39, 19, 20, 9}},       // d = 40, m = 26
        {1, {10, 0, 0, 0}, {9, 0, 0, 0}},            // m below 16
        {1, {0, 255, 255, 1}, {7, 252, 252, 1}},     // d negative: saturation only
        {2, {100, 100, 100, 5}, {100, 100, 100, 5}}, // d = 0 leaves the pixel
        {0, {200, 100, 100, 9}, {200, 100, 100, 9}}, // tone kind 0 does nothing
    };
    for (const Case& c : cases) {
        uint8_t p[4];
        std::memcpy(p, c.in, 4);
        ToneFilter(p, 1, 4, c.toneKind);
        EXPECT_EQ(0, std::memcmp(p, c.out, 4)) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2])
                                               << " -> " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
}

TEST(LineFilter, GreyKindsAndPadding) {
    // White and black through kind 2 whatever the tone kind.
    for (int tone : {0, 1, 2}) {
        LineFilter f{2, tone, 4, 3};
        uint8_t line[32] = {255, 255, 255, 0, 0, 0, 10, 20, 30};
        f.Apply(line, 3, nullptr);
        EXPECT_EQ(line[0], 255);
        EXPECT_EQ(line[1], 0);
        if (tone == 0) {
            EXPECT_EQ(line[2], (11 * 10 + 59 * 20 + 30 * 30) / 100);
        }
    }
    // Eight pixels at step 4: eight grey bytes, then four of 255.
    uint8_t line[40];
    std::memset(line, 128, sizeof line);
    LineFilter two{2, 0, 4, 3};
    two.Apply(line, 8, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(line[i], 128);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(line[i], 255);
    EXPECT_EQ(line[12], 128);
    // Kind 3: grey of the first three bytes, the fourth to the second image; kind 4 keeps the fourth.
    uint8_t four[16] = {10, 20, 30, 40, 255, 255, 255, 7};
    uint8_t second[8] = {};
    LineFilter three{3, 0, 8, 4};
    three.Apply(four, 2, second);
    EXPECT_EQ(four[0], (30 * 10 + 59 * 20 + 11 * 30) / 100);
    EXPECT_EQ(four[1], 255);
    EXPECT_EQ(second[0], 40);
    EXPECT_EQ(second[1], 7);
    uint8_t spare[24] = {1, 2, 3, 40, 4, 5, 6, 50, 9, 9, 9, 9};
    LineFilter k4{4, 0, 4, 4};
    k4.Apply(spare, 2, nullptr);
    EXPECT_EQ(spare[0], 40);
    EXPECT_EQ(spare[1], 50);
    EXPECT_EQ(spare[2], 0);
    EXPECT_EQ(spare[3], 0);
}

TEST(LineFilter, ChoiceAtPageStart) {
    struct Case {
        const char* what;
        int format, colourMode, item12000;
        uint32_t flags2;
        int kind, tone;
    };
    const Case cases[] = {
        {"black-only, four bytes spare last", 7, 0, 7, 0, 3, 0},
        {"black-only, four bytes", 4, 0, 7, 0, 4, 0},
        {"black-only, three bytes", 2, 0, 7, 0, 2, 0},
        {"black-only, grey", 0, 0, 7, 0, 1, 0},
        // Black-only halftoning reads one byte a pixel: the other colour formats are made grey too.
        {"black-only, three bytes of format 1", 1, 0, 7, 0, 2, 0},
        {"black-only, four bytes spare first", 3, 0, 7, 0, 3, 0},
        {"item 12000 zero, four bytes spare first", 3, 1, 0, 0, 1, 0},
        {"item 12000 zero", 2, 1, 0, 1u << 17, 2, 0},
        {"widening of the same format", 4, 1, 4, 1u << 18, 4, 0},
        {"widening of another format", 7, 1, 4, 1u << 18 | 1u << 17, 1, 0},
        {"tone kind 1", 7, 1, 7, 1u << 17, 1, 1},
        {"tone kind 2", 7, 1, 7, 1u << 20, 1, 2},
        {"both tone bits", 7, 1, 7, 1u << 17 | 1u << 20, 1, 0},
    };
    for (const Case& c : cases) {
        BandJobRecord j{};
        j.pixelFormat = c.format;
        j.colourMode = c.colourMode;
        j.flags2 = c.flags2;
        const LineFilter f = ChooseLineFilter(j, c.item12000, 4);
        EXPECT_EQ(f.kind, c.kind) << c.what;
        EXPECT_EQ(f.toneKind, c.tone) << c.what;
    }
}

// A machine with the error-code texts and a tone-curve key.
struct Registry : testing::Test {
    vkr::testing::Machine machine;
    const char* key = "SOFTWARE\\Test\\Tone";

    void SetUp() override {
        vkr::robot::clearMessageBoxes();
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SoftWare\\ORVEX\\Printer\\CCM\\ErrorCode", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        setString(k, "E0101", "The tone curve file cannot be read.");
        setString(k, "E0001", "The calibration file cannot be read.");
        RegCloseKey(k);
    }
    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    static void setString(HKEY k, const char* name, const std::string& text) {
        const std::u16string w = wide(text);
        RegSetValueExW(k, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                       DWORD((w.size() + 1) * 2));
    }
    void toneKey(DWORD flag, const char* tone, const char* cal) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, u"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), 4);
        if (tone)
            setString(k, "TonFN", tone);
        else
            RegDeleteValueW(k, u"TonFN");
        if (cal)
            setString(k, "CalFN", cal);
        else
            RegDeleteValueW(k, u"CalFN");
        RegCloseKey(k);
    }
    std::string file(const char* name, const Bytes& bytes) {
        const auto path = machine.root() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }
    static std::vector<int32_t> tags(const halftone::HalftoneExtensionList* list) {
        std::vector<int32_t> t;
        for (int i = 0; list && i <= list->count; ++i)
            t.push_back(list->entries[i].tag);
        return t;
    }
    static std::vector<std::u16string> boxes() {
        std::vector<std::u16string> texts;
        for (const auto& b : vkr::robot::messageBoxes())
            texts.push_back(b.text);
        return texts;
    }
};

TEST_F(Registry, ErrorMessageShowsTheRegisteredText) {
    HalftoneErrorMessage(101);
    HalftoneErrorMessage(7); // no value: no box
    const auto shown = vkr::robot::messageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"The tone curve file cannot be read.");
    EXPECT_EQ(shown[0].type, UINT(MB_SETFOREGROUND | MB_OK));
}

TEST_F(Registry, ToneCurveFilesAndTheirMessages) {
    const std::string cal = file("cal.bin", {1, 2, 3, 4, 5});
    const std::string empty = file("empty.bin", {});
    std::vector<int> messages;
    auto record = [&](int n) { messages.push_back(n); };

    toneKey(2, nullptr, cal.c_str());
    FileBytes got = CTUNA::GetToneCurvePointer(key, 2, record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.size, 5u);
    EXPECT_EQ(got.bytes.get()[4], 5);
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 1, record)); // bit 1 not set: nothing read
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 3, record));
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(nullptr, 1, record));
    EXPECT_TRUE(messages.empty());

    toneKey(3, nullptr, empty.c_str()); // no "TonFN"; an empty calibration file
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 1, record));
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 2, record));
    EXPECT_EQ(messages, (std::vector<int>{101, 1}));

    messages.clear();
    toneKey(0, cal.c_str(), cal.c_str());
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 1, record));
    EXPECT_FALSE(CTUNA::GetToneCurvePointer(key, 2, record));
    EXPECT_TRUE(messages.empty());
}

TEST_F(Registry, ExtensionListsInTheirOrder) {
    const std::string tone = file("tone.bin", {9, 9, 9});
    const std::string cal = file("cal.bin", {7, 7});
    Bytes set(700, 0);
    set[0] = 700 & 255;
    set[1] = 700 >> 8;
    const std::string data = file("set.bin", set);
    set[1] = 3; // the size field claims more than the file holds
    const std::string claims = file("claims.bin", set);
    const uint8_t tables[3][4] = {};
    BandPageRecord page{};
    page.extension = 5;
    page.tableSet48 = tables[0];
    page.tableSet64 = tables[1];
    page.tableSet72 = tables[2];
    page.registryKey = key;
    page.dataFile = data.c_str();
    BandAdjustmentRecord adj{};
    adj.flags = 1u | 1u << 11;
    adj.startOffset = 2048;
    adj.pageValue12 = 3;
    adj.pageValue16 = 4;
    ExtensionInputs in{&page, &adj, 512, true, true};
    std::vector<int> messages;
    auto record = [&](int n) { messages.push_back(n); };

    {
        // "Flag" 2: the calibration with a null 512, the page's table sets 512 and 513 left out.
        toneKey(2, tone.c_str(), cal.c_str());
        ExtensionLists lists;
        const auto* first = lists.Build(0, in, 0, record);
        EXPECT_EQ(tags(first), (std::vector<int32_t>{1, 544, 512, 514, 560, 768, 1024, 769, 0}));
        EXPECT_EQ(first->entries[2].value, nullptr);
        EXPECT_EQ(*static_cast<const int32_t*>(first->entries[0].value), 5);
        EXPECT_EQ(*static_cast<const int32_t*>(first->entries[5].value), 1024); // 2048 x 512 / 1024
        const auto* v769 = static_cast<const int32_t*>(first->entries[7].value);
        EXPECT_EQ((std::vector<int32_t>(v769, v769 + 5)), (std::vector<int32_t>{4, 3, 3, 3, 4}));
        // The second source carries the files too, with its own parameter.
        const auto* second = lists.Build(1, in, 1, record);
        EXPECT_EQ(tags(second), tags(first));
        EXPECT_EQ(*static_cast<const int32_t*>(second->entries[6].value), 1);
        EXPECT_EQ(*static_cast<const int32_t*>(first->entries[6].value), 0);
        EXPECT_TRUE(messages.empty());
    }
    {
        // Both files in use: 256 and 544; a parameter of -1 gives no 1024; a data file claiming more than
        // it holds is left out.
        toneKey(3, tone.c_str(), cal.c_str());
        page.dataFile = claims.c_str();
        ExtensionLists lists;
        EXPECT_EQ(tags(lists.Build(0, in, -1, record)),
                  (std::vector<int32_t>{1, 256, 544, 512, 514, 768, 769, 0}));
    }
    {
        // No registry file in use: the page's table sets.
        toneKey(0, nullptr, nullptr);
        in.split = false;
        in.inkConfigOne = false;
        adj.flags = 0;
        ExtensionLists lists;
        EXPECT_EQ(tags(lists.Build(0, in, 1, record)), (std::vector<int32_t>{1, 512, 513, 514, 0}));
    }
    {
        // Nothing that could apply: no list at all.
        BandPageRecord bare{};
        ExtensionInputs none{&bare, nullptr, 1024, false, false};
        ExtensionLists lists;
        EXPECT_EQ(lists.Build(0, none, 1, record), nullptr);
    }
    {
        // A missing "TonFN": message 101, and the page goes on without a tone curve.
        toneKey(1, nullptr, nullptr);
        BandPageRecord named{};
        named.registryKey = key;
        ExtensionInputs only{&named, nullptr, 1024, false, false};
        ExtensionLists lists;
        EXPECT_EQ(tags(lists.Build(0, only, 1, record)), (std::vector<int32_t>{0}));
        EXPECT_EQ(messages, (std::vector<int>{101}));
    }
}

// Page starts over a halftoning seam that refuses the first intents.
struct Retries : Registry {
    static inline std::vector<int> seen;
    static inline int succeedAt = -1;
    static int32_t init(halftone::HalftoneHandle** h, int32_t, const halftone::HalftoneInitRecord* r) {
        seen.push_back(r->primary->docType);
        if (r->secondary && r->secondary->docType != r->primary->docType)
            return 6;
        if (r->primary->docType != succeedAt)
            return 6;
        static halftone::HalftoneHandle handle{};
        *h = &handle;
        return 0;
    }
    static int32_t end(halftone::HalftoneHandle*) { return 0; }

    BandJobRecord job = exampleJob();
    std::unique_ptr<PrintModeSettings> mode;
    LineGeometry geometry;
    HalftoneEntries entries{};
    PageSetup setup;
    BandPageRecord page{};

    void SetUp() override {
        Registry::SetUp();
        seen.clear();
        job.pixelFormat = 7;
        job.printableWidth = 64;
        mode = std::make_unique<PrintModeSettings>(job, nullptr, nullptr, generated().Finder());
        geometry = BuildLineGeometry(*mode);
        entries.end = reinterpret_cast<FARPROC>(&end);
        setup.job = &job;
        setup.mode = mode.get();
        setup.geometry = &geometry;
        setup.halftone = &entries;
        setup.init = init;
        setup.dataModuleName = "Modetables.dll";
        page.version = 4;
        page.outValue12 = 3;
    }
    std::vector<vkr::eventlog::Event> events() const {
        std::vector<vkr::eventlog::Event> e;
        for (auto& ev : vkr::eventlog::readAll())
            if (ev.source == "PRINT")
                e.push_back(ev);
        return e;
    }
    static std::string text(const vkr::eventlog::Event& e, int i) {
        std::string s;
        for (char16_t c : e.strings[i])
            s += static_cast<char>(c);
        return s;
    }
};

TEST_F(Retries, ThirdIntentSucceedingWritesTwoFailuresAndASuccess) {
    page.pageKind = 3; // handed as intent 0
    succeedAt = 6;
    PageProcessor p(setup, page);
    ASSERT_EQ(p.Start(), 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 5, 0, 6}));
    const auto e = events();
    ASSERT_EQ(e.size(), 3u);
    for (const auto& ev : e) {
        EXPECT_EQ(ev.eventId, 0xC000003Au);
        EXPECT_EQ(ev.type, unsigned(EVENTLOG_WARNING_TYPE));
        ASSERT_EQ(ev.strings.size(), 3u);
        EXPECT_EQ(text(ev, 0), "Halftone");
        EXPECT_EQ(text(ev, 1), "Modetables.dll");
        EXPECT_FALSE(ev.sid.empty());
    }
    EXPECT_EQ(text(e[0], 2),
              "\nID:12\n[Driver Setting] Color:7, Intent1:0, Intent2:-1, Media:52, Resolution:720,360"
              "\n[Retry Setting] Color:7, Intent1:5, Intent2:-1, Media:52, Resolution:720,360");
    EXPECT_NE(text(e[1], 2).find("ID:12\n"), std::string::npos);
    EXPECT_NE(text(e[2], 2).find("ID:11\n"), std::string::npos);
    EXPECT_NE(text(e[2], 2).find("[Retry Setting] Color:7, Intent1:6,"), std::string::npos);
}

TEST_F(Retries, EveryIntentFailingGivesEvent13AndTheMappedCode) {
    page.pageKind = 5;
    succeedAt = -1;
    PageProcessor p(setup, page);
    EXPECT_EQ(p.Start(), -3004);
    // Intent 5 was the page's own, yet a one-source page tries it again.
    EXPECT_EQ(seen, (std::vector<int>{5, 5, 0, 6, 2, 12, 4}));
    const auto e = events();
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(text(e[6], 2), "\nID:13\nHalftone Initialization Failure");
    EXPECT_EQ(e[6].strings.size(), 3u);
}

TEST_F(Retries, TwoSourcePagesStartWithDifferingIntents) {
    page.pageKind = 11; // intents 5 and 2
    succeedAt = 5;
    PageProcessor p(setup, page);
    ASSERT_EQ(p.Start(), 0);
    EXPECT_EQ(seen, (std::vector<int>{5, 5}));
    EXPECT_EQ(p.Init().variant, 1);
    EXPECT_EQ(p.Init().secondary->docType, 5);
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(text(e[0], 2).find("Intent1:5, Intent2:2"), std::string::npos);
    EXPECT_NE(text(e[0], 2).find("[Retry Setting] Color:7, Intent1:5, Intent2:5"), std::string::npos);
}

TEST_F(Retries, TheSameSucceedingRetryIsLoggedOnceFailuresEveryTime) {
    // Every print of such a job takes the same retry: the log gets it once, then again for other settings.
    page.pageKind = 11;
    succeedAt = 5;
    for (int i = 0; i < 3; ++i) {
        PageProcessor p(setup, page);
        ASSERT_EQ(p.Start(), 0);
    }
    EXPECT_EQ(events().size(), 1u);
    page.pageKind = 3;
    succeedAt = 6;
    for (int i = 0; i < 2; ++i) {
        PageProcessor p(setup, page);
        ASSERT_EQ(p.Start(), 0);
    }
    // The second job's own retry once, its two refusals (ID 12) on both prints.
    const auto e = events();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_NE(text(e[3], 2).find("ID:11\n"), std::string::npos);
    EXPECT_NE(text(e[5], 2).find("ID:12\n"), std::string::npos);
    // Prints that take turns between the two settings add no more retries: each is still known.
    page.pageKind = 11;
    succeedAt = 5;
    {
        PageProcessor p(setup, page);
        ASSERT_EQ(p.Start(), 0);
    }
    EXPECT_EQ(events().size(), 6u);
}

TEST(PageSources, CasesOfTheSplitAndThePageKind) {
    BandJobRecord job = exampleJob();
    PrintModeSettings mode(job, nullptr, nullptr, generated().Finder());
    struct Case {
        int kind, count, i0, i1, p0, p1;
    };
    // The example's mode has no split (item 12001 is not 2).
    const Case cases[] = {
        {10, 2, 0, 2, -1, -1}, {11, 2, 5, 2, -1, -1}, {7, 1, 7, 0, 1, 1}, {3, 1, 0, 0, 1, 1}};
    for (const Case& c : cases) {
        const PageSources s = ChoosePageSources(job, mode, c.kind);
        EXPECT_EQ(s.count, c.count) << c.kind;
        EXPECT_EQ(s.intent[0], c.i0) << c.kind;
        if (c.count == 2) {
            EXPECT_EQ(s.intent[1], c.i1) << c.kind;
            EXPECT_EQ(s.parameter[1], c.p1) << c.kind;
        }
        EXPECT_EQ(s.parameter[0], c.p0) << c.kind;
    }
}

} // namespace
