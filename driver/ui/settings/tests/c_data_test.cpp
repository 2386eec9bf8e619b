/*
 * Exercises CData, the settings object, against the printer that the fixture provides. A typical
 * test builds a DEVMODE block, lets the object work on it in place, calls the object and then
 * reads the outcome straight from the block. The cases run from creation and the merging of
 * foreign blocks over range checks, offset tables and paper geometry to banner mode, watermark
 * file, favourites and registry. Because the object keeps using the block's memory, each block is
 * declared before its object and so outlives it.
 */
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "settings_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

class SettingsObject : public InstalledPrinter {
protected:
    // The object reads and writes the vector's own storage, so the vector must not be resized or
    // destroyed while the returned Settings lives. Tests rely on this to plant values behind the
    // object's back and to see its changes without asking it.
    Settings over(std::vector<uint8_t>& block) {
        return Settings(CData::Create(block.data(), printer, printerName.c_str(), driverName.c_str(), 0));
    }
    // Makes the block the printer's default, the one a creation with a null block looks for and
    // the merge falls back on for an unknown paper.
    void storeDefault(std::vector<uint8_t>& block) { storePrinterDefault(printerName, block); }
};

} // namespace

TEST_F(SettingsObject, CreationTakesTheStoredDefaultOrBuildsTheFactoryDefaults) {
    auto mine = driverDevMode();
    // Without a printer handle the creation gives null, even with a complete block and both names.
    EXPECT_EQ(CData::Create(mine.data(), nullptr, u"Labels", u"VK-R2200", 0), nullptr);
    // Without a stored default of this driver the factory defaults are built.
    Settings fresh(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetDevMode()->dmPublic.dmDriverVersion, 1333);
    auto stored = driverDevMode();
    // 7 marks the stored block: the factory defaults have 1 copy, so the count tells which source
    // a new object was filled from.
    asDevMode(stored)->dmPublic.dmCopies = 7;
    storeDefault(stored);
    Settings s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_NE(s, nullptr);
    // With no block passed in, the object holds its own, and the printer and model names come out
    // filled although both were passed as null.
    EXPECT_TRUE(s->OwnsDevMode());
    EXPECT_EQ(s->GetCopies(), 7);
    EXPECT_EQ(std::u16string(s->GetPrinterName()), u"Labels");
    EXPECT_EQ(std::u16string(s->GetDevMode()->pvModelName), u"VK-R2200");
    // A stored DEVMODE of another driver version is not taken: the factory defaults are.
    asDevMode(stored)->dmPublic.dmDriverVersion = 1332;
    storeDefault(stored);
    Settings other(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_NE(other, nullptr);
    // The rejected block still says 7 copies, so a count of 1 shows that nothing of it was carried
    // over, not just that its version was replaced.
    EXPECT_EQ(other->GetCopies(), 1);
    EXPECT_EQ(other->GetDevMode()->dmPublic.dmDriverVersion, 1333);
}

TEST_F(SettingsObject, NamesAreCutToTheirFields) {
    auto mine = driverDevMode();
    // One character more than the model name field can hold beside its terminator: 32 go in, 31
    // come out.
    const std::u16string longDriver(32, u'D');
    Settings s(CData::Create(mine.data(), printer, u"Labels", longDriver.c_str(), 0));
    ASSERT_NE(s, nullptr);
    // A block handed in stays the caller's, in contrast to the one made for a null pointer.
    EXPECT_FALSE(s->OwnsDevMode());
    EXPECT_EQ(std::u16string(asDevMode(mine)->pvModelName), std::u16string(31, u'D'));
    s->SetCallerKind(CData::kCallerPropertySheet);
    EXPECT_EQ(s->GetCallerKind(), 2);
}

// Each refused DEVMODE leaves the settings as they were.
TEST_F(SettingsObject, RefusedDevModesChangeNothing) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    // Each row spoils one header value of an otherwise acceptable block, so a refusal can be
    // pinned on that value. The lambdas capture nothing, which is what lets them convert to a
    // plain function pointer.
    struct Case {
        const char* what;
        void (*damage)(DriverDevMode&);
    } cases[] = {
        {"driver version 1314", [](DriverDevMode& d) { d.dmPublic.dmDriverVersion = 1314; }},
        {"driver version 1334", [](DriverDevMode& d) { d.dmPublic.dmDriverVersion = 1334; }},
        {"DEVMODE version 0x400", [](DriverDevMode& d) { d.dmPublic.dmSpecVersion = 0x400; }},
        {"dmSize 188", [](DriverDevMode& d) { d.dmPublic.dmSize = 188; }},
        {"dmDriverExtra 18627", [](DriverDevMode& d) { d.dmPublic.dmDriverExtra = 18627; }},
    };
    // A byte copy of the whole block, so that a change to any field shows, not only to the copies.
    const auto before = mine;
    EXPECT_EQ(s->ValidateDevMode(nullptr, nullptr), 0);
    for (const Case& c : cases) {
        auto incoming = driverDevMode();
        // The incoming block carries a real change, 5 copies with its field bit set. Without it an
        // accepted block could leave the settings equal to the copy and the comparison would prove
        // little. The damage comes last so that nothing here overwrites it.
        asDevMode(incoming)->dmPublic.dmFields = DM_COPIES;
        asDevMode(incoming)->dmPublic.dmCopies = 5;
        c.damage(*asDevMode(incoming));
        EXPECT_EQ(s->ValidateDevMode(incoming.data(), nullptr), 0) << c.what;
        EXPECT_EQ(mine, before) << c.what;
    }
}

