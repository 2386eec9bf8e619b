// The two merges of an incoming DEVMODE: the steps each runs, with their arguments and in their order,
// seen by a settings object that records them instead of running them.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "settings_fixture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Model answers the recorder gives, so each case picks the branches it walks.
struct Model {
    // Each word is compared with the mask the merge passes in, so a row sets just the bits whose
    // branches it wants taken. Words left at 0 answer no to every mask.
    DWORD flagsA = 0, flagsB = 0, flagsC = 0;
    DWORD sourceFlagsA = 0;       // every source's flag word A
    bool cutting = false;         // duplex kinds 2 and 3 offered
    bool sourceOption = false;    // the current source's option test
    bool outputFlagged = false;   // the output paper's 1024 flag
    bool sourceAllowed = true;    // CanSelectSource
    // Zero lets the selection pass. The every-field row returns 0x40, which makes the interface's
    // merge drop source 259 for 256, while the acceptance's merge goes on with 259.
    int selectionFailure = 0;     // ValidateSelectionPaper
    int requiredSource = 0;       // GetMediaRequiredSource, a source id
    int sourceIndex = 0;          // FindSourceIndexById
    // The duplex rows use 0 for a printer without a status monitor and 4 for a generation-2 one.
    // The answer decides whether some duplex values survive or fall back to one-sided.
    int monitor = 0;              // BuildMonitorCommand(5)
    int level = 0;                // GetModeLevels
    bool selectionAllowed = true; // IsSelectionAllowedForSourceKind
    bool duplexInfo = false;      // IsDuplexInfoOne
    bool duplexUsable = false;    // CanUseDuplex
    bool sourceFlagged = false;   // IsPaperSourceIdFlagged
};

// Runs the merges of the base class against overridden questions and steps. Questions answer from
// the Model, steps append a line to the list, and a few steps also write the DEVMODE field that
// the merge or a later question reads back. An argument or order change in either merge therefore
// shows up as a different list.
class Recorder : public CData {
public:
    // The model is copied, so a temporary Model can be passed. The DEVMODE is not: the tests read
    // the merge results from the block they hand in, which has to outlive the recorder.
    Recorder(void* devmode, HANDLE printer, const Model& model)
        : CData(devmode, printer, u"Labels", u"VK-R2200", 0), model_(model) {}
    // Grows over the recorder's whole life. A test that runs two merges on one recorder and
    // inspects the steps has to clear it in between.
    std::vector<std::string> steps;

    // Formats a call as it appears in the expected lists, such as ChangeDefaultSource(259,0):
    // comma between arguments, no spaces, numbers in decimal. It returns 1 so that an int step can
    // record itself and report success in one expression.
    template <typename... A> int note(const char* name, A... args) {
        std::ostringstream s;
        s << name << '(';
        // Starts empty and becomes a comma after the first argument, so no comma leads the list.
        // With no arguments the fold expands to nothing and the variable goes unread, hence the
        // attribute.
        [[maybe_unused]] const char* sep = "";
        ((s << sep << args, sep = ","), ...);
        s << ')';
        steps.push_back(s.str());
        return 1;
    }

