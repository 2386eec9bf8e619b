// Favourites and the ink variant switch of the settings object, on a machine set up by vkctl.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "settings_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how a settings object stores, applies, compares and deletes favourites, and how it
// imports a settings file, repairs favourites after a user medium is deleted, loads font lists and
// switches ink variants. The tests change the current DEVMODE directly through d(), call the
// object s, and then read back the DEVMODE, the stored favourites or the registry. addFavorite
// snapshots the current settings into a record and stores it, and favorite finds that record again
// by its id. The import hook is a static member shared by all tests, so the fixture puts it back
// after each one.
class SettingsFavorites : public FreshSettings {
protected:
    void TearDown() override {
        CData::settingsFileImport = &CData::ImportSettingsFileUnavailable;
        FreshSettings::TearDown();
    }
    // Stores the current settings, changed by `change`, as a user favourite; its id.
    DWORD addFavorite(const char16_t* name, void (*change)(DriverDevMode&) = nullptr) {
        auto r = std::make_unique<FavoriteRecord>();
        // The snapshot starts from the current DEVMODE, so `change` has to state only what shall
        // differ from it.
        s->SnapshotUserSetting(r.get());
        r->devMode.pvSettingSource = 2;
        // Runs after the source is set, so a change may also override the source.
        if (change != nullptr)
            change(r->devMode);
        DWORD id = 0;
        // An EXPECT, because the ASSERT macros return without a value and cannot stand in a
        // function that returns an id.
        EXPECT_EQ(s->AddFavorite(name, u"", r.get(), &id, 0), CUcf::kAddStored);
        return id;
    }
    // Returns a copy, which stays as it was when the stored favourite is changed later. The
    // position is looked up on each call because adding or deleting favourites shifts positions,
    // while the id stays. The id must belong to a stored favourite.
    DriverDevMode favorite(DWORD id) {
        const int position = s->FindFavoriteById(id);
        EXPECT_GE(position, 0);
        return s->FavoriteAt(static_cast<WORD>(position))->devMode;
    }
};

} // namespace