TEST_F(SettingsObject, MergeBySizeTakesOnlyTheFieldsTheSizeCovers) {
    auto mine = driverDevMode();
    asDevMode(mine)->pvWord222 = 0x1234;
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    auto incoming = driverDevMode();
    // 33 characters are 66 bytes: 64 fill the device name and the last two land in dmSpecVersion.
    // The version therefore has to be set after this copy, and the name arrives without a
    // terminator.
    std::memcpy(asDevMode(incoming)->dmPublic.dmDeviceName, u"Other printer name that is too lo", 66);
    asDevMode(incoming)->dmPublic.dmSpecVersion = 0x400;
    asDevMode(incoming)->dmPublic.dmDriverVersion = 77;
    asDevMode(incoming)->dmPublic.dmCopies = 9;
    asDevMode(incoming)->pvWord222 = 0x4321;
    std::vector<uint8_t> out(kDevModeSize);

    // 66 bytes are the 64 of the name and the 2 of dmSpecVersion; dmDriverVersion starts right
    // behind them.
    asDevMode(incoming)->dmPublic.dmSize = 66;
    // The result is 0 for so short a block, yet the output is filled: the covered fields from the
    // incoming block, the others from the current settings.
    EXPECT_EQ(s->MergeDevModeBySize(incoming.data(), out.data()), 0);
    auto* o = asDevMode(out);
    // The merged name is cut to 31 characters, which leaves the last place of the field for the
    // terminator.
    EXPECT_EQ(std::u16string(o->dmPublic.dmDeviceName),
              std::u16string(u"Other printer name that is too l").substr(0, 31));
    EXPECT_EQ(o->dmPublic.dmSpecVersion, 0x400);
    EXPECT_EQ(o->dmPublic.dmDriverVersion, 1333); // 66 bytes do not reach it
    EXPECT_EQ(o->dmPublic.dmCopies, 1);

    // 220 bytes are the complete public DEVMODE, so the copies and the driver version now come
    // across. Unlike ValidateDevMode, the merge takes version 77 without refusing it.
    asDevMode(incoming)->dmPublic.dmSize = 220;
    asDevMode(incoming)->dmPublic.dmDriverExtra = 0;
    EXPECT_EQ(s->MergeDevModeBySize(incoming.data(), out.data()), 1);
    EXPECT_EQ(o->dmPublic.dmCopies, 9);
    EXPECT_EQ(o->dmPublic.dmDriverVersion, 77);
    EXPECT_EQ(o->pvWord222, 0x1234); // the current private part stays

    // With the private size stated in full, the private part is taken from the incoming block as
    // well.
    asDevMode(incoming)->dmPublic.dmDriverExtra = kDevModeDriverExtra;
    EXPECT_EQ(s->MergeDevModeBySize(incoming.data(), out.data()), 1);
    EXPECT_EQ(o->pvWord222, 0x4321);
}

TEST_F(SettingsObject, ForeignPrivatePartIsIgnoredAndFilePathsStayOurs) {
    auto mine = driverDevMode();
    // The byte counts of these copies include the terminator: 7 characters and the zero make 8 x 2
    // = 16 bytes.
    std::memcpy(asDevMode(mine)->pvLogFilePath, u"C:\\logs", 16);
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    auto foreign = driverDevMode(u"VK-R2210");
    asDevMode(foreign)->dmPublic.dmFields = DM_COPIES;
    asDevMode(foreign)->dmPublic.dmCopies = 4;
    asDevMode(foreign)->pvWord222 = 0x55;
    // Another model name does not make the block invalid. The result is 1 and the public copies
    // are taken, while the private word and the model name stay as they were.
    EXPECT_EQ(s->ValidateDevMode(foreign.data(), nullptr), 1);
    EXPECT_EQ(asDevMode(mine)->dmPublic.dmCopies, 4);
    EXPECT_EQ(asDevMode(mine)->pvWord222, 0);
    EXPECT_EQ(std::u16string(asDevMode(mine)->pvModelName), u"VK-R2200");

    auto same = driverDevMode();
    asDevMode(same)->pvWord222 = 0x66;
    // For the same model the private part is taken over, as the word 0x66 shows, but the two paths
    // in it are left out: the log path keeps its old text and the other one stays empty.
    std::memcpy(asDevMode(same)->pvLogFilePath, u"/tmp/elsewhere", 30);
    std::memcpy(asDevMode(same)->pvPath18284, u"/tmp/gap", 18);
    EXPECT_EQ(s->ValidateDevMode(same.data(), nullptr), 1);
    EXPECT_EQ(asDevMode(mine)->pvWord222, 0x66);
    EXPECT_EQ(std::u16string(asDevMode(mine)->pvLogFilePath), u"C:\\logs");
    EXPECT_EQ(asDevMode(mine)->pvPath18284[0], 0);
}