    // Model and source questions.
    bool TestHeaderFlagsA(DWORD mask) override { return model_.flagsA & mask; }
    bool TestHeaderFlagsB(DWORD mask) override { return model_.flagsB & mask; }
    bool TestHeaderFlagsC(DWORD mask) override { return model_.flagsC & mask; }
    // Sets every bit of the model's field mask, so no incoming field is held back on the model's
    // account and a row's dmFields alone chooses the fields.
    bool GetModelFields(int* out) override { return *out = -1, true; }
    bool TestPaperSourceAt8(WORD, DWORD mask) override { return model_.sourceFlagsA & mask; }
    int IsDuplexKindSupported(int kind) override { return model_.cutting && (kind == 2 || kind == 3); }
    int TestCurrentSourceOptionFlags() override { return model_.sourceOption; }
    int IsOutputPaperFlagged1024() override { return model_.outputFlagged; }
    // The comma operator records the call first and then yields the model's answer, so this
    // question shows up in the step lists, unlike the silent ones around it.
    int CanSelectSource(int id) override { return note("CanSelectSource", id), model_.sourceAllowed; }
    // Records two members of the record it is handed. In the every-field row the result is
    // ValidateSelectionPaper(64,2).
    int ValidateSelectionPaper(const SelectionPaperRecord* r) override {
        return note("ValidateSelectionPaper", r->flags, r->paperSource), model_.selectionFailure;
    }
    int GetMediaRequiredSource() override { return model_.requiredSource; }
    int IsPaperSourceIdFlagged(int) override { return model_.sourceFlagged; }
    int FindSourceIndexById(int) override { return model_.sourceIndex; }
    int16_t BuildMonitorCommand(WCHAR*, DWORD, WORD, const DWORD*) override { return static_cast<int16_t>(model_.monitor); }
    // Folds the index into the answer, so the expected UpdateOutputPaperLengthFlag(9001) proves
    // that the limit was asked for source index 1.
    int GetSourceLengthLimit(int index) override { return 9000 + index; }
    int IsSelectionAllowedForSourceKind(int) override { return model_.selectionAllowed; }
    int IsDuplexInfoOne() override { return model_.duplexInfo; }
    int CanUseDuplex(int) override { return model_.duplexUsable; }
    // Works from the live DEVMODE instead of the Model, because the answer has to follow what
    // ChangeDuplex and SetDuplexMode have just written. Any dmDuplex other than 2 or 3 gives 0;
    // otherwise bit 32 wins over bit 4, and neither bit gives 1. For example, dmDuplex 2 with
    // flags 36 gives 3.
    int GetDuplexKind() override {
        const DWORD f = m_pDevMode->pvFlags964;
        const int d = m_pDevMode->dmPublic.dmDuplex;
        return d != 2 && d != 3 ? 0 : (f & 32) ? 3 : (f & 4) ? 2 : 1;
    }
    // Fills in the level but leaves the third argument untouched. The level comes back as the
    // second argument of ApplySettingChange: a level of 2 gives ApplySettingChange(20,2).
    int GetModeLevels(int request, int* level, int*) override {
        *level = model_.level;
        return note("GetModeLevels", request);
    }

    // The steps.
    int SanitizePrivateSettings() override { return note("SanitizePrivateSettings"); }
    // Writes the field mask in hexadecimal so that its DM_ bits can be read off the expected
    // string; note alone would print it in decimal.
    void ApplyIncomingIcmMethod(const CDevMode&, DWORD fields, HANDLE) override {
        std::ostringstream hex;
        hex << std::hex << fields;
        note("ApplyIncomingIcmMethod", hex.str());
    }
    void SetKind1Intent(DWORD v) override { note("SetKind1Intent", v); }
    // The trailing WORD pointer is neither recorded nor written. A -1 in the expected lists is an
    // argument for which the row supplies no value: without any fields all six are -1, with media
    // type 2003 and colour the call reads (2003,-1,-1,1,-1,-1).
    int ResolveMediaSelection(int media, int level, int value, int kind, int state, int detail,
                              WORD*) override {
        return note("ResolveMediaSelection", media, level, value, kind, state, detail);
    }
    void ChangeOrientation(int v) override { note("ChangeOrientation", v); }
    // Stores the id and its index before recording, because the later paper and source steps take
    // their arguments from the DEVMODE.
    void ChangeDefaultSource(int id, int apply) override {
        m_pDevMode->dmPublic.dmDefaultSource = static_cast<short>(id);
        m_pDevMode->pvPaperSourceIndex = static_cast<int16_t>(sourceIndexOrNone(id));
        note("ChangeDefaultSource", id, apply);
    }
    int RecalcAndRefreshExtent(int a) override { return note("RecalcAndRefreshExtent", a); }
    int WatermarkOffInBannerMode() override { return note("WatermarkOffInBannerMode"); }
    int WatermarkOffIfSaveRollPaper() override { return note("WatermarkOffIfSaveRollPaper"); }
    void UpdatePaperClass() override { note("UpdatePaperClass"); }
    void ApplySourceMultiPageLimit(int a) override { note("ApplySourceMultiPageLimit", a); }
    void ApplySourceRollOptions(int a) override { note("ApplySourceRollOptions", a); }
    void SetPosterOptionBits(DWORD bits, int on) override { note("SetPosterOptionBits", bits, on); }
    void ApplyPaperDirectionFlags() override { note("ApplyPaperDirectionFlags"); }
    void ChangePaperSize(int id) override {
        m_pDevMode->dmPublic.dmPaperSize = static_cast<short>(id);
        note("ChangePaperSize", id);
    }
    void ApplyPaperSizeRestrictions(int id) override { note("ApplyPaperSizeRestrictions", id); }
    void MergeCustomPaperGeometry(const DriverDevMode&) override { note("MergeCustomPaperGeometry"); }
    void SetPaperFitMode(int k) override { note("SetPaperFitMode", k); }
    void ChangePaperIndex(int v) override { note("ChangePaperIndex", v); }
    void ApplyPaperSizeDimensions(int id) override { note("ApplyPaperSizeDimensions", id); }
    void UpdateOutputPaperLengthFlag(int limit) override { note("UpdateOutputPaperLengthFlag", limit); }
    int SetCollateBySourceKind(int k) override { return note("SetCollateBySourceKind", k); }
    // Writes the value as well as recording it, so that GetDuplexKind and the duplex decisions
    // after this step see the new state.
    void ChangeDuplex(int v) override {
        m_pDevMode->dmPublic.dmDuplex = static_cast<short>(v);
        note("ChangeDuplex", v);
    }
    // Writes the same field as ChangeDuplex. When both run, the later one decides what the tests
    // find: ChangeDuplex(2) followed by SetDuplexMode(1) leaves 1.
    void SetDuplexMode(LONG v) override {
        m_pDevMode->dmPublic.dmDuplex = static_cast<short>(v);
        note("SetDuplexMode", v);
    }
    int RecalcPrintGeometry(int k) override { return note("RecalcPrintGeometry", k); }
    void RevalidateWatermark() override { note("RevalidateWatermark"); }
    void LayoutWatermark() override { note("LayoutWatermark"); }
    int ApplySourceOptionFlagAll() override { return note("ApplySourceOptionFlagAll"); }
    void ChangeColorKind(int k) override { note("ChangeColorKind", k); }
    void ApplySettingChange(int kind, int v) override { note("ApplySettingChange", kind, v); }
    int CheckFavoriteStillMatches() override { return note("CheckFavoriteStillMatches"); }

private:
    Model model_;
};