// The record and the DEVMODE get opposite values in every field under test, so the value found
// afterwards tells which side it came from.
TEST_F(SettingsFavorites, ApplyingAFavoriteKeepsThePrinterSideValues) {
    const DWORD on = 1;
    // Stored as 1 so that the 0 read at the end can only come from applying the favourite.
    ASSERT_EQ(s->Reg().SetById(CData::kPrintPreviewOffValueId, &on, 4, 4), 0);
    int optionBits = 0;
    s->GetOptionBits(&optionBits);
    auto r = std::make_unique<FavoriteRecord>();
    s->SnapshotUserSetting(r.get());
    // This record is never stored in the list: ApplyFavoriteRecord works from the record passed
    // in, and its id 77 must reach the DEVMODE.
    r->id = 77;
    r->selectionState = 0;
    r->devMode.dmPublic.dmCopies = 4;
    r->devMode.pvOptionFlags = 0;
    r->devMode.pvMetricUnits = 0;
    r->devMode.pvOptionTableIndex = 0;
    r->devMode.pvMessageFlags = 0;
    r->devMode.pvLayoutFlags = 0;
    // 0x11 marks option bytes of the record; 0x22 below marks those of the current settings.
    std::memset(r->devMode.pvOptionBytes, 0x11, sizeof r->devMode.pvOptionBytes);
    d().pvOptionFlags |= 0x10 | 0x800 | 0x100000 | 0x200000;
    d().pvMetricUnits = 1;
    d().pvOptionTableIndex = 3;
    d().pvMessageFlags = 0x120;
    d().pvLayoutFlags |= 0x10;
    std::memset(d().pvOptionBytes, 0x22, sizeof d().pvOptionBytes);
    int flag = 9;
    ASSERT_EQ(s->ApplyFavoriteRecord(r.get(), &flag), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(d().dmPublic.dmCopies, 4);
    EXPECT_EQ(d().pvFavoriteId, 77u);
    EXPECT_EQ(d().pvSelectionState, 0);
    EXPECT_EQ(d().pvOptionFlags & (0x10u | 0x800u | 0x100000u | 0x200000u),
              0x10u | 0x800u | 0x100000u | 0x200000u);
    EXPECT_EQ(d().pvMetricUnits, 1u);
    EXPECT_EQ(d().pvOptionTableIndex, 3);
    EXPECT_EQ(d().pvMessageFlags, 0x120u);
    EXPECT_EQ(d().pvLayoutFlags & 0x10u, 0x10u);
    // Maps each option bit to its byte. From bit 7 on the byte is one higher: with bit 7 set, byte
    // 8 keeps the current 0x22, otherwise it takes 0x11 from the record. Byte 7 has no bit and so
    // takes the record's value.
    const int indexOfBit[10] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(d().pvOptionBytes[indexOfBit[b]], (optionBits & (1 << b)) ? 0x22 : 0x11) << b;
    EXPECT_EQ(d().pvOptionBytes[7], 0x11);
    DWORD preview = 5, size = 4;
    ASSERT_EQ(s->Reg().GetById(CData::kPrintPreviewOffValueId, &preview, &size, 0), 0);
    EXPECT_EQ(preview, 0u);
    EXPECT_EQ(s->ApplyFavoriteRecord(nullptr, &flag), 0);
}

TEST_F(SettingsFavorites, SettingsLeaveTheirFavoriteAtTheFirstDifference) {
    const DWORD id = addFavorite(u"Mine", [](DriverDevMode& f) { f.pvFlags488 = 0; });
    // The comparison needs all three: equal flags, source 2 for settings that came from a
    // favourite, and the id of that favourite.
    d().pvFlags488 = 0;
    d().pvSettingSource = 2;
    d().pvFavoriteId = id;
    // A favourite whose flags 488 are 0 equals a current value of 0.
    EXPECT_EQ(s->CheckFavoriteStillMatches(), 1);
    EXPECT_EQ(d().pvSettingSource, 2);
    // Each case changes one field only, so a failure names the field that the comparison misses.
    // XOR makes a flag differ whatever its value was; OR is enough for flags 488, which are 0
    // here.
    struct Case {
        const char* what;
        void (*change)(DriverDevMode&);
    } cases[] = {
        {"copies", [](DriverDevMode& c) { c.dmPublic.dmCopies = 9; }},
        {"media type", [](DriverDevMode& c) { c.pvMediaTypeId += 1; }},
        {"layout bit 0x80", [](DriverDevMode& c) { c.pvLayoutFlags ^= 0x80; }},
        {"media flag 0x20", [](DriverDevMode& c) { c.pvMediaFlags ^= 0x20; }},
        {"flags 488 bit 0x80", [](DriverDevMode& c) { c.pvFlags488 |= 0x80; }},
        {"watermark index", [](DriverDevMode& c) { c.pvWatermarkIndex += 1; }},
        {"custom width", [](DriverDevMode& c) { c.pvCustomWidthMm += 1; }},
        {"option bit 0x80000", [](DriverDevMode& c) { c.pvOptionFlags ^= 0x80000; }},
    };
    const DriverDevMode saved = d();
    for (const Case& c : cases) {
        // A mismatch sets the source to 5, and settings with that source are no longer compared,
        // so the whole DEVMODE is restored before each case.
        d() = saved;
        c.change(d());
        EXPECT_EQ(s->CheckFavoriteStillMatches(), 0) << c.what;
        EXPECT_EQ(d().pvSettingSource, 5) << c.what;
    }
    // Only settings that came from a favourite are compared; a deleted favourite compares nothing.
    d() = saved;
    d().dmPublic.dmCopies = 9;
    d().pvSettingSource = 1;
    // The result 0 stands both for a difference and for no comparison. The source tells them
    // apart: 5 after a difference, unchanged when nothing was compared.
    EXPECT_EQ(s->CheckFavoriteStillMatches(), 0);
    EXPECT_EQ(d().pvSettingSource, 1);
    d().pvSettingSource = 2;
    ASSERT_TRUE(s->DeleteFavorite(u"Mine"));
    EXPECT_EQ(s->CheckFavoriteStillMatches(), 0);
    EXPECT_EQ(d().pvSettingSource, 2);
}

TEST_F(SettingsFavorites, TheDefaultSettingsFavoriteIsStoredOnce) {
    int defaults = 0;
    s->GetDefaultFavoriteCount(&defaults);
    EXPECT_EQ(defaults, 1);
    // The favourite exists from the start, so adding it again returns 0; only after the deletion
    // below does the same call store one and return 1.
    EXPECT_EQ(s->AddDefaultFavorite(), 0);
    ASSERT_TRUE(s->DeleteFavorite(u"Default Settings"));
    EXPECT_EQ(s->AddDefaultFavorite(), 1);
    EXPECT_EQ(s->AddDefaultFavorite(), 0);
    s->GetDefaultFavoriteCount(&defaults);
    EXPECT_EQ(defaults, 1);
    const int position = s->FindFavoriteByName(u"Default Settings");
    ASSERT_GE(position, 0);
    EXPECT_EQ(s->FavoriteAt(static_cast<WORD>(position))->devMode.pvSettingSource, 7);
}

TEST_F(SettingsFavorites, SettingsFileOfANewQueue) {
    // Static, because the hook is a plain function pointer: its lambda can capture nothing, but it
    // can use static locals.
    static int answer = 0;
    static int calls = 0;
    CData::settingsFileImport = [](CData::SettingsImportContext* c, const WCHAR*) {
        ++calls;
        EXPECT_NE(c->settings, nullptr);
        EXPECT_NE(c->resources, nullptr);
        EXPECT_EQ(c->flag1, 1);
        EXPECT_EQ(c->flag2, 1);
        return answer;
    };
    const DriverDevMode before = d();
    answer = 0;
    EXPECT_EQ(s->ImportSettingsFileForNewQueue(u"C:\\x.bsf"), 0);
    // A failed import must leave every byte of the DEVMODE alone.
    EXPECT_EQ(std::memcmp(&before, &d(), kDevModeSize), 0);
    // With no default-settings favourite no favourite is applied, and the import still counts.
    ASSERT_TRUE(s->DeleteFavorite(u"Default Settings"));
    addFavorite(u"User", [](DriverDevMode& f) { f.dmPublic.dmCopies = 8; });
    answer = 1;
    EXPECT_EQ(s->ImportSettingsFileForNewQueue(u"C:\\x.bsf"), 1);
    EXPECT_EQ(d().dmPublic.dmCopies, before.dmPublic.dmCopies);
    // Proves that the hook ran for both imports; otherwise the expectations inside it would never
    // have been checked.
    EXPECT_EQ(calls, 2);
}

// Needs the favourite application of the core operations.
TEST_F(SettingsFavorites, ImportAppliesTheLastUserFavorite) {
    CData::settingsFileImport = [](CData::SettingsImportContext*, const WCHAR*) { return 1; };
    // A new favourite goes to the top: the last user favourite, just before the default settings, is the
    // one stored first.
    addFavorite(u"Last", [](DriverDevMode& f) { f.dmPublic.dmCopies = 3; });
    addFavorite(u"First", [](DriverDevMode& f) { f.dmPublic.dmCopies = 8; });
    EXPECT_EQ(s->ImportSettingsFileForNewQueue(u"C:\\x.bsf"), 1);
    EXPECT_EQ(d().dmPublic.dmCopies, 3);
    // A position equal to the number of model print settings selects the first favourite.
    int presets = 0;
    s->GetPrintSettingCount(&presets);
    // The copies are 3 from the import at this point, so the 8 below shows that the other
    // favourite was applied.
    s->SelectFavorite(presets);
    EXPECT_EQ(d().dmPublic.dmCopies, 8);
}

TEST_F(SettingsFavorites, TheStandInImportTellsWhyItCannotRead) {
    CData::SettingsImportContext c{};
    c.settings = s.get();
    c.resources = reinterpret_cast<COXRes*>(&c); // only tested for presence
    struct Case {
        const char16_t* path;
        int status;
    } cases[] = {{u"C:\\settings.txt", 3}, {u"C:\\missing.BSF", 2}};
    // The extension is judged first and without regard to case: the .txt path gives 3, while the
    // upper-case .BSF gets past that test and gives 2 for the missing file.
    for (const Case& k : cases) {
        EXPECT_EQ(CData::ImportSettingsFileUnavailable(&c, k.path), 0);
        EXPECT_EQ(c.status, k.status);
    }
    HANDLE f = CreateFileW(u"C:\\present.bsf", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Closed before the import is tried, because share mode 0 refuses any second open while the
    // handle lives.
    CloseHandle(f);
    EXPECT_EQ(CData::ImportSettingsFileUnavailable(&c, u"C:\\present.bsf"), 0);
    EXPECT_EQ(c.status, 4);
    EXPECT_EQ(CData::ImportSettingsFileUnavailable(&c, nullptr), 0);
    EXPECT_EQ(c.status, 1);
}

TEST_F(SettingsFavorites, DeletingAUserMediumRepairsTheFavoritesBehindIt) {
    const int first = addUserMedium(*s, u"First", 1000, 1500, 1);
    const int second = addUserMedium(*s, u"Second", 1000, 1500, 1);
    static int secondId = 0;
    // Assigned apart from the declaration, since the initialiser of a static local runs only once
    // per process.
    secondId = second;
    const DWORD behind = addFavorite(u"Behind", [](DriverDevMode& f) {
        f.dmPublic.dmPaperSize = static_cast<short>(secondId);
        f.pvPaperIndex = 5;
    });
    const DWORD model = addFavorite(u"Model paper", [](DriverDevMode& f) { f.pvPaperIndex = 5; });
    const DriverDevMode untouched = favorite(model);
    // An unknown id deletes nothing and moves no favourite.
    EXPECT_EQ(s->DeleteUserMediaById(4242), 0);
    EXPECT_EQ(favorite(behind).pvPaperIndex, 5);
    EXPECT_EQ(s->DeleteUserMediaById(first), 1);
    // Deleting the first medium moves the second one up a place, so the index of the favourite on
    // it drops from 5 to 4 while its paper id stays. The other favourite also holds index 5, but
    // its paper is not a user medium, so it must stay the same byte for byte.
    EXPECT_EQ(favorite(behind).pvPaperIndex, 4);
    EXPECT_EQ(favorite(behind).dmPublic.dmPaperSize, second);
    const DriverDevMode after = favorite(model);
    EXPECT_EQ(std::memcmp(&untouched, &after, kDevModeSize), 0);
    // The file was saved: another object sees one medium.
    Settings other(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_NE(other, nullptr);
    int count = 0;
    other->GetUserMediaCount(&count);
    EXPECT_EQ(count, 1);
}

// Needs the paper-size rule: a favourite on the deleted medium moves to the default paper.
TEST_F(SettingsFavorites, AFavoriteOnTheDeletedMediumTakesTheDefaultPaper) {
    static int goneId = 0;
    goneId = addUserMedium(*s, u"Gone", 1000, 1500, 1);
    ASSERT_NE(goneId, 0);
    const DWORD on =
        addFavorite(u"On it", [](DriverDevMode& f) { f.dmPublic.dmPaperSize = static_cast<short>(goneId); });
    int paper = 0;
    // The expected paper is read before the deletion, so the check does not depend on what the
    // deletion changes.
    s->GetPaperSizeAt0(static_cast<WORD>(s->GetDefaultMediaIndex()), &paper);
    EXPECT_EQ(s->DeleteUserMediaById(goneId), 1);
    EXPECT_EQ(favorite(on).dmPublic.dmPaperSize, paper);
}

TEST_F(SettingsFavorites, FontListsAreCopiedIntoTheDevMode) {
    // 99 is a marker: each load must overwrite it with its count, even when that list is empty.
    d().pvDword1112 = 99;
    d().pvDword9824 = 99;
    s->LoadBarcodeFontSettings();
    s->LoadFontReplacementSettings();
    int barcodes = 0, replacements = 0;
    s->GetBarcodeFontCount(&barcodes);
    s->GetFontReplacementCount(&replacements);
    EXPECT_EQ(d().pvDword1112, static_cast<uint32_t>(barcodes));
    EXPECT_EQ(d().pvDword9824, static_cast<uint32_t>(replacements));
}

// The VK-R2210 is sold with two ink sets.
TEST_F(SettingsFavorites, InkVariantSwitch) {
    HANDLE queue = addPrinterQueue(machine, "Two inks", "VK-R2210");
    s.reset(CData::Create(nullptr, queue, nullptr, nullptr, 0));
    ASSERT_NE(s, nullptr);
    InkInfoRecord current{};
    s->GetInkInfoKey(&current);
    const WORD variant = s->FindInkVariant(current.key);
    // The variant INKINF already names: nothing is written.
    EXPECT_EQ(s->SelectInkVariant(variant), 0);
    InkInfoRecord stored{};
    DWORD size = sizeof stored;
    // A nonzero result means that the value is still absent, so selecting the current variant
    // stored nothing.
    EXPECT_NE(s->Reg().GetById(CCfgDat::kInkInfoValueId, &stored, &size, 0), 0);
    EXPECT_EQ(s->IsInkVariantChanged(), 0);
    // While a DEVMODE is saved the printer's default is not re-keyed.
    auto block = driverDevMode(u"VK-R2210");
    storePrinterDefault(u"Two inks", block);
    ASSERT_EQ(s->PushDevMode(block.data()), 1);
    EXPECT_EQ(s->ApplyInkInfoToPrinterDefault(&current), 0);
    ASSERT_EQ(s->PopDevMode(nullptr), 1);
    std::vector<uint8_t> now(kDevModeSize);
    ASSERT_EQ(s->GetPrinterDefaultDevMode(now.data(), kDevModeSize), 1);
    EXPECT_EQ(now, block);
    BYTE other[16] = {};
    // Needs a variant after the current one; its key is fetched first to compare with what the
    // switch stores.
    ASSERT_TRUE(s->CCfgDat::GetInkVariantKey(static_cast<WORD>(variant + 1), other));
    EXPECT_EQ(s->SelectInkVariant(static_cast<WORD>(variant + 1)), 1);
    // The size is both input and output of GetById, so it is set again before each read.
    size = sizeof stored;
    ASSERT_EQ(s->Reg().GetById(CCfgDat::kInkInfoValueId, &stored, &size, 0), 0);
    EXPECT_EQ(std::memcmp(stored.key, other, 16), 0);
    EXPECT_EQ(stored.valid, 1u);
    EXPECT_EQ(std::memcmp(stored.zero, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(s->IsInkVariantChanged(), 1);
    // Re-keying the printer's default leaves INKINF as it was.
    EXPECT_EQ(s->ApplyInkInfoToPrinterDefault(&current), 0);
    ASSERT_EQ(s->GetPrinterDefaultDevMode(now.data(), kDevModeSize), 1);
    EXPECT_EQ(std::memcmp(asDevMode(now)->pvInkVariantKey, current.key, 16), 0);
    InkInfoRecord after{};
    size = sizeof after;
    ASSERT_EQ(s->Reg().GetById(CCfgDat::kInkInfoValueId, &after, &size, 0), 0);
    EXPECT_EQ(std::memcmp(&after, &stored, sizeof after), 0);
    // The object was built on this queue handle, so it is released before the handle is closed.
    s.reset();
    ClosePrinter(queue);
}