TEST_F(SettingsObject, UnknownPaperTakesThePrinterDefaultsPaperWithItsUserDefinition) {
    auto def = driverDevMode();
    asDevMode(def)->dmPublic.dmFields = DM_PAPERSIZE;
    asDevMode(def)->dmPublic.dmPaperSize = 2000;
    // Deliberately not the width of the paper that the definition names. The refreshed size
    // replaces it, which is how the test tells a recomputed width from a copied one.
    asDevMode(def)->pvCustomWidth = 1111;
    asDevMode(def)->pvOutputPaperSize = 1003;
    asDevMode(def)->pvPaperFlags = 1 | 2; // printed fitted to its output paper, which the merge keeps
    storeDefault(def);
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    auto incoming = driverDevMode(u"VK-R2200");
    asDevMode(incoming)->dmPublic.dmFields = DM_PAPERSIZE;
    // A paper number the printer does not know. The width of 1 beside it would show up in the
    // result if the incoming definition were used.
    asDevMode(incoming)->dmPublic.dmPaperSize = 4711;
    asDevMode(incoming)->pvCustomWidth = 1;
    EXPECT_EQ(s->ValidateDevMode(incoming.data(), nullptr), 1);
    // The same driver's private part comes along with the default's user-definition fields; the
    // geometry then refreshes the custom size from the paper the definition names, 4 x 3 inch.
    EXPECT_EQ(asDevMode(mine)->dmPublic.dmPaperSize, 2000);
    EXPECT_EQ(asDevMode(mine)->pvOutputPaperSize, 1003);
    // In tenths of a millimetre an inch is 254, so 4 x 254 = 1016 and 3 x 254 = 762.
    EXPECT_EQ(asDevMode(mine)->pvCustomWidth, 1016);
    EXPECT_EQ(asDevMode(mine)->pvCustomLength, 762);
    EXPECT_EQ(asDevMode(mine)->pvPaperFlags & 3u, 3u);
}

TEST_F(SettingsObject, RegistryViewsAndTheStatusReader) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    const DWORD value = 0x21;
    // The object pointer is required: the same call that succeeds with an object gives 0 without
    // one.
    EXPECT_EQ(CData::SetRegistryValue(nullptr, nullptr, nullptr, 120, REG_DWORD, &value, 4, 0), 0);
    ASSERT_EQ(CData::SetRegistryValue(s.get(), nullptr, nullptr, 120, REG_DWORD, &value, 4, 0), 1);
    // The size goes in as the room available in the buffer, so it has to be set before the read.
    DWORD back = 0, size = sizeof back;
    ASSERT_EQ(CData::GetRegistryValue(s.get(), nullptr, nullptr, 120, &back, &size, 7), 1);
    EXPECT_EQ(back, value);
    // A new object takes the message flags from there.
    auto other = driverDevMode();
    // This object must be created after the value was written, since the flags are picked up while
    // it is being built.
    Settings t = over(other);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(asDevMode(other)->pvMessageFlags, value);
    // The caller owns the reader; the smart pointer deletes it at the end of the test.
    std::unique_ptr<CStatusReader> reader(s->CreateStatusReader());
    EXPECT_NE(reader, nullptr);
}