// A new queue starts with print preview off, which keeps duplex out of both merges; these cases run with
// it on.
class Merges : public InstalledPrinter {
protected:
    // The value lives with the printer and not with a settings object, so a short-lived object
    // opened without a DEVMODE can set it for the recorders that each test creates later. Zero
    // means preview is not off.
    void SetUp() override {
        InstalledPrinter::SetUp();
        Settings s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
        ASSERT_NE(s, nullptr);
        const DWORD on = 0;
        ASSERT_EQ(s->RegSetById(CData::kPrintPreviewOffValueId, &on, sizeof on, 0), 0);
    }
};

using Steps = std::vector<std::string>;

// One incoming DEVMODE with two expected lists, since the two merges run different steps for the
// same input.
struct Case {
    const char* what;
    const char16_t* model; // the incoming DEVMODE's driver
    DWORD fields;          // its dmFields
    Model answers;
    // Fills in the incoming block after its dmFields has been set. A value whose field bit is
    // missing from the row's mask is present in the block but not announced.
    void (*incoming)(DriverDevMode&);
    Steps acceptance, interface; // MergeIncomingDevMode, MergeDevMode
};

// The mask of the every-field row: 0x7000000 for the 0x1000000 bit, media type and dither type,
// 0x9000 for collate and duplex, 0xb00 for colour, source and copies, and 3 for paper size and
// orientation.
const std::string kAllFields = "ApplyIncomingIcmMethod(7009b03)";

// Values chosen to differ from the recorder's own block where possible, so that they can be
// recognised as step arguments: 259 for the source, 2003 for the media, 3 for the intent. The
// private source index is 1 while the model's lookup answers 2, and the expected validation call
// carries 2.
void everything(DriverDevMode& i) {
    i.dmPublic.dmOrientation = 2;
    i.dmPublic.dmCopies = 3;
    i.dmPublic.dmDefaultSource = 259;
    i.dmPublic.dmPaperSize = 256;
    i.dmPublic.dmDuplex = 2;
    i.dmPublic.dmColor = 2;
    i.dmPublic.dmCollate = 1;
    i.dmPublic.dmMediaType = 2003;
    i.dmPublic.dmICMIntent = 3;
    i.pvColorKind = 0;
    i.pvPaperSourceIndex = 1;
    i.pvWatermarkFlags = 1;
}