TEST_F(SettingsObject, MarginUnitsDuplexBindingAndWatermarkState) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    // The stored margin is kept inside the binding-margin range (12..118 inch, 30..300 metric).
    struct Unit {
        bool inch;
        int value, answer, stored;
    } units[] = {{true, 254, 100, 100}, {false, 100, 254, 254}, {true, 1, 0, 12}, {false, 1, 3, 30}};
    for (const Unit& u : units) {
        EXPECT_EQ(u.inch ? s->SetMarginUnitInch(u.value) : s->SetMarginUnitMm(u.value), u.answer) << u.value;
        EXPECT_EQ(s->IsMarginUnitMm(), u.inch ? 0 : 1);
        EXPECT_EQ(asDevMode(mine)->pvBindingMargin, u.stored);
    }
    // Starts one-sided with a binding edge set. Turning the bit off moves one-sided printing to
    // duplex 2 and clears the edge; further down, when duplex is already 3, the same call leaves
    // it alone.
    asDevMode(mine)->dmPublic.dmDuplex = 1;
    asDevMode(mine)->pvBindingEdge = 2;
    s->DisableDuplexBit1();
    EXPECT_EQ(asDevMode(mine)->dmPublic.dmDuplex, 2);
    EXPECT_EQ(asDevMode(mine)->pvBindingEdge, 0);
    EXPECT_EQ(asDevMode(mine)->pvFlags964 & 0x80, 0x80u);
    s->BindTop();
    EXPECT_EQ(asDevMode(mine)->dmPublic.dmDuplex, 3);
    // Booklet printing on and off again: the bit follows, the binding edge stays.
    s->EnableDuplexBit1();
    EXPECT_EQ(asDevMode(mine)->pvFlags964 & 1, 1u);
    EXPECT_EQ(s->IsDuplexBit1On(), 1);
    s->DisableDuplexBit1();
    EXPECT_EQ(asDevMode(mine)->pvFlags964 & 1, 0u);
    EXPECT_EQ(asDevMode(mine)->dmPublic.dmDuplex, 3);

    // A user watermark of kind 2 behind the built-in entries.
    int total = 0;
    // The qualified call runs CWat's own version, without virtual dispatch.
    ASSERT_EQ(s->CWat::GetWatermarkCount(&total), 1);
    WatermarkRecord r{};
    r.kind = 2;
    // The count is raised before the record is written, because records are numbered from 0 and
    // the new one sits at the old count.
    const int32_t more = total + 1;
    ASSERT_EQ(s->SetWatermarkCount(&more), 1);
    ASSERT_EQ(s->SetWatermarkRecord(static_cast<WORD>(total), &r, sizeof r), 1);
    asDevMode(mine)->pvWatermarkIndex = static_cast<int16_t>(total);
    s->SetWatermarkState(1);
    // State 1 is stored as 1 | 8 = 9, bit 8 being added for this watermark. State 3 below is
    // stored as it is.
    EXPECT_EQ(asDevMode(mine)->pvWatermarkFlags, 9u);
    s->SetWatermarkState(3);
    EXPECT_EQ(asDevMode(mine)->pvWatermarkFlags, 3u);
    // Revalidation: an index equal to the count stays, a negative one switches the watermark off.
    asDevMode(mine)->pvWatermarkIndex = static_cast<int16_t>(more);
    s->RevalidateWatermark();
    EXPECT_EQ(asDevMode(mine)->pvWatermarkFlags, 3u);
    asDevMode(mine)->pvWatermarkIndex = -1;
    s->RevalidateWatermark();
    EXPECT_EQ(asDevMode(mine)->pvWatermarkFlags, 0u);
    EXPECT_EQ(s->GetColorHandlingFlags(), 3);
}

// The range check against the ranges as the format gives them, field by field.
TEST_F(SettingsObject, PrivateSettingsAreBroughtInsideTheirRanges) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    DriverDevMode& d = *asDevMode(mine);
    // From here on the fields get values outside their ranges, written directly into the block so
    // that no setter can correct them first. The check has two remedies: some values move to the
    // nearest bound, as 30 to 25 and 61 to 60, others go back to a fixed value, as poster flags 7
    // to 0.
    d.pvMultiPage = 0;
    d.pvNupMode = 3;
    d.pvPosterFlags = 7;
    d.pvFlags480 = 0xFFFF;
    d.pvPaperFlags = 1 | 4;
    d.pvIcmMode = 4;
    d.pvWord828 = 9;
    d.pvMediaTypeId = 4711;
    d.pvColorKind = 3;
    d.pvModeId = 999;
    d.pvColorPreset = 8;
    d.pvAdjustLow[0] = 30;
    d.pvAdjustLow[5] = -26;
    d.pvOptionTableIndex = 50;
    d.pvWord1082 = 0;
    d.pvNotify = 5;
    d.pvPlatenVacuum = 2;
    d.pvPlatenVacuum2 = 55;
    d.pvDword1112 = 61;
    d.pvTableA[59][70] = 0x7F;
    d.pvLogEnable = 3;
    d.pvLogMaxFileSize = 1;
    d.pvLogUseDefaultPath = 2;
    // Fills the array to its last element and leaves no terminator; the check has to end the text
    // at index 259.
    std::fill(std::begin(d.pvLogFilePath), std::end(d.pvLogFilePath), u'x');
    d.pvMetricUnits = 7;
    d.pvDword18824 = 71;
    // The control among the bad values: 95 is acceptable and must come through unchanged, while 71
    // in the field before it is replaced by 100.
    d.pvDword18828 = 95;
    d.pvPaperSourceIndex = 16;
    // The source index is not limited but derived anew: the public source number 259 is looked up
    // and its index 2 replaces the invalid 16.
    d.dmPublic.dmDefaultSource = 259;
    // Bad fields do not make the check fail; it corrects them and still returns 1.
    EXPECT_EQ(s->SanitizePrivateSettings(), 1);
    EXPECT_EQ(d.pvMultiPage, 1);
    EXPECT_EQ(d.pvNupMode, 0);
    EXPECT_EQ(d.pvPosterFlags, 0u);
    EXPECT_EQ(d.pvFlags480, 0u);
    EXPECT_EQ(d.pvPaperFlags, 0u); // bit 1 without 2 or 8 goes, and bit 4 needs option flag 0x80000
    EXPECT_EQ(d.pvIcmMode, 0u);
    EXPECT_EQ(d.pvWord828, 0);
    EXPECT_EQ(d.pvMediaTypeId, 2000);
    EXPECT_EQ(d.pvColorKind, 1);
    EXPECT_EQ(d.pvModeId, 0);
    EXPECT_EQ(d.pvColorPreset, 0);
    EXPECT_EQ(d.pvAdjustLow[0], 25);
    EXPECT_EQ(d.pvAdjustLow[5], -25);
    EXPECT_EQ(d.pvOptionTableIndex, 0);
    EXPECT_EQ(d.pvWord1082, 1);
    EXPECT_EQ(d.pvNotify, 0);
    EXPECT_EQ(d.pvPlatenVacuum, 0u);
    EXPECT_EQ(d.pvPlatenVacuum2, 90u);
    EXPECT_EQ(d.pvDword1112, 60u);
    EXPECT_EQ(d.pvTableA[59][70], 0);
    EXPECT_EQ(d.pvLogEnable, 0u);
    EXPECT_EQ(d.pvLogMaxFileSize, 512u << 10); // the model's lower bound
    EXPECT_EQ(d.pvLogUseDefaultPath, 0u);
    EXPECT_EQ(d.pvLogFilePath[259], 0);
    EXPECT_EQ(d.pvMetricUnits, 0u);
    EXPECT_EQ(d.pvDword18824, 100u);
    EXPECT_EQ(d.pvDword18828, 95u);
    EXPECT_EQ(d.pvPaperSourceIndex, 2); // the index of source 259 on the VK-R2200
    // Option bytes: the model offers options 1, 2 and 4; the other bytes are cleared.
    for (int i = 0; i < 11; ++i)
        d.pvOptionBytes[i] = 0x7F;
    s->SanitizePrivateSettings();
    // The same 0x7F, 127, comes down to a different value for each of the first three bytes. The
    // byte at index 7 keeps it and the remaining ones become 0.
    const uint8_t expected[11] = {5, 70, 50, 0, 0, 0, 0, 0x7F, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(d.pvOptionBytes[i], expected[i]) << 408 + i;
}