// Paper 2000 takes another path than paper 256: the lists expect ApplyPaperSizeRestrictions where
// the every-field row has MergeCustomPaperGeometry. It also serves the field test, which overrides
// the paper flags afterwards.
void userPaper(DriverDevMode& i) {
    i.dmPublic.dmPaperSize = 2000;
    i.dmPublic.dmDefaultSource = 0; // keeps the current source
    i.dmPublic.dmDuplex = 1;
    i.dmPublic.dmColor = 2;
    i.pvPaperFlags = 1 | 2;
    i.pvWord348 = 0x8003;
    i.pvColorPreset = 2;
}

// Each row is run through both merges. Model members that a row doesn't name keep their defaults,
// so the named ones are what sets its path apart. A step added to a merge, dropped or moved has to
// be reflected in each row that reaches it.
const Case kCases[] = {
    {"no fields: the rules that always run",
     u"VK-R2200",
     0,
     {},
     [](DriverDevMode&) {},
     {"SanitizePrivateSettings()", "ApplyIncomingIcmMethod(0)", "ResolveMediaSelection(-1,-1,-1,-1,-1,-1)",
      "SetPaperFitMode(-2)", "ApplySourceOptionFlagAll()", "CheckFavoriteStillMatches()"},
     {"SanitizePrivateSettings()", "ApplyIncomingIcmMethod(0)", "ApplySourceOptionFlagAll()",
      "CheckFavoriteStillMatches()"}},
    {"every field, a source the paper lists refuse, no status monitor",
     u"VK-R2200",
     DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR | DM_DUPLEX | DM_COLLATE |
         0x1000000 | DM_MEDIATYPE | DM_DITHERTYPE,
     {.sourceFlagsA = 0x100000,
      .sourceOption = true,
      .outputFlagged = true,
      .selectionFailure = 0x40,
      .sourceIndex = 2,
      .level = 2},
     everything,
     {"SanitizePrivateSettings()",  kAllFields,
      "SetKind1Intent(3)",          "ResolveMediaSelection(2003,-1,-1,1,-1,-1)",
      "ChangeOrientation(2)",       "ValidateSelectionPaper(64,2)",
      "ChangeDefaultSource(259,0)", "RecalcAndRefreshExtent(0)",
      "WatermarkOffInBannerMode()", "WatermarkOffIfSaveRollPaper()",
      "UpdatePaperClass()",         "ApplySourceMultiPageLimit(1)",
      "ApplyPaperDirectionFlags()", "ChangePaperSize(256)",
      "MergeCustomPaperGeometry()", "RecalcAndRefreshExtent(0)",
      "SetPaperFitMode(-2)",        "RecalcAndRefreshExtent(0)",
      "SetCollateBySourceKind(0)",  "ChangeDuplex(2)",
      "SetDuplexMode(1)",           "RecalcPrintGeometry(0)",
      "RevalidateWatermark()",      "LayoutWatermark()",
      "ApplySourceOptionFlagAll()", "CheckFavoriteStillMatches()"},
     // The interface refuses what the paper lists refuse and takes the media's source (index 0: 256).
     {"SanitizePrivateSettings()",
      kAllFields,
      "SetKind1Intent(3)",
      "ChangeOrientation(2)",
      "ValidateSelectionPaper(64,2)",
      "ChangeDefaultSource(256,0)",
      "RecalcAndRefreshExtent(0)",
      "UpdatePaperClass()",
      "SetPosterOptionBits(11,0)",
      "ApplyPaperDirectionFlags()",
      "ChangePaperSize(256)",
      "MergeCustomPaperGeometry()",
      "RecalcAndRefreshExtent(0)",
      "RecalcAndRefreshExtent(0)",
      "SetCollateBySourceKind(0)",
      "ChangeDuplex(2)",
      "SetDuplexMode(1)",
      "RecalcPrintGeometry(0)",
      "RevalidateWatermark()",
      "LayoutWatermark()",
      "ApplySourceOptionFlagAll()",
      "ChangeColorKind(1)",
      "GetModeLevels(128)",
      "ApplySettingChange(20,2)",
      "CheckFavoriteStillMatches()"}},
    {"another driver's DEVMODE: public fields only",
     u"VK-R2210",
     DM_COLOR | 0x1000000 | DM_DITHERTYPE,
     {},
     [](DriverDevMode& i) {
         i.dmPublic.dmColor = 1;
         // Contradicts dmColor on purpose. The expected ResolveMediaSelection call carries kind 0,
         // which goes with dmColor 1, so a 2 there would mean that a private field of another
         // driver had been read.
         i.pvColorKind = 2;
         i.dmPublic.dmICMIntent = 2;
     },
     {"ApplyIncomingIcmMethod(5000800)", "SetKind1Intent(2)", "ResolveMediaSelection(-1,-1,-1,0,-1,-1)",
      "SetPaperFitMode(-2)", "ApplySourceOptionFlagAll()", "CheckFavoriteStillMatches()"},
     {"ApplySourceOptionFlagAll()", "CheckFavoriteStillMatches()"}},
    {"a cutting model with user paper, source checks by the rules and closing rules",
     u"VK-R2200",
     DM_DEFAULTSOURCE | DM_PAPERSIZE | DM_DUPLEX | DM_COLOR,
     {.flagsA = 0x8000 | 0x10000, .flagsC = 128 | 512, .cutting = true},
     userPaper,
     {"SanitizePrivateSettings()", "ApplyIncomingIcmMethod(1a02)", "ResolveMediaSelection(-1,-1,-1,1,-1,-1)",
      "CanSelectSource(257)", "ChangeDefaultSource(257,0)", "RecalcAndRefreshExtent(0)",
      "WatermarkOffInBannerMode()", "WatermarkOffIfSaveRollPaper()", "UpdatePaperClass()",
      "ApplyPaperDirectionFlags()", "ChangePaperSize(2000)", "ApplyPaperSizeRestrictions(2000)",
      "RecalcAndRefreshExtent(0)", "SetPaperFitMode(2)", "ChangeDuplex(1)", "RecalcPrintGeometry(0)",
      "ApplySourceOptionFlagAll()", "UpdatePaperClass()", "CheckFavoriteStillMatches()"},
     {"SanitizePrivateSettings()",
      "ApplyIncomingIcmMethod(1a02)",
      "CanSelectSource(257)",
      "ChangeDefaultSource(257,0)",
      "RecalcAndRefreshExtent(0)",
      "UpdatePaperClass()",
      "ApplySourceRollOptions(1)",
      "ApplyPaperDirectionFlags()",
      "ChangePaperSize(2000)",
      "ApplyPaperSizeRestrictions(2000)",
      "RecalcAndRefreshExtent(0)",
      "UpdateOutputPaperLengthFlag(9001)",
      "ChangeDuplex(1)",
      "RecalcPrintGeometry(0)",
      "ApplySourceOptionFlagAll()",
      "ChangeColorKind(1)",
      "GetModeLevels(128)",
      "ApplySettingChange(20,0)",
      "UpdatePaperClass()",
      "CheckFavoriteStillMatches()"}},
};