TEST_F(SettingsObject, OffsetTablesOfThePictureResources) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    const ModelIdentity& id = s->GetModelIdentity();
    EXPECT_EQ(std::u16string(id.tag), u"0600");
    EXPECT_EQ(std::u16string(id.name), u"VKR2200");
    EXPECT_EQ(std::u16string(id.date), u"20121026");
    EXPECT_EQ(id.values[1], 7);
    EXPECT_EQ(id.values[3], 7);
    EXPECT_EQ(s->GetOffsetTableCount(0), 12);
    EXPECT_EQ(s->GetOffsetTableCount(1), 12);
    DriverDevMode& d = *asDevMode(mine);
    // The table B lookup takes media type and resolution from the block, so both are set before
    // the steps run.
    d.pvMediaTypeId = 2003;
    d.pvPair9816[0] = d.pvPair9816[1] = 360;
    // Values from -2 to 2 have an entry. 3 and -3 lie outside and give 0, the same answer as the
    // value 0, so the offset alone does not show that a value was out of range.
    struct Step {
        int value, offset;
    } steps[] = {{1, 12}, {-2, -25}, {2, 25}, {0, 0}, {3, 0}, {-3, 0}};
    for (const Step& st : steps)
        EXPECT_EQ(s->GetTableBOffsetForValue(st.value), st.offset) << st.value;
    // These lookups get resolution and media type as arguments and do not depend on what the block
    // holds.
    EXPECT_EQ(s->GetCustomOffsetFromTable(360, 360, 2003), 16);
    EXPECT_EQ(s->GetCustomOffsetFromTable(720, 360, 2012), 16);
    EXPECT_EQ(s->GetCustomOffsetFromTable(720, 360, 2000), 0); // no 720 x 360 key for plain paper
    EXPECT_EQ(s->GetCustomOffsetFromTable(360, 180, 2003), 0);
    // Starts at -1 because 0 is a valid entry number; the check after the call can then tell a
    // found entry from an untouched variable.
    int entry = -1;
    EXPECT_EQ(s->FindOffsetEntryA(2007, 720, 360, &entry), 1);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(s->FindOffsetEntryB(2008, 360, 360, &entry), 0);
    int media = -1;
    // The offset is 0 here and for media type 2004 below. What differs is the media written back:
    // 2003 when the table knows the media type, 0 when it does not.
    EXPECT_EQ(s->GetOffsetFromTableA(-1, &media), 0); // word 21: past the one value of the list
    EXPECT_EQ(media, 2003);
    d.pvMediaTypeId = 2004;
    EXPECT_EQ(s->GetOffsetFromTableA(0, &media), 0);
    EXPECT_EQ(media, 0);
}