// Puts one step on each line, so that a single string comparison covers content, count and order,
// and a failure prints both lists in full. An empty list gives an empty string.
std::string joined(const Steps& steps) {
    std::string all;
    for (const std::string& s : steps)
        all += s + "\n";
    return all;
}

} // namespace

// Walks the table twice per row, first through MergeIncomingDevMode and then through MergeDevMode,
// and compares the recorded steps with the matching list.
TEST_F(Merges, BothMergesRunTheirStepsInOrder) {
    for (const Case& c : kCases) {
        for (const bool interface : {false, true}) {
            // Both blocks are built anew for each run, because a merge writes into its own block
            // and can change the incoming one too. Sharing them would let the first merge
            // influence the second.
            auto mine = driverDevMode();
            // The current source, which the user paper row keeps by sending source 0. Its expected
            // CanSelectSource(257) and ChangeDefaultSource(257,0) come from here.
            asDevMode(mine)->dmPublic.dmDefaultSource = 257;
            asDevMode(mine)->dmPublic.dmColor = 2;
            Recorder s(mine.data(), printer, c.answers);
            ASSERT_TRUE(s.IsValid());
            auto in = driverDevMode(c.model);
            asDevMode(in)->dmPublic.dmFields = c.fields;
            c.incoming(*asDevMode(in));
            const int result =
                interface ? s.MergeDevMode(in.data(), printer) : s.MergeIncomingDevMode(in.data());
            EXPECT_EQ(result, 1) << c.what;
            EXPECT_EQ(joined(s.steps), joined(interface ? c.interface : c.acceptance))
                << c.what << (interface ? " (interface)" : " (acceptance)");
        }
    }
}

// What the steps leave in the fields the merges write themselves.
TEST_F(Merges, FieldsTheMergesWriteThemselves) {
    // Runs the two merges one after the other on the same pair of blocks, so whatever the first
    // one changes has to be put back before the second.
    auto mine = driverDevMode();
    DriverDevMode& d = *asDevMode(mine);
    d.dmPublic.dmColor = 2;
    Recorder s(mine.data(), printer, Model{.flagsA = 0x10000 | 0x20000});
    ASSERT_TRUE(s.IsValid());
    auto in = driverDevMode();
    DriverDevMode& i = *asDevMode(in);
    userPaper(i);
    // Leaves out DM_MEDIATYPE, so the media type checked after each merge is the merge's own
    // choice and not the incoming value.
    i.dmPublic.dmFields = DM_COPIES | DM_DITHERTYPE | DM_COLLATE;
    // Above the upper limit, so the merge has to cut it down: 12000 arrives and 9999 is stored.
    i.dmPublic.dmCopies = 12000;
    i.dmPublic.dmDitherType = 7;
    i.dmPublic.dmCollate = 0;
    // Replaces the 1 | 2 that userPaper has just set, so it has to come after that call.
    i.pvPaperFlags = 64 | 1;
    i.pvMediaFlags = 256; // banner mode
    ASSERT_EQ(s.MergeDevMode(in.data(), printer), 1);
    EXPECT_EQ(i.pvPaperFlags, 0u); // the caller's block loses the paper flags the model cannot keep
    EXPECT_EQ(d.pvPaperFlags, 0u);
    EXPECT_EQ(d.dmPublic.dmCopies, 9999);
    EXPECT_EQ(d.dmPublic.dmDitherType, 7u);
    EXPECT_EQ(d.dmPublic.dmCollate, 0); // the interface keeps collate off in banner mode
    EXPECT_EQ(d.pvFlags368 & 3, 3u);    // colour, preset 2, correction 0 on a model with both flags
    // With no media type announced, the interface's merge is expected to store the media type that
    // GetMediaTypeAt0 reports for index 0.
    int media = 0;
    ASSERT_TRUE(s.GetMediaTypeAt0(0, &media));
    EXPECT_EQ(d.dmPublic.dmMediaType, static_cast<DWORD>(media));

    // The acceptance forces collate in banner mode and resolves the media instead.
    d.dmPublic.dmMediaType = 0;
    // The first merge cleared these flags in the incoming block, so they are set again to give the
    // second merge the same input.
    i.pvPaperFlags = 64 | 1;
    ASSERT_EQ(s.MergeIncomingDevMode(in.data()), 1);
    // The incoming value is still 0 with DM_COLLATE set, so the 1 comes from the banner mode rule
    // and not from the caller.
    EXPECT_EQ(d.dmPublic.dmCollate, 1);
    // Stays at the 0 set before the merge: this merge leaves the media to ResolveMediaSelection,
    // which the recorder notes without writing a media type.
    EXPECT_EQ(d.dmPublic.dmMediaType, 0u);
}