TEST_F(SettingsObject, PassThroughValuesOfTheDriverFilesAndTheRegistry) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    // The words at byte offsets 386 and 390 are written raw, low byte first, as 9 and 6. Asking
    // for 12, which neither word holds, gives 0.
    std::memcpy(reinterpret_cast<uint8_t*>(asDevMode(mine)) + 386, "\x09\x00", 2);
    std::memcpy(reinterpret_cast<uint8_t*>(asDevMode(mine)) + 390, "\x06\x00", 2);
    EXPECT_EQ(s->GetAdjustmentValue(9), 9);
    EXPECT_EQ(s->GetAdjustmentValue(6), 6);
    EXPECT_EQ(s->GetAdjustmentValue(12), 0);
    WCHAR text[64] = {};
    ASSERT_EQ(s->GetDriverVersionString(text, 64), 1);
    EXPECT_EQ(std::u16string(text), u"1.00");
    // The shipped data file lists no locale; a text shorter than two characters never matches.
    EXPECT_EQ(s->IsLocaleInAvoidClipList(u"1041", 5), 0);
    EXPECT_EQ(s->IsLocaleInAvoidClipList(u"1", 2), 0);
    // 7 is a marker: when the cutter information is not available the call returns 0 and leaves
    // the caller's variable alone.
    DWORD cutter = 7;
    EXPECT_EQ(s->GetCutterInfo(&cutter), 0); // no stored value and no cutter flag 16 on the VK-R2200
    EXPECT_EQ(cutter, 7u);
    const DWORD stored = 3;
    // A value stored under this id is enough for an answer, even on a model without the cutter
    // flag. The registry call reports success as 0, whereas the calls around it use 1.
    ASSERT_EQ(s->RegSetById(115, &stored, sizeof stored, 0), 0);
    EXPECT_EQ(s->GetCutterInfo(&cutter), 1);
    EXPECT_EQ(cutter, 3u);
    WCHAR path[260] = {};
    ASSERT_EQ(s->GetModuleMapPath(1, path, 260), 1); // CfgFileI
    const std::u16string p(path);
    // Only the last 13 characters, the backslash and the file name, are compared, since the folder
    // depends on the machine.
    EXPECT_EQ(p.substr(p.size() - 13), u"\\VKR2200J.CFG");
    EXPECT_EQ(s->TestModelFlagsB8Or16(), 0);
    asDevMode(mine)->pvLayoutFlags = 256;
    // One of the two flags set gives 1, both together give 0.
    EXPECT_EQ(s->TestLayoutFlags2048Xor256(), 1);
    asDevMode(mine)->pvLayoutFlags = 256 | 2048;
    EXPECT_EQ(s->TestLayoutFlags2048Xor256(), 0);
}

namespace {

// A source that takes 254..1080 x 127..9144 (range 254..1100 wide), gaps between 10 and 60 (0.1 mm).
class LimitedSource : public CData {
public:
    using CData::CData;
    // The comma operator fills the output first and then returns 1. The four numbers are lowest
    // and highest width, then lowest and highest length.
    int GetSourceSizeLimits(SourceSize* out) override { return *out = {254, 1080, 127, 9144}, 1; }
    // Wider than the limits above, which makes it visible which of the two applies: a form 5 width
    // of 1090 passes here but would be cut to 1080 there.
    int GetSourceSizeRange(SourceSize* out) override { return *out = {200, 1100, 100, 10000}, 1; }
    // In dots at 360 dpi these bounds are 10 x 360 / 254 = 14 and 60 x 360 / 254 = 85, the values
    // the two gap rows of the test expect.
    int GetAllSourcesSizeRange(int* low, int* high) override { return *low = 10, *high = 60, 1; }
};

} // namespace