// A DEVMODE shorter than a driver DEVMODE: the interface's merge reads it only as far as its sizes say.
TEST_F(Merges, InterfaceMergeTakesAnySize) {
    auto mine = driverDevMode();
    Recorder s(mine.data(), printer, Model{});
    ASSERT_TRUE(s.IsValid());
    // A null block is turned down before any step runs, which the empty list below confirms.
    EXPECT_EQ(s.MergeDevMode(nullptr, printer), 0);
    EXPECT_TRUE(s.steps.empty());
    // The first two sizes reach past dmCopies, which ends at byte 88 of a DEVMODEW, so 4 copies
    // arrive. A block of 72 bytes stops just before dmFields and announces nothing, so the 1
    // already stored stays.
    struct Size {
        WORD size, extra;
        short copies; // what arrives
    } sizes[] = {{220, 0, 4}, {156, 0, 4}, {72, 0, 1}};
    for (const Size& z : sizes) {
        // At least 72 bytes, because dmSize and dmDriverExtra occupy bytes 68 to 71 and are
        // written for every size.
        std::vector<uint8_t> block(std::max<size_t>(z.size, 72), 0);
        auto* pub = reinterpret_cast<DEVMODEW*>(block.data());
        pub->dmSize = z.size;
        pub->dmDriverExtra = z.extra;
        // Writes the copies only where the block has room for them. At size 72 the check is 72 >=
        // 88, and writing anyway would run past the end of the vector.
        if (z.size >= offsetof(DEVMODEW, dmCopies) + 2) {
            pub->dmFields = DM_COPIES;
            pub->dmCopies = 4;
        }
        // Reset for each size, since otherwise the 4 left by an earlier block would hide a value
        // that did not arrive.
        asDevMode(mine)->dmPublic.dmCopies = 1;
        EXPECT_EQ(s.MergeDevMode(block.data(), printer), 1) << z.size;
        EXPECT_EQ(asDevMode(mine)->dmPublic.dmCopies, z.copies) << z.size;
        // These blocks carry no private part, so the merge has to leave the settings' own model
        // name in place.
        EXPECT_EQ(std::u16string(asDevMode(mine)->pvModelName), u"VK-R2200");
    }
}

// With print preview switched off for the printer, neither merge takes a duplex value, and a taken-over
// private part loses its preview bit.
TEST_F(Merges, PreviewOffKeepsDuplexAndThePreviewBitOut) {
    // The source has its duplex flag set, so it is the preview setting and not the source that
    // keeps the duplex steps away.
    auto mine = driverDevMode();
    Recorder s(mine.data(), printer, Model{.sourceFlagsA = 0x100000});
    ASSERT_TRUE(s.IsValid());
    const DWORD off = 1;
    ASSERT_EQ(s.RegSetById(CData::kPrintPreviewOffValueId, &off, sizeof off, 0), 0);
    auto in = driverDevMode();
    asDevMode(in)->dmPublic.dmFields = DM_DUPLEX | DM_COPIES;
    asDevMode(in)->dmPublic.dmDuplex = 2;
    for (const bool interface : {false, true}) {
        // Without this the second pass would also search the steps of the first merge.
        s.steps.clear();
        ASSERT_EQ(interface ? s.MergeDevMode(in.data(), printer) : s.MergeIncomingDevMode(in.data()), 1);
        // Looks for the word in the step name, which catches both ChangeDuplex and SetDuplexMode.
        for (const std::string& step : s.steps)
            EXPECT_EQ(step.find("Duplex"), std::string::npos) << step;
    }
    // The range check itself, through the plain settings object.
    auto other = driverDevMode();
    // Uses CData itself, since the recorder replaces the sanitizing step with a note. Release is
    // the deleter that pairs with Create, and the block is declared first so that it outlives the
    // object.
    std::unique_ptr<CData, void (*)(CData*)> plain(
        CData::Create(other.data(), printer, u"Labels", u"VK-R2200", 0), CData::Release);
    ASSERT_NE(plain, nullptr);
    // Bit 0x80 is the preview bit and 0x10 a neighbour that has to survive: 0x90 goes in and 0x10
    // is expected. This shows that a single bit is cleared and not the whole word.
    asDevMode(in)->pvOptionFlags = 0x80 | 0x10;
    ASSERT_EQ(plain->MergeDevMode(in.data(), printer), 1);
    EXPECT_EQ(asDevMode(other)->pvOptionFlags, 0x10u);
    EXPECT_EQ(asDevMode(other)->dmPublic.dmDuplex, 0);
}