TEST_F(SettingsObject, CustomPaperGeometryIsLimitedToTheSource) {
    auto mine = driverDevMode();
    DriverDevMode& d = *asDevMode(mine);
    d.pvMetricUnits = 1;
    d.pvResolution[0] = d.pvResolution[1] = 360;
    // Built directly, because CData::Create would not give the derived class. A constructor cannot
    // return null, so IsValid has to be asked instead.
    LimitedSource s(mine.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    auto in = driverDevMode();
    DriverDevMode& i = *asDevMode(in);
    // The rows run in order on one object, and what a row leaves is the starting point of the
    // next. The row without a width must therefore bring the 1080 x 127 before it back to 0 x 0,
    // dropping its own valid length too.
    struct Case {
        const char* what;
        int width, length, form, gap, left, right;
        int wantWidth, wantLength, wantForm, wantGap, wantLeft, wantRight;
        bool sized;
    } cases[] = {
        // A sized label takes the side gaps of the gap settings file: 2 mm at 360 dpi, 28 dots.
        {"inside", 1000, 1500, 0, 42, 5, 6, 1000, 1500, 0, 42, 28, 28, true},
        {"too wide and too short at once", 1200, 50, 1, 42, 0, 0, 1080, 127, 1, 42, 28, 28, true},
        {"no width", 0, 1500, 0, 42, 0, 0, 0, 0, 0, 42, 0, 0, false},
        {"form 2 takes the default paper's", 1000, 1500, 2, 42, 0, 0, 1000, 1500, 0, 42, 28, 28, true},
        // Continuous forms have no gap between labels and no side gaps.
        {"form 5: range widths, gap bounds 0", 1090, 1500, 5, 500, 30, 30, 1090, 1500, 5, 0, 0, 0, true},
        {"gap above its bound, in dots", 1000, 1500, 0, 200, 0, 0, 1000, 1500, 0, 85, 28, 28, true},
        {"gap below its bound, in dots", 1000, 1500, 0, 1, 0, 0, 1000, 1500, 0, 14, 28, 28, true},
        // The printer's page is the label and its gap: 42 dots at 360 dpi take 3 mm of the longest.
        {"the longest label leaves its gap room", 1000, 9144, 0, 42, 0, 0, 1000, 9114, 0, 42, 28, 28, true},
        {"a continuous form has the whole length", 1000, 9144, 5, 42, 0, 0, 1000, 9144, 5, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        i.dmPublic.dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
        i.dmPublic.dmPaperWidth = static_cast<short>(c.width);
        i.dmPublic.dmPaperLength = static_cast<short>(c.length);
        i.pvMediaForm = static_cast<uint16_t>(c.form);
        i.pvDword792 = static_cast<uint32_t>(c.gap);
        i.pvLabelGapLeft = static_cast<uint16_t>(c.left);
        i.pvLabelGapRight = static_cast<uint16_t>(c.right);
        s.MergeCustomPaperGeometry(i);
        EXPECT_EQ(d.dmPublic.dmPaperWidth, c.wantWidth) << c.what;
        EXPECT_EQ(d.dmPublic.dmPaperLength, c.wantLength) << c.what;
        EXPECT_EQ(d.pvMediaForm, c.wantForm) << c.what;
        EXPECT_EQ(d.pvDword792, static_cast<uint32_t>(c.wantGap)) << c.what;
        EXPECT_EQ(d.pvLabelGapLeft, c.wantLeft) << c.what;
        EXPECT_EQ(d.pvLabelGapRight, c.wantRight) << c.what;
        // An accepted size sets the public width and length bits, a refused one leaves both clear.
        // The derived sizes below are checked for accepted rows only.
        EXPECT_EQ((d.dmPublic.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) != 0, c.sized) << c.what;
        if (c.sized) {
            EXPECT_EQ(d.pvCustomWidth, c.wantWidth) << c.what;
            // The full width in dots is the label and both side gaps. For 1000 this is 1000 x 360
            // / 254 = 1417, plus 28 and 28, so 1473.
            EXPECT_EQ(d.pvDword784, static_cast<uint32_t>(c.wantWidth * 360 / 254 + c.wantLeft + c.wantRight))
                << c.what;
            EXPECT_EQ(d.pvDword788, static_cast<uint32_t>(c.gap + c.wantLength * 360 / 254)) << c.what;
        }
    }
}

TEST_F(SettingsObject, MergedSettingsLeaveAFavouriteThatIsGone) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    struct Case {
        int16_t source;
        int16_t after;
    } cases[] = {{7, 5}, {2, 5}, {1, 1}};
    for (const Case& c : cases) {
        auto in = driverDevMode();
        asDevMode(in)->pvSettingSource = c.source; // taken over with the same driver's private part
        asDevMode(in)->pvFavoriteId = 3999;
        asDevMode(in)->dmPublic.dmFields = DM_COLLATE;
        asDevMode(in)->dmPublic.dmCollate = 1;
        ASSERT_EQ(s->ValidateDevMode(in.data(), nullptr), 1);
        EXPECT_EQ(asDevMode(mine)->pvSettingSource, c.after) << c.source;
    }
}

TEST_F(SettingsObject, BannerModeAndRollPaperOptions) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    DriverDevMode& d = *asDevMode(mine);
    d.dmPublic.dmCollate = 0;
    d.pvLayoutFlags = 0x80;
    d.pvWatermarkFlags = 3;
    // The argument 0 means banner mode. Entering it sets media flag 256, forces collation on and
    // clears the layout bit 0x80 and the watermark, which is why all of these were given the
    // opposite value first.
    s->SetCutSheetMode(0);
    EXPECT_EQ(d.pvMediaFlags & 256, 256u);
    EXPECT_EQ(d.dmPublic.dmCollate, 1);
    EXPECT_EQ(d.pvLayoutFlags & 0x80, 0u);
    EXPECT_EQ(d.pvWatermarkFlags, 0u);
    // Planted again as a marker: a second switch into banner mode that did its work again would
    // clear it.
    d.pvWatermarkFlags = 3;
    s->SetRollMode(0); // already banner mode: nothing changes
    EXPECT_EQ(d.pvWatermarkFlags, 3u);
    s->SetCutSheetMode(1);
    EXPECT_EQ(d.pvMediaFlags & 256, 0u);
    EXPECT_EQ(d.dmPublic.dmCollate, 0);
    // 1056 is 1024 + 32, both options at once; the 0 afterwards clears both and not just one.
    s->SetRollPaperOptions(1056);
    EXPECT_EQ(d.pvMediaFlags & (32 | 1024), 1056u);
    s->SetRollPaperOptions(0);
    EXPECT_EQ(d.pvMediaFlags & (32 | 1024), 0u);
}