// The duplex step: a cutting model's kinds, the source's duplex flag, the printer's duplex information
// and the status monitor decide what the incoming value becomes.
TEST_F(Merges, DuplexStepDecisions) {
    constexpr DWORD kSource = 0x100000;
    // Hides the outer Case within this test. The last three members are the expected outcome: the
    // duplex steps in order, the final dmDuplex and the final pvFlags964. The flag word matters as
    // much as the value: a one-sided result turns 0xFF into 0x1A, which clears bits 1, 4, 32, 64
    // and 128 and keeps the others.
    struct Case {
        const char* what;
        Model model;
        int value;
        DWORD flags; // incoming pvFlags964
        Steps steps;
        int duplex;
        DWORD after;
    } cases[] = {
        {"cutting, one-sided",
         {.sourceFlagsA = kSource, .cutting = true},
         1,
         0xFF,
         {"ChangeDuplex(1)"},
         1,
         0x1A},
        {"cutting, a source without duplex", {.cutting = true}, 2, 0xFF, {"ChangeDuplex(1)"}, 1, 0x1A},
        {"cutting, kind 3 taken as 2",
         {.sourceFlagsA = kSource, .cutting = true},
         2,
         32,
         {"ChangeDuplex(2)"},
         2,
         32},
        {"cutting, kind 3 with 3",
         {.sourceFlagsA = kSource, .cutting = true},
         3,
         32,
         {"ChangeDuplex(1)"},
         1,
         0},
        {"cutting, kind 2 from the duplex information",
         {.sourceFlagsA = kSource, .cutting = true, .duplexInfo = true},
         2,
         0,
         {"ChangeDuplex(2)"},
         2,
         4},
        {"cutting, duplex on already, no monitor",
         {.sourceFlagsA = kSource, .cutting = true, .duplexInfo = true},
         2,
         128,
         {"ChangeDuplex(2)", "SetDuplexMode(1)"},
         1,
         128},
        {"cutting, no duplex information, no monitor",
         {.sourceFlagsA = kSource, .cutting = true},
         2,
         64,
         {"ChangeDuplex(2)", "SetDuplexMode(1)"},
         1,
         0},
        {"cutting, kind 3 the selection refuses",
         {.sourceFlagsA = kSource, .cutting = true, .selectionAllowed = false},
         2,
         32,
         {"ChangeDuplex(2)", "ChangeDuplex(1)"},
         1,
         0},
        {"not cutting, a source without duplex", {}, 2, 0, {"ChangeDuplex(1)"}, 1, 0},
        {"not cutting, the rules refuse", {.flagsC = 128}, 2, 0, {}, 1, 0},
        {"not cutting, the rules allow, generation-2 monitor",
         {.flagsC = 128, .monitor = 4, .duplexUsable = true},
         3,
         0,
         {"ChangeDuplex(3)"},
         3,
         0},
    };
    for (const Case& c : cases) {
        auto mine = driverDevMode();
        // Starts out one-sided, which is why the row whose rules refuse duplex ends at 1 without a
        // single duplex step.
        asDevMode(mine)->dmPublic.dmDuplex = 1;
        Recorder s(mine.data(), printer, c.model);
        ASSERT_TRUE(s.IsValid());
        auto in = driverDevMode();
        DriverDevMode& i = *asDevMode(in);
        // Announces duplex alone, which keeps the paper, source and colour branches out of these
        // rows.
        i.dmPublic.dmFields = DM_DUPLEX;
        i.dmPublic.dmDuplex = static_cast<short>(c.value);
        i.pvFlags964 = c.flags;
        // Edge and margin are expected to arrive in every row, including those that refuse duplex,
        // so taking them over must not depend on the duplex decision.
        i.pvBindingEdge = 2;
        i.pvBindingMargin = 33;
        ASSERT_EQ(s.MergeIncomingDevMode(in.data()), 1);
        // Keeps the steps with Duplex in their name, in their order, so that the rows need not
        // repeat the rules that always run.
        Steps duplexSteps;
        for (const std::string& step : s.steps)
            if (step.find("Duplex") != std::string::npos)
                duplexSteps.push_back(step);
        EXPECT_EQ(joined(duplexSteps), joined(c.steps)) << c.what;
        const DriverDevMode& d = *asDevMode(mine);
        EXPECT_EQ(d.dmPublic.dmDuplex, c.duplex) << c.what;
        EXPECT_EQ(d.pvFlags964, c.after) << c.what;
        EXPECT_EQ(d.pvBindingEdge, 2) << c.what;
        EXPECT_EQ(d.pvBindingMargin, 33) << c.what;
        // The favourite check has to come last, after the duplex step too, because it judges the
        // settings as the merge leaves them.
        EXPECT_EQ(s.steps.back(), "CheckFavoriteStillMatches()");
    }
}