namespace {

// A validation runs for every spooler call: without a watermark file (the new queue's initialisation made
// one) it must not build it.
TEST_F(SettingsObject, ValidationLeavesTheWatermarkFileAlone) {
    auto mine = driverDevMode();
    WCHAR path[260] = {};
    {
        // This object only serves to learn the path. Its block ends before the file is removed,
        // and the object under test is created afterwards, so it starts without a watermark file.
        Settings probe = over(mine);
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(probe->GetWatermarkFilePath(path, 260, 0), 1);
    }
    const auto file = machine.path(path);
    // remove is true only if there was something to delete, which proves that the path is right
    // and that the later absence means something.
    ASSERT_TRUE(std::filesystem::remove(file));
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    // Checked before the validation too, so that a file found at the end could only come from the
    // validation and not from the creation.
    ASSERT_FALSE(std::filesystem::exists(file));
    auto incoming = driverDevMode();
    EXPECT_EQ(s->ValidateDevMode(incoming.data(), nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace

// A favourite takes the watermark's values as the watermark file has them; a part the file cannot give
// is not stored.
TEST_F(SettingsObject, WatermarkCopiedIntoAFavourite) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    int total = 0;
    ASSERT_EQ(s->CWat::GetWatermarkCount(&total), 1);
    WatermarkRecord r{};
    r.kind = 2;
    r.position = 3;
    r.reservedWord = 1; // the state word: on, without its kind bit
    // Only the first and the last bound are set; finding 11 and 44 at the same places shows that
    // the rectangle keeps its order.
    r.bounds[0] = 11, r.bounds[3] = 44;
    r.sizePercent = 50;
    std::memcpy(r.color, "\x09\x08\x07\x00", 4);
    r.aspectPercent = 120;
    const int32_t more = total + 1;
    ASSERT_EQ(s->SetWatermarkCount(&more), 1);
    ASSERT_EQ(s->SetWatermarkRecord(static_cast<WORD>(total), &r, sizeof r), 1);
    auto record = std::make_unique<FavoriteRecord>();
    std::memcpy(&record->devMode, mine.data(), kDevModeSize);
    DWORD id = 0;
    ASSERT_EQ(s->AddFavorite(u"Labels A", u"", record.get(), &id, 0), CUcf::kAddStored);
    // The copy calls take the favourite's index, not the id that AddFavorite filled in. The index
    // is checked before the cast to WORD, which would turn a negative result into a large
    // valid-looking number.
    const int fav = s->FindFavoriteByName(u"Labels A");
    ASSERT_GE(fav, 0);
    const auto favorite = static_cast<WORD>(fav);

    EXPECT_EQ(s->CopyWatermarkToFavorite(favorite, static_cast<WORD>(total)), 1);
    std::vector<uint8_t> image(kDevModeSize);
    ASSERT_EQ(s->GetFavoriteDevMode(favorite, image.data(), kDevModeSize), 1);
    // Refers into the image's storage, so the second GetFavoriteDevMode below refreshes what is
    // read through it. The vector must keep its size until then.
    const DriverDevMode& f = *asDevMode(image);
    EXPECT_EQ(f.pvWatermarkIndex, total);
    EXPECT_EQ(f.pvWatermarkPosition, 3);
    // The state word is taken from the file as it stands, 1, whereas SetWatermarkState(1) stores 9
    // for a record of this kind.
    EXPECT_EQ(f.pvWatermarkFlags, 1u);
    EXPECT_EQ(f.pvWatermarkRect[0], 11);
    EXPECT_EQ(f.pvWatermarkRect[3], 44);
    EXPECT_EQ(f.pvWatermarkSize, 50);
    EXPECT_EQ(std::memcmp(f.pvWatermark996, "\x09\x08\x07\x00", 4), 0);
    EXPECT_EQ(f.pvWatermarkAspect, 120);

    // No such watermark: the index is stored, no value is.
    EXPECT_EQ(s->CopyWatermarkSizeToFavorite(favorite, static_cast<WORD>(more + 5)), 0);
    EXPECT_EQ(s->CopyWatermarkToFavorite(favorite, static_cast<WORD>(more + 5)), 1);
    ASSERT_EQ(s->GetFavoriteDevMode(favorite, image.data(), kDevModeSize), 1);
    EXPECT_EQ(f.pvWatermarkIndex, more + 5);
    // Still the 50 of the first copy: the size alone reports 0 for a missing watermark and writes
    // nothing, while the whole copy returns 1 because the index was stored.
    EXPECT_EQ(f.pvWatermarkSize, 50);
}

TEST_F(SettingsObject, ColourMatchingKeyFlagOnItsKey) {
    auto mine = driverDevMode();
    Settings s = over(mine);
    ASSERT_NE(s, nullptr);
    WCHAR path[260] = {};
    ASSERT_EQ(s->BuildCcmKeyPath(path, 260, u"Photo"), 1);
    EXPECT_EQ(std::u16string(path), u"SOFTWARE\\Orvex\\PRINTER\\CCM\\Photo\\XXXXXXXXXXXXXXXXXX");
    HKEY key = nullptr;
    // The key is made with the plain registry call at exactly the path built above. Only the one
    // for Photo is created, so the lookup for Other at the end finds none and returns an error
    // code.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    RegCloseKey(key);
    const DWORD flag = 6;
    ASSERT_EQ(s->RegSetNative(path, u"Flag", 100, REG_DWORD, &flag, sizeof flag, 0), 0);
    DWORD back = 0, size = sizeof back;
    ASSERT_EQ(s->GetCcmKeyFlag(u"Photo", &back, &size, 0), 0);
    EXPECT_EQ(back, flag);
    // Set again because the size is passed by address and the call before may have changed it.
    size = sizeof back;
    EXPECT_NE(s->GetCcmKeyFlag(u"Other", &back, &size, 0), 0);
}
